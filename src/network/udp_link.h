#pragma once

#include "protocol/host_lookup.h"
#include "protocol/link.h"
#include "protocol/socket_address.h"

#include <QByteArray>
#include <QList>
#include <QQueue>
#include <QString>

#include <utility>

class QSocketNotifier;

// The link as one UDP socket, bound to a fixed local port on all addresses
// (IPv6 and IPv4 both where the system has IPv6) and aimed at the relay
// server's host and port. Only datagrams from an address of that host are
// accepted.
//
// A host name is looked up without waiting, when it is first needed (a send
// or an arrival). While the lookup runs, what is sent and what arrives wait
// (both bounded); when the answer comes the waiting datagrams go out and the
// arrivals are checked against the server's addresses. What cannot go out
// then is told through sendFailed, never from inside a socket slot.
class UdpLink final : public Link {
    Q_OBJECT
public:
    static constexpr quint16 kLocalPort = 59992;
    // At most this many requests wait for a host name's lookup.
    static constexpr qsizetype kMaxWaitingToSend = 64;

    // localPort 0: any free port, chosen at the first bind and kept after.
    // lookup: how host names are looked up; empty: the system's resolver.
    explicit UdpLink(quint16 localPort = kLocalPort, QObject* parent = nullptr, HostLookup lookup = {});
    ~UdpLink() override;

    // What waited for the old host's lookup is dropped, and its answer, when
    // it comes, is ignored.
    void reopen(const QString& host, qint64 port) override;
    bool ready() const override { return m_fd >= 0; }
    quint16 localPort() const override { return m_localPort; }
    QString bindError() const override { return m_bindError; }
    // Done also when the datagram waits for the host name's lookup.
    Result<void> send(const QByteArray& datagram) override;

    QString host() const { return m_host; }
    qint64 port() const { return m_port; }

protected:
    qsizetype unchecked() const override { return m_unchecked.size(); }
    Admission admit(const QString& sender) override;

private:
    enum class Target { Known, NotLookedUp, LookingUp, NotFound };

    void close();
    void bind();
    void readPending();
    bool fromServer(const SocketAddress& sender) const;
    void look_up();
    void answered(quint64 generation, const QStringList& addresses);
    void set_addresses(const QStringList& addresses);
    Result<void> write(const QByteArray& datagram);
    // A failure of what waited for the lookup: into send's result when the
    // answer came inside send, else through sendFailed.
    void failed_waiting(const QString& message);
    QString unresolved() const;
    QString not_open() const;

    int m_fd = -1;
    int m_family = 0; // of the socket: AF_INET6 (dual stack) or AF_INET
    QSocketNotifier* m_notifier = nullptr;
    QByteArray m_buffer; // one datagram's room, kept from one read to the next
    quint16 m_localPort;
    HostLookup m_lookup;
    QString m_host;
    qint64 m_port = 0;
    QString m_bindError;
    QList<SocketAddress> m_addresses; // the server's, without their port
    Target m_target = Target::Known;
    quint64 m_generation = 0; // of the last reopen: older answers are ignored
    QQueue<QByteArray> m_waitingToSend;
    bool m_inSend = false;
    QString m_failedInSend;
    QQueue<std::pair<SocketAddress, QByteArray>> m_unchecked;
};
