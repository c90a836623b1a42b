/*
 * Clicks the login and password-change buttons of a running console window and compares the bytes
 * sent, the label, the window's state and the message boxes with what is expected. The fixture
 * plays the other end: sent() hands over what went out and reply() feeds an answer in. Login
 * (SLLD) and change (SLLE) share the password box, so a confirmed change shows up in the next
 * login.
 */
#include "support/console_fixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

struct Account : ::testing::Test {
    ConsoleFixture console;
    Form1* f = nullptr;
    void SetUp() override { f = &console.start(); }
};

TEST_F(Account, LoginWithEmptyBoxesIsStillSent)
{
    // Leftovers in the state: the request below carries bare KT and JF, so neither K01 nor X1 may
    // end up in a login.
    f->state().kt = "K01";
    f->state().jf = "X1";
    QTest::mouseClick(control<QPushButton>(*f, "commandbutton_dl"), Qt::LeftButton);
    EXPECT_EQ(console.sent(), QByteArray("(|SLLD|ID|KY|JK|JT|KT|TV|JF|RM00|TM2503090805031|)"));
    EXPECT_EQ(control<QLabel>(*f, "Label_dl")->text(), S("?"));
    console.reply("(|SLLD|)");
    EXPECT_EQ(control<QLabel>(*f, "Label_dl")->text(), S("登录云服务成功"));
    EXPECT_TRUE(console.messages->texts.isEmpty());
}

TEST_F(Account, AValidChangeSendsExactlyFourFieldsAndShowsThemMasked)
{
    control<QLineEdit>(*f, "idtext")->setText("00042");
    control<QLineEdit>(*f, "kytext")->setText("old");
    control<QLineEdit>(*f, "nkytext")->setText(S("新pw"));
    control<QLineEdit>(*f, "nkytext2")->setText(S("新pw"));
    QTest::mouseClick(control<QPushButton>(*f, "commandbutton_dl"), Qt::LeftButton);
    // Takes the login request away, so that the next sent() returns the change alone.
    console.sent();
    f->state().jk = "keep";
    QTest::mouseClick(control<QPushButton>(*f, "command_gm"), Qt::LeftButton);
    // On the wire 新 is the two GBK bytes D0 C2, while the state keeps it as text. The p ends the
    // second hex escape; a hex digit there would be read as part of it.
    EXPECT_EQ(console.sent(), QByteArray("(|SLLE|ID00042|KYold|OY\xd0\xc2pw|)"));
    // The mask is for the display: rxdata holds the same message with both passwords readable.
    EXPECT_EQ(control<QPlainTextEdit>(*f, "Textrx")->toPlainText(), S("(|SLLE|ID00042|KY***|OY***|)"));
    EXPECT_EQ(f->state().rxdata, S("(|SLLE|ID00042|KYold|OY新pw|)"));
    EXPECT_EQ(f->state().oy, S("新pw"));
    // Sent right after the login, before its reply: the label stays at "?",
    // and nothing else of the last request changes.
    EXPECT_EQ(control<QLabel>(*f, "Label_dl")->text(), S("?"));
    EXPECT_EQ(f->state().jk, S("keep"));
    EXPECT_TRUE(console.messages->texts.isEmpty());
}

TEST_F(Account, ARefusedChangeSendsNothingAndKeepsTheBoxes)
{
    control<QLineEdit>(*f, "nkytext")->setText("a");
    control<QLineEdit>(*f, "nkytext2")->setText("b");
    QTest::mouseClick(control<QPushButton>(*f, "command_gm"), Qt::LeftButton);
    EXPECT_EQ(console.messages->texts, QStringList{S("新密码不一致，请检查！")});
    EXPECT_EQ(control<QLineEdit>(*f, "nkytext")->text() + control<QLineEdit>(*f, "nkytext2")->text(), S("ab"));
    EXPECT_TRUE(f->state().oy.isEmpty());
    EXPECT_TRUE(console.quiet());
}

TEST_F(Account, AConfirmedChangeCopiesTheNewPasswordBoxIntoThePasswordBox)
{
    control<QLineEdit>(*f, "kytext")->setText("old");
    control<QLineEdit>(*f, "nkytext")->setText("new1");
    control<QLineEdit>(*f, "nkytext2")->setText("new1");
    control<QPushButton>(*f, "command_gm")->click();
    console.sent();
    control<QLineEdit>(*f, "nkytext")->setText("typed-later"); // what the box holds when the reply comes is copied
    QString labelWhileOpen;
    QString passwordWhileOpen;
    // Runs while the message box is open, the one moment that shows the order: label first, then
    // the box, then the copy.
    console.messages->on_show = [&](const QString&) {
        labelWhileOpen = control<QLabel>(*f, "Label_dl")->text();
        passwordWhileOpen = control<QLineEdit>(*f, "kytext")->text();
    };
    console.reply("(|SLLE|)");
    EXPECT_EQ(console.messages->texts, QStringList{S("密码修改成功！请用新密码登录，并牢记！")});
    EXPECT_EQ(labelWhileOpen, S("密码修改成功！请用新密码登录！"));
    EXPECT_EQ(passwordWhileOpen, S("old")); // copied after the box is closed
    EXPECT_EQ(control<QLineEdit>(*f, "kytext")->text(), S("typed-later"));
    EXPECT_EQ(read_setting(console.base(), "ky.txt"), QByteArray("typed-later\r\n"));
    EXPECT_EQ(f->state().ky, S("old")); // until a handler reads the box again

    // The click reads the box again, so this login goes out with typed-later although ky held old
    // until now.
    control<QPushButton>(*f, "commandbutton_dl")->click();
    EXPECT_TRUE(console.sent().contains("|KYtyped-later|"));
}

} // namespace
