/*
 * Checks the text form of a weekly switching schedule: seven days of four slots, a slot being two
 * hour characters, two minute characters and a letter. Reading goes from the week through
 * day_record to slots_of; writing goes back through record_of and spliced. The refusal checks
 * judge the same texts by their lengths, before a write or a paste.
 */
#include "rules/schedule/schedule.h"
#include "support/console_fixture.h"

#include <gtest/gtest.h>

namespace {

// The refusal, or the empty text when the check passes.
QString why_not(const Result<void>& r)
{
    return r ? QString() : r.error();
}

// Seven days that differ in every slot, so a day out of place shows.
QString week()
{
    QString jt;
    // The minute is d × 5 on two digits, so day 4 (d = 3) starts with 0615Y.
    for (int d = 0; d < 7; ++d)
        jt += QStringLiteral("06%1Y07%1B18%1Y22%1B").arg(d * 5, 2, 10, QLatin1Char('0'));
    return jt;
}

TEST(ScheduleRecord, DaysAndSlotsStandWhereTheModulePutsThem)
{
    const QString jt = week();
    ASSERT_TRUE(schedule::is_loaded(jt));
    EXPECT_EQ(schedule::day_record(jt, 1), S("0600Y0700B1800Y2200B"));
    EXPECT_EQ(schedule::day_record(jt, 4), S("0615Y0715B1815Y2215B"));
    EXPECT_EQ(schedule::day_record(jt, 7), S("0630Y0730B1830Y2230B"));

    // Seven days of 20 characters make 140; one more or one less is not a loaded schedule.
    for (const QString& wrong : {QString(), QString(139, u'0'), QString(141, u'0'), jt + u'0'})
        EXPECT_FALSE(schedule::is_loaded(wrong)) << wrong.size();

    // Hours and minutes as received; only an upper-case Y switches on.
    const schedule::Day day = schedule::slots_of(S("a 61Y2599y0000X12 3B"));
    const struct {
        const char* hour;
        const char* minute;
        bool on;
    } expected[] = {{"a ", "61", true}, {"25", "99", false}, {"00", "00", false}, {"12", " 3", false}};
    // The 20 characters split into 2 + 2 + 1 per slot: "a 61Y" gives hour "a ", minute "61" and
    // on, while the lower-case y of "2599y" gives off.
    for (int i = 0; i < schedule::kSlots; ++i) {
        EXPECT_EQ(day[i].hour, S(expected[i].hour)) << i;
        EXPECT_EQ(day[i].minute, S(expected[i].minute)) << i;
        EXPECT_EQ(day[i].on, expected[i].on) << i;
    }
}

TEST(ScheduleRecord, BoxesMakeADayRecordWithYOrB)
{
    schedule::Day day = schedule::slots_of(S("0600Y0700B1800Y2200B"));
    EXPECT_EQ(schedule::record_of(day), S("0600Y0700B1800Y2200B"));
    day[1].on = true;
    // Hours are written as typed, digits or not.
    day[3].hour = "x9";
    EXPECT_EQ(schedule::record_of(day), S("0600Y0700Y1800Yx900B"));
    // A box holding one character is taken as it stands: the record comes out short.
    day[2].minute = "5";
    EXPECT_EQ(schedule::record_of(day).size(), 19);
}

TEST(ScheduleSplice, TheEditedDayReplacesItsOwnPlaceOnly)
{
    const QString jt = week();
    const QString record = S("2359Y0000B2525Y6161B");
    const struct {
        int wk;
        const char* jb;
        const char* tail; // what follows the 140 characters
    } cases[] = {{1, "2", ""}, {2, "0", "00"}, {4, "7", "07"}, {7, "5", "05"}};
    for (const auto& c : cases) {
        // Day 1 gets no tail; the other days get a 0 and the jb text, so day 4 with jb 7 ends in
        // 07.
        const QString out = schedule::spliced(jt, c.wk, record, S(c.jb));
        ASSERT_EQ(out.size(), 140 + qstrlen(c.tail)) << c.wk;
        EXPECT_EQ(out.mid(140), S(c.tail)) << c.wk;
        for (int d = 1; d <= 7; ++d)
            EXPECT_EQ(schedule::day_record(out, d), d == c.wk ? record : schedule::day_record(jt, d))
                << "write on day " << c.wk << ", day " << d;
    }
}

TEST(ScheduleChecks, BoxesAreCheckedBeforeTheSchedule)
{
    const schedule::Day good = schedule::slots_of(S("0600Y0700B1800Y2200B"));
    // Each bad day spoils one box, in the last or the first slot, so a check that skipped an end
    // slot would miss it.
    schedule::Day shortMinute = good;
    shortMinute[3].minute = "5";
    schedule::Day emptyHour = good;
    emptyHour[0].hour.clear();

    const struct {
        schedule::Day day;
        QString jt;
        QString refusal;
    } cases[] = {
        {shortMinute, QString(), schedule::kBadTime}, // even with no schedule loaded
        {emptyHour, week(), schedule::kBadTime},
        {good, QString(), schedule::kNoValidSchedule},
        {good, week().left(139), schedule::kNoValidSchedule},
        {good, week() + u'0', schedule::kNoValidSchedule},
        {good, week(), QString()},
        // Letters and out-of-range times pass: only the length is checked.
        {schedule::slots_of(S("2561Yab  B0000B9999B")), week(), QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(why_not(schedule::write_refusal(c.day, c.jt)), c.refusal) << schedule::record_of(c.day).toStdString();

    EXPECT_EQ(schedule::kBadTime, S("时间格式错误"));
    EXPECT_EQ(schedule::kNoValidSchedule, S("请先读取有效时间再写入"));
}

TEST(ScheduleChecks, OnlyAWholeDayCanBePasted)
{
    // 19 and 21 characters sit on either side of the 20 of a copied day.
    for (const QString& today : {QString(), QString(19, u'0'), QString(21, u'0')})
        EXPECT_EQ(why_not(schedule::paste_refusal(today)), S("请先复制，后粘贴！")) << today.size();
    EXPECT_TRUE(schedule::paste_refusal(S("0600Y0700B1800Y2200B")));
}

TEST(ScheduleDays, DayButtonsWrapAroundTheWeek)
{
    // Entry wk - 1 holds the answer for day wk: 7 leads on to 1, and 1 back to 7.
    const int next[] = {2, 3, 4, 5, 6, 7, 1};
    const int previous[] = {7, 1, 2, 3, 4, 5, 6};
    for (int wk = 1; wk <= 7; ++wk) {
        EXPECT_EQ(schedule::next_day(wk), next[wk - 1]) << wk;
        EXPECT_EQ(schedule::previous_day(wk), previous[wk - 1]) << wk;
    }
}

} // namespace
