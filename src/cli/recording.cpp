/*
 * Turns the results of one module into the record the store keeps. The steps are walked once, in
 * order: each command step gives a row of masked texts, and its reply, if there is one, gives
 * values. The walk carries two memories from step to step, the value last kept under each name and
 * the last raw text of each channel, so a value that stays the same is neither stored nor
 * calibrated again. The module's outcome is worked out separately, from the step results and the
 * plan's count of command steps.
 */
#include "cli/recording.h"

#include "cli/report.h"
#include "plan/view.h"

#include "protocol/frame.h"

#include <QCryptographicHash>

#include <algorithm>
#include <array>
#include <cmath>

namespace cli {

namespace {

// The names a run's values are kept under, by slot: made once.
constexpr int kTemperature = 0;
constexpr int kHumidity = 1;
constexpr int kFirstChannel = 2;
// The slots lie end to end, each block starting where the one before ends, so a change to a count
// moves the rest along. Channel index 2 is slot 4 and is named "channel 3".
constexpr int kFirstSwitch = kFirstChannel + reply::kChannels;
constexpr int kAc = kFirstSwitch + reply::kSwitches;
constexpr int kNameSlots = kAc + 1;

// The slot must lie in 0 to kNameSlots - 1, as the last lookup checks no bounds. The reference
// stays valid, since the names live in a static.
const QString& name_of(int slot)
{
    static const std::array<QString, kNameSlots> names = [] {
        std::array<QString, kNameSlots> n;
        n[kTemperature] = QStringLiteral("temperature");
        n[kHumidity] = QStringLiteral("humidity");
        for (int k = 0; k < reply::kChannels; ++k)
            n.at(static_cast<std::size_t>(kFirstChannel) + static_cast<std::size_t>(k)) =
                QStringLiteral("channel %1").arg(k + 1);
        for (int i = 0; i < reply::kSwitches; ++i)
            n.at(static_cast<std::size_t>(kFirstSwitch) + static_cast<std::size_t>(i)) =
                QStringLiteral("switch %1").arg(i + 1);
        n[kAc] = QStringLiteral("ac");
        return n;
    }();
    return names[static_cast<std::size_t>(slot)];
}

} // namespace

QString sha256_hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A failed step decides at once, even after a silent one: no reply, then failed, gives failed.
// With neither, two passed steps of a plan with three command steps give interrupted.
QString module_outcome(const Plan& plan, const ModuleResult& module)
{
    using store::RunOutcome;
    if (!module.refused.isEmpty())
        return store::word(RunOutcome::Refused);
    bool silent = false;
    for (const StepResult& s : module.steps) {
        if (s.outcome == Outcome::Failed)
            return store::word(RunOutcome::Failed);
        // Everything that is neither failed nor passed counts as silent, a step refused on its own
        // included.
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

    // What the run last kept of each name, by the name's slot. Numbers are
    // compared as numbers; two that differ are still the same value when they
    // print alike to 10 significant digits, as 0 and -0 do.
    struct Kept {
        bool held = false;
        std::optional<double> number;
        QString text;
    };
    std::array<Kept, kNameSlots> last{};
    const auto same = [](const Kept& k, const std::optional<double>& number, const QString& text) {
        // A number and a text are never the same value, so a name that changes from one to the
        // other is kept again.
        if (!k.held || k.number.has_value() != number.has_value())
            return false;
        if (!number)
            return k.text == text;
        const double a = *k.number;
        const double b = *number;
        if (a == b)
            return true;
        // A cheap test that spares most changed numbers the two conversions to text. Numbers alike
        // to 10 digits differ by about 1e-9 of their size at most, so the bound of 1e-8 turns none
        // of them away. NaN and infinity would fail the comparison and are let through to the
        // texts.
        const bool near = std::isnan(a) || std::isnan(b) || std::isinf(a) || std::isinf(b) ||
                          std::abs(a - b) <= 1e-8 * std::max(std::abs(a), std::abs(b));
        return near && QString::number(a, 'g', 10) == QString::number(b, 'g', 10);
    };
    auto keep = [&](int ordinal, int slot, const std::optional<double>& number, const QString& text,
                    const std::optional<Range>& expected) {
        Kept& k = last[static_cast<std::size_t>(slot)];
        // An expected value is kept even when unchanged, so the record shows what its range was
        // held against. A skipped value leaves the memory as it was: slow drift is measured from
        // the last value kept, not from the last one seen.
        if (!expected && same(k, number, text))
            return;
        k.held = true;
        k.number = number;
        k.text = number ? QString() : text;
        store::Value v;
        v.step = ordinal;
        v.name = name_of(slot);
        v.number = number;
        v.text = k.text; // a switch's letter or a key's name, read from the reply's fields
        if (expected) {
            v.min = expected->min;
            v.max = expected->max;
        }
        run.values << v;
    };
    // A channel's calibrated value, worked out again only when its raw text
    // changes (the calibration is the same for the whole run).
    struct Channel {
        bool held = false;
        QString raw;
        std::optional<double> value;
    };
    std::array<Channel, reply::kChannels> channels{};
    const auto channel = [&](const reply::Reply& reply, int k) -> std::optional<double> {
        if (!reply.has_status_block())
            return std::nullopt;
        Channel& c = channels[static_cast<std::size_t>(k)];
        // Four characters per channel from position 14 on: index 0 takes 14 to 17, index 2 takes
        // 22 to 25. A view is enough to compare, so an unchanged channel costs no copy.
        const QStringView raw = QStringView(reply.wb).mid(14 + 4 * k, 4);
        if (!c.held || c.raw != raw) {
            // A channel without a value is remembered too, so the same unusable text is not worked
            // out again.
            c.held = true;
            c.raw = raw.toString();
            c.value = channel_value(reply, calibration, k);
        }
        return c.value;
    };

    int ordinal = 0;
    for (const StepResult& r : module.steps) {
        const Step& step = plan.steps[r.index];
        // Skipped before the ordinal is raised, so the numbers run 1, 2, 3 over the command steps
        // alone.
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
            // Attempts add up over the exchanges, 1 and 3 giving 4, while the round trip is that
            // of the last exchange that measured one; a negative time means none was measured.
            s.attempts += e.attempts;
            sent << frame::hidden(e.sent, secrets);
            // Exchanges without a reply add no line, so the lines of sent and reply need not pair
            // up.
            if (!e.reply.isEmpty())
                replies << frame::hidden(e.reply, secrets);
            if (e.roundTripUs >= 0)
                s.roundTripUs = e.roundTripUs;
        }
        s.sent = sent.join(u'\n');
        s.reply = replies.join(u'\n');
        run.steps << s;

        // Comes after the step is added: a step without a reply is still recorded and only gives
        // no values.
        if (!r.reply)
            continue;
        const reply::Reply& reply = *r.reply;
        const Expect& e = step.expect;
        if (const std::optional<double> t = temperature_of(reply))
            keep(s.ordinal, kTemperature, t, {}, e.temperature);
        if (const std::optional<double> h = humidity_of(reply))
            keep(s.ordinal, kHumidity, h, {}, e.humidity);
        for (int k = 0; k < reply::kChannels; ++k) {
            if (const std::optional<double> v = channel(reply, k)) {
                // A channel without a range of its own is passed on with none, and is then kept
                // only when it changes.
                const auto range = e.channels.constFind(k);
                keep(s.ordinal, kFirstChannel + k, v, {},
                     range == e.channels.cend() ? std::nullopt : std::optional<Range>(*range));
            }
        }
        // A reply with fewer switch fields gives just the switches it has.
        for (int i = 0; i < reply::kSwitches && i < reply.jk.size(); ++i)
            keep(s.ordinal, kFirstSwitch + i, std::nullopt, reply.switch_letter(i), std::nullopt);
        if (const std::optional<int> ac = reply.ac_key())
            keep(s.ordinal, kAc, std::nullopt, ac_key_name(*ac), std::nullopt);
    }
    return run;
}

} // namespace cli
