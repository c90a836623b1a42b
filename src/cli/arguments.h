#pragma once

#include "cli/runner.h"
#include "program/command_line.h"
#include "result/result.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// norvik-cli's command line, read once: its options, its verbs and which
// options each verb takes, and the connection's numbers checked.
namespace cli {

enum Exit { kOk = 0, kErrorCode = 1, kUsage = 2, kNoReply = 3, kRefused = 4, kStoreFailed = 5, kInterrupted = 130 };

// Every option, in --help's order.
enum class Opt {
    Help,
    Version,
    Server,
    Account,
    PasswordFile,
    Accounts,
    LocalPort,
    Timeout,
    Retries,
    Jobs,
    Rate,
    Json,
    Verbose,
    Verify,
    Calibration,
    Sys,
    NewPasswordFile,
    Switch,
    Slot,
    SlotsFile,
    Week,
    WeekFile,
    Learn,
    Room,
    Interval,
    Count,
    Builtin,
    Yes,
    Junit,
    Quiet,
    Store,
    NoStore,
    Output,
    Tolerance,
    Ignore,
    DropUnanswered,
    Module,
    Plan,
    Since,
    Failed,
    Run,
    Limit,
};

struct Arguments;

// Where the modules' passwords come from; never from an argument.
struct PasswordSource {
    enum class Kind {
        AccountsFile, // --accounts: the modules and their passwords
        File, // --password-file
        Environment, // NORVIK_PASSWORD, else a prompt on a terminal
    } kind = Kind::Environment;
    QString path;
};

// One verb of the command line: its word(s) ("schedule get"),
// the function that does it, and the options it takes besides those every
// verb takes (the connection and the modules).
struct VerbRow {
    QString word;
    int (*run)(const Arguments& arguments) = nullptr;
    QList<Opt> options;
    bool oneShot = false; // one request to each module, its reply printed
};

// The command line as read: the verb and its arguments, the options given,
// the connection's numbers, and the passwords taken from the environment.
struct Arguments {
    const VerbRow* verb = nullptr;
    QStringList args; // after the verb's word(s)
    RunOptions connection; // host, port, timeout, retries, jobs, rate
    quint16 localPort = 0;
    PasswordSource passwords;
    std::optional<QString> password; // NORVIK_PASSWORD
    std::optional<QString> newPassword; // NORVIK_NEW_PASSWORD

    bool isSet(Opt o) const { return given.contains(o); }
    QString value(Opt o) const { return given.value(o).value(given.value(o).size() - 1); } // the last one given
    QStringList values(Opt o) const { return given.value(o); }
    QString name(Opt o) const; // "--room"

    QMap<Opt, QStringList> given;
};

struct Parse {
    enum class What { Run, Help, Version, Usage } what = What::Usage;
    Arguments arguments; // What::Run
    QString error; // What::Usage
};

// The verbs, one line each.
const QList<VerbRow>& verb_table();

const command_line::Program& client_program();

// Reads the command line (arguments[0] is the program).
Parse parse(const QStringList& arguments);

// Seconds above 0 and up to a day.
std::optional<double> seconds_of(const QString& text);

} // namespace cli
