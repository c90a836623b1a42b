#pragma once

#include "protocol/host_lookup.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QQueue>
#include <QString>

#include <utility>

class QTimer;
class QUdpSocket;

// The one UDP socket between the console and the relay server. It is bound to
// a fixed local port and aimed at the server host and port from the window.
//
// Datagrams are read into a queue inside the socket's readyRead slot and
// handed out one at a time from outside it, so a handler may open a modal box
// (a nested event loop) without stalling the socket; datagrams that arrive
// meanwhile wait until the handler returns, in arrival order.
//
// A host name is looked up without waiting, when it is first needed (a send
// or an arrival). While the lookup runs, what is sent and what arrives wait
// (both bounded); when the answer comes the waiting datagrams go out and the
// arrivals are checked against the server's addresses. What cannot go out
// then is told through sendFailed, never from inside a socket slot.
class DatagramLink : public QObject {
    Q_OBJECT
public:
    static constexpr quint16 kLocalPort = 59992;
    // Beyond this many waiting datagrams the oldest are dropped.
    static constexpr qsizetype kMaxQueued = 4096;
    // At most this many datagrams are read, or handed out, before the event
    // loop gets its turn again, so that a flood cannot stall the window.
    static constexpr int kBatch = 256;
    // At most this many requests wait for a host name's lookup.
    static constexpr qsizetype kMaxWaitingToSend = 64;

    // lookup: how host names are looked up; empty: QHostInfo.
    explicit DatagramLink(quint16 localPort = kLocalPort, QObject* parent = nullptr, HostLookup lookup = {});
    ~DatagramLink() override;

    // Closes the socket if it is not closed, aims it at host and port, and
    // binds the local port on all addresses. What waited for the old host's
    // lookup is dropped, and its answer, when it comes, is ignored.
    void reopen(const QString& host, qint64 port);

    // The socket is open (bound).
    bool ready() const;

    // Sends one datagram to the server. Returns the empty text when it went
    // out or waits for the host name's lookup, or a message for the operator
    // saying why it did not.
    QString send(const QByteArray& datagram);

    QString host() const { return m_host; }
    qint64 port() const { return m_port; }
    quint16 localPort() const { return m_localPort; }
    // Why the last bind failed; empty after a successful bind.
    QString bindError() const { return m_bindError; }

    // Datagrams read and not yet handed out (checked, or waiting for the
    // lookup to be checked), and those dropped so far to keep either within
    // its limit.
    qsizetype queued() const { return m_queue.size() + m_unchecked.size(); }
    qint64 dropped() const { return m_dropped; }

    // While held, no datagram is handed out: a handler that opens a modal box
    // holds the link so that no reply is handled inside it. Holds nest.
    void hold();
    void release();

signals:
    // One accepted datagram from the server.
    void datagramReceived(const QByteArray& datagram);
    // Datagrams that waited for a lookup did not go out; message says why.
    void sendFailed(const QString& message);

private:
    enum class Target { Known, NotLookedUp, LookingUp, NotFound };

    void readPending();
    void deliver();
    void postDelivery();
    void enqueue(const QByteArray& datagram);
    bool fromServer(const QHostAddress& sender) const;
    void look_up();
    void answered(quint64 generation, const QList<QHostAddress>& addresses);
    QString write(const QByteArray& datagram);
    QString unresolved() const;

    QUdpSocket* m_socket;
    quint16 m_localPort;
    HostLookup m_lookup;
    QString m_host;
    qint64 m_port = 0;
    QString m_bindError;
    QList<QHostAddress> m_addresses;
    Target m_target = Target::Known;
    quint64 m_generation = 0; // of the last reopen: older answers are ignored
    QQueue<QByteArray> m_waitingToSend;
    QQueue<std::pair<QHostAddress, QByteArray>> m_unchecked;
    QQueue<QByteArray> m_queue;
    qint64 m_dropped = 0;
    QTimer* m_delivery;
    bool m_delivering = false;
    int m_holds = 0;
};
