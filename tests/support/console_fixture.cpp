#include "support/console_fixture.h"

#include "protocol/text_codec.h"

#include <QDir>
#include <QFile>
#include <QNetworkDatagram>
#include <QTest>

#include <gtest/gtest.h>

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

ConsoleFixture::ConsoleFixture() : clock_time(QDate(2025, 3, 9), QTime(8, 5, 3)) { }

ConsoleFixture::~ConsoleFixture() = default;

Form1& ConsoleFixture::start()
{
    if (aim_at_server) {
        write_setting(base(), QStringLiteral("ser.txt"), QStringLiteral("127.0.0.1"));
        const quint16 port = server_port != 0 ? server_port : over_udp ? peer.port() : 1080;
        write_setting(base(), QStringLiteral("spro.txt"), QString::number(port));
    }
    Form1Options o;
    if (over_udp) {
        // Any free port, told by the link once bound; a held one is the
        // holder's.
        o.localPort = 0;
        if (local_port_held) {
            EXPECT_TRUE(m_holder.bind(QHostAddress::AnyIPv4, 0));
            o.localPort = m_holder.localPort();
        }
    } else {
        m_link = std::make_shared<InProcessLink>(sim);
        m_link->set_dropping(!answering);
        m_link->set_port_held(local_port_held);
        QObject::connect(m_link.get(), &Link::datagramSent, [this](const QByteArray& d) { m_sent.enqueue(d); });
        o.link = m_link;
    }
    o.settingsBase = base();
    o.resultsStore = base() + QStringLiteral("/results.sqlite"); // never the user's
    o.clock = [this] { return clock_time; };
    o.messages = messages;
    o.localAddress = [] { return QStringLiteral("192.0.2.7"); };
    if (journal_export)
        o.journalExportFile = journal_export;
    o.journalPlanChoices = plan_choices ? plan_choices : [](QWidget*, journal::PlanChoices&) { return true; };
    if (configure)
        configure(o);
    m_form = std::make_unique<Form1>(o);
    if (over_udp)
        m_consolePort = local_port_held ? o.localPort : m_form->link().localPort();
    return *m_form;
}

void ConsoleFixture::reply(const QByteArray& datagram)
{
    bool handled = false;
    auto c = QObject::connect(m_form.get(), &Form1::replyHandled, [&handled] { handled = true; });
    if (over_udp)
        peer.send_to(m_consolePort, datagram);
    else
        m_link->play(datagram);
    EXPECT_TRUE(wait_for([&handled] { return handled; })) << "no reply handled: " << datagram.toStdString();
    QObject::disconnect(c);
}

QByteArray ConsoleFixture::sent()
{
    if (over_udp)
        return peer.next();
    return m_sent.isEmpty() ? QByteArray() : m_sent.dequeue();
}

bool ConsoleFixture::quiet()
{
    return over_udp ? peer.quiet() : m_sent.isEmpty();
}
