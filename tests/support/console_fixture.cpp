#include "support/console_fixture.h"

#include "protocol/text_codec.h"

#include <QDir>
#include <QFile>
#include <QNetworkDatagram>
#include <QTest>

#include <gtest/gtest.h>

void RecordingMessages::show(QWidget*, const QString& title, const QString& text)
{
    titles << title;
    texts << text;
    if (on_show)
        on_show(text);
}

LoopbackPeer::LoopbackPeer(const QHostAddress& address)
{
    if (!m_socket.bind(address, 0))
        ADD_FAILURE() << "peer cannot bind " << address.toString().toStdString();
}

QByteArray LoopbackPeer::next(int ms)
{
    if (!m_socket.hasPendingDatagrams() && !wait_for([this] { return m_socket.hasPendingDatagrams(); }, ms))
        return {};
    return m_socket.receiveDatagram().data();
}

bool LoopbackPeer::quiet(int ms)
{
    return !wait_for([this] { return m_socket.hasPendingDatagrams(); }, ms);
}

void LoopbackPeer::send_to(quint16 consolePort, const QByteArray& datagram)
{
    m_socket.writeDatagram(datagram, QHostAddress::LocalHost, consolePort);
}

quint16 free_udp_port()
{
    QUdpSocket probe;
    probe.bind(QHostAddress::Any, 0);
    return probe.localPort();
}

void write_setting(const QString& base, const QString& file, const QString& value)
{
    QDir(base).mkpath(QStringLiteral("sys"));
    QFile f(base + QStringLiteral("/sys/") + file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text_codec::encode(value) + "\r\n");
}

QByteArray read_setting(const QString& base, const QString& file)
{
    QFile f(base + QStringLiteral("/sys/") + file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

bool wait_for(const std::function<bool()>& pred, int ms)
{
    return QTest::qWaitFor(pred, ms);
}

ConsoleFixture::ConsoleFixture() : clock_time(QDate(2025, 3, 9), QTime(8, 5, 3)) { }

ConsoleFixture::~ConsoleFixture() = default;

Form1& ConsoleFixture::start()
{
    if (aim_at_peer) {
        write_setting(base(), QStringLiteral("ser.txt"), QStringLiteral("127.0.0.1"));
        write_setting(base(), QStringLiteral("spro.txt"), QString::number(server_port ? server_port : peer.port()));
    }
    m_consolePort = free_udp_port();
    if (local_port_held) {
        EXPECT_TRUE(m_holder.bind(QHostAddress::AnyIPv4, m_consolePort));
    }
    Form1Options o;
    o.localPort = m_consolePort;
    o.settingsBase = base();
    o.clock = [this] { return clock_time; };
    o.messages = messages;
    o.localAddress = [] { return QStringLiteral("192.0.2.7"); };
    if (configure)
        configure(o);
    m_form = std::make_unique<Form1>(o);
    return *m_form;
}

void ConsoleFixture::reply(const QByteArray& datagram)
{
    bool handled = false;
    auto c = QObject::connect(m_form.get(), &Form1::replyHandled, [&handled] { handled = true; });
    peer.send_to(m_consolePort, datagram);
    EXPECT_TRUE(wait_for([&handled] { return handled; })) << "no reply handled: " << datagram.toStdString();
    QObject::disconnect(c);
}
