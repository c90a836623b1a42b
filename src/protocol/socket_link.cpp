#include "protocol/socket_link.h"

#include "protocol/port_text.h"
#include "protocol/socket_address.h"

#include <QByteArray>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

namespace {

// The largest UDP payload: no datagram is ever cut.
constexpr std::size_t kMaxDatagram = 65507;

QString system_text(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

SocketLink::SocketLink(quint16 localPort, QObject* parent) : Link(parent), m_localPort(localPort) { }

SocketLink::~SocketLink()
{
    close();
}

void SocketLink::close()
{
    close_socket(m_fd, m_notifier);
    m_boundPort = 0;
}

void SocketLink::reopen(const QString& host, qint64 port)
{
    close();
    m_host = host.trimmed();
    m_port = port;
    m_server = SocketAddress::from_text(m_host, port_in_range(port) ? static_cast<quint16>(port) : 0);
    const int family = m_server && m_server->family() == AF_INET6 ? AF_INET6 : AF_INET;
    const int fd = ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        m_bindError = system_text(errno);
        return;
    }
    const SocketAddress local = SocketAddress::any(family, m_localPort);
    if (::bind(fd, local.data(), local.size()) != 0) {
        m_bindError = bind_text(errno);
        ::close(fd);
        return;
    }
    m_boundPort = bound_port(fd);
    m_fd = fd;
    m_bindError.clear();
    m_notifier = new QSocketNotifier(static_cast<qintptr>(fd), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SocketLink::read_ready);
}

Result<void> SocketLink::send(const QByteArray& datagram)
{
    if (!ready())
        return fail(not_open_text(m_localPort));
    if (!port_in_range(m_port))
        return fail(bad_port_text(m_port));
    if (!m_server)
        return fail(unresolved_text(m_host));
    const ssize_t n = send_datagram(m_fd, datagram, *m_server);
    if (n != datagram.size())
        return fail(send_failed_text(n < 0 ? system_text(errno) : tr("只发出了一部分")));
    went_out(datagram);
    return {};
}

void SocketLink::read_ready()
{
    if (m_buffer.size() < static_cast<qsizetype>(kMaxDatagram))
        m_buffer = QByteArray(static_cast<qsizetype>(kMaxDatagram), Qt::Uninitialized);
    // Strangers' datagrams are read past, up to a batch a wake-up.
    for (int n = 0; n < kBatch && m_fd >= 0; ++n) {
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        const ssize_t got =
            ::recvfrom(m_fd, m_buffer.data(), kMaxDatagram, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return; // EAGAIN: empty; ECONNREFUSED and the like: an ICMP error, the socket stays open
        }
        if (!m_server || !m_server->same_host(SocketAddress::from_system(from, fromLength))) {
            refuse(Refusal::OtherSender);
            continue;
        }
        accept_now(QByteArray(m_buffer.constData(), static_cast<qsizetype>(got)));
        return;
    }
}
