#pragma once

#include "plan/plan.h"
#include "protocol/bounded_file.h"
#include "result/result.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The inputs of a command by name, the same names on the command line
// (--switch, --day, ...) and in a plan (switch:, day:, ...), read into a
// Command by one set of rules.
namespace cli {

struct Where {
    int line = 0; // 1-based; 0: the command line
    int column = 0;
};

struct Input {
    QStringList values; // one value, or the items of a list
    bool list = false;
    Where at;
    QString text() const { return values.value(0); }
};
using Inputs = QMap<QString, Input>;

struct Problem {
    Where at;
    QString text;
};

struct InputContext {
    QString baseDir; // files named by inputs are read relative to it
    // For passwd without new_password_file (the command line only): the new
    // password from the environment or a prompt, or why there is none.
    std::function<Result<QString>()> newPassword;
};

// The inputs a verb takes.
QStringList input_names(Verb v);

// The command, or every problem found in its inputs.
Result<Command, QList<Problem>> command_of(Verb verb, const Inputs& inputs, const InputContext& context);

// The first line of a file of that kind, without its line end, or why not. A file set_password_files names is refused
// unless it is read as a password file: what an input's error shows of a file never is a password.
Result<QString> first_line_of(const QString& path, const bounded_file::Kind& kind);

// The files the run takes passwords from (--password-file, --accounts,
// --new-password-file); none of them is read as any other input.
void set_password_files(const QStringList& paths);
// Whether the file is one of them: the same file, by any name or link.
bool is_password_file(const QString& path);

} // namespace cli
