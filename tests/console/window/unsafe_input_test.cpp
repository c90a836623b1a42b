// What the window takes from the operator, a reply or the settings files and
// must not change on its way: a "|" in a box that goes into a frame, the
// answer to a password change, and a reply as copied from its box.

#include "console/window/exact_text_box.h"
#include "protocol/text_codec.h"
#include "support/console_fixture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <functional>

namespace {

void type(Form1& f, const char* box, const QString& text, int index = -1)
{
    control<QLineEdit>(f, box, index)->setText(text);
}

void click(Form1& f, const char* button, int index = -1)
{
    control<QPushButton>(f, button, index)->click();
}

struct BarCase {
    const char* what;
    std::function<void(Form1&)> fill; // puts the "|" in, and anything else the send needs
    const char* button;
    int index;
    const char* message;
};

// Every box whose text goes into a frame: a "|" there would end its field
// early and make the rest read as fields of their own (a password
// "p|JKZZ|q" sends a JK of "ZZ").
TEST(BarInABox, IsRefusedNamingTheBoxAndNothingIsSent)
{
    const auto newPasswords = [](Form1& f, const QString& text) {
        type(f, "nkytext", text);
        type(f, "nkytext2", text);
    };
    const auto loadedDay = [](Form1& f) { click(f, "Commandtmrst"); };
    const BarCase cases[] = {
        {"login, password", [](Form1& f) { type(f, "kytext", S("p|JKZZ|q")); }, "commandbutton_dl", -1,
         "密码不能含有“|”，请检查！"},
        {"login, account", [](Form1& f) { type(f, "idtext", S("0|1")); }, "commandbutton_dl", -1,
         "帐号不能含有“|”，请检查！"},
        {"switch, password", [](Form1& f) { type(f, "kytext", S("|")); }, "Command_n", 2, "密码不能含有“|”，请检查！"},
        {"all off, account", [](Form1& f) { type(f, "idtext", S("|")); }, "Command_OFFALL", -1,
         "帐号不能含有“|”，请检查！"},
        {"TV key, password", [](Form1& f) { type(f, "kytext", S("a|")); }, "Commandtv", 0, "密码不能含有“|”，请检查！"},
        {"air conditioner key, account", [](Form1& f) { type(f, "idtext", S("|a")); }, "command_ac", 3,
         "帐号不能含有“|”，请检查！"},
        {"password change, new password", [&](Form1& f) { newPasswords(f, S("n|SLLD")); }, "command_gm", -1,
         "新密码不能含有“|”，请检查！"},
        {"password change, current password",
         [&](Form1& f) {
             newPasswords(f, S("new"));
             type(f, "kytext", S("o|d"));
         },
         "command_gm", -1, "密码不能含有“|”，请检查！"},
        {"schedule write, hour",
         [&](Form1& f) {
             loadedDay(f);
             type(f, "Texth", S("1|"), 1);
         },
         "Commandws", -1, "第2行的时不能含有“|”，请检查！"},
        {"schedule write, minute",
         [&](Form1& f) {
             loadedDay(f);
             type(f, "Textm", S("|0"), 3);
         },
         "Commandws", -1, "第4行的分不能含有“|”，请检查！"},
    };
    for (const BarCase& c : cases) {
        SCOPED_TRACE(c.what);
        ConsoleFixture console;
        Form1& f = console.start();
        c.fill(f);
        const QString shown = control<QPlainTextEdit>(f, "Textrx")->toPlainText();
        click(f, c.button, c.index);
        EXPECT_EQ(console.messages->texts, QStringList{S(c.message)});
        EXPECT_TRUE(console.quiet());
        EXPECT_EQ(control<QPlainTextEdit>(f, "Textrx")->toPlainText(), shown);
    }
}

// The schedule's query and write carry the account and password the record
// holds: a stored account with a "|" is loaded into it at start-up.
TEST(BarInABox, TheScheduleRequestsCheckTheAccountTheyCarry)
{
    ConsoleFixture console;
    write_setting(console.base(), "id.txt", S("0|9"));
    Form1& f = console.start();
    click(f, "Commandcx");
    click(f, "Commandtmrst");
    click(f, "Commandws");
    EXPECT_EQ(console.messages->texts, QStringList(2, S("帐号不能含有“|”，请检查！")));
    EXPECT_TRUE(console.quiet());
}

struct PasswordChange : ::testing::Test {
    ConsoleFixture console;
    Form1* f = nullptr;
    void SetUp() override
    {
        f = &console.start();
        type(*f, "kytext", S("old"));
    }
    void change_to(const QString& text)
    {
        type(*f, "nkytext", text);
        type(*f, "nkytext2", text);
        click(*f, "command_gm");
        ASSERT_TRUE(console.sent().startsWith("(|SLLE|"));
    }
    QString password() const { return control<QLineEdit>(*f, "kytext")->text(); }
};

TEST_F(PasswordChange, AnUnaskedLeavesThePasswordAlone)
{
    type(*f, "nkytext", S("typed"));
    console.reply("(|SLLE|)");
    EXPECT_EQ(password(), S("old"));
    EXPECT_EQ(read_setting(console.base(), "ky.txt"), QByteArray("old\r\n"));
    // The outcome is still shown as the server put it.
    EXPECT_EQ(console.messages->texts, QStringList{S("密码修改成功！请用新密码登录，并牢记！")});
}

TEST_F(PasswordChange, OnlyTheFirstAnswerCopiesTheNewPassword)
{
    change_to(S("new1"));
    console.reply("(|SLYK|)"); // another request's answer: the change still waits
    console.reply("(|SLLE|)");
    EXPECT_EQ(password(), S("new1"));
    type(*f, "nkytext", S("new2"));
    console.reply("(|SLLE|)"); // repeated, or late
    EXPECT_EQ(password(), S("new1"));
    EXPECT_EQ(read_setting(console.base(), "ky.txt"), QByteArray("new1\r\n"));
}

TEST_F(PasswordChange, AnEmptiedNewPasswordBoxIsNeverCopied)
{
    change_to(S("new1"));
    type(*f, "nkytext", QString());
    console.reply("(|SLLE|)");
    EXPECT_EQ(password(), S("old"));
    EXPECT_EQ(read_setting(console.base(), "ky.txt"), QByteArray("old\r\n"));
}

QString copied_from(QPlainTextEdit* box)
{
    box->selectAll();
    box->copy();
    return QGuiApplication::clipboard()->text();
}

// Line ends, no-break spaces and separators stay what they were; a part of
// the reply copies as that part.
TEST(ReceivedBox, CopiesTheReplyBackCharacterForCharacter)
{
    ConsoleFixture console;
    Form1& f = console.start();
    auto* box = control<QPlainTextEdit>(f, "texttx");
    const QString replies[] = {
        S("(|SLYK|JKa\r\nb|)"),
        S("(|SLYK|JKa\rb\n\nc|)"),
        S("(|SLYK|XD") + QString(3000, u'7') + S("\r\n") + QString(3000, u'8') + S("|)"), // wrapped anywhere
        S("(|SLYK|JKa\u00a0b|)"),
        S("(|SLYK|JK\u2028|\u2029|\u00a0|)"),
    };
    for (const QString& reply : replies) {
        SCOPED_TRACE(reply.left(40).toStdString());
        console.reply(text_codec::encode(reply));
        EXPECT_EQ(box->textCursor().position(), 0);
        EXPECT_FALSE(box->document()->isUndoAvailable()); // a reply is not undone into the one before
        EXPECT_EQ(copied_from(box), reply);
        EXPECT_EQ(qobject_cast<ExactTextBox*>(box)->exact_text(), reply);
    }
    QTextCursor part = box->textCursor();
    part.setPosition(5);
    part.setPosition(11, QTextCursor::KeepAnchor);
    box->setTextCursor(part);
    box->copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), replies[4].mid(5, 6));
}

// The lines of the box's first paragraph, as laid out for its width.
QStringList drawn_lines(QPlainTextEdit& box)
{
    box.viewport()->repaint();
    const QTextBlock block = box.document()->firstBlock();
    QStringList lines;
    for (int i = 0; i < block.layout()->lineCount(); ++i) {
        const QTextLine line = block.layout()->lineAt(i);
        lines << block.text().mid(line.textStart(), line.textLength());
    }
    return lines;
}

// A reply with a run too long for a line is broken anywhere, every line
// full, so that it is laid out in one pass; a frame of short fields still
// breaks after a "|", and copies back whole either way.
TEST(ReceivedBox, ALongRunFillsEveryLineAndShortFieldsBreakAfterABar)
{
    ConsoleFixture console;
    Form1& f = console.start();
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    auto* box = control<QPlainTextEdit>(f, "texttx");

    const QString dump = S("(|SLYK|XD") + QString(20000, u'A') + S("|)");
    console.reply(text_codec::encode(dump));
    const QStringList lines = drawn_lines(*box);
    ASSERT_GT(lines.size(), 2);
    EXPECT_TRUE(lines.first().startsWith(S("(|SLYK|XDAAA")))
        << lines.first().toStdString(); // not cut short before the run
    EXPECT_EQ(lines.join(QString()), dump);

    QString fields = S("(|SLYK");
    for (int k = 0; fields.size() < 600; ++k)
        fields += S("|F%1").arg(k, 3, 10, QChar(u'0')) + S("abcdefgh");
    fields += S("|)");
    console.reply(text_codec::encode(fields));
    const QStringList again = drawn_lines(*box);
    ASSERT_GT(again.size(), 1);
    for (qsizetype i = 0; i + 1 < again.size(); ++i)
        EXPECT_TRUE(again[i].endsWith(u'|')) << again[i].toStdString();
    EXPECT_EQ(copied_from(box), fields);
}

} // namespace
