#include "simulator/log_writer.h"
#include "simulator/sim_server.h"

#include "console/switches/switches.h"
#include "protocol/request.h"
#include "protocol/text_codec.h"
#include "support/console_fixture.h"

#include <QDateTime>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

QByteArray status_request()
{
    FormState s;
    s.rm = QStringLiteral("00");
    switches::whole_panel(s, QString(), QStringLiteral("00001"), QStringLiteral("pw00001"));
    return text_codec::encode(request::stamped(s, QDateTime(QDate(2025, 3, 9), QTime(8, 5, 3))).text);
}

struct Server : ::testing::Test {
    RelaySimulator sim;
    QStringList logged;

    void SetUp() override { sim.add_module(QStringLiteral("00001"), QStringLiteral("pw00001")); }
    void log_to(SimServer& server)
    {
        server.log = [this](const QString& line) { logged << line; };
    }
};

// On 127.0.0.1 and on every address (an IPv4 client of the IPv6 socket):
// a burst is answered whole, each reply to its sender, and the log names
// the IPv4 peer as IPv4.
TEST_F(Server, AnswersEveryRequestOfABurstToItsSender)
{
    for (const QHostAddress& where : {QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::Any)}) {
        SCOPED_TRACE(where.toString().toStdString());
        logged.clear();
        SimServer server(sim, {});
        log_to(server);
        ASSERT_TRUE(server.listen(where, 0)) << server.errorString().toStdString();
        ASSERT_NE(server.port(), 0);
        QUdpSocket client;
        ASSERT_TRUE(client.bind(QHostAddress::LocalHost, 0));
        const QByteArray request = status_request();
        constexpr int kBurst = 100; // within the sockets' buffers
        for (int i = 0; i < kBurst; ++i)
            client.writeDatagram(request, QHostAddress::LocalHost, server.port());
        int replies = 0;
        ASSERT_TRUE(wait_for([&] {
            while (client.hasPendingDatagrams()) {
                const QByteArray r = client.receiveDatagram().data();
                EXPECT_TRUE(r.startsWith("(|SLYK|")) << r.toStdString();
                ++replies;
            }
            return replies == kBurst;
        }));
        ASSERT_EQ(logged.size(), 2 * kBurst);
        const QString peer = QStringLiteral("127.0.0.1:%1").arg(client.localPort());
        EXPECT_TRUE(logged[0].contains(QStringLiteral(" <- ") + peer)) << logged[0].toStdString();
        EXPECT_TRUE(logged[1].contains(QStringLiteral(" -> ") + peer)) << logged[1].toStdString();
        EXPECT_FALSE(logged[0].contains("pw00001"));
    }
}

TEST_F(Server, ADelayedReplyGoesToItsSenderToo)
{
    SimServer server(sim, {.loss = 0.0, .delayMs = 20});
    ASSERT_TRUE(server.listen(QHostAddress::Any, 0));
    QUdpSocket client;
    ASSERT_TRUE(client.bind(QHostAddress::LocalHost, 0));
    client.writeDatagram(status_request(), QHostAddress::LocalHost, server.port());
    ASSERT_TRUE(wait_for([&] { return client.hasPendingDatagrams(); }));
    EXPECT_TRUE(client.receiveDatagram().data().startsWith("(|SLYK|"));
}

TEST(SimServerListen, APortInUseSaysWhy)
{
    RelaySimulator sim;
    SimServer first(sim, {});
    ASSERT_TRUE(first.listen(QHostAddress::LocalHost, 0));
    SimServer second(sim, {});
    EXPECT_FALSE(second.listen(QHostAddress::LocalHost, first.port()));
    EXPECT_FALSE(second.errorString().isEmpty());
}

// ---------------------------------------------------------------- the log

struct Pipe {
    int fds[2] = {-1, -1};
    Pipe()
    {
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
        // Room for more than the writer's buffer: no write ever waits.
        EXPECT_GE(::fcntl(fds[1], F_SETPIPE_SZ, 4 * LogWriter::kBufferBytes), 2 * LogWriter::kBufferBytes);
    }
    ~Pipe()
    {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    QByteArray drain() const
    {
        QByteArray out;
        char buf[65536];
        ssize_t n = 0;
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
            out.append(buf, n);
        return out;
    }
};

// Lines wait in the buffer, then come out whole and in order: after the
// flush interval, when the buffer fills, and when the writer goes.
TEST(LogWriter, WritesLinesInOrderAtTheIntervalWhenFullAndAtTheEnd)
{
    Pipe pipe;
    QByteArray seen;
    {
        LogWriter log(pipe.fds[1]);
        log.line(QStringLiteral("one"));
        log.line(QStringLiteral("二"));
        EXPECT_EQ(pipe.drain(), QByteArray()); // buffered
        ASSERT_TRUE(wait_for([&] { return !(seen += pipe.drain()).isEmpty(); }, 2000));
        EXPECT_EQ(seen, QByteArray("one\n") + QString::fromUtf8("二").toUtf8() + "\n");

        const QString longLine(1000, u'x');
        qsizetype lines = 0;
        while ((lines + 1) * 1001 < LogWriter::kBufferBytes) {
            log.line(longLine);
            ++lines;
        }
        EXPECT_EQ(pipe.drain(), QByteArray());
        log.line(longLine); // fills it
        EXPECT_EQ(pipe.drain().size(), (lines + 1) * 1001);
        log.line(QStringLiteral("last"));
    }
    EXPECT_EQ(pipe.drain(), QByteArray("last\n"));
}

} // namespace
