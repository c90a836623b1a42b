#include "plan/view.h"

#include "rules/remote/remote.h"
#include "rules/schedule/schedule.h"
#include "rules/switches/switches.h"

#include <QHash>

namespace cli {

namespace {

std::optional<double> number(const QString& text)
{
    bool ok = false;
    const double v = text.toDouble(&ok);
    return ok ? std::optional<double>(v) : std::nullopt;
}

// Position by position (pattern_positions); the differences as
// "switch 3: expected Z, got A", none when it matches.
QStringList differences(const QString& pattern, const QString& got, bool switches, const char* what)
{
    QStringList out;
    // A pattern that does not parse gives no positions, hence no differences, so it has to be
    // valid before it gets here.
    const QList<QString> positions = pattern_positions(pattern, switches).value_or(QList<QString>());
    for (qsizetype i = 0; i < positions.size(); ++i) {
        const QString& allowed = positions[i];
        const QChar letter = i < got.size() ? got[i] : QChar();
        // An empty allowed set accepts any letter, but one must be there: a reply shorter than the
        // pattern fails at each missing position and is reported as "got nothing". Letters beyond
        // the pattern's length are not looked at.
        if (i < got.size() && (allowed.isEmpty() || allowed.contains(letter)))
            continue;
        QStringList options;
        for (QChar c : allowed)
            options << QString(c);
        out << QStringLiteral("%1 %2: expected %3, got %4")
                   .arg(QLatin1String(what))
                   .arg(i + 1)
                   .arg(allowed.isEmpty() ? QStringLiteral("a letter") : options.join(QStringLiteral(" or ")),
                        i < got.size() ? QString(letter) : QStringLiteral("nothing"));
    }
    return out;
}

// A missing bound is open: a minimum of 20 with no maximum gives "[20, ∞]".
QString range_text(const Range& r)
{
    const QString lo = r.min ? QString::number(*r.min) : QStringLiteral("-∞");
    const QString hi = r.max ? QString::number(*r.max) : QStringLiteral("∞");
    return QStringLiteral("[%1, %2]").arg(lo, hi);
}

QString input_word(const QString& c)
{
    // Without a default case, a compiler that warns about unhandled enumerators can point here
    // when Input grows.
    switch (switches::input_state(c)) {
    case switches::Input::On:
        return QStringLiteral("on");
    case switches::Input::Off:
        return QStringLiteral("off");
    case switches::Input::Other:
        break;
    }
    return QStringLiteral("?");
}

// Slots at 07:30 on and 22:00 off give "07:30 on, 22:00 off"; a record without slots gives an
// empty text.
QString day_view(const QString& record)
{
    QStringList parts;
    for (const schedule::Slot& s : schedule::slots_of(record))
        parts << QStringLiteral("%1:%2 %3").arg(s.hour, s.minute, s.on ? QStringLiteral("on") : QStringLiteral("off"));
    return parts.join(QStringLiteral(", "));
}

// A switch's state letter in the client's words.
QString switch_word(const QString& letter)
{
    static const QHash<QString, QString> words = {
        {QStringLiteral("A"), QStringLiteral("off")},      {QStringLiteral("Z"), QStringLiteral("on")},
        {QStringLiteral("C"), QStringLiteral("jog")},      {QStringLiteral("B"), QStringLiteral("timer-off")},
        {QStringLiteral("Y"), QStringLiteral("timer-on")},
    };
    // A letter outside the table, or no letter at all, becomes "?" rather than an error.
    return words.value(letter, QStringLiteral("?"));
}

// Temperature and humidity as read, or their characters when they do not
// read as numbers.
QString climate_text(std::optional<double> v, const QString& unit, const QString& characters)
{
    // The unit picks the precision: 25.4 becomes "25.4 °C", while 45 with "%" becomes "45%"
    // without decimals.
    return v ? QString::number(*v, 'f', unit == u"%" ? 0 : 1) + unit : QStringLiteral("? (\"%1\")").arg(characters);
}

} // namespace

std::optional<double> temperature_of(const reply::Reply& r)
{
    if (r.temperature_whole().size() != 3 || r.temperature_tenth().size() != 1)
        return std::nullopt;
    return number(r.temperature_whole() + u'.' + r.temperature_tenth());
}

std::optional<double> humidity_of(const reply::Reply& r)
{
    if (r.humidity().size() != 2)
        return std::nullopt;
    return number(r.humidity());
}

// k counts from 0. The result is empty when the reply has no status block, when calibration yields
// nothing, or when the calibrated text is not a number.
std::optional<double> channel_value(const reply::Reply& r, const Calibration& c, int k)
{
    if (!r.has_status_block())
        return std::nullopt;
    const std::optional<QString> shown = calibrated(c, k, r.analog_raw(k));
    return shown ? number(*shown) : std::nullopt;
}

QString result_caption(const QString& code)
{
    const std::optional<reply::ResultRow> row = reply::result_row(code);
    return row ? row->caption : QStringLiteral("(unknown)");
}

QStringList view_lines(const reply::Reply& r, const Calibration& c, int day)
{
    QStringList out;
    out << QStringLiteral("result:      %1 %2")
               .arg(r.sl.isEmpty() ? QStringLiteral("(none)") : r.sl, result_caption(r.sl));
    if (!r.jk.isEmpty()) {
        QStringList states;
        for (int i = 0; i < reply::kSwitches; ++i)
            states << QStringLiteral("%1:%2").arg(i + 1).arg(switch_word(r.switch_letter(i)));
        out << QStringLiteral("switches:    %1  (%2)").arg(states.join(u' '), r.jk.left(reply::kSwitches));
    }
    // Temperature and humidity are printed under this same condition, so a reply with an empty wb
    // shows none of the three.
    if (!r.wb.isEmpty()) {
        QStringList inputs;
        for (int i = 0; i < reply::kInputs; ++i)
            inputs << QStringLiteral("%1:%2").arg(i + 1).arg(input_word(r.input(i)));
        out << QStringLiteral("inputs:      %1  (%2)").arg(inputs.join(u' '), r.wb.left(reply::kInputs));
        out << QStringLiteral("temperature: %1")
                   .arg(climate_text(temperature_of(r), QStringLiteral(" °C"),
                                     r.temperature_whole() + u'.' + r.temperature_tenth()));
        out << QStringLiteral("humidity:    %1").arg(climate_text(humidity_of(r), QStringLiteral("%"), r.humidity()));
    }
    if (!r.kt.isEmpty())
        out << QStringLiteral("ac:          %1").arg(ac_key_word(r.ac_key().value_or(-1)));
    // A day from 1 to 7 prints that day, 0 prints the whole week, and other values print no
    // schedule line. The raw record follows in brackets, so it stays visible even when it yields
    // no slots.
    if (r.has_schedule() && day >= 1 && day <= 7) {
        const QString record = schedule::day_record(r.jt, day);
        out << QStringLiteral("schedule:    %1 %2  (%3)").arg(day_name(day), day_view(record), record);
    } else if (r.has_schedule() && day == 0) {
        for (int d = 1; d <= 7; ++d) {
            const QString record = schedule::day_record(r.jt, d);
            out << QStringLiteral("schedule:    %1 %2  (%3)").arg(day_name(d), day_view(record), record);
        }
    }
    if (r.has_status_block()) {
        for (int k = 0; k < reply::kChannels; ++k) {
            // The calibrated text is printed as it stands, without going through channel_value, so
            // it appears even where it would not parse as a number.
            const std::optional<QString> v = calibrated(c, k, r.analog_raw(k));
            out << QStringLiteral("channel %1:   raw %2  result %3  %4")
                       .arg(k + 1)
                       .arg(r.analog_raw(k), v.value_or(QStringLiteral("?")), c.name[static_cast<std::size_t>(k)]);
        }
    }
    return out;
}

QStringList mismatches(const Expect& e, Verb verb, int day, const reply::Reply& r, const Calibration& c)
{
    QStringList out;
    // A step that names no result codes is held to the verb's own success codes, so a result is
    // checked in every case.
    const QStringList codes = e.result.isEmpty() ? success_codes(verb) : e.result;
    if (!codes.contains(r.sl))
        out << QStringLiteral("result: expected %1, got %2 %3")
                   .arg(codes.join(QStringLiteral(" or ")), r.sl.isEmpty() ? QStringLiteral("(none)") : r.sl,
                        result_caption(r.sl));
    // Adds at most one line per pattern, with the single differences joined inside it. An empty
    // pattern means the step expects nothing here.
    auto letters = [&out](const char* what, const char* each, const QString& pattern, const QString& got,
                          bool switches) {
        if (pattern.isEmpty())
            return;
        const QStringList wrong = differences(pattern, got, switches, each);
        // The reply's letters are cut to the pattern's length, so the two can be compared side by
        // side.
        if (!wrong.isEmpty())
            out << QStringLiteral("%1: expected %2, got %3 (%4)")
                       .arg(QLatin1String(what), pattern,
                            got.isEmpty()
                                ? QStringLiteral("none")
                                : got.left(pattern_positions(pattern, switches).value_or(QList<QString>()).size()),
                            wrong.join(QStringLiteral("; ")));
    };
    letters("switches", "switch", e.switches, r.jk, true);
    letters("inputs", "input", e.inputs, r.wb.left(reply::kInputs), false);
    // A value that could not be read counts as a mismatch, and its characters are quoted in place
    // of the number.
    auto in_range = [&out](const char* what, const std::optional<Range>& range, std::optional<double> v,
                           const QString& shown) {
        if (!range)
            return;
        if (!v)
            out << QStringLiteral("%1: expected %2, got no value (%3)")
                       .arg(QLatin1String(what), range_text(*range), shown);
        else if (!range->contains(*v))
            out << QStringLiteral("%1: expected %2, got %3").arg(QLatin1String(what), range_text(*range)).arg(*v);
    };
    // Read only when asked for: most steps expect neither.
    if (e.temperature)
        in_range("temperature", e.temperature, temperature_of(r),
                 QStringLiteral("\"%1.%2\"").arg(r.temperature_whole(), r.temperature_tenth()));
    if (e.humidity)
        in_range("humidity", e.humidity, humidity_of(r), QStringLiteral("\"%1\"").arg(r.humidity()));
    // Keys count channels from 0 and the messages from 1, so key 0 is reported as "channel 1".
    for (auto it = e.channels.cbegin(); it != e.channels.cend(); ++it) {
        const int k = it.key();
        const std::optional<double> v = channel_value(r, c, k);
        const QString what = QStringLiteral("channel %1").arg(k + 1);
        if (!v)
            out << QStringLiteral("%1: expected %2, got no value").arg(what, range_text(*it));
        else if (!it->contains(*v))
            out << QStringLiteral("%1: expected %2, got %3").arg(what, range_text(*it)).arg(*v);
    }
    if (e.ac) {
        const std::optional<int> key = r.ac_key();
        // Compares two optionals: a reply without a key differs from any expected one and is
        // reported as "none".
        if (key != e.ac)
            out << QStringLiteral("ac: expected %1, got %2")
                       .arg(ac_key_word(*e.ac), key ? ac_key_word(*key) : QStringLiteral("none"));
    }
    // The day argument picks which record of the reply is compared, as exact text; the expectation
    // itself holds only the record.
    if (e.day) {
        if (!r.has_schedule())
            out << QStringLiteral("day: expected %1, got no schedule").arg(*e.day);
        else if (schedule::day_record(r.jt, day) != *e.day)
            out << QStringLiteral("day: expected %1, got %2").arg(*e.day, schedule::day_record(r.jt, day));
    }
    if (e.week) {
        if (!r.has_schedule()) {
            out << QStringLiteral("week: expected a schedule, got none");
        } else {
            // Compares day by day and names only the days that differ, all in one line, instead of
            // printing two whole weeks.
            QStringList days;
            for (int d = 1; d <= 7; ++d) {
                const QString want = schedule::day_record(*e.week, d);
                const QString got = schedule::day_record(r.jt, d);
                if (want != got)
                    days << QStringLiteral("%1 expected %2, got %3").arg(day_name(d), want, got);
            }
            if (!days.isEmpty())
                out << QStringLiteral("week: %1").arg(days.join(QStringLiteral("; ")));
        }
    }
    return out;
}

} // namespace cli
