#include "protocol/link.h"

#include "protocol/port_text.h"

#include <QHostInfo>
#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>

DatagramLink::DatagramLink(quint16 localPort, QObject* parent)
    : QObject(parent), m_socket(new QUdpSocket(this)), m_localPort(localPort), m_delivery(new QTimer(this))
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

    // A host name is looked up when it is first needed (the next send or
    // arrival), not at every keystroke of the address box.
    m_host = host;
    m_addresses.clear();
    m_resolved = false;
    const QHostAddress literal(host.trimmed());
    if (!literal.isNull()) {
        m_addresses = {literal};
        m_resolved = true;
    } else if (host.trimmed().isEmpty()) {
        m_resolved = true;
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

const QList<QHostAddress>& DatagramLink::serverAddresses()
{
    if (!m_resolved) {
        m_addresses = QHostInfo::fromName(m_host.trimmed()).addresses();
        m_resolved = true;
    }
    return m_addresses;
}

QString DatagramLink::send(const QByteArray& datagram)
{
    if (!ready())
        return tr("链接没有打开（本机端口%1），数据没有发出。").arg(m_localPort);
    if (!port_in_range(m_port))
        return tr("目标端口%1不可用（应为1到65535），数据没有发出。").arg(m_port);
    if (m_resolved && m_addresses.isEmpty())
        m_resolved = false; // a name that did not resolve is tried again at each send
    const QList<QHostAddress>& addresses = serverAddresses();
    if (addresses.isEmpty())
        return tr("无法解析目标IP“%1”，数据没有发出。").arg(m_host);
    // Prefer an IPv4 address of the host: the relay servers are IPv4.
    QHostAddress target = addresses.first();
    for (const QHostAddress& a : addresses) {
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

bool DatagramLink::fromServer(const QHostAddress& sender)
{
    for (const QHostAddress& a : serverAddresses()) {
        if (a.isEqual(sender, QHostAddress::TolerantConversion))
            return true;
    }
    return false;
}

void DatagramLink::readPending()
{
    // What is left for now stays in the socket, which signals again.
    for (int n = 0; n < kBatch && m_socket->hasPendingDatagrams(); ++n) {
        const QNetworkDatagram d = m_socket->receiveDatagram();
        if (!d.isValid())
            continue; // an ICMP error from a relay that is down: the socket stays open
        if (!fromServer(d.senderAddress()))
            continue;
        if (m_queue.size() >= kMaxQueued) {
            m_queue.dequeue();
            ++m_dropped;
        }
        m_queue.enqueue(d.data());
    }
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
