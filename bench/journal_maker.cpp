// Writes a traffic journal as the console keeps it and exports it (JSON
// Lines): PAIRS requests of every kind to a simulated module, mostly status
// queries, each with its reply, one in fifty after the time-out. For timing
// plan-from-journal (bench/journal_plan.sh).
// Usage: journal_maker PAIRS FILE
#include "journal/export.h"
#include "journal/journal.h"
#include "plan/frames.h"
#include "plan/inputs.h"
#include "protocol/text_codec.h"
#include "simulator/relay_simulator.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

namespace {

// Builds a command through the client's own command_of, so the inputs pass the same checks as
// there. A rejected command ends the program with the first problem on stderr, so callers always
// get a usable command. Each input holds exactly one value.
cli::Command make(cli::Verb verb, const QList<std::pair<const char*, QString>>& inputs)
{
    cli::Inputs in;
    for (const auto& [name, value] : inputs)
        in.insert(QLatin1String(name), cli::Input{{value}, false, {}});
    const Result<cli::Command, QList<cli::Problem>> c = cli::command_of(verb, in, {});
    if (!c) {
        std::fprintf(stderr, "journal_maker: %s\n", qPrintable(c.error().value(0).text));
        std::exit(1);
    }
    return *c;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // A wrong argument count and text that is not a number both give 0, which the range check
    // below turns into the usage message.
    const int pairs = argc == 3 ? QString::fromLocal8Bit(argv[1]).toInt() : 0;
    // A pair takes up to two journal entries, the request and its reply, so half the bound is the
    // most that fits without dropping the oldest.
    if (pairs < 1 || pairs > journal::Journal::kBound / 2) {
        std::fprintf(stderr, "usage: journal_maker PAIRS FILE (PAIRS 1 to %lld)\n",
                     static_cast<long long>(journal::Journal::kBound / 2));
        return 2;
    }
    // One simulated clock for the simulator, the journal and the requests. Both lambdas refer to
    // this variable, so it must outlive them, and only the loop below moves it: the times do not
    // depend on how fast the program runs.
    QDateTime now(QDate(2025, 3, 9), QTime(8, 5, 3));
    RelaySimulator sim([&now] { return now; });
    sim.add_module(QStringLiteral("00005"), QStringLiteral("pw"));
    journal::Journal journal([&now] { return now; });
    cli::Session session = cli::Session::start(QStringLiteral("00005"), QStringLiteral("pw"));

    using cli::Verb;
    // One day's entries, 20 characters, repeated for seven days.
    const QString week = QStringLiteral("0610Y0720B1830Y2340B").repeated(7);
    // Sent once, ahead of the cycle: a login, then all switches off.
    const QList<cli::Command> first = {
        make(Verb::Login, {}),
        make(Verb::All, {{"action", "off"}}),
    };
    const QList<cli::Command> cycle = {
        make(Verb::Status, {}),
        make(Verb::Switch, {{"switch", "3"}, {"action", "on"}}),
        make(Verb::Status, {}),
        make(Verb::Switch, {{"switch", "5"}, {"action", "jog"}}),
        make(Verb::Status, {}),
        make(Verb::ScheduleGet, {{"switch", "2"}, {"day", "week"}}),
        make(Verb::ScheduleSet, {{"switch", "2"}, {"week", week}}),
        make(Verb::Status, {}),
        make(Verb::Tv, {{"key", "vol+"}}),
        make(Verb::Ac, {{"key", "heat"}, {"room", "2"}}),
        make(Verb::Status, {}),
        make(Verb::Switch, {{"switch", "3"}, {"action", "off"}}),
    };
    for (int i = 0; i < pairs; ++i) {
        // Pairs 0 and 1 come from first; pair 2 starts the cycle of twelve, and pair 14 starts it
        // again.
        const cli::Command& c = i < first.size() ? first[i] : cycle[(i - first.size()) % cycle.size()];
        const cli::Outgoing out = cli::first_request(c, session, now);
        journal.record_sent(text_codec::encode(out.text), now);
        const std::optional<QString> reply = sim.handle(out.text);
        // The reply takes 40 to 46 ms, varying with i: pair 6 takes 46 ms, pair 7 is back at 40.
        now = now.addMSecs(40 + i % 7);
        // Pairs 49, 99 and so on are answered late. The clock passes the time-out and the journal
        // is checked before the reply is recorded, so the request has already expired when its
        // reply comes in. Below 50 pairs there is no late one.
        if (i % 50 == 49) {
            now = now.addMSecs(journal::Journal::kDefaultTimeOutMs);
            journal.check_time_outs();
        }
        if (reply) {
            journal.record_received(text_codec::encode(*reply), now);
            // Hands the reply to the session from which the next request is built, so the order of
            // the commands matters.
            cli::take_reply(session, reply::parse(*reply));
        }
        journal.check_time_outs();
        // A gap of 10 ms keeps the next request's time later than this reply's.
        now = now.addMSecs(10);
    }
    QFile f(QString::fromLocal8Bit(argv[2]));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "journal_maker: %s: %s\n", argv[2], qPrintable(f.errorString()));
        return 1;
    }
    journal::write_json_lines(journal, f);
    return 0;
}
