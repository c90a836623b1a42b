#pragma once

#include "result/result.h"

#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <QStringList>

// What every program of the console shares on its command line: one table of
// options that feeds the parser, --help and, through help2man, the man page.
namespace command_line {

struct Option {
    QStringList names; // "h", "help": a one-letter name is written "-h"
    QString valueName; // empty: the option takes no value
    QString help;
    QString defaultValue; // shown in --help as "(default: ...)" when not empty
};

struct Program {
    QString name;
    QString usage; // after the name on the usage line, such as "[OPTION]..."
    QString summary; // one sentence under the usage line
    QList<Option> options;
    QString details; // paragraphs after the summary, as written (a list of commands)
    bool takesArguments = false; // positional arguments after the options
    QCommandLineParser::SingleDashWordOptionMode singleDash = QCommandLineParser::ParseAsLongOptions;
};

// The rows every program has.
Option help_option();
Option version_option();

// The project's version, as CMake's project() gives it.
QString version();

// GNU-style help: the usage line, the summary, then one entry per option.
QString help_text(const Program& program);
// "name version".
QString version_text(const Program& program);
// What a usage error prints before the program ends with status 2; `why`
// escaped (printable::escaped), as it may quote a file.
QString usage_error(const Program& program, const QString& why);

// Fills parser with the program's options (their defaults included) and
// parses arguments (arguments[0] is the program); or why they do not parse.
// A program that takes no positional arguments refuses them.
Result<void> parse(QCommandLineParser& parser, const Program& program, const QStringList& arguments);

} // namespace command_line
