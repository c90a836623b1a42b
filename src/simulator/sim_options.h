#pragma once

#include "program/command_line.h"
#include "simulator/sim_server.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QString>

// norvik-sim's command line.
struct SimConfig {
    struct Module {
        QString id;
        QString password;
    };

    QHostAddress address;
    quint16 port = 0;
    QHash<QString, Module> modules; // by account
    SimServer::Options server;
    bool seedGiven = false;
    QList<int> stuckRelays; // --fault stuck-relay:N, 1 to 8, each once
};

struct SimCommandLine {
    enum class Action { Run, Help, Version, UsageError } action = Action::Run;
    SimConfig config;
    QString error; // for UsageError
};

const command_line::Program& sim_program();

// arguments[0] is the program. A host name in --listen is looked up here.
SimCommandLine parse_sim_command_line(const QStringList& arguments);

// The faults of the config, played by every module of the simulator.
void apply_faults(const SimConfig& config, RelaySimulator& simulator);

// The start-up line: where it listens, how many modules, and the loss, delay,
// seed and faults when they are not the defaults.
QString sim_start_line(const SimConfig& config, const QHostAddress& address, quint16 port);
