/*
 * Turns a command and its session into a request, as sent and as shown, and takes replies back
 * into the session. first_request fills the session's record by the rule of the verb and joins it
 * with the time; a password change, a whole week and a raw frame are returned directly instead. A
 * schedule-set of one day needs three calls in order: first_request for the query, take_reply for
 * its answer, write_request for the write. The record lives on between requests, so each command
 * starts from what the earlier ones left.
 */
#include "plan/frames.h"

#include "protocol/frame.h"
#include "protocol/request.h"
#include "rules/account/account.h"
#include "rules/switches/switches.h"

namespace cli {

namespace {

// Shown with each password as "***", which does not tell its length.
Outgoing out_of(const request::Frame& f)
{
    return {f.text, frame::masked_join(f.fields, frame::MaskStyle::Fixed)};
}

// The index counts from 0, so switch 1 of a plan goes out as "0".
QString jb_of(const Command& c)
{
    return QString::number(c.switchIndex);
}

// raw: the placeholders filled in; the shown form has the password as "***".
Outgoing raw_request(const Command& c, const Session& session, const QDateTime& now)
{
    QString text = c.frame;
    QString shown = c.frame;
    const QString stamp = frame::time_stamp(now);
    // One stamp serves both forms, so they differ only in the password.
    for (QString* t : {&text, &shown}) {
        t->replace(QStringLiteral("{ID}"), session.account);
        t->replace(QStringLiteral("{TM}"), stamp);
    }
    // The password goes in after the other placeholders; put in first, one that contains "{ID}" or
    // "{TM}" would be altered by their replacement.
    text.replace(QStringLiteral("{KY}"), session.password);
    shown.replace(QStringLiteral("{KY}"), QStringLiteral("***"));
    return {text, shown};
}

} // namespace

Session Session::start(const QString& account, const QString& password)
{
    Session session;
    session.account = account;
    session.password = password;
    session.s.id = account;
    session.s.ky = password;
    session.s.rm = QStringLiteral("00");
    return session;
}

// Day 0 stands for the whole week, which replaces everything and so needs nothing read first; days
// 1 to 7 are spliced into what the module has.
bool queries_first(const Command& c)
{
    return c.verb == Verb::ScheduleSet && c.day != 0;
}

Outgoing first_request(const Command& c, Session& session, const QDateTime& now)
{
    FormState& s = session.s;
    // Choosing a room sends nothing; it travels with this request and the later ones.
    if (c.room)
        s.rm = remote::room_code(*c.room);
    switch (c.verb) {
    case Verb::Login:
        account::login(s, session.account, session.password);
        break;
    case Verb::Passwd:
        // Kept for take_reply, which moves it into the password box when the reply confirms the
        // change; the old password stays there until then.
        session.newPassword = c.newPassword;
        return out_of(account::password_change(s, session.account, session.password, c.newPassword));
    case Verb::Status:
        switches::whole_panel(s, QString(), session.account, session.password);
        break;
    case Verb::All:
        switches::whole_panel(s, c.on ? switches::kAllOn : switches::kAllOff, session.account, session.password);
        break;
    case Verb::Switch:
        switches::command(s, static_cast<qint16>(c.switchIndex), command::letter_of(c.action), session.account,
                          session.password);
        break;
    case Verb::ScheduleGet:
        schedule::query(s, jb_of(c));
        break;
    case Verb::ScheduleSet:
        if (queries_first(c)) {
            schedule::query(s, jb_of(c));
            break;
        }
        // The whole week: the schedule in the record, written as on a Sunday
        // with that day as it stands, so the 140 characters go out alone.
        s.jt = c.week;
        return out_of(schedule::write(s, 1, jb_of(c), schedule::day_record(c.week, 1)));
    case Verb::Tv:
        remote::tv_key(s, c.mode, c.key, session.account, session.password);
        break;
    case Verb::Ac:
        remote::ac_key(s, c.mode, c.key, session.account, session.password);
        break;
    case Verb::Raw:
        return raw_request(c, session, now);
    }
    return out_of(request::stamped(s, now));
}

// Sets no room, so the request carries the one the record holds from the last command that chose
// one.
Outgoing switches_request(const QString& vector, Session& session, const QDateTime& now)
{
    switches::whole_panel(session.s, vector, session.account, session.password);
    return out_of(request::stamped(session.s, now));
}

Result<void> slots_refusal(const schedule::Day& daySlots)
{
    // Against a loaded schedule only the boxes can be refused.
    return schedule::write_refusal(daySlots, schedule::default_schedule());
}

// The texts themselves are compared, and one that is not listed comes back unchanged.
QString refusal_words(const QString& consoleText)
{
    if (consoleText == schedule::kBadTime)
        return QStringLiteral("a time is not two digits of hour and two of minute");
    if (consoleText == schedule::kNoValidSchedule)
        return QStringLiteral("no valid schedule was read to write into");
    if (consoleText == account::kPasswordsDiffer)
        return QStringLiteral("the new password and its repetition differ");
    if (consoleText == account::kPasswordEmpty)
        return QStringLiteral("the new password is empty");
    return consoleText;
}

// Checks before it writes, so a refusal leaves the record as it was. The error is the console's
// own text; refusal_words turns it into the client's.
Result<Outgoing> write_request(const Command& c, Session& session)
{
    if (const Result<void> writable = schedule::write_refusal(c.daySlots, session.s.jt); !writable)
        return fail(writable.error());
    return out_of(schedule::write(session.s, c.day, jb_of(c), schedule::record_of(c.daySlots)));
}

void take_reply(Session& session, const reply::Reply& r)
{
    reply::take(session.s, r);
    const std::optional<reply::ResultRow> row = r.result();
    // Without a result row that asks for the copy, the old password stays in use.
    if (row && row->copyNewPassword)
        session.password = session.newPassword;
}

} // namespace cli
