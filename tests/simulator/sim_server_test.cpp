#include "simulator/log_writer.h"
#include "simulator/sim_server.h"

#include "protocol/frame.h"
#include "support/window_support.h"

#include "protocol/request.h"
#include "protocol/text_codec.h"
#include "rules/switches/switches.h"
#include "support/console_fixture.h"

#include <QDateTime>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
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

// A receiver thread keeps reading for a moment after each datagram, then
// sleeps: an idle simulator costs no processor time. Traffic that never
// stops does not keep stop() from ending the threads.
TEST_F(Server, ReceiversSleepWhenQuietAndStopUnderTraffic)
{
    SimServer server(sim, {.receivers = 4});
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0)) << server.errorString().toStdString();
    QUdpSocket client;
    ASSERT_TRUE(client.bind(QHostAddress::LocalHost, 0));
    constexpr int kBurst = 50;
    for (int i = 0; i < kBurst; ++i)
        client.writeDatagram(status_request(), QHostAddress::LocalHost, server.port());
    int replies = 0;
    ASSERT_TRUE(wait_for([&] {
        while (client.hasPendingDatagrams() && client.receiveDatagram().isValid())
            ++replies;
        return replies == kBurst;
    }));

    const auto cpu_ms = [] {
        timespec t{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const double before = cpu_ms();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LT(cpu_ms() - before, 100.0) << "a receiver kept reading an empty socket";

    std::atomic<bool> sending{true};
    const quint16 port = server.port();
    std::thread flood([&sending, port] {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const QByteArray request = status_request();
        while (sending.load())
            ::sendto(fd, request.constData(), std::size_t(request.size()), 0, reinterpret_cast<sockaddr*>(&to),
                     sizeof to);
        ::close(fd);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    server.stop(); // returns: the CTest time-out would catch a receiver that never ends
    sending = false;
    flood.join();
}

// Several receivers share the port, the modules and the log: a password
// changed through one sender holds for the others, each sender gets every
// reply and its requests are taken in the order sent, and each request's
// log line is followed by its reply's.
TEST_F(Server, SeveralReceiversShareThePortTheModulesAndTheLog)
{
    SimServer server(sim, {.receivers = 4});
    log_to(server);
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0)) << server.errorString().toStdString();
    QUdpSocket changer;
    ASSERT_TRUE(changer.bind(QHostAddress::LocalHost, 0));
    changer.writeDatagram("(|SLLE|ID00001|KYpw00001|OYnew01|)", QHostAddress::LocalHost, server.port());
    ASSERT_TRUE(wait_for([&] { return changer.hasPendingDatagrams(); }));
    ASSERT_EQ(changer.receiveDatagram().data(), QByteArray("(|SLLE|)"));

    constexpr int kSenders = 8;
    constexpr int kBurst = 20;
    std::vector<std::unique_ptr<QUdpSocket>> senders;
    for (int c = 0; c < kSenders; ++c) {
        senders.push_back(std::make_unique<QUdpSocket>());
        ASSERT_TRUE(senders.back()->bind(QHostAddress::LocalHost, 0));
    }
    for (int i = 0; i < kBurst; ++i)
        for (auto& s : senders)
            s->writeDatagram(QStringLiteral("(|SLLK|ID00001|KYnew01|JK|JT|KT|TV|JF|RM00|TM%1|)")
                                 .arg(i, 4, 10, QChar(u'0'))
                                 .toLatin1(),
                             QHostAddress::LocalHost, server.port());
    std::vector<int> replies(kSenders, 0);
    ASSERT_TRUE(wait_for([&] {
        int done = 0;
        for (int c = 0; c < kSenders; ++c) {
            while (senders[c]->hasPendingDatagrams()) {
                const QByteArray r = senders[c]->receiveDatagram().data();
                EXPECT_TRUE(r.startsWith("(|SLYK|")) << r.toStdString();
                ++replies[c];
            }
            done += replies[c] == kBurst;
        }
        return done == kSenders;
    }));
    server.stop(); // the receivers' last lines are in

    ASSERT_EQ(logged.size(), 2 + 2 * kSenders * kBurst);
    QHash<QString, int> next; // by peer: the number its next request must carry
    for (qsizetype i = 0; i < logged.size(); i += 2) {
        const QStringList in = logged[i].split(u' ');
        const QStringList out = logged[i + 1].split(u' ');
        ASSERT_GE(in.size(), 5) << logged[i].toStdString();
        ASSERT_GE(out.size(), 5) << logged[i + 1].toStdString();
        EXPECT_EQ(in[2], QStringLiteral("<-")) << logged[i].toStdString();
        EXPECT_EQ(out[2], QStringLiteral("->")) << logged[i + 1].toStdString();
        EXPECT_EQ(in[3], out[3]) << "a request's reply line stands after another's";
        if (i == 0)
            continue; // the password change
        const int n = frame::get_field(in[4], QStringLiteral("|TM")).toInt();
        EXPECT_EQ(n, next.value(in[3], 0)) << logged[i].toStdString();
        next[in[3]] = n + 1;
    }
    EXPECT_EQ(next.size(), kSenders);
}

// Also when both have several receivers: a second simulator never joins
// the first one's sockets.
TEST(SimServerListen, APortInUseSaysWhy)
{
    for (const int receivers : {1, 4}) {
        SCOPED_TRACE(receivers);
        RelaySimulator sim;
        SimServer first(sim, {.receivers = receivers});
        ASSERT_TRUE(first.listen(QHostAddress::LocalHost, 0));
        SimServer second(sim, {.receivers = receivers});
        EXPECT_FALSE(second.listen(QHostAddress::LocalHost, first.port()));
        EXPECT_FALSE(second.errorString().isEmpty());
    }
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

// Lines from other threads come out whole, each thread's in its order, and
// the interval's flush comes without a line of the writer's own thread.
TEST(LogWriter, LinesFromOtherThreadsAreWholeAndFlushedAtTheInterval)
{
    Pipe pipe;
    LogWriter log(pipe.fds[1]);
    constexpr int kThreads = 4;
    constexpr int kLines = 500; // all within the buffer
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&log, t] {
            for (int n = 0; n < kLines; ++n)
                log.line(QStringLiteral("%1 %2 %3").arg(t).arg(n).arg(QString(20, u'x')));
        });
    for (std::thread& t : threads)
        t.join();
    QByteArray seen;
    ASSERT_TRUE(wait_for([&] { return (seen += pipe.drain()).count('\n') == kThreads * kLines; }, 2000));
    int next[kThreads] = {};
    for (const QByteArray& line : seen.split('\n')) {
        if (line.isEmpty())
            continue;
        const QList<QByteArray> parts = line.split(' ');
        ASSERT_EQ(parts.size(), 3) << line.toStdString();
        ASSERT_EQ(parts[2], QByteArray(20, 'x')) << line.toStdString();
        const int t = parts[0].toInt();
        ASSERT_TRUE(t >= 0 && t < kThreads) << line.toStdString();
        EXPECT_EQ(parts[1].toInt(), next[t]++) << line.toStdString();
    }
}

} // namespace

// The bound on delayed replies.
namespace {

QByteArray login_request()
{
    FormState s;
    s.sl = "LD";
    s.id = "00005";
    s.ky = "pw";
    s.rm = "00";
    s.tm = "2503090805031";
    return frame::join(frame::request_fields(s)).toUtf8();
}

// A flood under a long delay keeps at most maxDelayed replies waiting; the
// others are dropped, each counted in the log. Those kept leave after the
// delay, in order, and make room again.
TEST(SimServer, DelayedRepliesWaitUpToTheirLimitAndTheRestAreCounted)
{
    RelaySimulator sim;
    sim.add_module("00005", "pw");
    SimServer::Options options;
    options.delayMs = 300;
    options.maxDelayed = 2;
    options.receivers = 4; // a delay keeps one receiver: one queue, one order
    SimServer server(sim, options);
    QStringList log;
    server.log = [&log](const QString& line) { log << line; };
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QUdpSocket peer;
    ASSERT_TRUE(peer.bind(QHostAddress::LocalHost, 0));
    QList<QByteArray> replies;
    QObject::connect(&peer, &QUdpSocket::readyRead, [&] {
        while (peer.hasPendingDatagrams())
            replies << peer.receiveDatagram().data();
    });

    for (int i = 0; i < 4; ++i)
        peer.writeDatagram(login_request(), QHostAddress::LocalHost, server.port());
    ASSERT_TRUE(wait_for([&] { return log.size() == 4; }));
    EXPECT_FALSE(log[0].contains("dropped")) << log[0].toStdString();
    EXPECT_FALSE(log[1].contains("dropped")) << log[1].toStdString();
    EXPECT_TRUE(log[2].endsWith("[reply dropped: 2 delayed replies wait already; 1 dropped so far]"))
        << log[2].toStdString();
    EXPECT_TRUE(log[3].endsWith("[reply dropped: 2 delayed replies wait already; 2 dropped so far]"))
        << log[3].toStdString();
    EXPECT_TRUE(replies.isEmpty()) << "a reply before its delay";

    ASSERT_TRUE(wait_for([&] { return replies.size() == 2; }, 3000));
    peer.writeDatagram(login_request(), QHostAddress::LocalHost, server.port());
    ASSERT_TRUE(wait_for([&] { return replies.size() == 3; }, 3000));
    EXPECT_TRUE(replies[0].startsWith("(|SLLD|"));
    EXPECT_FALSE(log[6].contains("dropped")) << log[6].toStdString(); // after the two sent
    EXPECT_FALSE(wait_for([&] { return replies.size() > 3; }, 400)) << "a dropped reply was sent after all";
}

} // namespace
