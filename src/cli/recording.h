#pragma once

#include "cli/runner.h"
#include "store/store.h"

#include <QByteArray>
#include <QString>

// A plan's run as the results store keeps it.
namespace cli {

// What one invocation shares over its modules.
struct RunContext {
    QString batch; // one id for the invocation
    QString plan;
    QString planSha256;
    QString planPath; // the file, or "builtin:NAME"
    QString station;
    QString client; // "norvik-cli 0.1.0"
    qint64 startedMs = 0;
    qint64 endedMs = 0;
};

QString sha256_hex(const QByteArray& bytes);

// The module's outcome in the store's words: refused, failed or no reply
// for what its steps met, else interrupted when a step of the plan did not
// run (a module that never started too), else passed.
QString module_outcome(const Plan& plan, const ModuleResult& module);

// The module's run: every step that ran, and the values its replies showed.
// A value is kept where its step expected something of it or where it
// changed since the run last showed it. Every text is kept as frame::hidden
// leaves it with `secrets` (the module's password, a new one).
store::Run run_record(const Plan& plan, const ModuleResult& module, const Calibration& calibration,
                      const QStringList& secrets, const RunContext& context);

} // namespace cli
