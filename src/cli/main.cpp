// norvik-cli: every function of the Norvik console from a shell, and test
// plans with expectations over many modules at once. This file reads the
// command line and hands it to its verb (verbs/table.cpp).
#include "cli/arguments.h"
#include "cli/output.h"
#include "cli/secrets.h"
#include "plan/inputs.h"
#include "program/stop_signals.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    using namespace cli;
    // Before anything else: no core dump holds a password, no write to a
    // closed pipe ends the run before its finally steps, and the
    // environment keeps no password while the plan is read.
    keep_out_of_core_dumps();
    stop_signals::ignore_broken_pipe();
    std::optional<QString> password = take_from_environment(kPasswordVariable);
    std::optional<QString> newPassword = take_from_environment(kNewPasswordVariable);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("norvik-cli"));
    QCoreApplication::setApplicationVersion(command_line::version());

    Parse parsed = parse(QCoreApplication::arguments());
    int status = kOk;
    if (parsed.what == Parse::What::Help) {
        out().raw(command_line::help_text(client_program()));
        out().flush();
    } else if (parsed.what == Parse::What::Version) {
        out().raw(command_line::version_text(client_program()));
        out().flush();
    } else if (parsed.what == Parse::What::Usage) {
        status = usage(parsed.error);
    } else {
        Arguments& a = parsed.arguments;
        // No file a password comes from is read as anything else.
        set_password_files(a.values(Opt::PasswordFile) + a.values(Opt::Accounts) + a.values(Opt::NewPasswordFile));
        a.password = std::move(password);
        a.newPassword = std::move(newPassword);
        status = a.verb->run(a);
        password = std::move(a.password);
        newPassword = std::move(a.newPassword);
    }
    for (std::optional<QString>* p : {&password, &newPassword}) {
        if (*p)
            wipe(**p);
    }
    return status;
}
