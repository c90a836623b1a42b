#include "simulator/sim_server.h"

#include "protocol/local_clock.h"
#include "protocol/text_codec.h"
#include "simulator/sim_log.h"

#include <QNetworkDatagram>
#include <QTimer>

SimServer::SimServer(RelaySimulator& simulator, Options options, QObject* parent)
    : QObject(parent), m_sim(simulator), m_options(options),
      m_random(options.seed != 0 ? options.seed : QRandomGenerator::global()->generate())
{
    connect(&m_socket, &QUdpSocket::readyRead, this, &SimServer::readPending);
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
        if (log) {
            const QString note = !reply    ? QStringLiteral("not understood, no reply")
                                 : dropped ? QStringLiteral("reply dropped")
                                           : QString();
            log(sim_log::line(local_clock::now(), u"<-", from, d.data(), note));
        }
        if (!reply || dropped)
            continue;
        const QByteArray bytes = text_codec::encode(*reply);
        const QHostAddress to = d.senderAddress();
        const quint16 port = static_cast<quint16>(d.senderPort());
        if (m_options.delayMs > 0) {
            auto* timer = new QTimer(this);
            timer->setSingleShot(true);
            connect(timer, &QTimer::timeout, this, [=, this] {
                answer(bytes, to, port);
                timer->deleteLater();
            });
            timer->start(m_options.delayMs);
        } else {
            answer(bytes, to, port);
        }
    }
}

void SimServer::answer(const QByteArray& reply, const QHostAddress& to, quint16 port)
{
    m_socket.writeDatagram(reply, to, port);
    if (log)
        log(sim_log::line(local_clock::now(), u"->", endpoint_text(to, port), reply));
}
