#include "simulator/sim_server.h"

#include "protocol/local_clock.h"
#include "protocol/text_codec.h"
#include "simulator/sim_log.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>

#include <netinet/in.h>
#include <unistd.h>

namespace {

// The largest UDP payload: no datagram is cut.
constexpr qsizetype kMaxDatagram = 65507;
// Datagrams read at one wake-up at most; the rest wakes the loop again.
constexpr int kBatch = 256;

// The address in the socket's family (an IPv4 address as IPv4-mapped IPv6
// on an IPv6 socket).
socklen_t to_sockaddr(const QHostAddress& address, quint16 port, sockaddr_storage* out, int family = AF_UNSPEC)
{
    std::memset(out, 0, sizeof *out);
    if (address.protocol() == QAbstractSocket::IPv4Protocol && family != AF_INET6) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(out);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        v4->sin_addr.s_addr = htonl(address.toIPv4Address());
        return sizeof(sockaddr_in);
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(out);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    const Q_IPV6ADDR a = address.protocol() == QAbstractSocket::IPv4Protocol
                             ? QHostAddress(QStringLiteral("::ffff:") + address.toString()).toIPv6Address()
                             : address.toIPv6Address();
    std::memcpy(&v6->sin6_addr, a.c, sizeof a.c);
    return sizeof(sockaddr_in6);
}

// The sender as the log shows it: an IPv4 peer of an IPv6 socket as IPv4.
QHostAddress sender_of(const sockaddr_storage& peer)
{
    const QHostAddress a(reinterpret_cast<const sockaddr*>(&peer));
    bool v4 = false;
    const quint32 ip = a.toIPv4Address(&v4);
    return v4 && a.protocol() == QAbstractSocket::IPv6Protocol ? QHostAddress(ip) : a;
}

} // namespace

SimServer::SimServer(RelaySimulator& simulator, Options options, QObject* parent)
    : QObject(parent), m_sim(simulator), m_options(options),
      m_random(options.seed != 0 ? options.seed : QRandomGenerator::global()->generate())
{ }

SimServer::~SimServer()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool SimServer::listen(const QHostAddress& address, quint16 port)
{
    sockaddr_storage local{};
    const QHostAddress any = address == QHostAddress::Any ? QHostAddress(QHostAddress::AnyIPv6) : address;
    const socklen_t length = to_sockaddr(any, port, &local);
    const int fd = ::socket(local.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (address == QHostAddress::Any) {
        const int no = 0; // IPv4 and IPv6 alike
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), length) != 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return false;
    }
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength);
    m_port = QHostAddress(reinterpret_cast<const sockaddr*>(&bound)).isNull()
                 ? port
                 : ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                                                     : reinterpret_cast<sockaddr_in&>(bound).sin_port);
    m_fd = fd;
    m_family = local.ss_family;
    m_buffer = QByteArray(kMaxDatagram, Qt::Uninitialized);
    m_notifier = new QSocketNotifier(static_cast<qintptr>(fd), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SimServer::readPending);
    return true;
}

QString endpoint_text(const QHostAddress& address, quint16 port)
{
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(address.toString())
                             : address.toString();
    return QStringLiteral("%1:%2").arg(host).arg(port);
}

void SimServer::readPending()
{
    for (int n = 0; n < kBatch; ++n) {
        sockaddr_storage peer{};
        socklen_t peerLength = sizeof peer;
        const ssize_t got = ::recvfrom(m_fd, m_buffer.data(), static_cast<std::size_t>(m_buffer.size()), 0,
                                       reinterpret_cast<sockaddr*>(&peer), &peerLength);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return; // empty, or an ICMP error from a client gone: the socket stays open
        }
        const QByteArrayView data(m_buffer.constData(), got);
        const QHostAddress sender = sender_of(peer);
        const quint16 senderPort = ntohs(peer.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(peer).sin6_port
                                                                    : reinterpret_cast<sockaddr_in&>(peer).sin_port);
        const std::optional<QString> reply = m_sim.handle(text_codec::decode(data));
        const bool dropped = reply && m_options.loss > 0 && m_random.generateDouble() < m_options.loss;
        if (log) {
            const QString note = !reply    ? QStringLiteral("not understood, no reply")
                                 : dropped ? QStringLiteral("reply dropped")
                                           : QString();
            log(sim_log::line(local_clock::now(), u"<-", endpoint_text(sender, senderPort), data, note));
        }
        if (!reply || dropped)
            continue;
        const QByteArray bytes = text_codec::encode(*reply);
        if (m_options.delayMs > 0) {
            auto* timer = new QTimer(this);
            timer->setSingleShot(true);
            connect(timer, &QTimer::timeout, this, [=, this] {
                answer(bytes, sender, senderPort);
                timer->deleteLater();
            });
            timer->start(m_options.delayMs);
        } else {
            send_to(bytes, peer, peerLength);
            if (log)
                log(sim_log::line(local_clock::now(), u"->", endpoint_text(sender, senderPort), bytes));
        }
    }
}

void SimServer::send_to(const QByteArray& reply, const sockaddr_storage& to, socklen_t length)
{
    while (::sendto(m_fd, reply.constData(), static_cast<std::size_t>(reply.size()), MSG_NOSIGNAL,
                    reinterpret_cast<const sockaddr*>(&to), length) < 0 &&
           errno == EINTR) { }
}

void SimServer::answer(const QByteArray& reply, const QHostAddress& to, quint16 port)
{
    sockaddr_storage address{};
    const socklen_t length = to_sockaddr(to, port, &address, m_family);
    send_to(reply, address, length);
    if (log)
        log(sim_log::line(local_clock::now(), u"->", endpoint_text(to, port), reply));
}
