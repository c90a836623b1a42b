#include "protocol/link.h"

#include "protocol/port_text.h"

#include <QNetworkDatagram>
#include <QPointer>
#include <QTimer>
#include <QUdpSocket>

DatagramLink::DatagramLink(quint16 localPort, QObject* parent, HostLookup lookup)
    : QObject(parent), m_socket(new QUdpSocket(this)), m_localPort(localPort),
      m_lookup(lookup ? std::move(lookup) : system_host_lookup()), m_delivery(new QTimer(this))
{
    connect(m_socket, &QUdpSocket::readyRead, this, &DatagramLink::readPending);
    m_delivery->setSingleShot(true);
    m_delivery->setInterval(0);
    connect(m_delivery, &QTimer::timeout, this, &DatagramLink::deliver);
}

DatagramLink::~DatagramLink() = default;

void DatagramLink::reopen(const QString& host, qint64 port)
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

bool DatagramLink::ready() const
{
    return m_socket->state() == QAbstractSocket::BoundState;
}

QString DatagramLink::unresolved() const
{
    return tr("无法解析目标IP“%1”，数据没有发出。").arg(m_host);
}

void DatagramLink::look_up()
{
    m_target = Target::LookingUp;
    const quint64 generation = m_generation;
    // The answer may come at once, inside this call.
    m_lookup(m_host.trimmed(), this,
             [self = QPointer<DatagramLink>(this), generation](const QList<QHostAddress>& addresses) {
                 if (self)
                     self->answered(generation, addresses);
             });
}

void DatagramLink::answered(quint64 generation, const QList<QHostAddress>& addresses)
{
    if (generation != m_generation || m_target != Target::LookingUp)
        return; // the link was reopened since: the answer is for another host
    m_addresses = addresses;
    m_target = addresses.isEmpty() ? Target::NotFound : Target::Known;

    // What arrived meanwhile, checked now.
    while (!m_unchecked.isEmpty()) {
        const auto [sender, data] = m_unchecked.dequeue();
        if (fromServer(sender))
            enqueue(data);
    }
    postDelivery();

    QQueue<QByteArray> waiting;
    waiting.swap(m_waitingToSend);
    if (waiting.isEmpty())
        return;
    if (m_target == Target::NotFound) {
        emit sendFailed(unresolved()); // once for all that waited
        return;
    }
    QString firstError;
    for (const QByteArray& datagram : std::as_const(waiting)) {
        const QString error =
            ready() ? write(datagram) : tr("链接没有打开（本机端口%1），数据没有发出。").arg(m_localPort);
        if (firstError.isEmpty())
            firstError = error;
    }
    if (!firstError.isEmpty())
        emit sendFailed(firstError);
}

QString DatagramLink::send(const QByteArray& datagram)
{
    if (!ready())
        return tr("链接没有打开（本机端口%1），数据没有发出。").arg(m_localPort);
    if (!port_in_range(m_port))
        return tr("目标端口%1不可用（应为1到65535），数据没有发出。").arg(m_port);
    switch (m_target) {
    case Target::Known:
        break;
    case Target::LookingUp:
        if (m_waitingToSend.size() >= kMaxWaitingToSend)
            return tr("目标IP“%1”还在解析，等待发出的数据太多，数据没有发出。").arg(m_host);
        m_waitingToSend.enqueue(datagram);
        return {};
    case Target::NotLookedUp:
    case Target::NotFound: // a name that did not resolve is tried again at each send
        m_waitingToSend.enqueue(datagram);
        look_up();
        return {};
    }
    if (m_addresses.isEmpty())
        return unresolved();
    return write(datagram);
}

QString DatagramLink::write(const QByteArray& datagram)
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
        return tr("数据发送失败：%1").arg(m_socket->errorString());
    return {};
}

bool DatagramLink::fromServer(const QHostAddress& sender) const
{
    for (const QHostAddress& a : m_addresses) {
        if (a.isEqual(sender, QHostAddress::TolerantConversion))
            return true;
    }
    return false;
}

void DatagramLink::enqueue(const QByteArray& datagram)
{
    if (m_queue.size() >= kMaxQueued) {
        m_queue.dequeue();
        ++m_dropped;
    }
    m_queue.enqueue(datagram);
}

void DatagramLink::readPending()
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
                ++m_dropped;
            }
            m_unchecked.enqueue({d.senderAddress(), d.data()});
            continue;
        }
        if (fromServer(d.senderAddress()))
            enqueue(d.data());
    }
    if (m_target == Target::NotLookedUp && !m_unchecked.isEmpty())
        look_up(); // after the loop: the answer may come at once
    postDelivery();
}

void DatagramLink::deliver()
{
    // A handler further up (a reply being handled, or a message box held
    // open by another handler) is still running; the queue waits for it.
    if (m_delivering || m_holds > 0)
        return;
    m_delivering = true;
    for (int n = 0; n < kBatch && !m_queue.isEmpty() && m_holds == 0; ++n)
        emit datagramReceived(m_queue.dequeue());
    m_delivering = false;
    postDelivery(); // the rest after the event loop's turn
}

void DatagramLink::postDelivery()
{
    if (!m_queue.isEmpty() && !m_delivering && m_holds == 0)
        m_delivery->start();
}

void DatagramLink::hold()
{
    ++m_holds;
}

void DatagramLink::release()
{
    if (m_holds > 0 && --m_holds == 0)
        postDelivery();
}
