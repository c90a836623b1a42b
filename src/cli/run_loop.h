#pragma once

#include "cli/arguments.h"
#include "cli/runner.h"
#include "protocol/accounts.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include "result/result.h"

// What the verbs that send share: the modules and their passwords, and the
// plan's run on the event loop with its output, its record and its signals.
namespace cli {

struct RunSetup {
    enum class Kind { OneShot, Watch, Plan } kind = Kind::OneShot;
    Plan plan;
    RunOptions options; // links and calibration included
    bool json = false;
    bool verbose = false; // one-shot: every field of the reply; plan: every step's line above the progress bar
    bool quiet = false; // plan: failing steps and the summary only
    QString junit; // plan: the JUnit file, or empty
    bool record = false; // plan: into the results store
    QString store;
    QByteArray planBytes; // what the record's checksum is of
    QString planPath;
};

// The connection's numbers of the command line, with a UDP link per job.
RunOptions run_options(const Arguments& a, const Calibration& calibration);

// The modules and their passwords, never from an argument: --accounts, or
// --account (else the plan's) with --password-file, NORVIK_PASSWORD or a
// prompt. The text of the usage error otherwise.
Result<QList<accounts::Account>> modules_of(const Arguments& a, const QString& planAccount, bool needsAccount,
                                            bool needsPassword);

// Runs the plan over the modules until it is through or interrupted (a
// QCoreApplication exists); the exit status. The modules' passwords are
// wiped before it returns.
int run_on_event_loop(const RunSetup& setup, QList<accounts::Account> modules);

} // namespace cli
