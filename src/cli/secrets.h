#pragma once

#include "result/result.h"

#include <QString>

#include <optional>

// Passwords come from a file, the environment or a prompt without echo on
// a terminal; never from an argument.
namespace cli {

inline constexpr char kPasswordVariable[] = "NORVIK_PASSWORD";
inline constexpr char kNewPasswordVariable[] = "NORVIK_NEW_PASSWORD";

// The first line of the file, or why not; a warning goes to `warning` when
// others may read it.
Result<QString> password_from_file(const QString& path, QString* warning);

// The variable's value, which is then wiped from this process's environment
// block (so that it does not show in /proc/PID/environ either) and unset.
std::optional<QString> take_from_environment(const char* name);

// Asks on the terminal with echo off; none when standard input is not a
// terminal. The question shows there as ask()'s does. Echo goes off, and what was typed before is thrown away, before
// the question shows; a signal that ends or stops the program at the prompt
// finds the terminal as it was.
std::optional<QString> prompt(const QString& question);

// Asks on the terminal with echo on, for a confirmation: the line typed, or
// none when standard input is not a terminal or ends first. The question,
// as the caller escaped it, shows on that terminal also when standard error
// goes elsewhere.
std::optional<QString> ask(const QString& question);

// No core dump, and no other user's ptrace or /proc look, of this process.
void keep_out_of_core_dumps();

// Overwrites the characters, then empties the string.
void wipe(QString& secret);

bool stdin_is_terminal();
bool stdout_is_terminal();
bool stderr_is_terminal();

} // namespace cli
