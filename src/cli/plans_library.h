// norvik-cli's verbs that read plans or use the results store, with the
// YAML and QtSql libraries they need, are a library of their own
// (libnorvik_cli_plans.so), which the program loads when such a verb, a
// calibration file or a run's record first needs it: a one-shot command
// loads neither. The test programs link the same code in.
#pragma once

#include "cli/arguments.h"
#include "cli/run_loop.h"
#include "cli/runner.h"
#include "plan/calibration.h"
#include "protocol/accounts.h"
#include "result/result.h"

#include <QList>
#include <QString>

namespace cli {

// The library's file, beside the program or in lib/norvik-console of an
// installed one.
inline constexpr char kPlansLibrary[] = "libnorvik_cli_plans.so";

// A calibration file (--calibration FILE) read; why not.
Result<Calibration> read_calibration_file(const QString& path);

// Each module's run recorded into setup.store, one transaction a module;
// why not.
Result<void> record_runs(const Runner& runner, const QList<accounts::Account>& modules, const RunSetup& setup,
                         qint64 startedMs);

// What the library hands the program.
struct PlansLibrary {
    int version; // kPlansLibraryVersion
    int (*watch)(const Arguments&);
    int (*run)(const Arguments&);
    int (*builtin)(const Arguments&);
    int (*plan_from_journal)(const Arguments&);
    int (*history)(const Arguments&);
    int (*report)(const Arguments&);
    Result<Calibration> (*read_calibration_file)(const QString&);
    Result<void> (*record_runs)(const Runner&, const QList<accounts::Account>&, const RunSetup&, qint64);
};
inline constexpr int kPlansLibraryVersion = 1;

} // namespace cli

// The library's one entry, looked up by name.
extern "C" const cli::PlansLibrary* norvik_cli_plans_library();
