/*
 * Clicks the switch buttons of a running console window and compares the frame that leaves with
 * the expected bytes, then plays a reply in and reads the labels it changes. The fixture stores an
 * account and key before the window is made, so the expected frames of the first two tests differ
 * in the JK field alone. The last test stands outside the fixture, because it must hold the local
 * port before the window starts and expects an empty account.
 */
#include "console/window/colours.h"
#include "support/console_fixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

struct SwitchPanel : ::testing::Test {
    ConsoleFixture console;
    Form1* f = nullptr;
    void SetUp() override
    {
        // Both files must exist before start(): the window takes the account 12345 and the key pw
        // from them, and the first two tests type neither.
        write_setting(console.base(), "id.txt", "12345");
        write_setting(console.base(), "ky.txt", "pw");
        f = &console.start();
    }
    QByteArray frame_with(const char* jk)
    {
        // The TM digits are the fixture's standing clock, 2025-03-09 08:05:03, followed by a 1. A
        // clock that ran on during a test would break the comparison.
        return QByteArray("(|SLLK|ID12345|KYpw|JK") + jk + "|JT|KT|TV|JF|RM00|TM2503090805031|)";
    }
};

TEST_F(SwitchPanel, EachKindOfButtonSendsItsVector)
{
    // A button for one switch puts its letter at its own index and leaves the other fifteen places
    // at 0: index 2 of Command_n gives 00Z and thirteen zeros. The two buttons for all switches
    // fill the sixteen places, and Command_CX leaves the field empty.
    struct Case {
        QPushButton* button;
        const char* jk;
    } cases[] = {
        {control<QPushButton>(*f, "Command_F", 0), "X000000000000000"},
        {control<QPushButton>(*f, "Command_n", 2), "00Z0000000000000"},
        {control<QPushButton>(*f, "Command_off", 7), "0000000A00000000"},
        {control<QPushButton>(*f, "Command_ONALL"), "ZZZZZZZZZZZZZZZZ"},
        {control<QPushButton>(*f, "Command_OFFALL"), "AAAAAAAAAAAAAAAA"},
        {control<QPushButton>(*f, "Command_CX"), ""},
        {control<QPushButton>(*f, "Commandon"),
         "Z000000000000000"}, // timer group buttons act on switch 1 until one is chosen
    };
    for (const Case& c : cases) {
        QTest::mouseClick(c.button, Qt::LeftButton);
        EXPECT_EQ(console.sent(), frame_with(c.jk)) << c.button->text().toStdString();
    }
    EXPECT_TRUE(console.messages->texts.isEmpty());
}

TEST_F(SwitchPanel, TimerGroupButtonsActOnTheSelectedSwitch)
{
    // Index 3 moves the letter to the fourth place. The choice is made once for the four clicks
    // below, so no command may reset it.
    control<QRadioButton>(*f, "Optionkg", 3)->click(); // the option captioned "4"
    const struct {
        QPushButton* button;
        const char* jk;
    } cases[] = {{control<QPushButton>(*f, "Commandds"), "000B000000000000"},
                 {control<QPushButton>(*f, "Commandfs"), "000X000000000000"},
                 {control<QPushButton>(*f, "Commandoff"), "000A000000000000"},
                 {control<QPushButton>(*f, "Commandon"), "000Z000000000000"}};
    for (const auto& c : cases) {
        c.button->click();
        EXPECT_EQ(console.sent(), frame_with(c.jk)) << c.button->text().toStdString();
    }
}

TEST_F(SwitchPanel, ACommandClearsTheOtherCommandFieldsAndReadsTheAccountBoxes)
{
    // Leftovers of other commands: all three must come out empty in the frame.
    f->state().kt = "K01";
    f->state().tv = "K05";
    f->state().jf = "F2";
    // Typed after start-up, so 999 in the frame shows that the box is read for the command, not
    // the stored 12345.
    control<QLineEdit>(*f, "idtext")->setText("999");
    control<QPushButton>(*f, "Command_n", 0)->click();
    EXPECT_EQ(console.sent(), QByteArray("(|SLLK|ID999|KYpw|JKZ000000000000000|JT|KT|TV|JF|RM00|TM2503090805031|)"));
}

TEST_F(SwitchPanel, TheReplyShowsStatesInputsTemperatureAndHumidity)
{
    QTest::mouseClick(control<QPushButton>(*f, "Command_CX"), Qt::LeftButton);
    console.sent();
    for (QLabel* l : controls<QLabel>(*f, "Labeljk", 8))
        EXPECT_EQ(l->text(), S("?"));
    // Z, A, C, B and Y have captions. The unknown letter a gives "!", and so do the last two
    // labels, for which the six letters have no place. The closing digits 023545 are shown as
    // 023.5 and 45.
    console.reply("(|SLYK|JKZACBYa|WBZAZa0000023545|KTK05|)");
    const char* captions[] = {"通电", "断电", "点动", "定时断电", "定时通电", "!", "!", "!"};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(control<QLabel>(*f, "Labeljk", i)->text(), S(captions[i])) << i;
    EXPECT_EQ(text_colour(control<QLabel>(*f, "Labelwb", 0)), QColor(255, 0, 0));
    EXPECT_EQ(text_colour(control<QLabel>(*f, "Labelwb", 1)), QColor(0, 0, 255));
    EXPECT_EQ(text_colour(control<QLabel>(*f, "Labelwb", 3)), QColor(0, 0, 0));
    EXPECT_EQ(control<QLabel>(*f, "Label_wd")->text(), S("温度:023.5"));
    EXPECT_EQ(control<QLabel>(*f, "Label_sd")->text(), S("湿度:45%"));
    EXPECT_EQ(control<QLabel>(*f, "Label_dl")->text(), S("控制成功"));

    // The next request resets states and inputs but leaves temperature and humidity.
    QTest::mouseClick(control<QPushButton>(*f, "Command_off", 1), Qt::LeftButton);
    console.sent();
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(control<QLabel>(*f, "Labeljk", i)->text(), S("?"));
        EXPECT_EQ(text_colour(control<QLabel>(*f, "Labelwb", i)), QColor(0, 0, 0));
    }
    EXPECT_EQ(control<QLabel>(*f, "Label_wd")->text(), S("温度:023.5"));
}

TEST(LinkDown, EveryTestedButtonShowsTheLinkMessageAndSendsNothing)
{
    ConsoleFixture console;
    // Must be set before start(), which brings the link up.
    console.local_port_held = true;
    Form1& f = console.start();
    ASSERT_FALSE(f.link_ready());
    QList<QPushButton*> tested = {
        control<QPushButton>(f, "commandbutton_dl"), control<QPushButton>(f, "Command_CX"),
        control<QPushButton>(f, "Command_ONALL"),    control<QPushButton>(f, "Command_OFFALL"),
        control<QPushButton>(f, "Commandon"),        control<QPushButton>(f, "Commandoff"),
        control<QPushButton>(f, "Commandfs"),        control<QPushButton>(f, "Commandds")};
    for (int k = 0; k < 8; ++k)
        tested << control<QPushButton>(f, "Command_F", k) << control<QPushButton>(f, "Command_n", k)
               << control<QPushButton>(f, "Command_off", k);
    // A marker: a handler that began its request before testing the link would overwrite it.
    f.state().jk = "unchanged";
    for (QPushButton* b : tested) {
        console.messages->texts.clear();
        QTest::mouseClick(b, Qt::LeftButton);
        EXPECT_EQ(console.messages->texts, QStringList{S("链接不小心丢了，重启软件试试吧")}) << b->text().toStdString();
    }
    EXPECT_EQ(f.state().jk, S("unchanged"));
    EXPECT_EQ(control<QLabel>(f, "Label_dl")->text(), S("未登录"));
    EXPECT_EQ(control<QPlainTextEdit>(f, "Textrx")->toPlainText(), S("Text1"));
    EXPECT_TRUE(console.quiet());

    // The password change is not tested: it still tries to send, and says that it could not.
    console.messages->texts.clear();
    control<QLineEdit>(f, "nkytext")->setText("new");
    control<QLineEdit>(f, "nkytext2")->setText("new");
    QTest::mouseClick(control<QPushButton>(f, "command_gm"), Qt::LeftButton);
    // No account was stored, so ID and KY are empty; the mask has one star for each letter of
    // "new".
    EXPECT_EQ(control<QPlainTextEdit>(f, "Textrx")->toPlainText(), S("(|SLLE|ID|KY|OY***|)"));
    ASSERT_EQ(console.messages->texts.size(), 1);
    EXPECT_NE(console.messages->texts[0], S("链接不小心丢了，重启软件试试吧"));
}

} // namespace
