#pragma once

#include "program/terminal.h"

#include <QString>

#include <cstdio>

// The client's standard output and error. Whatever is printed is escaped:
// replies, plans, journals and files are the operator's terminal's to show,
// never to command.
namespace cli {

Terminal& out();
Terminal& err();

// Says why the command line is wrong and how to learn more; returns the
// usage exit status.
int usage(const QString& why);

// A stream whose reader has gone (a closed pipe, a hung-up terminal) is
// pointed at /dev/null, so that a run can go on putting things back. Says
// whether it had gone.
bool lost(Terminal& stream, FILE* file);

// Writes text to path at once (an interrupted write leaves what was there);
// false with the reason on standard error.
bool save_file(const QString& path, const QByteArray& text);

} // namespace cli
