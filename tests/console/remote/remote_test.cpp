/*
 * Presses the remote control keys of the console form and compares the request each one sends,
 * byte for byte, with an expected frame. The key codes go out in the KT field for the air
 * conditioner and the TV field for the television, with the chosen room in RM. The other direction
 * is covered by playing replies and reading the caption of the air conditioner's group. The last
 * case starts the console without a working link and checks that a key then changes nothing.
 */
#include "support/console_fixture.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The whole request for one key, with the code in KT or TV and the other one empty. TM is date,
// time and weekday with Sunday as 1, so 2503090805031 is Sunday 9 March 2025, 08:05:03, the time
// the fixture's clock shows.
QByteArray key_frame(const char* kt, const char* tv, const char* rm = "00")
{
    return QByteArray("(|SLLK|ID12345|KYpw|JK|JT|KT") + kt + "|TV" + tv + "|JF|RM" + rm + "|TM2503090805031|)";
}

struct RemoteRoom : ::testing::Test {
    ConsoleFixture console;
    Form1* f = nullptr;
    void SetUp() override
    {
        // Written before the form starts, since the account of the requests comes from these files
        // unless a test types another.
        write_setting(console.base(), "id.txt", "12345");
        write_setting(console.base(), "ky.txt", "pw");
        f = &console.start();
    }
    // The key by its caption, so that the caption and the code agree.
    QPushButton* key(const char* caption)
    {
        const QList<QPushButton*> keys =
            controls<QPushButton>(*f, "Commandtv", 30) + controls<QPushButton>(*f, "command_ac", 8);
        // Captions are compared over both groups, 30 television keys and 8 for the air
        // conditioner, and the first match is taken.
        for (QPushButton* b : keys)
            if (b->text() == S(caption))
                return b;
        // Marks the test as failed but still returns a button, so that a caller can use the result
        // without a null check.
        ADD_FAILURE() << "no key " << caption;
        return control<QPushButton>(*f, "Commandtv", 0);
    }
};

TEST_F(RemoteRoom, EachKeySendsItsCodeInItsGroupsMode)
{
    // The letter is K in the normal mode and S in the learning mode of the key's own group, and
    // the digits are the key's index. "关机" with the air conditioner learning gives KT "S06" and
    // leaves TV empty.
    struct Case {
        const char* caption;
        bool tvLearn;
        bool acLearn;
        const char* kt;
        const char* tv;
    } cases[] = {
        {"电源", false, false, "", "K00"}, {"电源", true, false, "", "S00"}, {"↘", false, false, "", "K29"},
        {"1", false, false, "", "K09"}, // the index, not the printed digit
        {"0", false, false, "", "K19"},    {"回看", false, true, "", "K08"}, // the other group's mode does not count
        {"关机", false, true, "S06", ""},  {"制冷", true, false, "K00", ""}, {"备用2", false, false, "K07", ""},
    };
    // Both groups are set for each case, so no mode is carried over from the case before.
    for (const Case& c : cases) {
        (c.tvLearn ? control<QRadioButton>(*f, "Option_tv", 1) : control<QRadioButton>(*f, "Option_tv", 0))->click();
        (c.acLearn ? control<QRadioButton>(*f, "Option_kt", 1) : control<QRadioButton>(*f, "Option_kt", 0))->click();
        QTest::mouseClick(key(c.caption), Qt::LeftButton);
        EXPECT_EQ(console.sent(), key_frame(c.kt, c.tv)) << c.caption;
    }
    EXPECT_TRUE(console.messages->texts.isEmpty());
}

TEST_F(RemoteRoom, AKeyRequestCarriesOneKeyAndTheAccountBoxes)
{
    // Left over from a reply and earlier commands.
    console.reply("(|SLYK|JKZZZZZZZZAAAAAAAA|KTK05|JT" + QByteArray(140, '1') + "|)");
    // Together with the reply above, this leaves a value in each field that a key request has to
    // send empty.
    f->state().tv = "K11";
    f->state().jf = "F1";
    control<QLineEdit>(*f, "idtext")->setText("777");
    control<QLineEdit>(*f, "kytext")->setText("new");
    key("OK")->click();
    EXPECT_EQ(console.sent(), QByteArray("(|SLLK|ID777|KYnew|JK|JT|KT|TVK25|JF|RM00|TM2503090805031|)"));
    key("除湿")->click();
    // The television key just sent must not come along: TV is empty again once an air conditioner
    // key is pressed.
    EXPECT_EQ(console.sent(), QByteArray("(|SLLK|ID777|KYnew|JK|JT|KTK02|TV|JF|RM00|TM2503090805031|)"));
}

TEST_F(RemoteRoom, TheRoomGoesWithEveryLaterRequestAndChoosingItSendsNothing)
{
    // Captions count the rooms from 1 and the request counts from 0, so option 2 reads "房间3" and
    // is sent as RM02.
    QTest::mouseClick(control<QRadioButton>(*f, "Optionrm", 2), Qt::LeftButton);
    ASSERT_EQ(control<QRadioButton>(*f, "Optionrm", 2)->text(), S("房间3"));
    EXPECT_TRUE(console.quiet());
    key("静音")->click();
    EXPECT_EQ(console.sent(), key_frame("", "K05", "02"));
    control<QPushButton>(*f, "Command_CX")->click(); // a switch request carries it as well
    EXPECT_TRUE(console.sent().contains("|RM02|"));

    control<QRadioButton>(*f, "Optionrm", 4)->click();
    key("制热")->click();
    EXPECT_EQ(console.sent(), key_frame("K04", "", "04"));
    // Going back to the first room has to send 00 again and not leave the last choice in place.
    control<QRadioButton>(*f, "Optionrm", 0)->click();
    key("制热")->click();
    EXPECT_EQ(console.sent(), key_frame("K04", "", "00"));
}

TEST_F(RemoteRoom, TheReplyShowsTheAirConditionerStateUntilTheNextRequest)
{
    struct Case {
        const char* reply;
        const char* caption;
    } cases[] = {
        {"(|SLYK|KTS05|)", "空调状态:微热"}, // the mode letter is not looked at
        {"(|SLYK|KTK05|)", "空调状态:微热"},
        {"(|SLYK|KTK03|)", "空调状态:备用1"},
        {"(|SLYK|KTK00|)", "空调状态:制冷"},
        {"(|SLYK|KTS07|)", "空调状态:备用2"},
        {"(|SLYK|KTK056|)", "空调状态:微热"}, // characters 2 and 3 only
        {"(|SLYK|KTK08|)", "空调状态:?"},
        {"(|SLYK|KTK10|)", "空调状态:?"},
        {"(|SLYK|KT03|)", "空调状态:?"}, // no mode letter: characters 2 and 3 are "3"
        {"(|SLYK|KTK|)", "空调状态:?"},
        {"(|SLYK|KT|)", "空调状态:?"},
        {"(|SLYK|JKZZZZZZZZAAAAAAAA|)", "空调状态:?"}, // no KT at all
    };
    for (const Case& c : cases) {
        // A title no reply produces, so each case has to write its own caption and cannot pass on
        // the one before.
        control<QGroupBox>(*f, "Frame_kt")->setTitle("x");
        console.reply(c.reply);
        EXPECT_EQ(control<QGroupBox>(*f, "Frame_kt")->title(), S(c.caption)) << c.reply;
    }

    console.reply("(|SLYK|KTS05|)");
    QTest::mouseClick(key("音量+"), Qt::LeftButton);
    // Takes the request off the link; only the caption is of interest here.
    console.sent();
    EXPECT_EQ(control<QGroupBox>(*f, "Frame_kt")->title(), S("空调遥控"));
}

TEST(RemoteLinkDown, EveryKeyShowsTheLinkMessageAndSendsNothing)
{
    ConsoleFixture console;
    // Set before the start, because the form opens its port then. With the port held by another,
    // the link never becomes ready.
    console.local_port_held = true;
    Form1& f = console.start();
    ASSERT_FALSE(f.link_ready());
    // Values a key request would overwrite, so that the checks after the loop can show that the
    // refused keys touched none of them.
    f.state().kt = "K05";
    f.state().tv = "K11";
    f.state().sl = "YK";
    control<QGroupBox>(f, "Frame_kt")->setTitle(S("空调状态:微热"));
    const QList<QPushButton*> keys =
        controls<QPushButton>(f, "Commandtv", 30) + controls<QPushButton>(f, "command_ac", 8);
    for (QPushButton* b : keys) {
        // Cleared for each key, so the comparison demands exactly one message per press.
        console.messages->texts.clear();
        QTest::mouseClick(b, Qt::LeftButton);
        EXPECT_EQ(console.messages->texts, QStringList{S("链接不小心丢了，重启软件试试吧")}) << b->text().toStdString();
    }
    EXPECT_EQ(f.state().kt, S("K05"));
    EXPECT_EQ(f.state().tv, S("K11"));
    EXPECT_EQ(f.state().sl, S("YK"));
    EXPECT_EQ(control<QGroupBox>(f, "Frame_kt")->title(), S("空调状态:微热"));
    // The text the box has at start: a refused request is not shown there either.
    EXPECT_EQ(control<QPlainTextEdit>(f, "Textrx")->toPlainText(), S("Text1"));
    EXPECT_TRUE(console.quiet());
}

} // namespace
