#include "cli/recording.h"

#include "cli/report.h"
#include "plan/view.h"

#include "protocol/frame.h"

#include <QCryptographicHash>
#include <QHash>

namespace cli {

QString sha256_hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QString module_outcome(const Plan& plan, const ModuleResult& module)
{
    using store::RunOutcome;
    if (!module.refused.isEmpty())
        return store::word(RunOutcome::Refused);
    bool silent = false;
    for (const StepResult& s : module.steps) {
        if (s.outcome == Outcome::Failed)
            return store::word(RunOutcome::Failed);
        silent = silent || s.outcome != Outcome::Passed;
    }
    if (silent)
        return store::word(RunOutcome::NoReply);
    return store::word(module.steps.size() < command_steps(plan) ? RunOutcome::Interrupted : RunOutcome::Passed);
}

store::Run run_record(const Plan& plan, const ModuleResult& module, const Calibration& calibration,
                      const QStringList& secrets, const RunContext& context)
{
    store::Run run;
    run.batch = context.batch;
    run.source = QStringLiteral("plan");
    run.plan = plan.name;
    run.planSha256 = context.planSha256;
    run.planPath = context.planPath;
    run.station = context.station;
    run.client = context.client;
    run.startedMs = context.startedMs;
    run.endedMs = context.endedMs;
    run.module = module.account;
    run.outcome = module_outcome(plan, module);

    QHash<QString, QString> last; // name -> what the run last kept of it
    auto keep = [&](int ordinal, const QString& name, const std::optional<double>& number, const QString& text,
                    const std::optional<Range>& expected) {
        const QString seen = number ? QString::number(*number, 'g', 10) : text;
        const auto at = last.constFind(name);
        if (!expected && at != last.cend() && *at == seen)
            return;
        last.insert(name, seen);
        store::Value v;
        v.step = ordinal;
        v.name = name;
        v.number = number;
        v.text = number ? QString() : text; // a switch's letter or a key's name, read from the reply's fields
        if (expected) {
            v.min = expected->min;
            v.max = expected->max;
        }
        run.values << v;
    };

    int ordinal = 0;
    for (const StepResult& r : module.steps) {
        const Step& step = plan.steps[r.index];
        if (step.kind != Step::Kind::Command)
            continue;
        store::Step s;
        s.ordinal = ++ordinal;
        s.function = frame::hidden(step.function, secrets);
        s.name = frame::hidden(step.name, secrets);
        s.command = frame::hidden(describe(step.command), secrets);
        s.outcome = outcome_word(r.outcome);
        s.reason = frame::hidden(r.reasons.join(u'\n'), secrets);
        QStringList sent;
        QStringList replies;
        for (const Exchange& e : r.exchanges) {
            s.attempts += e.attempts;
            sent << frame::hidden(e.sent, secrets);
            if (!e.reply.isEmpty())
                replies << frame::hidden(e.reply, secrets);
            if (e.roundTripUs >= 0)
                s.roundTripUs = e.roundTripUs;
        }
        s.sent = sent.join(u'\n');
        s.reply = replies.join(u'\n');
        run.steps << s;

        if (!r.reply)
            continue;
        const reply::Reply& reply = *r.reply;
        const Expect& e = step.expect;
        if (const std::optional<double> t = temperature_of(reply))
            keep(s.ordinal, QStringLiteral("temperature"), t, {}, e.temperature);
        if (const std::optional<double> h = humidity_of(reply))
            keep(s.ordinal, QStringLiteral("humidity"), h, {}, e.humidity);
        for (int k = 0; k < reply::kChannels; ++k) {
            if (const std::optional<double> v = channel_value(reply, calibration, k)) {
                const auto range = e.channels.constFind(k);
                keep(s.ordinal, QStringLiteral("channel %1").arg(k + 1), v, {},
                     range == e.channels.cend() ? std::nullopt : std::optional<Range>(*range));
            }
        }
        for (int i = 0; i < reply::kSwitches && i < reply.jk.size(); ++i)
            keep(s.ordinal, QStringLiteral("switch %1").arg(i + 1), std::nullopt, reply.switch_letter(i), std::nullopt);
        if (const std::optional<int> ac = reply.ac_key())
            keep(s.ordinal, QStringLiteral("ac"), std::nullopt, ac_key_name(*ac), std::nullopt);
    }
    return run;
}

} // namespace cli
