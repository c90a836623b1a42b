/*
 * Feeds status replies to a console window and reads back two rows of eight boxes: the raw
 * four-character values and the results computed from them. A result is (raw + offset) * ratio,
 * with offset and ratio taken from the Textcs and Textbl boxes when a block arrives. A bad number
 * stops its own channel only, while a block of the wrong length is dropped whole.
 */
#include "support/console_fixture.h"

#include <QLineEdit>

#include <gtest/gtest.h>

namespace {

// A whole status block: the switch part, then the eight raw values.
QByteArray status_reply(const QByteArray& raws)
{
    // After WB come 14 fixed characters and eight raws of four, 46 in all; the lengths noted
    // further down count from there.
    return "(|SLYK|WBZAZAZAZA023545" + raws + "|)";
}

struct AnalogRoom : ::testing::Test {
    ConsoleFixture console;
    Form1* f = nullptr;
    void SetUp() override { f = &console.start(); }

    QStringList raws() const
    {
        QStringList l;
        for (QLineEdit* e : controls<QLineEdit>(*f, "Textadda", 8))
            l << e->text();
        return l;
    }
    QStringList results() const
    {
        QStringList l;
        for (QLineEdit* e : controls<QLineEdit>(*f, "Textjg", 8))
            l << e->text();
        return l;
    }
};

TEST_F(AnalogRoom, EachChannelShowsItsRawValueAndCalibratedResult)
{
    const char* offsets[] = {"0", "-100", "0", "0", "-20", "0.1", "0", "1.5"};
    const char* ratios[] = {"1", "0.5", "0.1", "0.5", "1", "0.1", "2", "1e1"};
    for (int k = 0; k < 8; ++k) {
        control<QLineEdit>(*f, "Textcs", k)->setText(offsets[k]);
        control<QLineEdit>(*f, "Textbl", k)->setText(ratios[k]);
    }
    // Counted from 0, channel 1 gives (300 - 100) * 0.5 = 100 and channel 7 gives (20 + 1.5) * 10
    // = 215, so 1e1 is a valid ratio. Channel 5 gives 8.1 * 0.1 = 0.8100001, which is
    // single-precision rounding at seven digits.
    console.reply(status_reply("05120300010000010010000800000020"));
    EXPECT_EQ(raws(), (QStringList{"0512", "0300", "0100", "0001", "0010", "0008", "0000", "0020"}));
    EXPECT_EQ(results(), (QStringList{"512", "100", "10", "0.5", "-10", "0.8100001", "0", "215"}));
}

TEST_F(AnalogRoom, AChannelThatDoesNotReadAsANumberKeepsItsResultWhileTheOthersGoOn)
{
    // Gives each channel a distinct result, so that a kept one can be told from a fresh one.
    console.reply(status_reply("00010002000300040005000600070008"));
    ASSERT_EQ(results(), (QStringList{"1", "2", "3", "4", "5", "6", "7", "8"}));

    control<QLineEdit>(*f, "Textcs", 1)->setText(""); // emptied while typing
    control<QLineEdit>(*f, "Textbl", 3)->setText("1.2.3");
    control<QLineEdit>(*f, "Textcs", 6)->setText("abc");
    // Channels 1 and 7 get a raw that is no number, 3 has a bad ratio and 6 a bad offset; they
    // keep 2, 8, 4 and 7.
    console.reply(status_reply("001112ab0013001400150016001700 8"));
    EXPECT_EQ(raws(), (QStringList{"0011", "12ab", "0013", "0014", "0015", "0016", "0017", "00 8"}));
    EXPECT_EQ(results(), (QStringList{"11", "2", "13", "4", "15", "16", "7", "8"}));
}

TEST_F(AnalogRoom, OnlyAWholeStatusBlockChangesTheChannels)
{
    const QByteArray notWhole[] = {
        "(|SLYK|)", "(|SLYK|WB|)",
        status_reply("0512030001000001001000080000002"), // 45 characters
        status_reply("051203000100000100100008000000200"), // 47 characters
    };
    for (const QByteArray& reply : notWhole) {
        console.reply(reply);
        EXPECT_EQ(raws(), QStringList(8, "?")) << reply.toStdString();
        EXPECT_EQ(results(), QStringList(8, "0")) << reply.toStdString();
    }

    console.reply(status_reply("05120300010000010010000800000020"));
    // A wrong length after a good block neither clears the boxes nor overwrites them.
    console.reply(status_reply("9999999999999999999999999999999"));
    EXPECT_EQ(raws()[0], S("0512"));
    EXPECT_EQ(results()[0], S("512"));
}

TEST_F(AnalogRoom, AnEditedOffsetShowsOnlyWithTheNextWholeStatusBlock)
{
    console.reply(status_reply("03000000000000000000000000000000"));
    ASSERT_EQ(results()[0], S("300"));
    control<QLineEdit>(*f, "Textcs", 0)->setText("-100");
    control<QLineEdit>(*f, "Textbl", 0)->setText("0.5");
    EXPECT_EQ(results()[0], S("300"));
    // An SLYK reply without the WB block recalculates nothing; (300 - 100) * 0.5 = 100 appears
    // with the next whole one.
    console.reply("(|SLYK|KTK05|)");
    EXPECT_EQ(results()[0], S("300"));
    console.reply(status_reply("03000000000000000000000000000000"));
    EXPECT_EQ(results()[0], S("100"));
}

} // namespace
