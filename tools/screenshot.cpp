// Starts the console in a real window, logs in to a relay server (the
// simulator), asks for the status and saves a screenshot of the window.
//
//   norvik-screenshot PORT ACCOUNT PASSWORD OUT.png
#include "console/window/form1.h"
#include "console/window/message_box.h"
#include "support/window_support.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

namespace {

// Nobody is there to close a box: the console's messages go to the terminal.
class PrintedMessages final : public MessageSink {
public:
    void show(QWidget*, const QString&, const QString& text) override
    {
        QTextStream(stderr) << "norvik-screenshot: the console says: " << text << '\n';
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    QTextStream err(stderr);
    if (args.size() != 5) {
        err << "usage: norvik-screenshot PORT ACCOUNT PASSWORD OUT.png\n";
        return 2;
    }
    QTemporaryDir settings;
    Form1Options options;
    options.settingsBase = settings.path();
    options.messages = std::make_shared<PrintedMessages>();
    Form1 window(options);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window, 5000)) {
        err << "norvik-screenshot: the window was not shown\n";
        return 1;
    }
    control<QLineEdit>(window, "serprotext")->setText(args[1]);
    control<QLineEdit>(window, "idtext")->setText(args[2]);
    control<QLineEdit>(window, "kytext")->setText(args[3]);

    bool answered = false;
    QObject::connect(&window, &Form1::replyHandled, [&answered] { answered = true; });
    auto ask = [&](QPushButton* button) {
        answered = false;
        QTest::mouseClick(button, Qt::LeftButton);
        return QTest::qWaitFor([&answered] { return answered; }, 5000);
    };
    if (!ask(control<QPushButton>(window, "commandbutton_dl")) || !ask(control<QPushButton>(window, "Command_n", 1)) ||
        !ask(control<QPushButton>(window, "Command_CX"))) {
        err << "norvik-screenshot: no reply from 127.0.0.1:" << args[1] << '\n';
        return 1;
    }
    QTest::qWait(300); // the clock label and the last repaint

    const QRect frame = window.frameGeometry();
    const QPixmap shot = window.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    if (shot.isNull() || !shot.save(args[4])) {
        err << "norvik-screenshot: cannot save " << args[4] << '\n';
        return 1;
    }
    QTextStream(stdout) << "screenshot saved to " << QDir::current().absoluteFilePath(args[4]) << '\n';
    return 0;
}
