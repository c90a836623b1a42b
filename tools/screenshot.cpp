// Starts the console in a real window, logs in to a relay server (the
// simulator), asks for the status and saves a screenshot of the window.
// With --journal, works against the server for SECONDS as an operator
// would (a command every second or two), then opens the journal window
// with Ctrl+L and saves a screenshot of that instead. With --trend, opens the
// trend window with Ctrl+T, lets it query the status every second for
// SECONDS, points at the middle of the chart and saves a screenshot of it.
// With --menu, the received-data box's context menu; with --export-dialog,
// the journal window's CSV export dialog. With --journal-day or --trend-day,
// a day of that work (a step every 30 seconds, one reply in twenty lost)
// against the simulator in the same process, on a clock that steps through
// yesterday in a minute; the trend window shows the whole day. PORT is not
// used then.
//
//   norvik-screenshot PORT ACCOUNT PASSWORD OUT.png
//       [--journal SECONDS | --trend SECONDS | --journal-day | --trend-day | --menu | --export-dialog]
#include "console/journal/journal_window.h"
#include "console/trend/trend_chart.h"
#include "console/trend/trend_window.h"
#include "console/window/form1.h"
#include "console/window/message_box.h"
#include "console/window/qt_translations.h"
#include "journal/export.h"
#include "simulator/in_process_link.h"
#include "simulator/relay_simulator.h"
#include "support/window_support.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScreen>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QTimer>

namespace {

// Nobody is there to close a box: the console's messages go to the terminal.
class PrintedMessages final : public MessageSink {
public:
    void show(QWidget*, const QString&, const QString& text) override
    {
        QTextStream(stderr) << "norvik-screenshot: the console says: " << text << '\n';
    }
};

// A short afternoon of testing: status queries, switches, the timer
// schedule, remote keys and rooms, in a random order.
struct Step {
    const char* name;
    int index;
};
const Step kSteps[] = {
    {"Command_CX", -1}, {"Command_n", 0},      {"Command_off", 0},     {"Command_n", 2},  {"Command_F", 4},
    {"Command_CX", -1}, {"Command_ONALL", -1}, {"Command_OFFALL", -1}, {"Commandcx", -1}, {"Commandtv", 4},
    {"Commandtv", 7},   {"command_ac", 0},     {"command_ac", 6},      {"Optionrm", 1},   {"Optionrm", 0},
};

void work(Form1& window, int seconds)
{
    QRandomGenerator random(14);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < seconds * 1000LL) {
        const Step& s = kSteps[random.bounded(static_cast<int>(std::size(kSteps)))];
        QTest::mouseClick(control<QWidget>(window, s.name, s.index), Qt::LeftButton);
        QTest::qWait(600 + random.bounded(1400));
    }
}

// A day of it on the stepped clock: a step every 30 seconds, its reply a
// few milliseconds later. With statusOnly, the status query each time.
void work_a_day(Form1& window, QDateTime& clock, bool statusOnly)
{
    QRandomGenerator random(14);
    const QDateTime end = clock.addDays(1);
    while (clock < end) {
        clock = clock.addSecs(30);
        const Step& s = statusOnly ? kSteps[0] : kSteps[random.bounded(static_cast<int>(std::size(kSteps)))];
        QTest::mouseClick(control<QWidget>(window, s.name, s.index), Qt::LeftButton);
        clock = clock.addMSecs(1 + random.bounded(12) + (random.bounded(40) == 0 ? random.bounded(200) : 0));
        QCoreApplication::processEvents(); // the reply
        QCoreApplication::processEvents();
    }
}

// The newest request selected, so that its bytes show beside the figures.
void select_newest_request(QWidget& journalWindow)
{
    auto* table = control<QTableView>(journalWindow, "journalTable");
    for (int r = table->model()->rowCount() - 1; r >= 0; --r) {
        if (table->model()->index(r, journal::Dir).data().toString() ==
            journal::direction_text(journal::Direction::Sent)) {
            table->selectRow(r);
            return;
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Xvfb runs have no session bus, and Qt's D-Bus would autolaunch one
    // (dbus-launch and a dbus-daemon that outlive the run, files in ~/.dbus).
    // The window needs none: an address where none listens.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") &&
        !QFileInfo(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/bus")).exists())
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null");
    QApplication app(argc, argv);
    install_qt_translations(app);
    const QStringList args = QApplication::arguments();
    QTextStream err(stderr);
    const bool journal = args.size() == 7 && args[5] == QStringLiteral("--journal");
    const bool trend = args.size() == 7 && args[5] == QStringLiteral("--trend");
    const bool menu = args.size() == 6 && args[5] == QStringLiteral("--menu");
    const bool dialog = args.size() == 6 && args[5] == QStringLiteral("--export-dialog");
    const bool journalDay = args.size() == 6 && args[5] == QStringLiteral("--journal-day");
    const bool trendDay = args.size() == 6 && args[5] == QStringLiteral("--trend-day");
    if (args.size() != 5 && !journal && !trend && !menu && !dialog && !journalDay && !trendDay) {
        err << "usage: norvik-screenshot PORT ACCOUNT PASSWORD OUT.png "
               "[--journal SECONDS | --trend SECONDS | --journal-day | --trend-day | --menu | --export-dialog]\n";
        return 2;
    }
    QTemporaryDir settings;
    Form1Options options;
    options.settingsBase = settings.path();
    options.messages = std::make_shared<PrintedMessages>();
    // A day: the simulator in the same process, on a clock that steps from yesterday's midnight.
    QDateTime stepped(QDate::currentDate().addDays(-1), QTime(0, 0));
    RelaySimulator simulator([&stepped] { return stepped; });
    simulator.add_module(args.value(2), args.value(3));
    InProcessOptions inProcess;
    inProcess.loss = 0.05;
    inProcess.seed = 23;
    if (journalDay || trendDay) {
        options.link = std::make_shared<InProcessLink>(simulator, inProcess);
        options.clock = [&stepped] { return stepped; };
    }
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
        // A lossy server may drop a reply: ask again, as an operator would.
        for (int attempt = 0; attempt < 3; ++attempt) {
            answered = false;
            QTest::mouseClick(button, Qt::LeftButton);
            if (QTest::qWaitFor([&answered] { return answered; }, 2000))
                return true;
        }
        return false;
    };
    if (!ask(control<QPushButton>(window, "commandbutton_dl")) || !ask(control<QPushButton>(window, "Command_n", 1)) ||
        !ask(control<QPushButton>(window, "Command_CX"))) {
        err << "norvik-screenshot: no reply from 127.0.0.1:" << args[1] << '\n';
        return 1;
    }
    QTest::qWait(300); // the clock label and the last repaint

    QWidget* shown = &window;
    if (journalDay || trendDay) {
        TrendWindow* t = nullptr;
        if (trendDay) {
            window.open_trend();
            t = window.trend_window();
            if (!t || !QTest::qWaitForWindowExposed(t, 5000) || !t->chart()) {
                err << "norvik-screenshot: the trend window did not open with its chart\n";
                return 1;
            }
            t->show_series(trend::Channel0, true);
        }
        work_a_day(window, stepped, trendDay);
        if (t) {
            // The whole day, the pointer at its middle.
            const auto extent = window.trend().extent();
            if (extent)
                t->chart()->set_time_range(extent->first, extent->second);
            QWidget* plot = t->chart()->widget();
            QTest::mouseMove(plot, QPoint(plot->width() / 2, plot->height() / 2));
            QTest::qWait(500);
            shown = t;
        } else {
            window.open_journal();
            shown = window.findChild<JournalWindow*>();
            if (!shown || !QTest::qWaitForWindowExposed(shown, 5000)) {
                err << "norvik-screenshot: the journal window did not open\n";
                return 1;
            }
            QTest::qWait(500); // the last batch of rows
            select_newest_request(*shown);
            QTest::qWait(200);
        }
    }
    if (journal) {
        work(window, args[6].toInt());
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window, 2000))
            err << "norvik-screenshot: the console's window is not active\n";
        QTest::keyClick(&window, Qt::Key_L, Qt::ControlModifier);
        shown = window.findChild<JournalWindow*>();
        if (!shown || !QTest::qWaitForWindowExposed(shown, 5000)) {
            err << "norvik-screenshot: Ctrl+L did not open the journal window\n";
            return 1;
        }
        QTest::qWait(500); // the last batch of rows
        select_newest_request(*shown);
        QTest::qWait(200);
    }
    if (trend) {
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window, 2000))
            err << "norvik-screenshot: the console's window is not active\n";
        QTest::keyClick(&window, Qt::Key_T, Qt::ControlModifier);
        TrendWindow* t = window.trend_window();
        if (!t || !QTest::qWaitForWindowExposed(t, 5000) || !t->chart()) {
            err << "norvik-screenshot: Ctrl+T did not open the trend window with its chart\n";
            return 1;
        }
        t->show_series(trend::Channel0, true);
        t->set_interval(1);
        t->set_auto_query(true);
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < args[6].toInt() * 1000LL && t->auto_query())
            QTest::qWait(200);
        if (!t->auto_query())
            err << "norvik-screenshot: the auto-query stopped early\n";
        t->set_auto_query(false);
        QWidget* plot = t->chart()->widget();
        QTest::mouseMove(plot, QPoint(plot->width() * 2 / 3, plot->height() / 2));
        QTest::qWait(500); // the last refresh
        shown = t;
    }

    QRect frame = shown->frameGeometry();
    QPixmap shot;
    if (menu) {
        // The menu beside the lower part of the window it belongs to.
        auto* box = control<QPlainTextEdit>(window, "texttx");
        const QPoint at(box->width() / 3, box->height() / 2);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, box->viewport()->mapToGlobal(at));
        QApplication::sendEvent(box->viewport(), &event);
        auto* popup = box->findChild<QMenu*>(QStringLiteral("dataBoxMenu"));
        if (!popup || !QTest::qWaitForWindowExposed(popup, 5000)) {
            err << "norvik-screenshot: the data box's menu did not open\n";
            return 1;
        }
        QTest::qWait(300);
        frame = popup->frameGeometry().united(box->geometry().translated(window.geometry().topLeft()));
        frame.adjust(-16, -16, 16, 16);
    } else if (dialog) {
        window.open_journal();
        auto* journalWindow = window.findChild<JournalWindow*>();
        if (!journalWindow || !QTest::qWaitForWindowExposed(journalWindow, 5000)) {
            err << "norvik-screenshot: the journal window did not open\n";
            return 1;
        }
        // The dialog runs its own event loop: the picture is taken from inside it.
        QTimer grab;
        QObject::connect(&grab, &QTimer::timeout, [&] {
            auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!d || !d->isVisible())
                return;
            grab.stop();
            QTest::qWait(500);
            const QRect f = d->frameGeometry();
            shot = d->screen()->grabWindow(0, f.x(), f.y(), f.width(), f.height());
            d->reject();
        });
        grab.start(50);
        QTest::mouseClick(control<QPushButton>(*journalWindow, "journalExportCsv"), Qt::LeftButton);
    }
    if (!dialog)
        shot = shown->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    if (shot.isNull() || !shot.save(args[4])) {
        err << "norvik-screenshot: cannot save " << args[4] << '\n';
        return 1;
    }
    QTextStream(stdout) << "screenshot saved to " << QDir::current().absoluteFilePath(args[4]) << '\n';
    return 0;
}
