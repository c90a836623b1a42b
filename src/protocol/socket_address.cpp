/*
 * Converts IP addresses between text, the system's structures and the forms a UDP socket needs,
 * and wraps the few socket calls made with them. Each address sits in a zeroed sockaddr_storage
 * whose family field decides how the bytes are read, with ports kept in network order inside and
 * host order outside. Text output and host comparison both go through ipv4_of first, so that an
 * IPv4 address and its mapped form are treated alike.
 */
#include "protocol/socket_address.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

namespace {

// The IPv4 address of a, also out of its IPv4-mapped IPv6 form.
bool ipv4_of(const sockaddr_storage& a, in_addr* out)
{
    if (a.ss_family == AF_INET) {
        std::memcpy(out, &reinterpret_cast<const sockaddr_in&>(a).sin_addr, sizeof(in_addr));
        return true;
    }
    const auto& a6 = reinterpret_cast<const sockaddr_in6&>(a);
    if (a.ss_family == AF_INET6 && IN6_IS_ADDR_V4MAPPED(&a6.sin6_addr)) {
        std::memcpy(&out->s_addr, a6.sin6_addr.s6_addr + 12, 4);
        return true;
    }
    return false;
}

} // namespace

std::optional<SocketAddress> SocketAddress::from_text(const QString& host, quint16 port)
{
    const QByteArray text = host.trimmed().toLatin1();
    if (text.isEmpty())
        return std::nullopt;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICHOST; // a literal only: never the resolver
    addrinfo* found = nullptr;
    if (::getaddrinfo(text.constData(), nullptr, &hints, &found) != 0 || found == nullptr)
        return std::nullopt;
    SocketAddress a;
    // m_length stays 0 when the address would not fit, and that zero is the failure mark tested
    // once the list has been freed.
    if (found->ai_addrlen <= sizeof a.m_address) {
        std::memcpy(&a.m_address, found->ai_addr, found->ai_addrlen);
        a.m_length = found->ai_addrlen;
    }
    ::freeaddrinfo(found);
    if (a.m_length == 0)
        return std::nullopt;
    return a.with_port(port);
}

SocketAddress SocketAddress::with_port(quint16 port) const
{
    SocketAddress a = *this;
    // The port lies in a different structure for each family; an address of any other family comes
    // back unchanged.
    if (a.family() == AF_INET)
        reinterpret_cast<sockaddr_in&>(a.m_address).sin_port = htons(port);
    else if (a.family() == AF_INET6)
        reinterpret_cast<sockaddr_in6&>(a.m_address).sin6_port = htons(port);
    return a;
}

SocketAddress SocketAddress::from_system(const sockaddr_storage& address, socklen_t length)
{
    SocketAddress a;
    a.m_address = address;
    a.m_length = length;
    return a;
}

SocketAddress SocketAddress::any(int family, quint16 port)
{
    // The storage starts zeroed, so the IPv6 flow and scope fields need no setting.
    SocketAddress a;
    if (family == AF_INET6) {
        auto& l = reinterpret_cast<sockaddr_in6&>(a.m_address);
        l.sin6_family = AF_INET6;
        l.sin6_addr = in6addr_any;
        a.m_length = sizeof(sockaddr_in6);
    } else {
        auto& l = reinterpret_cast<sockaddr_in&>(a.m_address);
        l.sin_family = AF_INET;
        l.sin_addr.s_addr = htonl(INADDR_ANY);
        a.m_length = sizeof(sockaddr_in);
    }
    return a.with_port(port);
}

bool SocketAddress::is_ipv4() const
{
    return family() == AF_INET;
}

quint16 SocketAddress::port() const
{
    // An address that was never filled has neither family and reports port 0.
    if (family() == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(m_address).sin6_port);
    if (family() == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(m_address).sin_port);
    return 0;
}

SocketAddress SocketAddress::for_ipv6_socket() const
{
    if (family() != AF_INET)
        return *this;
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(m_address);
    SocketAddress mapped;
    auto& v6 = reinterpret_cast<sockaddr_in6&>(mapped.m_address);
    v6.sin6_family = AF_INET6;
    // Both fields hold network order, so no htons here; it would swap the bytes a second time.
    v6.sin6_port = v4.sin_port;
    // Bytes 0 to 9 are already zero from the initialiser; two 0xff bytes and the four IPv4 bytes
    // complete the mapped form.
    v6.sin6_addr.s6_addr[10] = 0xff;
    v6.sin6_addr.s6_addr[11] = 0xff;
    std::memcpy(v6.sin6_addr.s6_addr + 12, &v4.sin_addr, 4);
    mapped.m_length = sizeof(sockaddr_in6);
    return mapped;
}

QString SocketAddress::host_text() const
{
    in_addr v4{};
    if (ipv4_of(m_address, &v4)) {
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &v4, text, sizeof text);
        return QString::fromLatin1(text);
    }
    if (family() != AF_INET6)
        return {};
    char text[NI_MAXHOST] = {};
    // getnameinfo is given the whole structure, so it can add the scope of a link-local address,
    // as in fe80::1%eth0, which inet_ntop cannot.
    if (::getnameinfo(data(), size(), text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0)
        return {};
    return QString::fromLatin1(text);
}

bool SocketAddress::same_host(const SocketAddress& other) const
{
    in_addr x{};
    in_addr y{};
    const bool xv4 = ipv4_of(m_address, &x);
    const bool yv4 = ipv4_of(other.m_address, &y);
    // Once either side is IPv4, the other must be too; a mapped address has already been reduced
    // to IPv4 here.
    if (xv4 || yv4)
        return xv4 && yv4 && x.s_addr == y.s_addr;
    if (family() != AF_INET6 || other.family() != AF_INET6)
        return false;
    // Only the sixteen address bytes are compared, so port and scope play no part.
    return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(m_address).sin6_addr,
                       &reinterpret_cast<const sockaddr_in6&>(other.m_address).sin6_addr, sizeof(in6_addr)) == 0;
}

QString literal_address(const QString& host)
{
    const auto a = SocketAddress::from_text(host);
    return a ? a->host_text() : QString();
}

ssize_t send_datagram(int fd, const QByteArray& datagram, const SocketAddress& to)
{
    ssize_t n = 0;
    // Only EINTR is tried again. Any other error, a full send buffer on a non-blocking socket
    // included, goes back to the caller with errno intact.
    do {
        n = ::sendto(fd, datagram.constData(), static_cast<std::size_t>(datagram.size()), MSG_NOSIGNAL, to.data(),
                     to.size());
    } while (n < 0 && errno == EINTR);
    return n;
}

quint16 bound_port(int fd)
{
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0)
        return 0;
    return SocketAddress::from_system(bound, length).port();
}

void close_socket(int& fd, QSocketNotifier*& notifier)
{
    if (notifier != nullptr) {
        // The notifier must stop watching before the descriptor is closed, since the system may
        // give the same number to the next socket. deleteLater keeps the object alive until a
        // signal it is still emitting has returned.
        notifier->setEnabled(false);
        notifier->deleteLater();
        notifier = nullptr;
    }
    if (fd >= 0)
        ::close(fd);
    // With -1 and a null notifier left behind, a second call does nothing.
    fd = -1;
}
