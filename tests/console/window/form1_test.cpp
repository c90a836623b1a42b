/*
 * Starts the whole main window on a console fixture and checks it from outside: the layout, typing
 * limits, start-up values, clock, frames sent and replies shown. Requests go out through data_rx()
 * or a button and are read back with console.sent(); replies come in through the fixture's link,
 * or as real datagrams where over_udp is set. Much of it concerns order: what waits while a
 * message box is open, while a handler runs or while a host name is looked up. Waits that expect
 * nothing to happen run the event loop for a fixed time with a condition that stays false. A few
 * helpers, such as fit_typing and pick_local_ipv4, are tested on plain values without a window.
 */
#include "console/window/clock_text.h"
#include "console/window/colours.h"
#include "console/window/layout.h"
#include "console/window/local_address.h"
#include "console/window/typing_limit.h"
#include "protocol/link.h"
#include "protocol/text_codec.h"
#include "support/console_fixture.h"
#include "support/scripted_resolver.h"

#include <QAccessible>
#include <QCheckBox>
#include <QClipboard>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkInterface>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// There is no SetUp that starts the console, because several tests must first change the clock,
// the transport or the options; each calls start() itself.
struct WindowTest : ::testing::Test {
    ConsoleFixture console;
};

TEST_F(WindowTest, CaptionSizeAndPlacesInPixels)
{
    Form1& f = console.start();
    EXPECT_EQ(f.windowTitle(), S("Norvik综合功能测试软件"));
    EXPECT_EQ(f.size(), QSize(1013, 725));
    // Equal limits mean that the operator cannot resize the window, so the fixed places below
    // hold.
    EXPECT_EQ(f.minimumSize(), f.maximumSize());

    struct Place {
        QWidget* w;
        QWidget* parent;
        // Relative to the parent, so a control in a group counts from the group's corner. A height
        // of 25 pixels stands for 375 twips.
        QRect px; // twips / 15
    } places[] = {
        {control<QGroupBox>(f, "Frame_kt"), &f, QRect(408, 24, 201, 209)},
        {control<QLineEdit>(f, "idtext"), &f, QRect(64, 16, 105, 25)},
        {control<QPushButton>(f, "Command_n", 7), &f, QRect(144, 376, 67, 25)},
        {control<QLabel>(f, "Labeljk", 3), &f, QRect(304, 248, 80, 25)},
        {control<QPlainTextEdit>(f, "Textrx"), &f, QRect(64, 640, 873, 73)},
        {control<QPushButton>(f, "Commandtv", 29), control<QGroupBox>(f, "Frametv"), QRect(136, 264, 49, 17)},
        {control<QPushButton>(f, "command_ac", 6), control<QGroupBox>(f, "Frame_kt"), QRect(120, 112, 65, 25)},
        {control<QRadioButton>(f, "Optionkg", 5), control<QGroupBox>(f, "Frametm"), QRect(256, 200, 25, 17)},
        {control<QCheckBox>(f, "Checkkg", 3), control<QGroupBox>(f, "Frametm"), QRect(216, 112, 57, 17)},
        {control<QLineEdit>(f, "Textjg", 7), control<QGroupBox>(f, "Framead"), QRect(288, 192, 49, 18)},
        {control<QLabel>(f, "Labelwb", 7), control<QGroupBox>(f, "Framewb"), QRect(312, 16, 33, 17)},
        {control<QRadioButton>(f, "Optionrm", 4), control<QGroupBox>(f, "Frame1"), QRect(312, 24, 57, 17)},
        {control<QLabel>(f, "Label_sd"), control<QGroupBox>(f, "Frame_kt"), QRect(112, 184, 81, 17)},
    };
    for (const Place& p : places) {
        EXPECT_EQ(p.w->parentWidget(), p.parent) << p.w->objectName().toStdString();
        EXPECT_EQ(p.w->geometry(), p.px) << p.w->objectName().toStdString();
    }
}

TEST_F(WindowTest, EveryControlOfTheLayoutExistsUnderItsGroup)
{
    Form1& f = console.start();
    // Walks the layout's own table, so a control added there is covered here without a change to
    // the test.
    for (const layout::Control& c : layout::controls()) {
        const QString name = layout::object_name(c.name, c.index);
        auto* w = f.findChild<QWidget*>(name);
        ASSERT_NE(w, nullptr) << name.toStdString();
        // An empty group name means that the control lies directly on the window.
        QWidget* expectedParent = c.group.isEmpty() ? &f : f.findChild<QWidget*>(c.group);
        EXPECT_EQ(w->parentWidget(), expectedParent) << name.toStdString();
        // Assistive technology reaches every control by a name: its caption,
        // or for a text box the name of what it holds.
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        ASSERT_NE(a, nullptr) << name.toStdString();
        // A text box has no caption to lend it a name, so it must be given one; what the name says
        // is left open here.
        if (c.kind == layout::Kind::LineEdit || c.kind == layout::Kind::MultiLine) {
            EXPECT_FALSE(a->text(QAccessible::Name).isEmpty()) << name.toStdString();
        } else if (c.kind != layout::Kind::Group && !c.text.isEmpty()) {
            // Reads the text property by name, since the labels and the kinds of button share no
            // base class that offers text().
            EXPECT_EQ(a->text(QAccessible::Name), w->property("text").toString()) << name.toStdString();
        }
    }
}

TEST_F(WindowTest, InitialTextsKindsAndStyles)
{
    Form1& f = console.start();
    EXPECT_EQ(control<QPushButton>(f, "commandbutton_dl")->text(), S("登录"));
    EXPECT_EQ(control<QLabel>(f, "Label_dl")->text(), S("未登录"));
    EXPECT_EQ(typing_limit(control<QLineEdit>(f, "idtext")), 5);
    // The present key and both entries of the new one must not be readable on the screen.
    for (QLineEdit* secret :
         {control<QLineEdit>(f, "kytext"), control<QLineEdit>(f, "nkytext"), control<QLineEdit>(f, "nkytext2")})
        EXPECT_EQ(secret->echoMode(), QLineEdit::Password);
    EXPECT_EQ(control<QLineEdit>(f, "seriptext")->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(typing_limit(control<QLineEdit>(f, "Texth", 2)), 2);
    EXPECT_EQ(typing_limit(control<QLineEdit>(f, "Textm", 0)), 2);
    EXPECT_EQ(typing_limit(control<QLineEdit>(f, "kytext")), 0);
    EXPECT_EQ(control<QPushButton>(f, "Command_F", 0)->text(), S("点动1"));
    EXPECT_EQ(control<QPushButton>(f, "Command_off", 7)->text(), S("断电8"));
    EXPECT_EQ(control<QPushButton>(f, "Commandtv", 9)->text(), S("1"));
    EXPECT_EQ(control<QPushButton>(f, "Commandtv", 19)->text(), S("0"));
    EXPECT_EQ(control<QPushButton>(f, "command_ac", 3)->text(), S("备用1"));
    EXPECT_EQ(control<QGroupBox>(f, "Frametm")->title(), S("定时功能"));
    EXPECT_EQ(control<QGroupBox>(f, "Framewb")->title(), S("外部开关量反馈"));
    EXPECT_EQ(control<QPlainTextEdit>(f, "texttx")->toPlainText(), S("Text1"));
    EXPECT_EQ(control<QPlainTextEdit>(f, "Textrx")->toPlainText(), S("Text1"));
    EXPECT_EQ(control<QLineEdit>(f, "Textadda", 4)->text(), S("?"));
    EXPECT_EQ(control<QLineEdit>(f, "Textjg", 4)->text(), S("0"));
    EXPECT_EQ(control<QCheckBox>(f, "Checkkg", 1)->text(), S("未知"));
    EXPECT_FALSE(control<QCheckBox>(f, "Checkkg", 1)->isChecked());

    // One option selected in each of the four groups, independently.
    EXPECT_TRUE(
        control<QRadioButton>(f, "Optionkg", 0)->isChecked() && control<QRadioButton>(f, "Optionrm", 0)->isChecked() &&
        control<QRadioButton>(f, "Option_tv", 0)->isChecked() && control<QRadioButton>(f, "Option_kt", 0)->isChecked());
    // Radio buttons exclude each other within one parent. A click in one group must not clear the
    // choice in the other three.
    control<QRadioButton>(f, "Option_tv", 1)->click();
    EXPECT_TRUE(control<QRadioButton>(f, "Option_tv", 1)->isChecked());
    EXPECT_FALSE(control<QRadioButton>(f, "Option_tv", 0)->isChecked());
    EXPECT_TRUE(control<QRadioButton>(f, "Option_kt", 0)->isChecked() &&
                control<QRadioButton>(f, "Optionrm", 0)->isChecked() &&
                control<QRadioButton>(f, "Optionkg", 0)->isChecked());

    EXPECT_EQ(text_colour(control<QLabel>(f, "Labelwk")), QColor(0, 0, 192));
    EXPECT_EQ(text_colour(control<QLineEdit>(f, "Textadname", 2)), QColor(255, 255, 0));
    EXPECT_EQ(back_colour(control<QLineEdit>(f, "Textadname", 2)), QColor(0, 0, 192));
    EXPECT_EQ(text_colour(control<QLabel>(f, "Labelwb", 0)), QColor(0, 0, 0));
    // Taken from the window's palette and not written as a number, because the highlight colour
    // differs between desktops. Its neighbour, index 0, starts black.
    EXPECT_EQ(text_colour(control<QLabel>(f, "Labelwb", 1)), f.palette().color(QPalette::Active, QPalette::Highlight));
    EXPECT_TRUE(control<QLabel>(f, "Labeljk", 0)->autoFillBackground());
}

// A box's typing limit holds what the operator types or pastes, and never
// cuts what the program sets, even after a longer text has been set.
TEST_F(WindowTest, TheTypingLimitHoldsTypedTextOnly)
{
    Form1& f = console.start();
    const struct {
        QLineEdit* box;
        int limit;
    } boxes[] = {{control<QLineEdit>(f, "idtext"), 5},
                 {control<QLineEdit>(f, "Texth", 0), 2},
                 {control<QLineEdit>(f, "Textm", 3), 2}};
    for (const auto& b : boxes) {
        SCOPED_TRACE(b.box->objectName().toStdString());
        const QString digits = S("1234567");
        b.box->setFocus();
        // Made anew for each box and before the first change, so the count below starts at zero.
        QSignalSpy changes(b.box, &QLineEdit::textChanged);

        b.box->setText(digits.left(b.limit + 1)); // a stored value or a reply
        EXPECT_EQ(b.box->text(), digits.left(b.limit + 1));
        // The text is already one over the limit. The key must be refused without cutting the text
        // back: for idtext, 123456 stays 123456.
        QTest::keyClick(b.box, Qt::Key_9);
        EXPECT_EQ(b.box->text(), digits.left(b.limit + 1));
        // Deleting must work while the text is too long, or the operator could not get back under
        // the limit.
        QTest::keyClick(b.box, Qt::Key_Backspace);
        EXPECT_EQ(b.box->text(), digits.left(b.limit));
        QTest::keyClick(b.box, Qt::Key_Home);
        // Typed at the front on purpose. Merely cutting the result to five would turn 12345 into
        // 91234 and lose the last digit; refusing the key keeps the text whole.
        QTest::keyClick(b.box, Qt::Key_9); // the box is full
        EXPECT_EQ(b.box->text(), digits.left(b.limit));
        EXPECT_EQ(changes.count(), 2); // set, backspace: the refused keys changed nothing

        b.box->clear();
        QTest::keyClicks(b.box, "98765432");
        EXPECT_EQ(b.box->text(), S("98765432").left(b.limit));

        b.box->clear();
        // One character typed first, so the paste finds less room than the limit: idtext takes
        // four more, 0ABCD, and the boxes of two take one, 0A.
        QTest::keyClicks(b.box, "0");
        QGuiApplication::clipboard()->setText("ABCDEFGH");
        b.box->paste(); // what fits of a paste goes in, as before
        EXPECT_EQ(b.box->text(), S("0ABCDEFGH").left(b.limit));

        // Long again after typed text. Two deletions, the second undone:
        // the undo brings its character back, and the box still takes no more.
        b.box->setText(digits);
        EXPECT_EQ(b.box->text(), digits);
        // From 1234567 this leaves 123456, still over the limit in all three boxes.
        QTest::keyClick(b.box, Qt::Key_Backspace);
        // Moves the cursor between 5 and 6, so the second deletion takes the 5 and leaves 12346.
        // It also parts the two deletions, so that one undo brings back just the second.
        QTest::keyClick(b.box, Qt::Key_Left);
        QTest::keyClick(b.box, Qt::Key_Backspace);
        // The undo makes the text longer while it is over the limit. A rule that refused any
        // growth would block it.
        QTest::keyClick(b.box, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(b.box->text(), digits.left(6));
        QTest::keyClick(b.box, Qt::Key_End);
        QTest::keyClick(b.box, Qt::Key_9);
        EXPECT_EQ(b.box->text(), digits.left(6));
        // The paste replaces the whole text, so nothing long is left to keep and the new text is
        // cut to the limit. The clipboard still holds the letters from above.
        b.box->selectAll();
        b.box->paste();
        EXPECT_EQ(b.box->text(), S("ABCDEFGH").left(b.limit));
    }
}

TEST(TypingLimit, AnEditIsCutToFitOrRefused)
{
    // Each row is one edit as fit_typing sees it: the text before, the text after with nothing cut
    // yet, the cursor after the edit and the limit.
    const struct {
        const char* before;
        const char* after;
        // The end of the inserted piece, which tells what may be cut. In "15" to "12345" with
        // cursor 4, the piece is 234; the limit of 3 leaves room for one character beside 1 and 5,
        // so the result is "125" with the cursor at 2.
        qsizetype cursor;
        int max;
        const char* text;
        // -1 leaves the cursor unchecked, as in the rows where the edit is refused.
        qsizetype cursorAfter;
    } cases[] = {
        {"1234", "12345", 5, 5, "12345", 5}, // fits
        {"12345", "123456", 6, 5, "12345", -1}, // full: nothing happens
        {"1234567", "123456", 6, 5, "123456", 6}, // a deletion from a long text
        {"1234567", "1239567", 4, 5, "1239567", 4}, // a replacement that keeps the length
        {"", "ABCDEFG", 7, 5, "ABCDE", 5}, // the part of a paste that fits
        {"15", "12345", 4, 3, "125", 2}, // inserted in the middle
        {"ab", "a\U0001F600b", 3, 3, "ab", -1}, // never half a character
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.after);
        // In the last row there is room for one UTF-16 unit, but the emoji needs two. It is left
        // out whole, since half of it would be an invalid character.
        const TypedText t = fit_typing(S(c.before), S(c.after), c.cursor, c.max);
        EXPECT_EQ(t.text, S(c.text));
        if (c.cursorAfter >= 0) {
            EXPECT_EQ(t.cursor, c.cursorAfter);
        }
    }
}

TEST_F(WindowTest, StartUpSetsTheDayTheSwitchTheClockAndTheLocalAddress)
{
    Form1& f = console.start(); // Sunday 9 March 2025
    // The console counts from Sunday as 1, while Qt counts from Monday as 1 and has Sunday as 7;
    // hence the 7 in the next check.
    EXPECT_EQ(schedule_of(f).weekday(), 1);
    // Compared with the machine's own locale, so the test does not depend on the language it runs
    // in.
    EXPECT_EQ(control<QLabel>(f, "Labelwk")->text(), QLocale().dayName(7, QLocale::LongFormat));
    EXPECT_EQ(schedule_of(f).selected_switch(), S("0"));
    EXPECT_EQ(f.state().rm, S("00"));
    EXPECT_EQ(control<QLabel>(f, "LabelIP")->text(), S("本机IP:192.0.2.7"));
    // The caption from the layout stays until the first tick, which needs the event loop; so this
    // must be read before the wait below.
    EXPECT_EQ(control<QLabel>(f, "Labeltm")->text(), S("timer"));
    EXPECT_EQ(f.findChild<QTimer*>("Timertm")->interval(), 100);
    EXPECT_TRUE(f.link_ready());
    EXPECT_TRUE(
        wait_for([&f] { return control<QLabel>(f, "Labeltm")->text() == S("2025年 3月 9日 8时 5分 3秒 "); }, 1000));
    // Seven seconds into Monday: the date must move on in the clock's caption, and the weekday
    // below must not.
    console.clock_time = QDateTime(QDate(2025, 3, 10), QTime(0, 0, 7));
    EXPECT_TRUE(
        wait_for([&f] { return control<QLabel>(f, "Labeltm")->text() == S("2025年 3月 10日 0时 0分 7秒 "); }, 1000));
    EXPECT_EQ(schedule_of(f).weekday(), 1); // the day shown does not follow the clock
}

TEST_F(WindowTest, OnASaturdayTheDayIsSeven)
{
    // Set before start(), because the day is taken from the clock at start-up.
    console.clock_time = QDateTime(QDate(2025, 3, 15), QTime(12, 0));
    Form1& f = console.start();
    // The other end of the week: Qt's 6 becomes 7, where Sunday's 7 became 1.
    EXPECT_EQ(schedule_of(f).weekday(), 7);
    EXPECT_EQ(control<QLabel>(f, "Labelwk")->text(), QLocale().dayName(6, QLocale::LongFormat));
}

TEST(ClockText, CaptionAndWeekdayNames)
{
    // Single digits are not padded with a zero, and the caption ends in a space.
    EXPECT_EQ(clock_caption(QDateTime(QDate(2024, 3, 5), QTime(9, 7, 3))), S("2024年 3月 5日 9时 7分 3秒 "));
    EXPECT_EQ(clock_caption(QDateTime(QDate(2024, 12, 31), QTime(23, 59, 59))), S("2024年 12月 31日 23时 59分 59秒 "));
    // A fixed locale, so the expected names do not depend on the machine.
    const QLocale zh(QLocale::Chinese, QLocale::China);
    EXPECT_EQ(weekday_name(1, zh), S("星期日"));
    EXPECT_EQ(weekday_name(2, zh), S("星期一"));
    EXPECT_EQ(weekday_name(7, zh), S("星期六"));
    EXPECT_EQ(weekday_name(1, QLocale(QLocale::English)), S("Sunday"));
}

TEST(LocalAddress, PrefersAnAdapterThatIsUpAndHasACarrier)
{
    // The three flags are up, running and loopback, in that order. Running is what tells a
    // connected adapter from one without a cable.
    const Adapter loopback{true, true, true, {"127.0.0.1"}};
    // An IPv6 address stands first here and in the wired adapter, to show that it is passed over
    // for the IPv4 one after it.
    const Adapter noCable{true, false, false, {"fe80::1", "10.0.0.5"}};
    const Adapter wired{true, true, false, {"fe80::2", "192.168.1.3"}};
    const Adapter down{false, false, false, {"172.16.0.9"}};
    // Up and running, yet without an IPv4 address, so it must lose even to the adapter without a
    // cable.
    const Adapter v6only{true, true, false, {"2001:db8::1"}};
    const struct {
        // In the order the system lists them. The order must not decide between a connected
        // adapter and one that is not.
        QList<Adapter> adapters;
        const char* shown;
    } cases[] = {
        {{loopback, noCable, wired}, "192.168.1.3"}, // the connected one, though made later
        {{loopback, v6only, noCable}, "10.0.0.5"}, // up without a carrier beats nothing
        {{down, loopback}, "127.0.0.1"},
        {{}, "127.0.0.1"},
    };
    // An adapter that is down is not used even when the loopback is the sole alternative, and an
    // empty list still gives 127.0.0.1.
    for (const auto& c : cases)
        EXPECT_EQ(pick_local_ipv4(c.adapters), S(c.shown));
}

// The machine's own interfaces, read without QtNetwork, give what Qt's view
// of them gives.
TEST(LocalAddress, ReadsTheMachinesInterfacesAsQtSeesThem)
{
    QList<Adapter> adapters;
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        // The flags must keep the order of Adapter's members, since the braces fill them by
        // position.
        Adapter a{iface.flags().testFlag(QNetworkInterface::IsUp),
                  iface.flags().testFlag(QNetworkInterface::IsRunning),
                  iface.flags().testFlag(QNetworkInterface::IsLoopBack),
                  {}};
        for (const QNetworkAddressEntry& e : iface.addressEntries())
            a.addresses << e.ip().toString();
        adapters << a;
    }
    // No fixed address is expected, as the result depends on the machine. Both ways of reading
    // must lead the same choice to the same answer.
    EXPECT_EQ(local_ipv4_address(), pick_local_ipv4(adapters));
}

TEST_F(WindowTest, LocalAddressButtonShowsAndSetsTheAddress)
{
    Form1& f = console.start();
    // Emptied first, because start-up has already filled it and the last check would otherwise
    // prove nothing.
    control<QLabel>(f, "LabelIP")->setText("");
    QTest::mouseClick(control<QPushButton>(f, "Command1"), Qt::LeftButton);
    EXPECT_EQ(console.messages->texts, QStringList{S("本机IP:192.0.2.7")});
    EXPECT_EQ(console.messages->titles, QStringList{S("Norvik综合功能测试软件")});
    EXPECT_EQ(control<QLabel>(f, "LabelIP")->text(), S("本机IP:192.0.2.7"));
}

// A box is part of the handler that opened it: the clock waits behind it and
// ticks once it is closed.
TEST_F(WindowTest, TheClockWaitsWhileABoxIsOpen)
{
    Form1& f = console.start();
    const QLabel* clock = control<QLabel>(f, "Labeltm");
    // The first tick has to be seen before the box opens, or the label would still hold its
    // starting caption.
    ASSERT_TRUE(wait_for([clock] { return clock->text() == S("2025年 3月 9日 8时 5分 3秒 "); }, 1000));
    QString behindTheBox;
    // Runs while the box counts as open, inside the button's handler.
    console.messages->on_show = [&](const QString&) {
        console.clock_time = console.clock_time.addSecs(60);
        wait_for([] { return false; }, 350); // the box's own event loop: three ticks are due
        behindTheBox = clock->text();
    };
    // Returns once the handler, and with it the box, is done.
    QTest::mouseClick(control<QPushButton>(f, "Command1"), Qt::LeftButton);
    EXPECT_EQ(behindTheBox, S("2025年 3月 9日 8时 5分 3秒 "));
    // No wait stands before this check, so the held tick must have run as the box closed. It shows
    // the minute added behind the box.
    EXPECT_EQ(clock->text(), S("2025年 3月 9日 8时 6分 3秒 ")); // the tick that waited, at once
}

TEST_F(WindowTest, RequestArrivesByteExactWhileTheSentBoxShowsItMasked)
{
    Form1& f = console.start();
    f.state().sl = "LK";
    f.state().id = "12345";
    // Two characters outside ASCII and two letters. The mask counts characters and not encoded
    // bytes, so four stars are expected.
    f.state().ky = S("密码ab");
    f.state().jk = "00Z0000000000000";
    f.state().jt = QString(140, u'1');
    // This caption and the next are spoiled on purpose, so the checks below show that sending sets
    // them and that they did not merely keep their starting texts.
    control<QLabel>(f, "Label_dl")->setText("x");
    control<QGroupBox>(f, "Frame_kt")->setTitle("x");
    f.data_rx();

    const QString sent =
        S("(|SLLK|ID12345|KY密码ab|JK00Z0000000000000|JT") + QString(140, u'1') + S("|KT|TV|JF|RM00|TM2503090805031|)");
    // The expected text goes through the same codec, because the key takes more bytes on the wire
    // than it has characters.
    EXPECT_EQ(console.sent(), text_codec::encode(sent));
    // The state keeps the frame with the key in clear; the mask is put on for the box alone.
    EXPECT_EQ(f.state().rxdata, sent);
    EXPECT_EQ(control<QPlainTextEdit>(f, "Textrx")->toPlainText(), S("(|SLLK|ID12345|KY****|JK00Z0000000000000|JT") +
                                                                       QString(140, u'1') +
                                                                       S("|KT|TV|JF|RM00|TM2503090805031|)"));
    EXPECT_EQ(f.state().tm, S("2503090805031"));
    // The JT field has gone out and is emptied, so the next request does not repeat it.
    EXPECT_TRUE(f.state().jt.isEmpty());
    EXPECT_EQ(control<QLabel>(f, "Label_dl")->text(), S("?"));
    EXPECT_EQ(control<QGroupBox>(f, "Frame_kt")->title(), S("空调遥控"));
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(control<QLabel>(f, "Labeljk", k)->text(), S("?"));
        EXPECT_EQ(text_colour(control<QLabel>(f, "Labelwb", k)), QColor(0, 0, 0));
    }
    EXPECT_TRUE(console.messages->texts.isEmpty());
}

TEST_F(WindowTest, RepliesFromTheServerAreShownAndOthersAreNot)
{
    Form1& f = console.start();
    // The two bytes c4 a3 are one character in the console's encoding and must be shown as such.
    console.reply("(|SLYK|JK\xc4\xa3|)");
    EXPECT_EQ(control<QPlainTextEdit>(f, "texttx")->toPlainText(), S("(|SLYK|JK模|)"));

    QSignalSpy handled(&f, &Form1::replyHandled);
    // The false marks the frame as coming from someone other than the server.
    console.link().play("(|SLLO|)", false); // from another sender
    // Gives the event loop time to handle the frame if it were going to be accepted.
    wait_for([] { return false; }, 100);
    EXPECT_EQ(handled.count(), 0);
    EXPECT_EQ(control<QPlainTextEdit>(f, "texttx")->toPlainText(), S("(|SLYK|JK模|)"));
    // LO would stand here if the foreign frame had been parsed before its sender was checked.
    EXPECT_EQ(f.state().sl, S("YK"));
}

// The sender is checked when a reply is handled, against the server the
// address box names then.
TEST_F(WindowTest, AReplyQueuedFromTheOldServerIsNotHandledAfterTheAddressChanges)
{
    // Needs real datagrams, because the sender's address is what is tested.
    console.over_udp = true;
    Form1& f = console.start();
    console.reply("(|SLYK|)");
    // Keeps what arrives in the queue, as a running handler would. Without it the reply would be
    // handled before the address could change.
    f.link().hold(); // a handler still runs
    console.peer.send_to(console.console_port(), "(|SLLO|)");
    // The reply must be in the queue before the address changes, or the test would show nothing
    // about queued replies.
    ASSERT_TRUE(wait_for([&f] { return f.link().queued() == 1; }));
    // The peer sent from the address that was valid until now; from here on the server is another
    // one.
    control<QLineEdit>(f, "seriptext")->setText("127.0.0.2");
    f.link().release();
    wait_for([] { return false; }, 150);
    EXPECT_EQ(control<QPlainTextEdit>(f, "texttx")->toPlainText(), S("(|SLYK|)"));
    EXPECT_EQ(f.state().sl, S("YK"));
    // The dropped reply is not lost silently: the journal counts it under its reason.
    EXPECT_EQ(f.journal().refused(Link::Refusal::OtherSender), 1);
}

TEST_F(WindowTest, EditingThePortBoxReopensTheLinkWithTheParsedPort)
{
    Form1& f = console.start();
    // Parsing stops at the first character that cannot belong to a whole number, so 1090 is used.
    // The file below keeps the text as it was typed.
    control<QLineEdit>(f, "serprotext")->setText(S("1090.4 abc"));
    EXPECT_EQ(console.link().port(), 1090);
    EXPECT_TRUE(f.link_ready());
    f.data_rx();
    EXPECT_FALSE(console.sent().isEmpty());
    EXPECT_EQ(read_setting(console.base(), "spro.txt"), QByteArray("1090.4 abc\r\n"));

    // The port box is not touched again, so 1090 must be read from it anew when the host changes.
    control<QLineEdit>(f, "seriptext")->setText("localhost");
    EXPECT_EQ(console.link().host(), S("localhost"));
    EXPECT_EQ(console.link().port(), 1090); // both boxes at each reopen
}

TEST_F(WindowTest, AFailedSendIsToldAndTheConsoleGoesOn)
{
    Form1& f = console.start();
    // Above 65535, so no UDP port. The edit itself raises no box; the failure is told when
    // something is sent.
    control<QLineEdit>(f, "serprotext")->setText("70000");
    f.data_rx();
    ASSERT_EQ(console.messages->texts.size(), 1);
    EXPECT_TRUE(console.messages->texts[0].contains("70000"));
    EXPECT_EQ(control<QLabel>(f, "Labeljk", 0)->text(), S("?")); // the request was still built and shown
    // A good port is enough to recover; no restart is needed.
    control<QLineEdit>(f, "serprotext")->setText("1080");
    f.data_rx();
    EXPECT_FALSE(console.sent().isEmpty());
}

// Without its text codec the console sends nothing and saves nothing, and
// says so: once at start-up, and at each refused send.
TEST_F(WindowTest, WithoutTheTextCodecNothingIsSentOrSaved)
{
    // An unknown charset name stands in for a system that lacks the encoding.
    console.configure = [](Form1Options& o) { o.textCharset = "NO-SUCH-CHARSET"; };
    // Written by the test, so there is a file that a careless save would overwrite.
    write_setting(console.base(), "textcs0.txt", "2");
    Form1& f = console.start();
    f.show();
    // The message comes from the event loop after the window is shown, so show() has to come
    // first.
    ASSERT_TRUE(wait_for([&] { return console.messages->texts.size() == 1; }));
    EXPECT_TRUE(console.messages->texts[0].contains("NO-SUCH-CHARSET"));
    EXPECT_TRUE(console.messages->texts[0].contains(S("不保存设置")));

    control<QLineEdit>(f, "Textcs", 0)->setText("3");
    // The very bytes from before the edit: the 3 was not saved, although the box took it.
    EXPECT_EQ(read_setting(console.base(), "textcs0.txt"), QByteArray("2\r\n\r\n"));
    f.data_rx();
    control<QLineEdit>(f, "nkytext")->setText("new1");
    control<QLineEdit>(f, "nkytext2")->setText("new1");
    QTest::mouseClick(control<QPushButton>(f, "command_gm"),
                      Qt::LeftButton); // the password change builds its own frame
    EXPECT_TRUE(console.quiet());
    const QString refused = S("系统缺少NO-SUCH-CHARSET文字编码，数据没有发出。");
    // Leaves out the start-up message. One refusal is from data_rx() and one from the password
    // button, so both ways of sending test the codec.
    EXPECT_EQ(console.messages->texts.mid(1), (QStringList{refused, refused}));
}

// The relay address may be a host name. Its lookup never holds the window
// up: a reply that comes first waits for the answer and is checked by it,
// and a name that does not resolve is told from the event loop, not from
// inside the answer, after which the link still works.
TEST_F(WindowTest, AHostNameIsLookedUpWithoutHoldingTheWindowUp)
{
    console.over_udp = true; // the UDP link looks names up
    // Shared, because the lookup function stored in the options uses it as well as the test.
    auto resolver = std::make_shared<ScriptedResolver>();
    console.configure = [resolver](Form1Options& o) {
        // Records the question and leaves it open until the test calls answer(), so the test
        // decides what happens before the answer.
        o.hostLookup = [resolver](const QString& name, QObject* context,
                                  std::function<void(const HostAddresses&)> done) {
            resolver->lookup()(name, context, std::move(done));
        };
    };
    Form1& f = console.start();
    f.show();

    control<QLineEdit>(f, "seriptext")->setText("relay.test");
    // Arrives while the name has no address yet, so the console cannot tell whether it is from the
    // server.
    console.peer.send_to(console.console_port(), "(|SLYK|)");
    ASSERT_TRUE(wait_for([&] { return resolver->asks.size() == 1; }));
    wait_for([] { return false; }, 50);
    // Still the starting text: the reply is neither shown too early nor, as the check after the
    // answer proves, thrown away.
    EXPECT_EQ(control<QPlainTextEdit>(f, "texttx")->toPlainText(), S("Text1"));
    resolver->answer(0, {console.peer.address().toString()});
    EXPECT_TRUE(wait_for([&] { return control<QPlainTextEdit>(f, "texttx")->toPlainText() == S("(|SLYK|)"); }));

    control<QLineEdit>(f, "seriptext")->setText("nowhere.test");
    // Returns without waiting for the lookup. The frame is built and shown now and would go out
    // once the address is known.
    f.data_rx();
    EXPECT_TRUE(control<QPlainTextEdit>(f, "Textrx")->toPlainText().startsWith(S("(|SL"))); // built and shown at once
    ASSERT_EQ(resolver->asks.size(), 2);
    // An empty list means that the name has no address.
    resolver->answer(1, {});
    // Checked straight after the answer with no event loop in between: a box opened here would run
    // its own loop inside the resolver's callback.
    EXPECT_TRUE(console.messages->texts.isEmpty());
    ASSERT_TRUE(wait_for([&] { return !console.messages->texts.isEmpty(); }));
    EXPECT_EQ(console.messages->texts, QStringList{S("无法解析目标IP“nowhere.test”，数据没有发出。")});
    EXPECT_TRUE(console.peer.quiet(100));

    control<QLineEdit>(f, "seriptext")->setText("127.0.0.1");
    // The failed lookup must leave the link able to receive, and after the next lines also to
    // send.
    console.reply("(|SLLD|)");
    EXPECT_EQ(control<QLabel>(f, "Label_dl")->text(), S("登录云服务成功"));
    f.data_rx();
    EXPECT_FALSE(console.sent().isEmpty());
}

TEST_F(WindowTest, RepliesArrivingWhileABoxIsOpenAreHandledAfterItInOrder)
{
    Form1& f = console.start();
    QStringList handled;
    // Notes the code of each reply as it is handled, which gives the order; the text box keeps the
    // last frame alone.
    QObject::connect(&f, &Form1::replyHandled, [&] { handled << f.state().sl; });
    QString seenWhileOpen;
    // Both replies come in while the button's handler is still inside its box, which is when they
    // must be held back.
    console.messages->on_show = [&](const QString&) {
        console.link().play("(|SLA1|)");
        console.link().play("(|SLA2|)");
        wait_for([] { return false; }, 200); // the box's own event loop
        seenWhileOpen = control<QPlainTextEdit>(f, "texttx")->toPlainText();
    };
    QTest::mouseClick(control<QPushButton>(f, "Command1"), Qt::LeftButton);
    EXPECT_EQ(seenWhileOpen, S("Text1"));
    // Handled from the event loop once the box has closed, so this has to be waited for.
    ASSERT_TRUE(wait_for([&] { return handled.size() == 2; }));
    EXPECT_EQ(handled, (QStringList{"A1", "A2"}));
    EXPECT_EQ(control<QPlainTextEdit>(f, "texttx")->toPlainText(), S("(|SLA2|)"));
}

TEST_F(WindowTest, ALocalPortHeldElsewhereIsToldOnceAfterTheWindowIsShown)
{
    // Port 0 lets the system choose a free port, so the test cannot clash with something already
    // running.
    QUdpSocket other;
    ASSERT_TRUE(other.bind(QHostAddress::AnyIPv4, 0));
    const quint16 held = other.localPort();

    // Start a console on the held port by hand: the fixture picks a free one.
    Form1Options o;
    // The same port the other socket holds, so the form's own bind must fail.
    o.localPort = held;
    o.settingsBase = console.base();
    o.messages = console.messages;
    o.clock = [] { return QDateTime(QDate(2025, 3, 9), QTime(8, 0)); };
    Form1 f(o);
    EXPECT_FALSE(f.link_ready());
    // Time for a message that came too early; it must wait until there is a window to show it
    // over.
    wait_for([] { return false; }, 50);
    EXPECT_TRUE(console.messages->texts.isEmpty()); // not before the window is shown
    f.show();
    ASSERT_TRUE(wait_for([&] { return !console.messages->texts.isEmpty(); }));
    EXPECT_TRUE(console.messages->texts[0].contains(QString::number(held)));
    // Showing the window again must not repeat the message.
    f.hide();
    f.show();
    // Both edits try to open the link again and fail while the port is held. They must do so
    // silently, or typing a number would bring a box with each key.
    control<QLineEdit>(f, "serprotext")->setText("1");
    control<QLineEdit>(f, "serprotext")->setText("1080");
    wait_for([] { return false; }, 50);
    EXPECT_EQ(console.messages->texts.size(), 1);
    // A button's check, unlike a failed reopening, does tell the operator, with a different
    // message.
    EXPECT_FALSE(f.require_link());
    EXPECT_EQ(console.messages->texts.last(), S("链接不小心丢了，重启软件试试吧"));

    // Once the other program lets go, editing the port box brings the link up.
    other.close();
    // The text has to differ from the 1080 already in the box, because setting the same text gives
    // no change and so no new attempt.
    control<QLineEdit>(f, "serprotext")->setText("1081");
    EXPECT_TRUE(f.link_ready());
}

} // namespace
