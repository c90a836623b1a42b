#pragma once

#include "cli/calibration.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

// A test plan from the console's traffic journal: each request becomes a
// step with the same command and inputs, the reply paired with it that
// step's expectations. The rules are in docs/plan-format.md ("A plan from
// the traffic journal"). Over the journal's JSON objects, the ones its JSON
// Lines export writes, so that the client reads a file and the journal's
// window hands over its rows; the same function for both.
namespace cli {

// One entry of the journal and where it stands: its line in the file, or 0
// when it comes from the window.
struct JournalLine {
    QJsonObject entry;
    int line = 0;
};

struct JournalRead {
    QList<JournalLine> lines;
    QStringList errors; // FILE:LINE: reason
};

// Every line of a JSON Lines export. Blank lines are skipped.
JournalRead read_journal(const QString& path);
JournalRead read_journal_text(const QByteArray& text, const QString& origin);

// The half width of a range around a value seen: an absolute amount plus a
// percentage of the value's size.
struct Tolerance {
    double absolute = 0;
    double percent = 0;
    double of(double seen) const;
    QString text() const; // "±2", "±5%", "±1 + 5%"
};

// The reply fields a plan from the journal can leave out.
QStringList ignorable_fields();

struct JournalPlanOptions {
    Tolerance temperature{2, 0}; // degrees
    Tolerance humidity{5, 0}; // percent (points)
    Tolerance channels{0, 5}; // of the calibrated value
    bool dropUnanswered = false; // else a request without a reply expects none
    QSet<QString> ignore; // of ignorable_fields()
    // The offsets and ratios the channels were seen with; the plan says
    // which (its calibration).
    Calibration calibration = Calibration::defaults();
    QString name; // the plan's name
    QString origin; // the journal's file, for the errors and the plan's first line
};

// --tolerance [FIELD=]AMOUNT[%]: FIELD temperature, humidity or channels
// (none: all three), AMOUNT absolute or, with "%", of the value seen; the
// empty text or why it does not read.
QString set_tolerance(JournalPlanOptions& options, const QString& given);
// --ignore FIELD[,FIELD...].
QString set_ignored(JournalPlanOptions& options, const QString& given);

struct JournalPlan {
    QString yaml; // empty when there are errors
    QStringList errors; // ORIGIN:LINE: reason
    QStringList warnings; // what was left out and why; comments of the plan too
    int steps = 0;
};

JournalPlan plan_from_journal(const QList<JournalLine>& lines, const JournalPlanOptions& options);

} // namespace cli
