#pragma once

#include "simulator/relay_simulator.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QRandomGenerator>

#include <sys/socket.h>

#include <functional>

class QSocketNotifier;

// The simulator on the wire: answers every request datagram to its sender
// with one reply, dropping or delaying replies when asked to. A plain
// non-blocking UDP socket, read until empty at each wake-up.
class SimServer : public QObject {
    Q_OBJECT
public:
    struct Options {
        double loss = 0.0; // share of replies dropped, 0 to 1
        int delayMs = 0; // each reply waits this long
        quint32 seed = 0; // 0: a random seed
    };

    SimServer(RelaySimulator& simulator, Options options, QObject* parent = nullptr);
    ~SimServer() override;

    bool listen(const QHostAddress& address, quint16 port);
    QString errorString() const { return m_error; }
    quint16 port() const { return m_port; }

    // One line per datagram received or sent (sim_log::line).
    std::function<void(const QString&)> log;

private:
    void readPending();
    void answer(const QByteArray& reply, const QHostAddress& to, quint16 port);
    void send_to(const QByteArray& reply, const sockaddr_storage& to, socklen_t length);

    RelaySimulator& m_sim;
    Options m_options;
    QRandomGenerator m_random;
    int m_fd = -1;
    int m_family = AF_UNSPEC;
    quint16 m_port = 0;
    QString m_error;
    QSocketNotifier* m_notifier = nullptr;
    QByteArray m_buffer; // one datagram's room
};

// "127.0.0.1:1080", or "[::1]:1080" for an IPv6 address.
QString endpoint_text(const QHostAddress& address, quint16 port);
