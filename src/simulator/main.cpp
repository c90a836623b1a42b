// norvik-sim: a relay server with one simulated controller module per
// account, for trying the console without a real module.
#include "program/command_line.h"
#include "program/stop_signals.h"
#include "program/terminal.h"
#include "protocol/printable.h"
#include "simulator/log_writer.h"
#include "simulator/relay_simulator.h"
#include "simulator/sim_options.h"
#include "simulator/sim_server.h"

#include <QCoreApplication>
#include <QRandomGenerator>

#include <QThread>

#include <algorithm>

#include <unistd.h>

namespace {

constexpr int kReceivers = 8;

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("norvik-sim"));
    Terminal out(stdout);
    Terminal err(stderr);

    SimCommandLine cli = parse_sim_command_line(QCoreApplication::arguments());
    switch (cli.action) {
    case SimCommandLine::Action::Help:
        out.raw(command_line::help_text(sim_program()));
        return 0;
    case SimCommandLine::Action::Version:
        out.raw(command_line::version_text(sim_program()));
        return 0;
    case SimCommandLine::Action::UsageError:
        err.raw(command_line::usage_error(sim_program(), cli.error));
        return 2;
    case SimCommandLine::Action::Run:
        break;
    }
    SimConfig& config = cli.config;
    // A seed of one's own choosing, so that the start-up line can tell it.
    while (config.server.seed == 0)
        config.server.seed = QRandomGenerator::global()->generate();

    RelaySimulator simulator;
    for (const SimConfig::Module& m : config.modules)
        simulator.add_module(m.id, m.password);
    apply_faults(config, simulator);
    if (config.modules.isEmpty())
        err << "norvik-sim: no --module given: every request will be answered LO (module not found)" << Qt::endl;

    // Answering costs little beside the system calls: a few sockets on the
    // port keep the simulator ahead of a client of many jobs.
    config.server.receivers = std::clamp(QThread::idealThreadCount(), 1, kReceivers);
    SimServer server(simulator, config.server);
    // Buffered: a line a datagram costs no system call of its own.
    LogWriter log(STDOUT_FILENO);
    server.log = [&log](const QString& line) { log.line(line); }; // escaped by sim_log
    if (!server.listen(config.address, config.port)) {
        err << "norvik-sim: cannot listen on " << endpoint_text(config.address, config.port) << ": "
            << server.errorString() << Qt::endl;
        return 1;
    }

    stop_signals::on_stop(app, [](int) { QCoreApplication::quit(); });
    log.line(printable::escaped(sim_start_line(config, config.address, server.port())));
    log.flush(); // the start line at once: scripts wait for it
    const int rc = QCoreApplication::exec();
    server.stop(); // no receiver logs after the last line
    log.line(QStringLiteral("norvik-sim stopped"));
    log.flush();
    return rc;
}
