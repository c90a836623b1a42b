// norvik-sim: a relay server with one simulated controller module per
// account, for trying the console without a real module.
#include "simulator/relay_simulator.h"
#include "simulator/sim_server.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTextStream>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

void on_signal(int)
{
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(g_signalPipe[1], &c, 1);
}

// Stops the event loop on SIGINT and SIGTERM, outside the signal handler.
void quit_on_signals(QCoreApplication& app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        char c = 0;
        [[maybe_unused]] const auto n = ::read(g_signalPipe[0], &c, 1);
        QCoreApplication::quit();
    });
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("norvik-sim"));
    QTextStream out(stdout);
    QTextStream err(stderr);

    QCommandLineParser cli;
    cli.setApplicationDescription(QStringLiteral("Relay server and controller modules for the Norvik console."));
    cli.addHelpOption();
    const QCommandLineOption listenOpt(QStringLiteral("listen"), QStringLiteral("Address and UDP port to listen on."),
                                       QStringLiteral("ADDR:PORT"), QStringLiteral("127.0.0.1:1080"));
    const QCommandLineOption moduleOpt(QStringLiteral("module"),
                                       QStringLiteral("A module's account and password (repeatable)."),
                                       QStringLiteral("ID:PASSWORD"));
    const QCommandLineOption lossOpt(QStringLiteral("loss"), QStringLiteral("Share of replies dropped, 0 to 1."),
                                     QStringLiteral("P"), QStringLiteral("0"));
    const QCommandLineOption delayOpt(QStringLiteral("delay"), QStringLiteral("Delay of each reply in ms."),
                                      QStringLiteral("MS"), QStringLiteral("0"));
    const QCommandLineOption seedOpt(QStringLiteral("seed"), QStringLiteral("Seed for dropping replies."),
                                     QStringLiteral("N"), QStringLiteral("0"));
    cli.addOptions({listenOpt, moduleOpt, lossOpt, delayOpt, seedOpt});
    cli.process(app);

    auto fail = [&err](const QString& why) {
        err << "norvik-sim: " << why << Qt::endl;
        return 2;
    };

    const QString listen = cli.value(listenOpt);
    const qsizetype colon = listen.lastIndexOf(u':');
    bool portOk = false;
    const uint port = colon > 0 ? listen.mid(colon + 1).toUInt(&portOk) : 0;
    const QHostAddress address(listen.left(colon));
    if (!portOk || port > 65535 || address.isNull())
        return fail(QStringLiteral("--listen wants ADDR:PORT, such as 127.0.0.1:1080, not \"%1\"").arg(listen));

    SimServer::Options options;
    bool ok = false;
    options.loss = cli.value(lossOpt).toDouble(&ok);
    if (!ok || options.loss < 0 || options.loss > 1)
        return fail(QStringLiteral("--loss wants a share from 0 to 1"));
    options.delayMs = cli.value(delayOpt).toInt(&ok);
    if (!ok || options.delayMs < 0)
        return fail(QStringLiteral("--delay wants milliseconds"));
    options.seed = cli.value(seedOpt).toUInt(&ok);
    if (!ok)
        return fail(QStringLiteral("--seed wants a number"));

    RelaySimulator simulator;
    const QStringList modules = cli.values(moduleOpt);
    for (const QString& m : modules) {
        const qsizetype sep = m.indexOf(u':');
        if (sep <= 0)
            return fail(QStringLiteral("--module wants ID:PASSWORD, not \"%1\"").arg(m));
        simulator.add_module(m.left(sep), m.mid(sep + 1));
    }
    if (modules.isEmpty())
        err << "norvik-sim: no --module given: every request will be answered LO (module not found)" << Qt::endl;

    SimServer server(simulator, options);
    server.log = [&out](const QString& line) { out << line << Qt::endl; };
    if (!server.listen(address, static_cast<quint16>(port)))
        return fail(QStringLiteral("cannot listen on %1: %2").arg(listen, server.errorString()));

    quit_on_signals(app);
    out << "norvik-sim listening on " << address.toString() << ':' << server.port() << " with " << modules.size()
        << " module(s)" << Qt::endl;
    const int rc = QCoreApplication::exec();
    out << "norvik-sim stopped" << Qt::endl;
    return rc;
}
