// The floor for the console's start-up: a plain QWidget of the console's
// size, shown; the process ends once it is on screen. With --text it holds one
// label with the console's title, which brings in the font database and a CJK
// font: the share of the start-up that any window with Chinese text pays.
#include "console/window/layout.h"

#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <cstdlib>

namespace {

// Runs the event loop until the window is exposed, then one more turn for its
// first paint, and ends the process there: teardown is not start-up.
[[noreturn]] void exit_when_shown(QWidget& w)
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

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget w;
    w.setFixedSize(layout::kClientWidthTwips / layout::kTwipsPerPixel,
                   layout::kClientHeightTwips / layout::kTwipsPerPixel);
    if (QCoreApplication::arguments().contains(QStringLiteral("--text")))
        new QLabel(QStringLiteral("Norvik综合功能测试软件"), &w);
    w.show();
    exit_when_shown(w);
}
