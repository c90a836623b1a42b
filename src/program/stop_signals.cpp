/*
 * Carries a signal out of handler context into the Qt event loop through a socket pair. The
 * handler counts the signal and writes its number as one byte; a notifier on the other end reads
 * that byte and calls the callback. The count can be read without the loop running.
 */
#include "program/stop_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace stop_signals {

namespace {

int g_pipe[2] = {-1, -1};
std::atomic<int> g_stops{0};
static_assert(std::atomic<int>::is_always_lock_free, "counted inside a signal handler");

void on_signal(int signal)
{
    g_stops.fetch_add(1, std::memory_order_relaxed);
    const char c = static_cast<char>(signal);
    [[maybe_unused]] const auto n = ::write(g_pipe[1], &c, 1);
}

} // namespace

void on_stop(QCoreApplication& app, std::function<void(int signal)> stop)
{
    // Made before the handlers are installed, since they write to g_pipe[1]. On failure the three
    // signals keep the disposition they had.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_pipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [stop = std::move(stop)] {
        char c = 0;
        [[maybe_unused]] const auto n = ::read(g_pipe[0], &c, 1);
        stop(static_cast<unsigned char>(c));
    });
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
}

int stops_so_far()
{
    return g_stops.load(std::memory_order_relaxed);
}

void ignore_broken_pipe()
{
    struct sigaction sa = {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGPIPE, &sa, nullptr);
}

} // namespace stop_signals
