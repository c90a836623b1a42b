#include "simulator/sim_server.h"

#include "protocol/text_codec.h"
#include "simulator/sim_log.h"

#include <QNetworkDatagram>

SimServer::SimServer(RelaySimulator& simulator, Options options, QObject* parent)
    : QObject(parent), m_sim(simulator), m_options(options),
      m_random(options.seed != 0 ? options.seed : QRandomGenerator::global()->generate())
{
    connect(&m_socket, &QUdpSocket::readyRead, this, &SimServer::readPending);
    m_clock.start();
    m_due.setSingleShot(true);
    m_due.setTimerType(Qt::PreciseTimer);
    connect(&m_due, &QTimer::timeout, this, &SimServer::send_due);
}

bool SimServer::listen(const QHostAddress& address, quint16 port)
{
    return m_socket.bind(address, port);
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
    while (m_socket.hasPendingDatagrams()) {
        const QNetworkDatagram d = m_socket.receiveDatagram();
        if (!d.isValid())
            continue;
        const QString from = endpoint_text(d.senderAddress(), static_cast<quint16>(d.senderPort()));
        const std::optional<QString> reply = m_sim.handle(text_codec::decode(d.data()));
        const bool dropped = reply && m_options.loss > 0 && m_random.generateDouble() < m_options.loss;
        const bool full = reply && !dropped && m_options.delayMs > 0 &&
                          static_cast<qsizetype>(m_delayed.size()) >= m_options.maxDelayed;
        if (full)
            ++m_overflows;
        if (log) {
            QString note;
            if (!reply)
                note = QStringLiteral("not understood, no reply");
            else if (dropped)
                note = QStringLiteral("reply dropped");
            else if (full)
                note = QStringLiteral("reply dropped: %1 delayed replies wait already; %2 dropped so far")
                           .arg(m_options.maxDelayed)
                           .arg(m_overflows);
            log(sim_log::line(QDateTime::currentDateTime(), u"<-", from, d.data(), note));
        }
        if (!reply || dropped || full)
            continue;
        const QByteArray bytes = text_codec::encode(*reply);
        const QHostAddress to = d.senderAddress();
        const quint16 port = static_cast<quint16>(d.senderPort());
        if (m_options.delayMs > 0) {
            m_delayed.push_back({m_clock.elapsed() + m_options.delayMs, bytes, to, port});
            if (!m_due.isActive())
                m_due.start(m_options.delayMs);
        } else {
            answer(bytes, to, port);
        }
    }
}

void SimServer::send_due()
{
    const qint64 now = m_clock.elapsed();
    while (!m_delayed.empty() && m_delayed.front().dueMs <= now) {
        const Delayed d = std::move(m_delayed.front());
        m_delayed.pop_front();
        answer(d.reply, d.to, d.port);
    }
    if (!m_delayed.empty())
        m_due.start(static_cast<int>(m_delayed.front().dueMs - now));
}

void SimServer::answer(const QByteArray& reply, const QHostAddress& to, quint16 port)
{
    m_socket.writeDatagram(reply, to, port);
    if (log)
        log(sim_log::line(QDateTime::currentDateTime(), u"->", endpoint_text(to, port), reply));
}
