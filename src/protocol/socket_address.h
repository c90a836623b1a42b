#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

#include <sys/socket.h>

// An IPv4 or IPv6 address and port for the plain socket calls.
class SocketAddress {
public:
    // An address written as an IPv4 or IPv6 literal (an IPv6 one perhaps with
    // its scope); nothing for a name, which is never looked up here.
    static std::optional<SocketAddress> from_text(const QString& host, quint16 port = 0);
    static SocketAddress from_system(const sockaddr_storage& address, socklen_t length);
    // Every address of family (AF_INET or AF_INET6) on port: what a socket
    // binds to hear on all of them.
    static SocketAddress any(int family, quint16 port);

    int family() const { return m_address.ss_family; }
    const sockaddr* data() const { return reinterpret_cast<const sockaddr*>(&m_address); }
    socklen_t size() const { return m_length; }
    bool is_ipv4() const;
    quint16 port() const;
    SocketAddress with_port(quint16 port) const;
    // As a dual-stack IPv6 socket takes it: an IPv4 address in its
    // IPv4-mapped form, any other unchanged.
    SocketAddress for_ipv6_socket() const;

    // The address in its plain form; an IPv4-mapped one as IPv4.
    QString host_text() const;
    // The same host, whatever the ports: an IPv4 address equals its
    // IPv4-mapped IPv6 form.
    bool same_host(const SocketAddress& other) const;

private:
    sockaddr_storage m_address{};
    socklen_t m_length = 0;
};

// host's plain form when it is an IPv4 or IPv6 literal; empty for a name.
QString literal_address(const QString& host);

class QSocketNotifier;

// The links' own socket calls. sendto, again when a signal cut it short:
// the bytes sent, or -1 with errno.
ssize_t send_datagram(int fd, const QByteArray& datagram, const SocketAddress& to);
// The local port fd is bound to; 0 when it cannot be told.
quint16 bound_port(int fd);
// Closes fd and drops its notifier (perhaps from inside the notifier's own
// signal); both are left empty.
void close_socket(int& fd, QSocketNotifier*& notifier);
