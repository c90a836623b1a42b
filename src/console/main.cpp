#include "console/window/form1.h"
#include "console/window/qt_translations.h"
#include "program/command_line.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const command_line::Program& console_program()
{
    static const command_line::Program program{
        QStringLiteral("norvik-console"),
        QStringLiteral("[OPTION]"),
        QStringLiteral("Opens the window of the Norvik console, which tests a Norvik home-automation controller "
                       "module through its relay server over UDP."),
        {command_line::help_option(), command_line::version_option()},
        {},
        false,
        QCommandLineParser::ParseAsLongOptions,
    };
    return program;
}

} // namespace

int main(int argc, char** argv)
{
    // Answered before there is an application, so that they need no display.
    for (int i = 1; i < argc; ++i) {
        QString text;
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            text = command_line::help_text(console_program());
        else if (std::strcmp(argv[i], "--version") == 0)
            text = command_line::version_text(console_program());
        else
            continue;
        std::fputs(text.toUtf8().constData(), stdout);
        return 0;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("norvik-console"));
    QApplication::setApplicationDisplayName(Form1::title());
    install_qt_translations(app);
    Form1 window;
    window.show();
    const int status = QApplication::exec();
    // A save still being written was given up when the window closed, and
    // the operator told: it ends with the process, and the store rolls the
    // unfinished write back, as after any interrupted one.
    if (JournalWindow::saves_running() > 0) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
