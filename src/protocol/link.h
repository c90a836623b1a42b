#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QQueue>
#include <QString>

class QTimer;
class QUdpSocket;

// The one UDP socket between the console and the relay server. It is bound to
// a fixed local port and aimed at the server host and port from the window.
//
// Datagrams are read into a queue inside the socket's readyRead slot and
// handed out one at a time from outside it, so a handler may open a modal box
// (a nested event loop) without stalling the socket; datagrams that arrive
// meanwhile wait until the handler returns, in arrival order.
class DatagramLink : public QObject {
    Q_OBJECT
public:
    static constexpr quint16 kLocalPort = 59992;
    // Beyond this many waiting datagrams the oldest are dropped.
    static constexpr qsizetype kMaxQueued = 4096;
    // At most this many datagrams are read, or handed out, before the event
    // loop gets its turn again, so that a flood cannot stall the window.
    static constexpr int kBatch = 256;

    explicit DatagramLink(quint16 localPort = kLocalPort, QObject* parent = nullptr);
    ~DatagramLink() override;

    // Closes the socket if it is not closed, aims it at host and port, and
    // binds the local port on all addresses.
    void reopen(const QString& host, qint64 port);

    // The socket is open (bound).
    bool ready() const;

    // Sends one datagram to the server. Returns the empty text when it went
    // out, or a message for the operator saying why it did not.
    QString send(const QByteArray& datagram);

    QString host() const { return m_host; }
    qint64 port() const { return m_port; }
    quint16 localPort() const { return m_localPort; }
    // Why the last bind failed; empty after a successful bind.
    QString bindError() const { return m_bindError; }

    // Datagrams read and not yet handed out, and those dropped so far to
    // keep the queue within its limit.
    qsizetype queued() const { return m_queue.size(); }
    qint64 dropped() const { return m_dropped; }

    // While held, no datagram is handed out: a handler that opens a modal box
    // holds the link so that no reply is handled inside it. Holds nest.
    void hold();
    void release();

signals:
    // One accepted datagram from the server.
    void datagramReceived(const QByteArray& datagram);

private:
    void readPending();
    void deliver();
    void postDelivery();
    bool fromServer(const QHostAddress& sender);
    // Addresses of the server host, looking a name up the first time.
    const QList<QHostAddress>& serverAddresses();

    QUdpSocket* m_socket;
    quint16 m_localPort;
    QString m_host;
    qint64 m_port = 0;
    QString m_bindError;
    QList<QHostAddress> m_addresses;
    bool m_resolved = false;
    QQueue<QByteArray> m_queue;
    qint64 m_dropped = 0;
    QTimer* m_delivery;
    bool m_delivering = false;
    int m_holds = 0;
};
