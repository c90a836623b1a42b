#pragma once

#include "result/result.h"

#include <QSet>
#include <QString>
#include <QStringList>

// The choices of a test plan made from the traffic journal: what it expects
// nothing of, the ranges around the values seen, and what becomes of a
// request without a reply. The client's plan-from-journal options and the
// journal window's export set the same record.
namespace journal {

// The half width of a range around a value seen: an absolute amount plus a
// percentage of the value's size.
struct Tolerance {
    double absolute = 0;
    double percent = 0;
    double of(double seen) const;
    QString text() const; // "±2", "±5%", "±1 + 5%"
    bool operator==(const Tolerance&) const = default;
};

// The reply fields a plan from the journal can leave out.
QStringList ignorable_fields();

struct PlanChoices {
    Tolerance temperature{2, 0}; // degrees
    Tolerance humidity{5, 0}; // percent (points)
    Tolerance channels{0, 5}; // of the calibrated value
    bool dropUnanswered = false; // else a request without a reply expects none
    QSet<QString> ignore; // of ignorable_fields()
    bool operator==(const PlanChoices&) const = default;
};

// [FIELD=]AMOUNT[%]: FIELD temperature, humidity or channels (none: all
// three), AMOUNT absolute or, with "%", of the value seen; or why it does
// not read.
Result<void> set_tolerance(PlanChoices& choices, const QString& given);
// FIELD[,FIELD...] of ignorable_fields().
Result<void> set_ignored(PlanChoices& choices, const QString& given);

// The plan's header lines that tell the choices made.
QStringList choice_lines(const PlanChoices& choices);

} // namespace journal
