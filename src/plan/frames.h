#pragma once

#include "plan/plan.h"
#include "protocol/form_state.h"
#include "protocol/reply.h"
#include "result/result.h"

#include <QDateTime>
#include <QString>

#include <optional>

// Requests as the console's handlers build them: each command fills the
// record with its room's rule and joins it with the same request function.
namespace cli {

// What a module's session keeps between requests, as the console's window
// does: the record, and what the account boxes hold.
struct Session {
    FormState s;
    QString account; // the account box
    QString password; // the password box
    QString newPassword; // the new-password box: the new password of the last passwd

    // As the console starts: the stored account and password in the record,
    // room "00".
    static Session start(const QString& account, const QString& password);
};

struct Outgoing {
    QString text; // as sent
    QString shown; // passwords masked as "***"
};

// The first request of a command. A schedule-set of one day first asks for
// the schedule (the console's query); write_request gives the write once the
// reply to it has been taken.
Outgoing first_request(const Command& c, Session& session, const QDateTime& now);

// One switch command with a letter per switch ("0": left alone), as the
// whole-panel buttons send theirs: how a restore puts the switches back.
Outgoing switches_request(const QString& vector, Session& session, const QDateTime& now);

// A schedule-set of one day asks first.
bool queries_first(const Command& c);

// The write of a schedule-set of one day, after the query's reply: the day
// spliced into the schedule the reply brought; or the console's refusal text
// when the record holds no schedule.
Result<Outgoing> write_request(const Command& c, Session& session);

// Whether the slots of a schedule-set can be written whatever the module
// sends (the console's check of the boxes), or why not.
Result<void> slots_refusal(const schedule::Day& daySlots);

// A refusal of the console's rules in the client's words, which are English
// (the console's own texts are its operator's, Chinese).
QString refusal_words(const QString& consoleText);

// A reply into the session, as the console takes it; a confirmed password
// change makes the new password the one the account box holds.
void take_reply(Session& session, const reply::Reply& r);

} // namespace cli
