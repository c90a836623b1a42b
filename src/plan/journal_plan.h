#pragma once

#include "journal/plan_choices.h"
#include "plan/calibration.h"
#include "result/result.h"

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

// Every entry, or every line that is not one (FILE:LINE: reason).
using JournalRead = Result<QList<JournalLine>, QStringList>;

// Every line of a JSON Lines export. Blank lines are skipped.
JournalRead read_journal(const QString& path);
JournalRead read_journal_text(const QByteArray& text, const QString& origin);

// The choices (what to ignore, the tolerances, unanswered requests) are
// the journal's, shared with the journal window's export.
using journal::ignorable_fields;
using journal::set_ignored;
using journal::set_tolerance;
using journal::Tolerance;

struct JournalPlanOptions : journal::PlanChoices {
    // The offsets and ratios the channels were seen with; the plan says
    // which (its calibration).
    Calibration calibration = Calibration::defaults();
    QString name; // the plan's name
    QString origin; // the journal's file, for the errors and the plan's first line
};

struct JournalPlan {
    QString yaml; // empty when there are errors
    QStringList errors; // ORIGIN:LINE: reason
    QStringList warnings; // what was left out and why; comments of the plan too
    int steps = 0;
};

JournalPlan plan_from_journal(const QList<JournalLine>& lines, const JournalPlanOptions& options);

} // namespace cli
