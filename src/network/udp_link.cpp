#include "network/udp_link.h"

#include "protocol/port_text.h"

#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QPointer>
#include <QUdpSocket>

#include <utility>

UdpLink::UdpLink(quint16 localPort, QObject* parent, HostLookup lookup)
    : Link(parent), m_socket(new QUdpSocket(this)), m_localPort(localPort),
      m_lookup(lookup ? std::move(lookup) : system_host_lookup())
{
    // Datagrams go straight to the relay server: no system proxy is asked
    // for (the query alone starts a thread at every reopen).
    m_socket->setProxy(QNetworkProxy::NoProxy);
    connect(m_socket, &QUdpSocket::readyRead, this, &UdpLink::readPending);
}

UdpLink::~UdpLink() = default;

void UdpLink::reopen(const QString& host, qint64 port)
{
    if (m_socket->state() != QAbstractSocket::UnconnectedState)
        m_socket->close();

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
    const QHostAddress literal(host.trimmed());
    if (!literal.isNull()) {
        m_addresses = {literal};
        m_target = Target::Known;
    } else {
        m_target = host.trimmed().isEmpty() ? Target::Known : Target::NotLookedUp;
    }

    m_port = port;

    if (m_socket->bind(QHostAddress::Any, m_localPort, QAbstractSocket::DontShareAddress)) {
        m_bindError.clear();
    } else {
        m_bindError = m_socket->errorString();
        m_socket->close();
    }
}

bool UdpLink::ready() const
{
    return m_socket->state() == QAbstractSocket::BoundState;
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
    m_lookup(m_host.trimmed(), this,
             [self = QPointer<UdpLink>(this), generation](const QList<QHostAddress>& addresses) {
                 if (self)
                     self->answered(generation, addresses);
             });
}

void UdpLink::answered(quint64 generation, const QList<QHostAddress>& addresses)
{
    if (generation != m_generation || m_target != Target::LookingUp)
        return; // the link was reopened since: the answer is for another host
    m_addresses = addresses;
    m_target = addresses.isEmpty() ? Target::NotFound : Target::Known;
    resume(); // what waited to be handed out can be checked now

    // What arrived meanwhile, checked now.
    while (!m_unchecked.isEmpty()) {
        const auto [sender, data] = m_unchecked.dequeue();
        if (fromServer(sender))
            accept(data, sender.toString());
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
    // Prefer an IPv4 address of the host: the relay servers are IPv4.
    QHostAddress target = m_addresses.first();
    for (const QHostAddress& a : std::as_const(m_addresses)) {
        if (a.protocol() == QAbstractSocket::IPv4Protocol) {
            target = a;
            break;
        }
    }
    const qint64 written = m_socket->writeDatagram(datagram, target, static_cast<quint16>(m_port));
    if (written != datagram.size())
        return fail(send_failed_text(m_socket->errorString()));
    went_out(datagram);
    return {};
}

bool UdpLink::fromServer(const QHostAddress& sender) const
{
    for (const QHostAddress& a : m_addresses) {
        if (a.isEqual(sender, QHostAddress::TolerantConversion))
            return true;
    }
    return false;
}

Link::Admission UdpLink::admit(const QString& senderText)
{
    const QHostAddress sender(senderText);
    // Accepted from the server it was aimed at then; the link may have been
    // aimed elsewhere since.
    if (m_target == Target::NotLookedUp)
        look_up(); // the answer may come at once
    switch (m_target) {
    case Target::Known:
        return fromServer(sender) ? Admission::Admit : Admission::Refuse;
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
    // What is left for now stays in the socket, which signals again.
    for (int n = 0; n < kBatch && m_socket->hasPendingDatagrams(); ++n) {
        const QNetworkDatagram d = m_socket->receiveDatagram();
        if (!d.isValid())
            continue; // an ICMP error from a relay that is down: the socket stays open
        if (m_target == Target::NotLookedUp || m_target == Target::LookingUp) {
            // Checked when the server's addresses are known.
            if (m_unchecked.size() >= kMaxQueued) {
                m_unchecked.dequeue();
                refuse(Refusal::QueueFull);
            }
            m_unchecked.enqueue({d.senderAddress(), d.data()});
            continue;
        }
        if (fromServer(d.senderAddress()))
            accept(d.data(), d.senderAddress().toString());
        else
            refuse(Refusal::OtherSender);
    }
    if (m_target == Target::NotLookedUp && !m_unchecked.isEmpty())
        look_up(); // after the loop: the answer may come at once
}
