#pragma once

#include "plan/plan_file.h"

#include <QString>
#include <QStringList>

#include <optional>

// The plans built into the client (`run --builtin NAME`): the same text in a
// build tree and in an installed package, which also ships a copy of each
// under share/norvik-console/plans.
namespace cli {

QStringList builtin_plan_names();
std::optional<QString> builtin_plan_text(const QString& name);
// Read and checked like a plan file; errors name it "NAME (built in)".
PlanRead read_builtin_plan(const QString& name);

} // namespace cli
