#include "console/switches/switches.h"
#include "console/window/colours.h"
#include "support/console_fixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

QString S(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

TEST(SwitchVector, LetterAtTheSwitchPosition)
{
    EXPECT_EQ(switches::switch_vector(0, "X"), S("X000000000000000"));
    EXPECT_EQ(switches::switch_vector(7, "A"), S("0000000A00000000"));
    EXPECT_EQ(switches::switch_vector(15, "Z"), S("000000000000000Z"));
    for (int outside : {-1, 16, 300})
        EXPECT_EQ(switches::switch_vector(outside, "Z"), QString(16, u'0')) << outside;
}

TEST(SwitchDisplay, StateLettersInputColoursTemperatureHumidity)
{
    const QString jk = S("ZACBYzX");
    const char* captions[] = {"通电", "断电", "点动", "定时断电", "定时通电", "!", "!", "!"};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(switches::state_caption(jk, i), S(captions[i])) << i;

    const QString wb = S("AZa?");
    const QColor colours[] = {QColor(0, 0, 255), QColor(255, 0, 0), QColor(0, 0, 0), QColor(0, 0, 0), QColor(0, 0, 0)};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(switches::input_colour(wb, i), colours[i]) << i;

    EXPECT_EQ(switches::temperature_caption(S("ZZZZAAAA023545")), S("温度:023.5"));
    EXPECT_EQ(switches::humidity_caption(S("ZZZZAAAA023545")), S("湿度:45%"));
    EXPECT_EQ(switches::temperature_caption(QString()), S("温度:."));
    EXPECT_EQ(switches::humidity_caption(QString()), S("湿度:%"));
    EXPECT_EQ(switches::temperature_caption(S("ZZZZAAAA02")), S("温度:02."));
}

struct SwitchPanel : ::testing::Test {
    ConsoleFixture console;
    Form1* f = nullptr;
    void SetUp() override
    {
        write_setting(console.base(), "id.txt", "12345");
        write_setting(console.base(), "ky.txt", "pw");
        f = &console.start();
    }
    QByteArray frame_with(const char* jk)
    {
        return QByteArray("(|SLLK|ID12345|KYpw|JK") + jk + "|JT|KT|TV|JF|RM00|TM2503090805031|)";
    }
};

TEST_F(SwitchPanel, EachKindOfButtonSendsItsVector)
{
    struct Case {
        QPushButton* button;
        const char* jk;
    } cases[] = {
        {f->Command_F[0], "X000000000000000"},   {f->Command_n[2], "00Z0000000000000"},
        {f->Command_off[7], "0000000A00000000"}, {f->Command_ONALL, "ZZZZZZZZZZZZZZZZ"},
        {f->Command_OFFALL, "AAAAAAAAAAAAAAAA"}, {f->Command_CX, ""},
        {f->Commandon, "Z000000000000000"}, // timer group buttons act on switch 1 until one is chosen
    };
    for (const Case& c : cases) {
        QTest::mouseClick(c.button, Qt::LeftButton);
        EXPECT_EQ(console.sent(), frame_with(c.jk)) << c.button->text().toStdString();
    }
    EXPECT_TRUE(console.messages->texts.isEmpty());
}

TEST_F(SwitchPanel, TimerGroupButtonsActOnTheSelectedSwitch)
{
    f->state.jb = "3";
    const struct {
        QPushButton* button;
        const char* jk;
    } cases[] = {{f->Commandds, "000B000000000000"},
                 {f->Commandfs, "000X000000000000"},
                 {f->Commandoff, "000A000000000000"},
                 {f->Commandon, "000Z000000000000"}};
    for (const auto& c : cases) {
        c.button->click();
        EXPECT_EQ(console.sent(), frame_with(c.jk)) << c.button->text().toStdString();
    }
}

TEST_F(SwitchPanel, ACommandClearsTheOtherCommandFieldsAndReadsTheAccountBoxes)
{
    f->state.kt = "K01";
    f->state.tv = "K05";
    f->state.jf = "F2";
    f->idtext->setText("999");
    f->Command_n[0]->click();
    EXPECT_EQ(console.sent(), QByteArray("(|SLLK|ID999|KYpw|JKZ000000000000000|JT|KT|TV|JF|RM00|TM2503090805031|)"));
}

TEST_F(SwitchPanel, TheReplyShowsStatesInputsTemperatureAndHumidity)
{
    QTest::mouseClick(f->Command_CX, Qt::LeftButton);
    console.sent();
    for (QLabel* l : f->Labeljk)
        EXPECT_EQ(l->text(), S("?"));
    console.reply("(|SLYK|JKZACBYa|WBZAZa0000023545|KTK05|)");
    const char* captions[] = {"通电", "断电", "点动", "定时断电", "定时通电", "!", "!", "!"};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(f->Labeljk[i]->text(), S(captions[i])) << i;
    EXPECT_EQ(text_colour(f->Labelwb[0]), QColor(255, 0, 0));
    EXPECT_EQ(text_colour(f->Labelwb[1]), QColor(0, 0, 255));
    EXPECT_EQ(text_colour(f->Labelwb[3]), QColor(0, 0, 0));
    EXPECT_EQ(f->Label_wd->text(), S("温度:023.5"));
    EXPECT_EQ(f->Label_sd->text(), S("湿度:45%"));
    EXPECT_EQ(f->Label_dl->text(), S("控制成功"));

    // The next request resets states and inputs but leaves temperature and humidity.
    QTest::mouseClick(f->Command_off[1], Qt::LeftButton);
    console.sent();
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(f->Labeljk[i]->text(), S("?"));
        EXPECT_EQ(text_colour(f->Labelwb[i]), QColor(0, 0, 0));
    }
    EXPECT_EQ(f->Label_wd->text(), S("温度:023.5"));
}

TEST(LinkDown, EveryTestedButtonShowsTheLinkMessageAndSendsNothing)
{
    ConsoleFixture console;
    console.local_port_held = true;
    Form1& f = console.start();
    ASSERT_FALSE(f.link_ready());
    QList<QPushButton*> tested = {f.commandbutton_dl, f.Command_CX, f.Command_ONALL, f.Command_OFFALL,
                                  f.Commandon,        f.Commandoff, f.Commandfs,     f.Commandds};
    for (int k = 0; k < 8; ++k)
        tested << f.Command_F[k] << f.Command_n[k] << f.Command_off[k];
    f.state.jk = "unchanged";
    for (QPushButton* b : tested) {
        console.messages->texts.clear();
        QTest::mouseClick(b, Qt::LeftButton);
        EXPECT_EQ(console.messages->texts, QStringList{S("链接不小心丢了，重启软件试试吧")}) << b->text().toStdString();
    }
    EXPECT_EQ(f.state.jk, S("unchanged"));
    EXPECT_EQ(f.Label_dl->text(), S("未登录"));
    EXPECT_EQ(f.Textrx->toPlainText(), S("Text1"));
    EXPECT_TRUE(console.peer.quiet());

    // The password change is not tested: it still tries to send, and says that it could not.
    console.messages->texts.clear();
    f.nkytext->setText("new");
    f.nkytext2->setText("new");
    QTest::mouseClick(f.command_gm, Qt::LeftButton);
    EXPECT_EQ(f.Textrx->toPlainText(), S("(|SLLE|ID|KY|OY***|)"));
    ASSERT_EQ(console.messages->texts.size(), 1);
    EXPECT_NE(console.messages->texts[0], S("链接不小心丢了，重启软件试试吧"));
}

} // namespace
