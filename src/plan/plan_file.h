#pragma once

#include "plan/plan.h"
#include "result/result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// Test plans in YAML (docs/plan-format.md). The whole plan is read and
// checked before anything is sent: unknown keys, wrong types and values out
// of range are errors, each reported as FILE:LINE:COLUMN: reason.
namespace cli {

// The plan, or every error found in it.
using PlanRead = Result<Plan, QStringList>;

inline constexpr int kMaxSteps = 100000; // after unrolling the repeats

PlanRead read_plan(const QString& path);
// The same over the file's bytes: UTF-8, without a NUL.
PlanRead read_plan_bytes(const QByteArray& bytes, const QString& origin, const QString& baseDir);
// The same over a text; files it names are read relative to baseDir.
PlanRead read_plan_text(const QString& text, const QString& origin, const QString& baseDir);

} // namespace cli
