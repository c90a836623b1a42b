#include "simulator/sim_server.h"

#include "protocol/text_codec.h"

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

void SimServer::readPending()
{
    while (m_socket.hasPendingDatagrams()) {
        const QNetworkDatagram d = m_socket.receiveDatagram();
        if (!d.isValid())
            continue;
        const QString request = text_codec::decode(d.data());
        const QString from = QStringLiteral("%1:%2").arg(d.senderAddress().toString()).arg(d.senderPort());
        if (log)
            log(QStringLiteral("<- %1 %2").arg(from, masked_frame_text(request)));
        const std::optional<QString> reply = m_sim.handle(request);
        if (!reply) {
            if (log)
                log(QStringLiteral("   (not understood, no reply)"));
            continue;
        }
        if (m_options.loss > 0 && m_random.generateDouble() < m_options.loss) {
            if (log)
                log(QStringLiteral("   (reply dropped)"));
            continue;
        }
        const QString line = QStringLiteral("-> %1 %2").arg(from, masked_frame_text(*reply));
        const QByteArray bytes = text_codec::encode(*reply);
        const QHostAddress to = d.senderAddress();
        const quint16 port = static_cast<quint16>(d.senderPort());
        if (m_options.delayMs > 0) {
            auto* timer = new QTimer(this);
            timer->setSingleShot(true);
            connect(timer, &QTimer::timeout, this, [=, this] {
                answer(bytes, to, port, line);
                timer->deleteLater();
            });
            timer->start(m_options.delayMs);
        } else {
            answer(bytes, to, port, line);
        }
    }
}

void SimServer::answer(const QByteArray& reply, const QHostAddress& to, quint16 port, const QString& line)
{
    m_socket.writeDatagram(reply, to, port);
    if (log)
        log(line);
}
