#pragma once

#include "program/command_line.h"
#include "simulator/sim_server.h"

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
    QList<Module> modules;
    SimServer::Options server;
    bool seedGiven = false;
};

struct SimCommandLine {
    enum class Action { Run, Help, Version, UsageError } action = Action::Run;
    SimConfig config;
    QString error; // for UsageError
};

const command_line::Program& sim_program();

// arguments[0] is the program. A host name in --listen is looked up here.
SimCommandLine parse_sim_command_line(const QStringList& arguments);

// The start-up line: where it listens, how many modules, and the loss, delay
// and seed when they are not the defaults.
QString sim_start_line(const SimConfig& config, const QHostAddress& address, quint16 port);
