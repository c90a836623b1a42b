// The console's start-up as a whole process: the real window with the
// production options, except the settings folder (the first argument), an
// ephemeral local port and message boxes that end the run instead of waiting.
// The process ends once the link is bound and the window is on screen.
#include "console/window/form1.h"
#include "console/window/message_box.h"

#include "exit_when_shown.h"

#include <QApplication>
#include <QDir>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// A message at start-up means something went wrong; no box waits for anyone.
class FailingMessages final : public MessageSink {
public:
    void show(QWidget*, const QString&, const QString& text) override
    {
        std::fprintf(stderr, "message at start-up: %s\n", qPrintable(text));
        std::_Exit(1);
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("norvik-console"));
    QApplication::setApplicationDisplayName(Form1::title());
    const QString base = QCoreApplication::arguments().value(1);
    if (base.isEmpty() || !QDir().mkpath(base)) {
        std::fputs("usage: startup_console SETTINGS-FOLDER (created if missing)\n", stderr);
        return 1;
    }
    Form1Options o;
    o.localPort = 0; // ephemeral: the kernel picks the port when the link binds
    o.settingsBase = base;
    o.messages = std::make_shared<FailingMessages>();
    Form1 window(o);
    if (!window.link_ready()) {
        std::fputs("the link is not bound\n", stderr);
        return 1;
    }
    window.show();
    exit_when_shown(window);
}
