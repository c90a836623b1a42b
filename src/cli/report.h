#pragma once

#include "cli/runner.h"
#include "result/result.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

// What a run prints and writes: a line per step, the decoded reply of a
// one-shot command, the summary, JUnit XML and the exit status.
namespace cli {

// 0 every step passed; 4 the network refused a module; else 1 when a step
// failed (an error code or an expectation), else 3 when a reply did not come.
int exit_status(const QList<ModuleResult>& results);

// The plan's steps that send (its waits left out).
qsizetype command_steps(const Plan& plan);

// Each step's number among the plan's command steps (by index into its
// steps), and how many there are: made once for a run, so that a line costs
// the same at the last step as at the first.
struct StepNumbers {
    QList<qsizetype> ordinal;
    qsizetype commands = 0;
};
StepNumbers step_numbers(const Plan& plan);

// "00005  2/5  switch 3 on  ok  12 ms", then the reasons indented. Without
// numbers, they are counted from the plan.
QStringList step_lines(const Plan& plan, const ModuleResult& module, const StepResult& r, const QStringList& secrets,
                       const StepNumbers* numbers = nullptr);

// The step as one line of JSON for a terminal (no line end): module, step,
// command, outcome, reasons, what was sent and received, the decoded reply
// (as the journal's export writes a reply) and the channels as calibrated.
QByteArray step_json(const Plan& plan, const ModuleResult& module, const StepResult& r, const Calibration& c,
                     const StepNumbers* numbers = nullptr);

// The decoded reply of a one-shot command for a person: what the command
// concerns (a switch command the result and the switches), or everything.
QStringList reply_lines(const Plan& plan, const ModuleResult& module, const StepResult& r, const Calibration& c,
                        const QStringList& secrets, bool everything = true);

// Per module and in all.
QStringList summary_lines(const Plan& plan, const QList<ModuleResult>& results, qint64 elapsedMs);
QJsonObject summary_json(const QList<ModuleResult>& results, qint64 elapsedMs);

// One testsuite per module; one testcase per function (all its steps) and
// per command step outside a function (waits are not steps that can fail and
// are left out). Why not when the file cannot be written.
Result<void> write_junit(const QString& path, const Plan& plan, const QList<ModuleResult>& results,
                         const QStringList& secrets);

// A progress bar for a terminal: "[#####.....] 520/1000 steps  3 failed",
// and "  ETA 1:05" for the steps left at the pace so far, given the time the
// run has taken.
QString progress_bar(qsizetype done, qsizetype total, qsizetype failed, int width = 30, qint64 elapsedMs = -1);

} // namespace cli
