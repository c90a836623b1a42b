#pragma once

#include "protocol/link.h"
#include "simulator/relay_simulator.h"

#include <QDeadlineTimer>
#include <QQueue>
#include <QRandomGenerator>

class QTimer;

struct InProcessOptions {
    double loss = 0.0; // share of replies lost, 0 to 1
    int delayMs = 0; // each reply waits this long
    quint32 seed = 1; // for the losses
    quint16 localPort = 59992; // only reported
};

// A link to a simulated relay server in the same process: each datagram
// sent is handed to the simulator's module logic, and its reply comes back
// as a datagram from the server, after the event loop's turn or a delay.
// For tests and benchmarks that drive the window without sockets: losses,
// delays and dropped replies are switches, and a datagram from another
// sender can be played.
class InProcessLink final : public Link {
    Q_OBJECT
public:
    using Options = InProcessOptions;

    explicit InProcessLink(RelaySimulator& simulator, Options options = {}, QObject* parent = nullptr);

    void reopen(const QString& host, qint64 port) override;
    bool ready() const override { return m_open; }
    quint16 localPort() const override { return m_options.localPort; }
    QString bindError() const override { return m_bindError; }
    Result<void> send(const QByteArray& datagram) override;

    // The switches.
    void set_loss(double share) { m_options.loss = share; }
    void set_delay(int ms) { m_options.delayMs = ms; }
    // While set, every reply is lost.
    void set_dropping(bool drop) { m_dropping = drop; }
    // While set, the local port counts as held by another program: reopen
    // leaves the link closed.
    void set_port_held(bool held) { m_portHeld = held; }

    // A datagram arriving as if from the relay server, or from another sender.
    void play(const QByteArray& datagram, bool fromServer = true);

    // Where the link is aimed, and what went out and came back so far.
    QString host() const { return m_host; }
    qint64 port() const { return m_port; }
    qint64 sent_count() const { return m_sent; }
    qint64 lost_count() const { return m_lost; }

private:
    struct Pending {
        QDeadlineTimer due;
        QByteArray reply;
    };
    void answer_due();

    RelaySimulator& m_sim;
    Options m_options;
    QRandomGenerator m_random;
    QString m_host;
    qint64 m_port = 0;
    bool m_open = false;
    bool m_dropping = false;
    bool m_portHeld = false;
    QString m_bindError;
    qint64 m_sent = 0;
    qint64 m_lost = 0;
    QQueue<Pending> m_pending; // replies on their way, in the order sent
    QTimer* m_answer;
};
