/*
 * Cuts a week's timer string into day records and slots by fixed offsets, and joins them again for
 * sending. A query empties the held string. A write relies on one that write_refusal has passed,
 * because both the splice and the final cut count on 140 characters.
 */
#include "rules/schedule/schedule.h"

namespace schedule {

namespace {

constexpr qsizetype kSlotLength = 5;

} // namespace

bool is_loaded(const QString& jt)
{
    return jt.size() == kLength;
}

QString day_record(const QString& jt, int wk)
{
    // Day 3 starts at 20 × 2 = 40 and covers characters 40 to 59. A jt that ends earlier gives a
    // shorter or empty record.
    return jt.mid(kDayLength * (wk - 1), kDayLength);
}

Day slots_of(const QString& record)
{
    Day day;
    qsizetype at = 0;
    // Slots start at 0, 5, 10 and 15; past the end of a short record the texts are empty and the
    // flag reads as off.
    for (Slot& slot : day) {
        slot.hour = record.mid(at, 2);
        slot.minute = record.mid(at + 2, 2);
        slot.on = record.mid(at + 4, 1) == u"Y";
        at += kSlotLength;
    }
    return day;
}

QString record_of(const Day& day)
{
    QString record;
    for (const Slot& s : day)
        record += s.hour + s.minute + (s.on ? u'Y' : u'B');
    return record;
}

QString caption(bool on)
{
    return on ? QStringLiteral("通电") : QStringLiteral("断电");
}

Result<void> write_refusal(const Day& day, const QString& jt)
{
    for (const Slot& s : day) {
        // Only the length counts, which keeps the joined record at 4 × 5 = 20 characters.
        if (s.hour.size() != 2 || s.minute.size() != 2)
            return fail(kBadTime);
    }
    if (!is_loaded(jt))
        return fail(kNoValidSchedule);
    return {};
}

Result<void> paste_refusal(const QString& today)
{
    if (today.size() != kDayLength)
        return fail(kNothingCopied);
    return {};
}

QString spliced(const QString& jt, int wk, const QString& record, const QString& jb)
{
    if (wk == 1)
        return record + jt.mid(kDayLength);
    // For day 3: 40 characters before, the 20 of record, 80 from offset 60 on, then "0" and jb.
    return jt.left(kDayLength * (wk - 1)) + record + jt.mid(kDayLength * wk) + u'0' + jb;
}

QString default_schedule()
{
    return QStringLiteral("0100Y0200Y0300Y0400Y").repeated(7);
}

QString query_target(const QString& jb)
{
    return u'F' + jb;
}

QString write_target(const QString& jb)
{
    return u'X' + jb;
}

frame::Fields write_fields(const QString& id, const QString& ky, const QString& jt, const QString& jb)
{
    return {
        {QStringLiteral("SL"), QStringLiteral("LK")},
        {QStringLiteral("ID"), id},
        {QStringLiteral("KY"), ky},
        {QStringLiteral("JT"), jt},
        {QStringLiteral("JF"), write_target(jb)},
        {QStringLiteral("RM"), u'0' + jb},
    };
}

void query(FormState& s, const QString& jb)
{
    s.jk.clear();
    // Emptied, so is_loaded refuses a write until jt is filled again.
    s.jt.clear();
    s.sl = QStringLiteral("LK");
    s.jf = query_target(jb);
}

request::Frame write(FormState& s, int wk, const QString& jb, const QString& record)
{
    s.jt = spliced(s.jt, wk, record, jb);
    s.jf = write_target(jb);
    request::Frame out = request::own(s, write_fields(s.id, s.ky, s.jt, jb));
    // Cut only after the frame has taken the longer text; with the suffix left on, is_loaded would
    // refuse the next write.
    s.jt.truncate(kLength);
    return out;
}

int next_day(int wk)
{
    return wk <= 6 ? wk + 1 : 1;
}

int previous_day(int wk)
{
    return wk >= 2 ? wk - 1 : 7;
}

} // namespace schedule
