/*
 * Turns journal entries into one run of the results store. A single pass widens the run's time
 * span, makes a step of each sent entry and looks for its reply in the journal by peer number. The
 * reply's code decides the step's outcome, its readings become values tied to the step by ordinal,
 * and the worst step decides the outcome of the run.
 */
#include "console/journal/journal_record.h"

#include "plan/plan.h"
#include "plan/view.h"
#include "protocol/command.h"
#include "protocol/frame.h"
#include "protocol/reply.h"

#include <algorithm>

namespace journal_record {

// Replies are looked up in the whole journal, so `entries` need not hold them. Without a sent
// entry the run has no steps and its outcome is still Passed, so a caller has to check the steps.
store::Run run_of(const journal::Journal& journal, const QList<const journal::Entry*>& entries, const Context& context,
                  const QStringList& secrets)
{
    store::Run run;
    run.batch = context.batch;
    run.source = QStringLiteral("console");
    run.plan = QStringLiteral("console");
    run.station = context.station;
    run.client = context.client;
    run.module = context.account;
    const QStringList success = cli::success_codes(cli::Verb::Raw);
    bool failed = false;
    bool silent = false;
    int ordinal = 0;
    for (const journal::Entry* e : entries) {
        // 0 stands for "not set yet". Replies widen the span too, since this comes before the
        // direction check.
        if (run.startedMs == 0 || e->ms < run.startedMs)
            run.startedMs = e->ms;
        run.endedMs = std::max(run.endedMs, e->ms);
        if (e->direction != journal::Direction::Sent)
            continue;
        const QString text = e->text();
        store::Step s;
        s.ordinal = ++ordinal;
        // Decoded from the full text first and hidden afterwards, so that hiding cannot disturb
        // the decoding.
        s.name = frame::hidden(command::describe(command::decode(text)), secrets);
        s.command = s.name;
        s.attempts = 1;
        s.sent = frame::hidden(text, secrets);
        // A request without a peer and one whose peer the journal cannot find both count as
        // unanswered.
        const journal::Entry* answer = e->peer > 0 ? journal.find(e->peer) : nullptr;
        if (!answer) {
            s.outcome = cli::outcome_word(cli::Outcome::NoReply);
            s.reason = QStringLiteral("no reply");
            silent = true;
            run.steps << s;
            continue;
        }
        const reply::Reply r = reply::parse(answer->text());
        s.reply = frame::hidden(r.text, secrets);
        // 12 ms becomes 12000; a negative time becomes -1.
        s.roundTripUs = e->roundTripMs >= 0 ? e->roundTripMs * 1000 : -1;
        if (success.contains(r.sl)) {
            s.outcome = cli::outcome_word(cli::Outcome::Passed);
        } else {
            s.outcome = cli::outcome_word(cli::Outcome::Failed);
            s.reason = QStringLiteral("result: %1 %2").arg(r.sl, cli::result_caption(r.sl));
            failed = true;
        }
        run.steps << s;
        if (const std::optional<double> t = cli::temperature_of(r))
            run.values << store::Value{s.ordinal, QStringLiteral("temperature"), t, {}, {}, {}};
        if (const std::optional<double> h = cli::humidity_of(r))
            run.values << store::Value{s.ordinal, QStringLiteral("humidity"), h, {}, {}, {}};
        for (int k = 0; k < reply::kChannels; ++k) {
            if (const std::optional<double> v = cli::channel_value(r, context.calibration, k))
                run.values << store::Value{s.ordinal, QStringLiteral("channel %1").arg(k + 1), v, {}, {}, {}};
        }
        for (int i = 0; i < reply::kSwitches && i < r.jk.size(); ++i)
            run.values << store::Value{s.ordinal, QStringLiteral("switch %1").arg(i + 1), {}, r.switch_letter(i), {},
                                       {}};
        if (const std::optional<int> ac = r.ac_key())
            run.values << store::Value{s.ordinal, QStringLiteral("ac"), {}, cli::ac_key_name(*ac), {}, {}};
    }
    // Failure outranks silence: one step passed, one unanswered and one failed make the run
    // Failed.
    run.outcome = store::word(failed   ? store::RunOutcome::Failed
                              : silent ? store::RunOutcome::NoReply
                                       : store::RunOutcome::Passed);
    return run;
}

} // namespace journal_record
