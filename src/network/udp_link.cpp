#include "network/udp_link.h"

#include "protocol/port_text.h"

#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Room for the largest UDP payload: a datagram is never cut.
constexpr qsizetype kMaxDatagram = 65535;

} // namespace

UdpLink::UdpLink(quint16 localPort, QObject* parent, HostLookup lookup)
    : Link(parent), m_localPort(localPort), m_lookup(lookup ? std::move(lookup) : system_host_lookup())
{ }

UdpLink::~UdpLink()
{
    close();
}

void UdpLink::close()
{
    close_socket(m_fd, m_notifier);
}

void UdpLink::bind()
{
    // On all addresses, IPv6 and IPv4 both; IPv4 alone where the system has
    // no IPv6.
    int family = AF_INET6;
    int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0 && errno == EAFNOSUPPORT) {
        family = AF_INET;
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    }
    if (fd < 0) {
        m_bindError = bind_text(errno);
        return;
    }
    const int on = 1;
    const int off = 0;
    // As Qt's UDP sockets: a broadcast address may be the target.
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    if (family == AF_INET6)
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    const SocketAddress local = SocketAddress::any(family, m_localPort);
    const int rc = ::bind(fd, local.data(), local.size());
    if (rc != 0) {
        m_bindError = bind_text(errno);
        ::close(fd);
        return;
    }
    if (m_localPort == 0)
        m_localPort = bound_port(fd); // kept: later reopens bind the same port
    m_fd = fd;
    m_family = family;
    m_bindError.clear();
    m_notifier = new QSocketNotifier(static_cast<qintptr>(fd), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &UdpLink::readPending);
}

void UdpLink::reopen(const QString& host, qint64 port)
{
    close();

    // What waited for the old host's lookup belongs to the link just closed.
    ++m_generation;
    m_unchecked.clear();
    if (!m_waitingToSend.isEmpty()) {
        const qsizetype lost = m_waitingToSend.size();
        m_waitingToSend.clear();
        emit sendFailed(tr("目标已修改，等待解析“%1”的%2条数据没有发出。").arg(m_host).arg(lost));
    }

    // A host name is looked up when it is first needed (the next send or
    // arrival), not at every keystroke of the address box.
    m_host = host;
    m_addresses.clear();
    if (const QString literal = literal_address(host); !literal.isEmpty()) {
        set_addresses({literal});
        m_target = Target::Known;
    } else {
        m_target = host.trimmed().isEmpty() ? Target::Known : Target::NotLookedUp;
    }

    m_port = port;
    bind();
}

void UdpLink::set_addresses(const QStringList& addresses)
{
    m_addresses.clear();
    // The preferred address first: datagrams go to it.
    const QString preferred = preferred_address(addresses);
    if (const auto a = SocketAddress::from_text(preferred))
        m_addresses << *a;
    for (const QString& text : addresses) {
        if (text == preferred)
            continue;
        if (const auto a = SocketAddress::from_text(text))
            m_addresses << *a;
    }
}

QString UdpLink::unresolved() const
{
    return unresolved_text(m_host);
}

QString UdpLink::not_open() const
{
    return not_open_text(m_localPort);
}

void UdpLink::look_up()
{
    m_target = Target::LookingUp;
    const quint64 generation = m_generation;
    // The answer may come at once, inside this call.
    m_lookup(m_host.trimmed(), this, [self = QPointer<UdpLink>(this), generation](const HostAddresses& found) {
        if (self)
            self->answered(generation, found.addresses);
    });
}

void UdpLink::answered(quint64 generation, const QStringList& addresses)
{
    if (generation != m_generation || m_target != Target::LookingUp)
        return; // the link was reopened since: the answer is for another host
    set_addresses(addresses);
    m_target = m_addresses.isEmpty() ? Target::NotFound : Target::Known;
    resume(); // what waited to be handed out can be checked now

    // What arrived meanwhile, checked now.
    while (!m_unchecked.isEmpty()) {
        const auto [sender, data] = m_unchecked.dequeue();
        if (fromServer(sender))
            accept(data, sender.host_text());
        else
            refuse(Refusal::OtherSender);
    }

    QQueue<QByteArray> waiting;
    waiting.swap(m_waitingToSend);
    if (waiting.isEmpty())
        return;
    if (m_target == Target::NotFound) {
        failed_waiting(unresolved()); // once for all that waited
        return;
    }
    QString firstError;
    for (const QByteArray& datagram : std::as_const(waiting)) {
        const Result<void> sent = ready() ? write(datagram) : fail(not_open());
        if (!sent && firstError.isEmpty())
            firstError = sent.error();
    }
    if (!firstError.isEmpty())
        failed_waiting(firstError);
}

void UdpLink::failed_waiting(const QString& message)
{
    if (m_inSend)
        m_failedInSend = message;
    else
        emit sendFailed(message);
}

Result<void> UdpLink::send(const QByteArray& datagram)
{
    if (!ready())
        return fail(not_open());
    if (!port_in_range(m_port))
        return fail(bad_port_text(m_port));
    switch (m_target) {
    case Target::Known:
        break;
    case Target::LookingUp:
        if (m_waitingToSend.size() >= kMaxWaitingToSend)
            return fail(tr("目标IP“%1”还在解析，等待发出的数据太多，数据没有发出。").arg(m_host));
        m_waitingToSend.enqueue(datagram);
        return {};
    case Target::NotLookedUp:
    case Target::NotFound: // a name that did not resolve is tried again at each send
        // Only this datagram waits (a reopen or an answer empties the
        // queue), so an answer that comes at once is this send's result.
        m_waitingToSend.enqueue(datagram);
        m_inSend = true;
        look_up();
        m_inSend = false;
        if (!m_failedInSend.isEmpty())
            return fail(std::exchange(m_failedInSend, QString()));
        return {};
    }
    if (m_addresses.isEmpty())
        return fail(unresolved());
    return write(datagram);
}

Result<void> UdpLink::write(const QByteArray& datagram)
{
    SocketAddress target = m_addresses.first().with_port(static_cast<quint16>(m_port));
    if (m_family == AF_INET6)
        target = target.for_ipv6_socket();
    const ssize_t n = send_datagram(m_fd, datagram, target);
    if (n != datagram.size())
        return fail(send_failed_text(send_error_text(n < 0 ? errno : EMSGSIZE)));
    went_out(datagram);
    return {};
}

bool UdpLink::fromServer(const SocketAddress& sender) const
{
    for (const SocketAddress& a : m_addresses) {
        if (a.same_host(sender))
            return true;
    }
    return false;
}

Link::Admission UdpLink::admit(const QString& senderText)
{
    // Accepted from the server it was aimed at then; the link may have been
    // aimed elsewhere since.
    if (m_target == Target::NotLookedUp)
        look_up(); // the answer may come at once
    switch (m_target) {
    case Target::Known: {
        const auto sender = SocketAddress::from_text(senderText);
        return sender && fromServer(*sender) ? Admission::Admit : Admission::Refuse;
    }
    case Target::NotFound:
        return Admission::Refuse;
    case Target::NotLookedUp:
    case Target::LookingUp:
        break;
    }
    return Admission::Wait;
}

void UdpLink::readPending()
{
    if (m_buffer.size() < kMaxDatagram)
        m_buffer = QByteArray(kMaxDatagram, Qt::Uninitialized);
    // Until the socket is empty, at most a batch a wake-up: what is left
    // makes the notifier fire again after the event loop's turn.
    for (int n = 0; n < kBatch && m_fd >= 0; ++n) {
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        const ssize_t got = ::recvfrom(m_fd, m_buffer.data(), static_cast<std::size_t>(kMaxDatagram), 0,
                                       reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            continue; // EINTR, or an ICMP error from a relay that is down: the socket stays open
        }
        const SocketAddress sender = SocketAddress::from_system(from, fromLength);
        const QByteArray data(m_buffer.constData(), static_cast<qsizetype>(got));
        if (m_target == Target::NotLookedUp || m_target == Target::LookingUp) {
            // Checked when the server's addresses are known.
            if (m_unchecked.size() >= kMaxQueued) {
                m_unchecked.dequeue();
                refuse(Refusal::QueueFull);
            }
            m_unchecked.enqueue({sender, data});
            continue;
        }
        if (fromServer(sender))
            accept(data, sender.host_text());
        else
            refuse(Refusal::OtherSender);
    }
    if (m_target == Target::NotLookedUp && !m_unchecked.isEmpty())
        look_up(); // after the loop: the answer may come at once
}
