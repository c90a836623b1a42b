// A run's record over many made-up runs, beside the plain way of making it:
// every value that changed or was expected kept, compared as the text it
// prints as to 10 significant digits, each channel calibrated afresh.

#include "cli/recording.h"
#include "plan/view.h"

#include <QHash>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using cli::Outcome;

// The values of a run, made the plain way.
QList<store::Value> plain_values(const cli::Plan& plan, const cli::ModuleResult& module,
                                 const cli::Calibration& calibration)
{
    QList<store::Value> out;
    QHash<QString, QString> last;
    auto keep = [&](int ordinal, const QString& name, const std::optional<double>& number, const QString& text,
                    const std::optional<cli::Range>& expected) {
        // Numbers are told apart by this text alone: 0.12345678901 and 0.12345678904 both print as
        // 0.123456789 and count as unchanged.
        const QString seen = number ? QString::number(*number, 'g', 10) : text;
        const auto at = last.constFind(name);
        // A value with an expected range is kept even when it has not moved. Without a range, the
        // readings 20, 20, 25, 20 leave three rows, the first, third and fourth, since the
        // comparison is with the last kept text and not with all earlier ones.
        if (!expected && at != last.cend() && *at == seen)
            return;
        last.insert(name, seen);
        store::Value v;
        v.step = ordinal;
        v.name = name;
        v.number = number;
        v.text = number ? QString() : text;
        if (expected) {
            v.min = expected->min;
            v.max = expected->max;
        }
        out << v;
    };
    int ordinal = 0;
    for (const cli::StepResult& r : module.steps) {
        const cli::Step& step = plan.steps[r.index];
        if (step.kind != cli::Step::Kind::Command)
            continue;
        // Ordinals count command steps, not places in the plan. The count goes up before the reply
        // is looked at, so an unanswered command still uses its number: command, wait, unanswered
        // command, command gives 1, none, 2, 3.
        ++ordinal;
        if (!r.reply)
            continue;
        const reply::Reply& reply = *r.reply;
        const cli::Expect& e = step.expect;
        // The calls to keep from here on fix the order of rows within a step: temperature,
        // humidity, channels, switches, ac. The test compares rows by position, so run_record has
        // to give the same order.
        if (const auto t = cli::temperature_of(reply))
            keep(ordinal, QStringLiteral("temperature"), t, {}, e.temperature);
        if (const auto h = cli::humidity_of(reply))
            keep(ordinal, QStringLiteral("humidity"), h, {}, e.humidity);
        for (int k = 0; k < reply::kChannels; ++k) {
            if (const auto v = cli::channel_value(reply, calibration, k)) {
                // Channels are keyed from 0 in the plan's expectations but named from 1 in the
                // rows, so key 0 belongs to channel 1. A channel without an entry gets no range
                // and is kept on change alone.
                const auto range = e.channels.constFind(k);
                keep(ordinal, QStringLiteral("channel %1").arg(k + 1), v, {},
                     range == e.channels.cend() ? std::nullopt : std::optional<cli::Range>(*range));
            }
        }
        // jk can be shorter than kSwitches, as an empty one is, so its size bounds the loop too;
        // switches past its end give no row.
        for (int i = 0; i < reply::kSwitches && i < reply.jk.size(); ++i)
            keep(ordinal, QStringLiteral("switch %1").arg(i + 1), std::nullopt, reply.switch_letter(i), std::nullopt);
        if (const auto ac = reply.ac_key())
            keep(ordinal, QStringLiteral("ac"), std::nullopt, cli::ac_key_name(*ac), std::nullopt);
    }
    return out;
}

// Numbers alike to the bit (0 and -0 apart, NaN equal to NaN).
bool same_number(const std::optional<double>& a, const std::optional<double>& b)
{
    if (a.has_value() != b.has_value())
        return false;
    if (!a)
        return true;
    // NaN is handled before the == below, which is false for two NaNs. The signbit test there is
    // needed because 0 == -0 is true.
    if (std::isnan(*a) || std::isnan(*b))
        return std::isnan(*a) && std::isnan(*b);
    return *a == *b && std::signbit(*a) == std::signbit(*b);
}

// 17 significant digits tell any two different finite doubles apart, so a mismatch past the tenth
// digit still shows in the failure message. A lone "-" is an absent number.
std::string shown(const store::Value& v)
{
    const auto n = [](const std::optional<double>& d) {
        return d ? QString::number(*d, 'g', 17).toStdString() + (std::signbit(*d) ? "(-)" : "") : std::string("-");
    };
    return std::to_string(v.step) + " " + v.name.toStdString() + " " + n(v.number) + " \"" + v.text.toStdString() +
           "\" [" + n(v.min) + ", " + n(v.max) + "]";
}

// Few choices per field, so that values repeat, change back and move by a
// hair; -00.0 and 000.0 are the two zeros, the same value.
struct Maker {
    QRandomGenerator random;

    template <typename T, std::size_t N>
    const T& pick(const T (&from)[N])
    {
        return from[random.bounded(static_cast<int>(N))];
    }
    bool chance(int percent) { return random.bounded(100) < percent; }

    // A full block is 8 input characters, 3 for the whole part, 1 for the tenth, 2 for the
    // humidity and 4 for each channel. The entries holding an x are not numbers and bring in
    // readings that do not parse.
    QString block()
    {
        static const char* const inputs[] = {"00000000", "10101010", "11111111"};
        static const char* const wholes[] = {"023", "-00", "000", "-05", "1x2", "099"};
        static const char* const tenths[] = {"0", "5", "9", "x"};
        static const char* const humidities[] = {"45", "00", "4x", "99"};
        static const char* const raws[] = {"0000", "0001", "0FFF", "1000", "7FFF",
                                           "8000", "FFFF", "00x1", "    ", "0123"};
        QString wb = QLatin1String(pick(inputs)) + QLatin1String(pick(wholes)) + QLatin1String(pick(tenths)) +
                     QLatin1String(pick(humidities));
        for (int k = 0; k < reply::kChannels; ++k)
            wb += QLatin1String(chance(70) ? "0123" : pick(raws));
        // One block in ten is cut to a random length, from 0 to one less than the full, so it can
        // end inside a field.
        return chance(10) ? wb.left(random.bounded(static_cast<int>(wb.size()))) : wb;
    }

    reply::Reply reply()
    {
        static const char* const switches[] = {"", "00000000", "11110000", "1111", "0101010101", "1x"};
        static const char* const states[] = {"", "000", "003", "007", "009", "0x1"};
        reply::Reply r;
        r.jk = QLatin1String(pick(switches));
        r.kt = QLatin1String(pick(states));
        r.wb = chance(90) ? block() : QString();
        return r;
    }

    std::optional<cli::Range> range()
    {
        if (!chance(20))
            return std::nullopt;
        // Both bounds can stay unset, and such a range still counts as an expectation. The lower
        // bound is at most 0 and the upper at least 0, so they never cross; -10.0 * 0 is -0, which
        // same_number tells from 0.
        cli::Range r;
        if (chance(70))
            r.min = -10.0 * random.bounded(5);
        if (chance(70))
            r.max = 10.0 * random.bounded(5);
        return r;
    }

    cli::Calibration calibration()
    {
        static const char* const offsets[] = {"0", "0.0", "-1.5", "100", "0.1234567891"};
        static const char* const ratios[] = {"1", "0.5", "2", "-1", "0.0001", "3.3333333333"};
        cli::Calibration c = cli::Calibration::defaults();
        for (std::size_t k = 0; k < c.offset.size(); ++k) {
            if (chance(50)) {
                c.offset[k] = QLatin1String(pick(offsets));
                c.ratio[k] = QLatin1String(pick(ratios));
            }
        }
        return c;
    }
};

// Each round makes a plan, a calibration and results with Maker, then compares run_record's values
// with those of plain_values row by row. The seed is fixed, so a failing round named by the trace
// comes up again on the next execution.
TEST(Recording, ValuesEqualThePlainRecordOverManyMadeUpRuns)
{
    Maker maker{QRandomGenerator(20270105)};
    int kept = 0;
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        cli::Plan plan;
        plan.name = QStringLiteral("made up");
        const int count = 1 + maker.random.bounded(30);
        for (int i = 0; i < count; ++i) {
            cli::Step step;
            step.name = QStringLiteral("step %1").arg(i + 1);
            if (maker.chance(10)) {
                // A wait step still gets expectations and perhaps a reply, so it has to be passed
                // over by its kind and not for want of data.
                step.kind = cli::Step::Kind::Wait;
                step.waitMs = 1;
            }
            step.expect.temperature = maker.range();
            step.expect.humidity = maker.range();
            for (int k = 0; k < reply::kChannels; ++k) {
                if (const auto r = maker.range())
                    step.expect.channels.insert(k, *r);
            }
            plan.steps << step;
        }
        const cli::Calibration calibration = maker.calibration();
        cli::ModuleResult module;
        module.account = QStringLiteral("00001");
        for (int i = 0; i < count; ++i) {
            cli::StepResult r;
            r.index = i;
            r.outcome = maker.chance(80) ? Outcome::Passed : Outcome::NoReply;
            if (r.outcome == Outcome::Passed)
                r.reply = maker.reply();
            module.steps << r;
        }

        const store::Run run = cli::run_record(plan, module, calibration, {}, {});
        const QList<store::Value> plain = plain_values(plan, module, calibration);
        ASSERT_EQ(run.values.size(), plain.size());
        for (qsizetype i = 0; i < plain.size(); ++i) {
            const store::Value& a = run.values[i];
            const store::Value& b = plain[i];
            const bool equal = a.step == b.step && a.name == b.name && a.text == b.text &&
                               same_number(a.number, b.number) && same_number(a.min, b.min) &&
                               same_number(a.max, b.max);
            ASSERT_TRUE(equal) << "row " << i << ": " << shown(a) << " where the plain record has " << shown(b);
        }
        kept += static_cast<int>(plain.size());
    }
    // The made-up runs must have shown values at all for the comparison to mean anything.
    EXPECT_GT(kept, 1000);
}

} // namespace
