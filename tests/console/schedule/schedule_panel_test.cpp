/*
 * Works the schedule panel through its real boxes and buttons and checks the requests sent, the
 * text shown and the state kept. A schedule is one string of seven days, Sunday first, each day
 * four switching times of hour, minute and a flag. It has to be loaded, by a reply or by the
 * initialise button, before days can be browsed or written. Edits live in the boxes and join the
 * stored schedule only when it is written, so a day change drops them.
 */
#include "console/window/clock_text.h"
#include "support/console_fixture.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Twenty characters: four times of two digits for the hour, two for the minute and Y for on or B
// for off. The panel loads this day seven times when it is initialised.
const QString kDefaultDay = S("0100Y0200Y0300Y0400Y");

// Seven days that differ in every slot: day d switches at minute 5 × (d − 1).
QString day_of_week(int d)
{
    // The minute is padded to two digits, so each day keeps its 20 characters. Day 3 is
    // "0610Y0710B1810Y2210B", and day 1 has 00 for its minutes.
    return QStringLiteral("06%1Y07%1B18%1Y22%1B").arg((d - 1) * 5, 2, 10, QLatin1Char('0'));
}

// 7 × 20 = 140 characters, the only length the panel accepts as a schedule.
QString week()
{
    QString jt;
    for (int d = 1; d <= 7; ++d)
        jt += day_of_week(d);
    return jt;
}

QByteArray reply_with(const QString& jt)
{
    return ("(|SLYK|JT" + jt + "|)").toLatin1();
}

// The write request. The digit of the chosen switch goes in twice, in JF and in RM. The password
// is a parameter because the link carries it as it is, while the text box shows stars.
QString write_frame(const QString& ky, const QString& jt, const char* jb)
{
    return "(|SLLK|ID12345|KY" + ky + "|JT" + jt + "|JFX" + jb + "|RM0" + jb + "|)";
}

// A console on the day given, account 12345 with password "pw".
struct Room {
    ConsoleFixture console;
    Form1* f = nullptr;

    // Files, clock and link are set before the form starts, because it takes the account, the
    // weekday and the state of the link from them at that point.
    explicit Room(QDate day = QDate(2025, 3, 9), bool linkDown = false)
    {
        write_setting(console.base(), "id.txt", "12345");
        write_setting(console.base(), "ky.txt", "pw");
        console.clock_time = QDateTime(day, QTime(8, 5, 3));
        console.local_port_held = linkDown;
        f = &console.start();
    }

    static void click(QPushButton* b) { QTest::mouseClick(b, Qt::LeftButton); }
    // On the indicator, where a narrow check box or option surely takes the click.
    static void tick(QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(6, b->height() / 2)); }
    // As the operator replaces a box's text: click, select all, type.
    static void type(QLineEdit* box, const char* text)
    {
        QTest::mouseClick(box, Qt::LeftButton);
        QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(box, QString::fromUtf8(text));
    }

    // What the day view shows, in the layout of a day record.
    QString shown() const
    {
        // The lengths are whatever the boxes hold. Four empty, unchecked rows therefore give
        // "BBBB", and a box with one digit gives 19 characters in place of 20.
        QString out;
        for (int i = 0; i < 4; ++i)
            out += control<QLineEdit>(*f, "Texth", i)->text() + control<QLineEdit>(*f, "Textm", i)->text() +
                   (control<QCheckBox>(*f, "Checkkg", i)->isChecked() ? "Y" : "B");
        return out;
    }
    QStringList captions() const
    {
        QStringList out;
        for (QCheckBox* box : controls<QCheckBox>(*f, "Checkkg", 4))
            out << box->text();
        return out;
    }
};

// The captions before any check box has changed, when it is not known whether a time switches on
// or off.
const QStringList kUnknown{S("未知"), S("未知"), S("未知"), S("未知")};

TEST(ScheduleWrite, FrameAtThePeerOnSundayAndSaturday)
{
    // The default day after the two edits below: the first hour becomes 23 and the second flag is
    // turned off.
    const QString edited = S("2300Y0200B0300Y0400Y");
    // The edited day replaces the one of the current weekday, the first 20 characters on Sunday
    // and the last 20 on Saturday. On Saturday a 0 and the switch digit follow the seven days, on
    // Sunday nothing does.
    const struct {
        QDate day;
        int wk;
        QString jt; // as the write sends it
    } cases[] = {
        {QDate(2025, 3, 9), 1, edited + kDefaultDay.repeated(6)},
        {QDate(2025, 3, 15), 7, kDefaultDay.repeated(6) + edited + "02"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wk);
        Room r(c.day);
        Form1& f = *r.f;
        ASSERT_EQ(schedule_of(f).weekday(), c.wk);
        // Loads the default schedule, without which the write would be refused.
        Room::click(control<QPushButton>(f, "Commandtmrst"));
        Room::tick(control<QRadioButton>(f, "Optionkg", 2));
        ASSERT_EQ(schedule_of(f).selected_switch(), S("2"));
        Room::type(control<QLineEdit>(f, "Texth", 0), "23");
        Room::tick(control<QCheckBox>(f, "Checkkg", 1));
        // A value the write has to replace, to show that a write resets this title as other
        // requests do.
        control<QGroupBox>(f, "Frame_kt")->setTitle(S("制冷"));

        Room::click(control<QPushButton>(f, "Commandws"));
        EXPECT_EQ(r.console.sent(), write_frame("pw", c.jt, "2").toLatin1());
        EXPECT_EQ(control<QPlainTextEdit>(f, "Textrx")->toPlainText(), write_frame("**", c.jt, "2"));
        // The request is kept with the password in plain text; only the box gets the stars.
        EXPECT_EQ(f.state().rxdata, write_frame("pw", c.jt, "2"));
        EXPECT_EQ(f.state().jf, S("X2"));
        // The two extra digits of Saturday are not stored. With them the value would be 142
        // characters long and no longer count as a schedule.
        EXPECT_EQ(f.state().jt, c.jt.left(140));
        EXPECT_EQ(control<QGroupBox>(f, "Frame_kt")->title(), S("空调遥控"));

        // The schedule as written stays loaded: a second write needs no query.
        Room::click(control<QPushButton>(f, "Commandws"));
        EXPECT_EQ(r.console.sent(), write_frame("pw", c.jt, "2").toLatin1());
        EXPECT_TRUE(r.console.messages->texts.isEmpty());

        // Before any reply, the days show the schedule as written.
        Room::click(control<QPushButton>(f, "Commanddn"));
        EXPECT_EQ(r.shown(), kDefaultDay);
        Room::click(control<QPushButton>(f, "Commandup"));
        EXPECT_EQ(r.shown(), edited);
        EXPECT_TRUE(r.console.messages->texts.isEmpty());
    }
}

TEST(ScheduleWrite, QueryReplyEditWriteKeepsTheOtherDays)
{
    Room r(QDate(2025, 3, 11)); // Tuesday, day 3
    Form1& f = *r.f;
    f.state().kt = "K02"; // left by an earlier reply and key request
    f.state().tv = "K07";
    control<QLineEdit>(f, "idtext")->setText("999"); // neither the query nor the write reads the account boxes
    // Loads a schedule first, so that the empty jt after the query shows that the query threw it
    // away.
    Room::click(control<QPushButton>(f, "Commandtmrst"));
    Room::tick(control<QRadioButton>(f, "Optionkg", 2));

    Room::click(control<QPushButton>(f, "Commandcx"));
    // A query carries the KT and TV codes left in the state, and JF asks for the chosen switch, 2.
    // The last digit of TM is the weekday, 3 for Tuesday.
    EXPECT_EQ(r.console.sent(), QByteArray("(|SLLK|ID12345|KYpw|JK|JT|KTK02|TVK07|JFF2|RM00|TM2503110805033|)"));
    // The query empties the boxes, so that old times cannot be taken for the answer while the
    // reply is on its way.
    EXPECT_EQ(r.shown(), S("BBBB"));
    EXPECT_EQ(r.captions(), kUnknown);
    EXPECT_TRUE(f.state().jt.isEmpty());

    r.console.reply(reply_with(week()));
    EXPECT_EQ(r.shown(), day_of_week(3));
    EXPECT_EQ(r.captions(), (QStringList{S("通电"), S("断电"), S("通电"), S("断电")}));

    Room::type(control<QLineEdit>(f, "Texth", 1), "09");
    Room::type(control<QLineEdit>(f, "Textm", 1), "45");
    Room::tick(control<QCheckBox>(f, "Checkkg", 1));
    Room::tick(control<QCheckBox>(f, "Checkkg", 0));
    EXPECT_EQ(r.captions(), (QStringList{S("断电"), S("通电"), S("通电"), S("断电")}));

    Room::click(control<QPushButton>(f, "Commandws"));
    // Days 1 and 2 are the first 40 characters, and days 4 to 7 start at character 60. Between
    // them stands day 3 as edited, "0610Y0710B" having become "0610B0945Y".
    const QString jt = week().left(40) + S("0610B0945Y1810Y2210B") + week().mid(60) + "02";
    EXPECT_EQ(r.console.sent(), write_frame("pw", jt, "2").toLatin1());
    EXPECT_TRUE(r.console.messages->texts.isEmpty());
}

TEST(ScheduleWrite, CopiedDayLandsOnTheNextDay)
{
    Room r(QDate(2025, 3, 10)); // Monday, day 2
    Form1& f = *r.f;
    r.console.reply(reply_with(week()));
    ASSERT_EQ(r.shown(), day_of_week(2));

    Room::click(control<QPushButton>(f, "Commandcopy"));
    // The copy is kept apart from the boxes, so going to another day does not lose it.
    Room::click(control<QPushButton>(f, "Commanddn"));
    EXPECT_EQ(r.shown(), day_of_week(3));
    Room::click(control<QPushButton>(f, "Commandnt"));
    EXPECT_EQ(r.shown(), day_of_week(2));

    // A day change discards the paste: it never reached the schedule.
    Room::click(control<QPushButton>(f, "Commanddn"));
    Room::click(control<QPushButton>(f, "Commandup"));
    EXPECT_EQ(r.shown(), day_of_week(3));

    // The copied day can be pasted again.
    Room::click(control<QPushButton>(f, "Commandnt"));
    Room::click(control<QPushButton>(f, "Commandws"));
    // Day 3 now holds the times of day 2, and the others are as received. No switch was chosen, so
    // the digit is 0.
    const QString jt = week().left(40) + day_of_week(2) + week().mid(60) + "00";
    EXPECT_EQ(r.console.sent(), write_frame("pw", jt, "0").toLatin1());
    EXPECT_TRUE(r.console.messages->texts.isEmpty());
}

TEST(ScheduleWrite, SentWhateverTheStateOfTheLink)
{
    Room r(QDate(2025, 3, 15), /*linkDown=*/true);
    Form1& f = *r.f;
    ASSERT_FALSE(f.link_ready());
    Room::click(control<QPushButton>(f, "Commandtmrst"));
    Room::click(control<QPushButton>(f, "Commandws"));
    // The request is shown although the link cannot send it, which proves that the write does not
    // stop at the link test as a remote key does.
    EXPECT_EQ(control<QPlainTextEdit>(f, "Textrx")->toPlainText(),
              write_frame("**", kDefaultDay.repeated(7) + "00", "0"));
    // The schedule is stored even when the send fails, so it stays loaded.
    EXPECT_EQ(f.state().jt, kDefaultDay.repeated(7));
    ASSERT_EQ(r.console.messages->texts.size(), 1); // the failed send, not the link test
    EXPECT_NE(r.console.messages->texts[0], S("链接不小心丢了，重启软件试试吧"));

    // The query skips the link test as well: its request appears in the box, password starred.
    Room::click(control<QPushButton>(f, "Commandcx"));
    EXPECT_EQ(control<QPlainTextEdit>(f, "Textrx")->toPlainText(),
              S("(|SLLK|ID12345|KY**|JK|JT|KT|TV|JFF0|RM00|TM2503150805037|)"));
}

TEST(ScheduleView, CaptionsFollowTheFlagsOnlyWhenABoxChanges)
{
    Room r;
    Form1& f = *r.f;
    // In the first case one box turns from unchecked to checked, and that single change writes all
    // four captions. In the second no box changes, so nothing writes them.
    const struct {
        const char* day;
        QStringList captions;
    } cases[] = {
        {"0600Y0700B1800B2200B", {S("通电"), S("断电"), S("断电"), S("断电")}},
        // The query already left every box unchecked: nothing changes, "未知" stays.
        {"0600B0700B1800B2200B", kUnknown},
    };
    for (const auto& c : cases) {
        // The query unchecks every box and resets the captions, which gives both cases the same
        // starting point.
        Room::click(control<QPushButton>(f, "Commandcx"));
        r.console.sent();
        // Only Sunday is replaced, since the console's clock says Sunday; the other six days fill
        // the value up to 140 characters.
        r.console.reply(reply_with(S(c.day) + week().mid(20)));
        EXPECT_EQ(r.shown(), S(c.day));
        EXPECT_EQ(r.captions(), c.captions) << c.day;
    }
    // One click redoes all four.
    Room::tick(control<QCheckBox>(f, "Checkkg", 2));
    EXPECT_EQ(r.captions(), (QStringList{S("断电"), S("断电"), S("通电"), S("断电")}));
    Room::tick(control<QCheckBox>(f, "Checkkg", 2));
    EXPECT_EQ(r.captions(), (QStringList{S("断电"), S("断电"), S("断电"), S("断电")}));
}

TEST(ScheduleView, DayButtonsWrapAroundTheWeek)
{
    Room r; // Sunday
    Form1& f = *r.f;
    r.console.reply(reply_with(week()));
    EXPECT_EQ(r.shown(), day_of_week(1));

    // Up goes to the day before, so from day 1 it has to reach 7 and not 0.
    Room::click(control<QPushButton>(f, "Commandup"));
    EXPECT_EQ(schedule_of(f).weekday(), 7);
    EXPECT_EQ(control<QLabel>(f, "Labelwk")->text(), weekday_name(7));
    EXPECT_EQ(r.shown(), day_of_week(7));

    Room::click(control<QPushButton>(f, "Commanddn"));
    EXPECT_EQ(schedule_of(f).weekday(), 1);
    EXPECT_EQ(control<QLabel>(f, "Labelwk")->text(), weekday_name(1));
    EXPECT_EQ(r.shown(), day_of_week(1));

    Room::click(control<QPushButton>(f, "Commanddn"));
    EXPECT_EQ(r.shown(), day_of_week(2));
    // With a schedule loaded, changing the day never brings up a message.
    EXPECT_TRUE(r.console.messages->texts.isEmpty());
}

TEST(ScheduleView, DayButtonsWithoutAScheduleChangeTheDayButNotTheBoxes)
{
    Room r; // Sunday
    Form1& f = *r.f;
    // An entry that differs from the initial zeros, so that a panel which refilled or emptied its
    // boxes would be noticed.
    Room::type(control<QLineEdit>(f, "Texth", 0), "12");
    Room::click(control<QPushButton>(f, "Commanddn"));
    EXPECT_EQ(schedule_of(f).weekday(), 2);
    EXPECT_EQ(control<QLabel>(f, "Labelwk")->text(), weekday_name(2));
    EXPECT_EQ(r.console.messages->texts, QStringList{S("没有定时数据，请先读取！")});
    EXPECT_EQ(r.shown(), S("1200B0000B0000B0000B"));

    // From day 2 to 1 and on to 7. Each press gives its own message, which makes three with the
    // one above.
    Room::click(control<QPushButton>(f, "Commandup"));
    Room::click(control<QPushButton>(f, "Commandup"));
    EXPECT_EQ(schedule_of(f).weekday(), 7);
    EXPECT_EQ(control<QLabel>(f, "Labelwk")->text(), weekday_name(7));
    EXPECT_EQ(r.console.messages->texts.size(), 3);
    EXPECT_EQ(r.shown(), S("1200B0000B0000B0000B"));
    EXPECT_EQ(r.captions(), kUnknown);
}

TEST(ScheduleView, AReplyWithoutAWholeScheduleShowsNothing)
{
    Room r;
    Form1& f = *r.f;
    r.console.reply(reply_with(week()));
    const QStringList captions = r.captions();
    // One character short, one too many, and no value at all.
    const QString wrong[] = {week().left(139), week() + "0", QString()};
    for (const QString& jt : wrong) {
        // The empty case leaves out the JT field altogether and does not send it without a value.
        r.console.reply(jt.isEmpty() ? QByteArray("(|SLYK|)") : reply_with(jt));
        // The boxes and captions keep the last whole schedule, although the stored value has
        // already been replaced by the wrong one.
        EXPECT_EQ(r.shown(), day_of_week(1)) << jt.size();
        EXPECT_EQ(r.captions(), captions) << jt.size();
        EXPECT_EQ(f.state().jt, jt);
    }
    EXPECT_TRUE(r.console.messages->texts.isEmpty());

    // The reply's value stays in jt, so a day change finds no schedule.
    Room::click(control<QPushButton>(f, "Commanddn"));
    EXPECT_EQ(r.console.messages->texts, QStringList{S("没有定时数据，请先读取！")});
}

TEST(ScheduleView, ChoosingASwitchChangesOnlyTheSwitch)
{
    Room r;
    Form1& f = *r.f;
    r.console.reply(reply_with(week()));
    Room::tick(control<QRadioButton>(f, "Optionkg", 5));
    EXPECT_EQ(schedule_of(f).selected_switch(), S("5"));
    Room::tick(control<QRadioButton>(f, "Optionkg", 0));
    EXPECT_EQ(schedule_of(f).selected_switch(), S("0"));
    // The loaded schedule stays as it is when another switch is chosen; getting that switch's own
    // times takes a query.
    EXPECT_EQ(f.state().jt, week());
    EXPECT_EQ(r.shown(), day_of_week(1));
}

TEST(ScheduleEdit, RefusalsComeInTheirOrderAndSendNothing)
{
    Room r;
    Form1& f = *r.f;
    // The messages gather over the whole test, so each position below also checks that no step
    // added a message of its own.
    QStringList& texts = r.console.messages->texts;

    // A short box is reported before the missing schedule.
    Room::type(control<QLineEdit>(f, "Textm", 2), "5");
    Room::click(control<QPushButton>(f, "Commandws"));
    EXPECT_EQ(texts, QStringList{S("时间格式错误")});
    Room::type(control<QLineEdit>(f, "Textm", 2), "05");
    Room::click(control<QPushButton>(f, "Commandws"));
    // value() gives an empty string when the message is absent, so the check fails cleanly where
    // an index would run past the end.
    EXPECT_EQ(texts.value(1), S("请先读取有效时间再写入"));

    Room::click(control<QPushButton>(f, "Commandnt")); // nothing copied yet
    EXPECT_EQ(texts.value(2), S("请先复制，后粘贴！"));
    Room::type(control<QLineEdit>(f, "Texth", 0), "1");
    // The copy takes the short day without a message. Its length is tested only on pasting, which
    // then answers as if nothing had been copied.
    Room::click(control<QPushButton>(f, "Commandcopy")); // 19 characters
    Room::type(control<QLineEdit>(f, "Texth", 0), "22");
    Room::click(control<QPushButton>(f, "Commandnt"));
    EXPECT_EQ(texts.value(3), S("请先复制，后粘贴！"));
    // The refused paste leaves the boxes as they were.
    EXPECT_EQ(control<QLineEdit>(f, "Texth", 0)->text(), S("22"));
    EXPECT_EQ(texts.size(), 4);
    EXPECT_TRUE(r.console.quiet());
    EXPECT_EQ(control<QPlainTextEdit>(f, "Textrx")->toPlainText(), S("Text1"));

    // Right after a query the boxes are empty, so a write is refused for them.
    Room::click(control<QPushButton>(f, "Commandtmrst"));
    Room::click(control<QPushButton>(f, "Commandcx"));
    r.console.sent();
    Room::click(control<QPushButton>(f, "Commandws"));
    EXPECT_EQ(texts.value(4), S("时间格式错误"));
    EXPECT_TRUE(r.console.quiet());
}

TEST(ScheduleEdit, InitialiseShowsTheDefaultAndSendsNothing)
{
    Room r;
    Form1& f = *r.f;
    Room::click(control<QPushButton>(f, "Commandtmrst"));
    // The receive box shows the bare schedule of 140 characters and no request, since nothing goes
    // out.
    EXPECT_EQ(control<QPlainTextEdit>(f, "Textrx")->toPlainText(), kDefaultDay.repeated(7));
    EXPECT_EQ(f.state().jt, kDefaultDay.repeated(7));
    EXPECT_EQ(r.shown(), kDefaultDay);
    // All four flags of the default day are Y, so the boxes change from unchecked and the captions
    // are written.
    EXPECT_EQ(r.captions(), (QStringList{S("通电"), S("通电"), S("通电"), S("通电")}));
    EXPECT_TRUE(r.console.quiet());
    EXPECT_TRUE(r.console.messages->texts.isEmpty());
}

} // namespace
