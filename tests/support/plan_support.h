#pragma once

// Helpers of the plan's tests and the client's: a fixed clock, a step from
// its inputs, and a traffic journal recorded as the console would keep it.
#include "journal/export.h"
#include "journal/journal.h"
#include "plan/frames.h"
#include "plan/inputs.h"
#include "plan/journal_plan.h"
#include "protocol/text_codec.h"
#include "simulator/relay_simulator.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace plantest {

// Sunday, 9 March 2025, 08:05:03.
inline QDateTime fixed_time()
{
    return QDateTime(QDate(2025, 3, 9), QTime(8, 5, 3));
}

// A step from the inputs as the command line or a plan names them.
inline cli::Step step(cli::Verb verb, const QList<std::pair<const char*, QStringList>>& inputs,
                      const QString& baseDir = {})
{
    cli::Inputs in;
    for (const auto& [name, values] : inputs)
        in.insert(QLatin1String(name), cli::Input{values, values.size() > 1, {}});
    const Result<cli::Command, QList<cli::Problem>> c = cli::command_of(verb, in, {baseDir, {}});
    cli::Step s;
    if (c) {
        s.command = *c;
        s.name = cli::describe(*c);
    } else {
        s.name = QStringLiteral("invalid: ") + c.error().value(0).text;
    }
    return s;
}

// A traffic journal as the console keeps it, of commands sent as the console
// sends them to a simulated module on a fixed clock.
struct Recorder {
    QDateTime now = fixed_time();
    RelaySimulator sim{[this] { return now; }};
    journal::Journal journal{[this] { return now; }};
    cli::Session session = cli::Session::start(QStringLiteral("00005"), QStringLiteral("pw"));

    Recorder() { sim.add_module(QStringLiteral("00005"), QStringLiteral("pw")); }

    // One command; its reply after rttMs, or none (answered false).
    void run(const cli::Step& s, int rttMs = 40, bool answered = true)
    {
        const cli::Outgoing out = cli::first_request(s.command, session, now);
        journal.record_sent(text_codec::encode(out.text), now);
        const std::optional<QString> reply = sim.handle(out.text);
        now = now.addMSecs(rttMs);
        if (answered && reply) {
            journal.record_received(text_codec::encode(*reply), now);
            cli::take_reply(session, reply::parse(*reply));
        }
        journal.check_time_outs();
        now = now.addMSecs(10);
    }

    // The journal as its JSON Lines export holds it, line by line.
    QList<cli::JournalLine> lines() const
    {
        QList<cli::JournalLine> out;
        for (qsizetype i = 0; i < journal.size(); ++i)
            out.append({journal::json_object(journal.entry(i)), static_cast<int>(i) + 1});
        return out;
    }
};

} // namespace plantest
