#pragma once

#include "simulator/relay_simulator.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QRandomGenerator>
#include <QTimer>

#include <sys/socket.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class QSocketNotifier;

// The simulator on the wire: answers every request datagram to its sender
// with one reply, dropping or delaying replies when asked to. A plain
// non-blocking UDP socket, read until empty at each wake-up.
//
// With more than one receiver, the extra ones are threads with sockets of
// their own on the same port (SO_REUSEPORT): the kernel keeps each sender on
// one socket, so a sender's requests are answered in the order they came.
// The modules' state and the log are shared behind locks. Such a receiver
// keeps reading, without sleeping, for a short while after each datagram:
// a client in step sends its next request one round trip later, and a
// thread woken from its sleep for each would add the wake-up to every
// round trip. It sleeps again once its socket stays empty that long.
class SimServer : public QObject {
    Q_OBJECT
public:
    struct Options {
        double loss = 0.0; // share of replies dropped, 0 to 1
        int delayMs = 0; // each reply waits this long
        quint32 seed = 0; // 0: a random seed
        // Delayed replies kept waiting at most: beyond it a reply is dropped
        // and counted in the log, so that a flood under a long delay does not
        // grow without bound.
        qsizetype maxDelayed = 10000;
        // Sockets reading the port: one is read by the event loop, several
        // each on a thread of its own. With loss or a delay there is one, so
        // that a seed replays the same losses and the delayed replies keep
        // one queue.
        int receivers = 1;
    };

    SimServer(RelaySimulator& simulator, Options options, QObject* parent = nullptr);
    ~SimServer() override;

    bool listen(const QHostAddress& address, quint16 port);
    QString errorString() const { return m_error; }
    quint16 port() const { return m_port; }

    // Ends the receivers' threads; after it, no request is answered.
    void stop();

    // One line per datagram received or sent (sim_log::line). With more
    // than one receiver it is called from their threads, one call at a time,
    // a request's line and its reply's line together.
    std::function<void(const QString&)> log;

private:
    void readPending();
    // The datagrams read: 0 when the socket was empty.
    int receive(int fd, QByteArray& buffer);
    void run_receiver(int fd);
    int open_socket(const sockaddr_storage& local, socklen_t length, bool dualStack, bool shared);
    void answer(const QByteArray& reply, const QHostAddress& to, quint16 port);
    void send_to(int fd, const QByteArray& reply, const sockaddr_storage& to, socklen_t length);
    void send_due();

    // A reply that waits out the delay; all wait as long, so they leave in
    // the order they came.
    struct Delayed {
        qint64 dueMs = 0; // on m_clock
        QByteArray reply;
        QHostAddress to;
        quint16 port = 0;
    };

    RelaySimulator& m_sim;
    Options m_options;
    QRandomGenerator m_random;
    int m_fd = -1;
    int m_family = AF_UNSPEC;
    quint16 m_port = 0;
    QString m_error;
    QSocketNotifier* m_notifier = nullptr;
    QByteArray m_buffer; // one datagram's room
    QElapsedTimer m_clock;
    QTimer m_due;
    std::deque<Delayed> m_delayed;
    qint64 m_overflows = 0; // replies dropped because m_delayed was full
    std::mutex m_simLock; // m_sim
    std::mutex m_logLock; // calls of log
    int m_wake = -1; // an eventfd that ends the receivers' threads
    std::atomic<bool> m_stopping{false}; // seen by a receiver that keeps reading
    std::vector<int> m_extraFds;
    std::vector<std::thread> m_threads;
};

// "127.0.0.1:1080", or "[::1]:1080" for an IPv6 address.
QString endpoint_text(const QHostAddress& address, quint16 port);
