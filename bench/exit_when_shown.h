#pragma once

// Shared by the two start-up programs, so both end at the same point.

#include <QCoreApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <cstdlib>

// Runs the event loop until the window is exposed, then one more turn for its
// first paint, and ends the process there: teardown is not start-up.
[[noreturn]] inline void exit_when_shown(QWidget& w)
{
    QTimer watchdog;
    QObject::connect(&watchdog, &QTimer::timeout, [] {
        std::fputs("the window was not exposed within 10 s\n", stderr);
        std::_Exit(2);
    });
    watchdog.start(10000);
    while (!w.windowHandle() || !w.windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QCoreApplication::processEvents();
    std::fflush(stdout);
    std::_Exit(0);
}
