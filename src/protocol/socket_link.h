#pragma once

#include "protocol/link.h"
#include "protocol/socket_address.h"

#include <QByteArray>
#include <QString>

#include <optional>

class QSocketNotifier;

// The link as a plain non-blocking UDP socket for a program without a
// window: aimed at an address (no name lookup), each wake-up reads up to
// the server's next datagram and hands it out at once, without a turn of
// the event loop. A client has one request out at a time, so a read after
// that datagram would almost always find the socket empty; whatever is left
// wakes the notifier again. Datagrams from any other sender are refused.
// QtCore and POSIX only.
class SocketLink final : public Link {
    Q_OBJECT
public:
    // localPort 0: any free port.
    explicit SocketLink(quint16 localPort = 0, QObject* parent = nullptr);
    ~SocketLink() override;

    // host must be an IPv4 or IPv6 address.
    void reopen(const QString& host, qint64 port) override;
    bool ready() const override { return m_fd >= 0; }
    // The port asked for, or the one the system gave when none was.
    quint16 localPort() const override { return m_localPort != 0 ? m_localPort : m_boundPort; }
    QString bindError() const override { return m_bindError; }
    Result<void> send(const QByteArray& datagram) override;

private:
    void close();
    void read_ready();

    int m_fd = -1;
    quint16 m_localPort;
    quint16 m_boundPort = 0;
    QString m_bindError;
    QString m_host;
    qint64 m_port = 0;
    std::optional<SocketAddress> m_server;
    QSocketNotifier* m_notifier = nullptr;
    QByteArray m_buffer; // one datagram's room, kept from one read to the next
};
