/*
 * Reads the tolerance and ignore options of a test plan into a PlanChoices and words the result
 * for the plan's header. Both setters return a message when the text does not read; what they
 * store is what choice_lines() describes.
 */
#include "journal/plan_choices.h"

#include <cmath>

namespace journal {

double Tolerance::of(double seen) const
{
    // The size of the value counts, not its sign: 1 + 5% around -40 gives 1 + 0.05 * 40 = 3.
    return absolute + percent / 100.0 * std::abs(seen);
}

QString Tolerance::text() const
{
    if (percent == 0)
        return QStringLiteral("±%1").arg(absolute);
    if (absolute == 0)
        return QStringLiteral("±%1%").arg(percent);
    return QStringLiteral("±%1 + %2%").arg(absolute).arg(percent);
}

QStringList ignorable_fields()
{
    return {QStringLiteral("switches"), QStringLiteral("inputs"),   QStringLiteral("temperature"),
            QStringLiteral("humidity"), QStringLiteral("channels"), QStringLiteral("ac"),
            QStringLiteral("schedule")};
}

Result<void> set_tolerance(PlanChoices& choices, const QString& given)
{
    QString field;
    QString amount = given.trimmed();
    if (const qsizetype eq = amount.indexOf(u'='); eq >= 0) {
        field = amount.left(eq).trimmed();
        amount = amount.mid(eq + 1).trimmed();
    }
    const bool percent = amount.endsWith(u'%');
    if (percent)
        amount.chop(1);
    bool ok = false;
    const double v = amount.toDouble(&ok);
    if (!ok || !std::isfinite(v) || v < 0)
        return fail(QStringLiteral("--tolerance wants [FIELD=]AMOUNT or [FIELD=]PERCENT%, AMOUNT 0 or more, not \"%1\"")
                        .arg(given));
    // One part is set and the other zeroed: "channels=5%" gives {0, 5}, "humidity=3" gives {3, 0}.
    // Nothing in choices has changed yet, so a failed call leaves them as they were.
    const Tolerance t = percent ? Tolerance{0, v} : Tolerance{v, 0};
    if (field.isEmpty()) {
        choices.temperature = choices.humidity = choices.channels = t;
    } else if (field == u"temperature") {
        choices.temperature = t;
    } else if (field == u"humidity") {
        choices.humidity = t;
    } else if (field == u"channels") {
        choices.channels = t;
    } else {
        return fail(QStringLiteral("--tolerance: a field is temperature, humidity or channels, not \"%1\"").arg(field));
    }
    return {};
}

Result<void> set_ignored(PlanChoices& choices, const QString& given)
{
    for (const QString& f : given.split(u',', Qt::SkipEmptyParts)) {
        const QString field = f.trimmed();
        if (!ignorable_fields().contains(field))
            return fail(QStringLiteral("--ignore: a field is one of %1, not \"%2\"")
                            .arg(ignorable_fields().join(QStringLiteral(", ")), field));
        choices.ignore.insert(field);
    }
    return {};
}

QStringList choice_lines(const PlanChoices& choices)
{
    QStringList out;
    // One arg() call fills all three places, so a % inside a tolerance's text is not taken for a
    // place marker.
    out << QStringLiteral("Ranges around the values seen: temperature %1, humidity %2, channels %3.")
               .arg(choices.temperature.text(), choices.humidity.text(), choices.channels.text());
    if (!choices.ignore.isEmpty()) {
        QStringList fields = choices.ignore.values();
        // A QSet has no fixed order; sorting gives the same line for the same fields.
        fields.sort();
        out << QStringLiteral("Not expected: %1.").arg(fields.join(QStringLiteral(", ")));
    }
    out << (choices.dropUnanswered ? QStringLiteral("Requests without a reply: left out.")
                                   : QStringLiteral("Requests without a reply: their steps expect none."));
    return out;
}

} // namespace journal
