#pragma once

#include <functional>

class QCoreApplication;

namespace stop_signals {

// Runs stop from the event loop, never inside the signal handler, when the
// process gets SIGINT, SIGTERM or SIGHUP (a closed terminal stops a program
// as SIGTERM does), with the signal's number. Once per process.
void on_stop(QCoreApplication& app, std::function<void(int signal)> stop);

// How many of those signals the process has had, counted in the handler
// itself: a wait that cannot go back to the event loop (a store that another
// program holds) watches it to end at once.
int stops_so_far();

// SIGPIPE ignored: a write to a closed pipe fails with EPIPE instead of
// ending the process, so that it can still put things back before it ends.
void ignore_broken_pipe();

} // namespace stop_signals
