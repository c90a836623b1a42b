#include "protocol/link.h"
#include "protocol/local_clock.h"

#include <QMetaMethod>
#include <QTimer>

#include <cerrno>
#include <cstring>

Link::Link(QObject* parent) : QObject(parent), m_delivery(new QTimer(this))
{
    m_delivery->setSingleShot(true);
    m_delivery->setInterval(0);
    connect(m_delivery, &QTimer::timeout, this, &Link::deliver);
}

Link::~Link() = default;

QDateTime Link::stamp() const
{
    return m_clock ? m_clock() : local_clock::now();
}

QString Link::not_open_text(quint16 localPort)
{
    return tr("链接没有打开（本机端口%1），数据没有发出。").arg(localPort);
}

QString Link::bad_port_text(qint64 port)
{
    return tr("目标端口%1不可用（应为1到65535），数据没有发出。").arg(port);
}

QString Link::unresolved_text(const QString& host)
{
    return tr("无法解析目标IP“%1”，数据没有发出。").arg(host);
}

QString Link::send_failed_text(const QString& why)
{
    return tr("数据发送失败：%1").arg(why);
}

QString Link::bind_text(int error)
{
    switch (error) {
    case EADDRINUSE:
        return QStringLiteral("The bound address is already in use");
    case EACCES:
        return QStringLiteral("The address is protected");
    case EADDRNOTAVAIL:
        return QStringLiteral("The address is not available");
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

QString Link::send_error_text(int error)
{
    switch (error) {
    case EMSGSIZE:
        return QStringLiteral("Datagram was too large to send");
    case ECONNRESET:
        return QStringLiteral("The remote host closed the connection");
    default:
        return QStringLiteral("Unable to send a message");
    }
}

void Link::accept(const QByteArray& datagram, const QString& sender)
{
    // Makes room first, so the queue stays within the limit; handlers of the refusal run before
    // the new datagram is queued.
    if (m_queue.size() >= kMaxQueued) {
        m_queue.dequeue();
        refuse(Refusal::QueueFull);
    }
    m_queue.enqueue({datagram, stamp(), sender});
    postDelivery();
}

void Link::accept_now(const QByteArray& datagram)
{
    // Going ahead of waiting datagrams would break arrival order, so this one then joins the
    // queue.
    if (!m_queue.isEmpty() || m_delivering || m_holds > 0) {
        accept(datagram);
        return;
    }
    m_delivering = true; // a handler's own reentry waits in the queue
    emit datagramReceived(datagram, stamp());
    m_delivering = false;
    // Arrivals during the handler could not start the timer.
    postDelivery();
}

void Link::refuse(Refusal why)
{
    if (why == Refusal::QueueFull)
        ++m_dropped;
    emit datagramRefused(why);
}

void Link::went_out(const QByteArray& datagram)
{
    // The time is read only for a listener: a client without a journal sends
    // thousands a second.
    static const QMetaMethod sent = QMetaMethod::fromSignal(&Link::datagramSent);
    if (isSignalConnected(sent))
        emit datagramSent(datagram, stamp());
}

void Link::deliver()
{
    // A handler further up (a reply being handled, or a message box held
    // open by another handler) is still running; the queue waits for it.
    if (m_delivering || m_holds > 0)
        return;
    m_delivering = true;
    bool waiting = false;
    // The holds are read again each round, since a handler may have called hold().
    for (int n = 0; n < kBatch && !m_queue.isEmpty() && m_holds == 0; ++n) {
        // The server may have changed while the datagram waited.
        const Admission verdict = admit(m_queue.head().sender);
        if (verdict == Admission::Wait) {
            waiting = true; // until resume()
            break;
        }
        // Removed before the signal, as a handler may change the queue.
        const Arrival a = m_queue.dequeue();
        if (verdict == Admission::Refuse)
            refuse(Refusal::OtherSender);
        else
            emit datagramReceived(a.datagram, a.at);
    }
    m_delivering = false;
    // Restarting while the head must wait would spin the event loop.
    if (!waiting)
        postDelivery(); // the rest after the event loop's turn
}

void Link::resume()
{
    postDelivery();
}

void Link::postDelivery()
{
    if (!m_queue.isEmpty() && !m_delivering && m_holds == 0)
        m_delivery->start();
}

void Link::hold()
{
    ++m_holds;
}

void Link::release()
{
    // Only the last release restarts delivery; one without a matching hold is ignored.
    if (m_holds > 0 && --m_holds == 0)
        postDelivery();
}
