#pragma once

#include "cli/arguments.h"
#include "cli/run_loop.h"
#include "plan/calibration.h"

#include "result/result.h"

#include <optional>

// Each verb of norvik-cli: a function of its own file, named by one line of
// the table (table.cpp). A verb returns its exit status.
namespace cli::verbs {

int command(const Arguments& a); // login, status, switch, ... (one request each)
int watch(const Arguments& a);
int run(const Arguments& a);
int builtin(const Arguments& a);
int plan_from_journal(const Arguments& a);
int history(const Arguments& a);
int report(const Arguments& a);

// What several verbs read alike; each a value, or why the command line is
// wrong (for usage()). Those of the results store: verbs/stored.h.
Result<Calibration> calibration_of(const Arguments& a); // --calibration, --sys, else the defaults

// The step of a one-shot command from its arguments and the command options;
// the usage exit status when they are wrong (the problems printed).
Result<Step, int> command_step(const Arguments& a, Verb verb, const QStringList& args);

// Sends the plan to the modules (--verify applied); the exit status.
int send(const Arguments& a, RunSetup& setup, bool needsAccount = true, bool needsPassword = true);

} // namespace cli::verbs
