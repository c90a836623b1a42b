#pragma once

#include <functional>

class QCoreApplication;

namespace stop_signals {

// Runs stop from the event loop, never inside the signal handler, when the
// process gets SIGINT or SIGTERM. Once per process.
void on_stop(QCoreApplication& app, std::function<void()> stop);

} // namespace stop_signals
