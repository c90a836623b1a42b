#include "console/remote/remote.h"
#include "support/console_fixture.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

QString S(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

QByteArray key_frame(const char* kt, const char* tv, const char* rm = "00")
{
    return QByteArray("(|SLLK|ID12345|KYpw|JK|JT|KT") + kt + "|TV" + tv + "|JF|RM" + rm + "|TM2503090805031|)";
}

struct RemoteRoom : ::testing::Test {
    ConsoleFixture console;
    Form1* f = nullptr;
    void SetUp() override
    {
        write_setting(console.base(), "id.txt", "12345");
        write_setting(console.base(), "ky.txt", "pw");
        f = &console.start();
    }
    // The key by its caption, so that the caption and the code agree.
    QPushButton* key(const char* caption)
    {
        QList<QPushButton*> keys(f->Commandtv.begin(), f->Commandtv.end());
        keys << QList<QPushButton*>(f->command_ac.begin(), f->command_ac.end());
        for (QPushButton* b : keys)
            if (b->text() == S(caption))
                return b;
        ADD_FAILURE() << "no key " << caption;
        return f->Commandtv[0];
    }
};

TEST_F(RemoteRoom, EachKeySendsItsCodeInItsGroupsMode)
{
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
    for (const Case& c : cases) {
        (c.tvLearn ? f->Option_tv[1] : f->Option_tv[0])->click();
        (c.acLearn ? f->Option_kt[1] : f->Option_kt[0])->click();
        QTest::mouseClick(key(c.caption), Qt::LeftButton);
        EXPECT_EQ(console.sent(), key_frame(c.kt, c.tv)) << c.caption;
    }
    EXPECT_TRUE(console.messages->texts.isEmpty());
}

TEST_F(RemoteRoom, AKeyRequestCarriesOneKeyAndTheAccountBoxes)
{
    // Left over from a reply and earlier commands.
    console.reply("(|SLYK|JKZZZZZZZZAAAAAAAA|KTK05|JT" + QByteArray(140, '1') + "|)");
    f->state.tv = "K11";
    f->state.jf = "F1";
    f->idtext->setText("777");
    f->kytext->setText("new");
    key("OK")->click();
    EXPECT_EQ(console.sent(), QByteArray("(|SLLK|ID777|KYnew|JK|JT|KT|TVK25|JF|RM00|TM2503090805031|)"));
    key("除湿")->click();
    EXPECT_EQ(console.sent(), QByteArray("(|SLLK|ID777|KYnew|JK|JT|KTK02|TV|JF|RM00|TM2503090805031|)"));
}

TEST_F(RemoteRoom, TheRoomGoesWithEveryLaterRequestAndChoosingItSendsNothing)
{
    QTest::mouseClick(f->Optionrm[2], Qt::LeftButton);
    ASSERT_EQ(f->Optionrm[2]->text(), S("房间3"));
    EXPECT_TRUE(console.peer.quiet());
    key("静音")->click();
    EXPECT_EQ(console.sent(), key_frame("", "K05", "02"));
    f->Command_CX->click(); // a switch request carries it as well
    EXPECT_TRUE(console.sent().contains("|RM02|"));

    f->Optionrm[4]->click();
    key("制热")->click();
    EXPECT_EQ(console.sent(), key_frame("K04", "", "04"));
    f->Optionrm[0]->click();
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
        f->Frame_kt->setTitle("x");
        console.reply(c.reply);
        EXPECT_EQ(f->Frame_kt->title(), S(c.caption)) << c.reply;
    }

    console.reply("(|SLYK|KTS05|)");
    QTest::mouseClick(key("音量+"), Qt::LeftButton);
    console.sent();
    EXPECT_EQ(f->Frame_kt->title(), S("空调遥控"));
}

TEST(RemoteLinkDown, EveryKeyShowsTheLinkMessageAndSendsNothing)
{
    ConsoleFixture console;
    console.local_port_held = true;
    Form1& f = console.start();
    ASSERT_FALSE(f.link_ready());
    f.state.kt = "K05";
    f.state.tv = "K11";
    f.state.sl = "YK";
    f.Frame_kt->setTitle(S("空调状态:微热"));
    QList<QPushButton*> keys(f.Commandtv.begin(), f.Commandtv.end());
    keys << QList<QPushButton*>(f.command_ac.begin(), f.command_ac.end());
    for (QPushButton* b : keys) {
        console.messages->texts.clear();
        QTest::mouseClick(b, Qt::LeftButton);
        EXPECT_EQ(console.messages->texts, QStringList{S("链接不小心丢了，重启软件试试吧")}) << b->text().toStdString();
    }
    EXPECT_EQ(f.state.kt, S("K05"));
    EXPECT_EQ(f.state.tv, S("K11"));
    EXPECT_EQ(f.state.sl, S("YK"));
    EXPECT_EQ(f.Frame_kt->title(), S("空调状态:微热"));
    EXPECT_EQ(f.Textrx->toPlainText(), S("Text1"));
    EXPECT_TRUE(console.peer.quiet());
}

TEST(RemoteCodes, AirConditionerStateNeedsBothDigits)
{
    const QStringList captions = {"a", "b", "c"};
    EXPECT_EQ(remote::ac_state_caption("K02", captions), S("空调状态:c"));
    // A state that names a key without a caption is not shown as one.
    EXPECT_EQ(remote::ac_state_caption("K05", captions), S("空调状态:?"));
    EXPECT_EQ(remote::ac_state("S07"), 7);
    for (const char* kt : {"K0", "K 5", "K-1", "K0a", "K0٣", "K70"})
        EXPECT_FALSE(remote::ac_state(QString::fromUtf8(kt)).has_value()) << kt;
}

} // namespace
