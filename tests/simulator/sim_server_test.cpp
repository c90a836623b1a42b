// The simulator on the wire: delayed replies, and the bound on how many wait.
#include "protocol/frame.h"
#include "simulator/relay_simulator.h"
#include "simulator/sim_server.h"
#include "support/window_support.h"

#include <QNetworkDatagram>
#include <QUdpSocket>

#include <gtest/gtest.h>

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
