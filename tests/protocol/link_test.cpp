/*
 * Runs DatagramLink over real loopback sockets, with LoopbackPeer as the server and every datagram
 * the link hands on appended to received. A test calls reopen() before it sends, since that call
 * binds the local port and sets the destination. Replies come in only while an event loop runs, so
 * the tests wait through wait_for; a condition that stays false just lets the given time pass.
 */
#include "protocol/link.h"

#include "support/console_fixture.h"

#include <QSignalSpy>
#include <QUdpSocket>

#include <gtest/gtest.h>

namespace {

struct LinkFixture : ::testing::Test {
    LoopbackPeer server;
    // Declared before link, because members are initialised in this order and link takes this
    // port.
    quint16 local = free_udp_port();
    DatagramLink link{local};
    QList<QByteArray> received;

    void SetUp() override
    {
        QObject::connect(&link, &DatagramLink::datagramReceived, [this](const QByteArray& d) { received << d; });
    }
};

TEST_F(LinkFixture, SendsToTheServerAndAcceptsOnlyItsAddresses)
{
    link.reopen("127.0.0.1", server.port());
    ASSERT_TRUE(link.ready());
    EXPECT_EQ(link.send("(|SLLK|)"), QString());
    EXPECT_EQ(server.next(), QByteArray("(|SLLK|)"));

    // The stranger sends first, so if its datagram were accepted it would stand ahead of the
    // server's reply in received.
    LoopbackPeer stranger(QHostAddress("127.0.0.2"));
    stranger.send_to(local, "(|SLLO|)");
    server.send_to(local, "(|SLYK|)");
    ASSERT_TRUE(wait_for([this] { return !received.isEmpty(); }));
    wait_for([] { return false; }, 100);
    EXPECT_EQ(received, QList<QByteArray>{"(|SLYK|)"});
}

TEST_F(LinkFixture, AHostNameAcceptsEveryAddressOfIt)
{
    link.reopen("localhost", server.port());
    EXPECT_EQ(link.send("ping"), QString());
    EXPECT_EQ(server.next(), QByteArray("ping"));
    server.send_to(local, "pong");
    EXPECT_TRUE(wait_for([this] { return received == QList<QByteArray>{"pong"}; }));
}

TEST_F(LinkFixture, FailedSendsSayWhyAndNeverEndTheProgram)
{
    DatagramLink closed(free_udp_port());
    EXPECT_FALSE(closed.ready());
    EXPECT_FALSE(closed.send("x").isEmpty()); // never bound: nothing goes out from a random port
    EXPECT_FALSE(closed.ready());

    // Just outside 1 to 65535, or far outside. Cut to 16 bits, 65536 would become 0 and 2147483647
    // would become 65535, so the check has to see the wide value. A bad destination leaves the
    // socket bound.
    for (qint64 port : {qint64(0), qint64(-1), qint64(65536), qint64(2147483647)}) {
        link.reopen("127.0.0.1", port);
        EXPECT_TRUE(link.ready());
        EXPECT_TRUE(link.send("x").contains(QString::number(port))) << port;
    }
    link.reopen("no-such-host.invalid", server.port());
    EXPECT_TRUE(link.send("x").contains("no-such-host.invalid"));
    link.reopen("", server.port());
    EXPECT_FALSE(link.send("x").isEmpty());
    EXPECT_TRUE(server.quiet());
}

TEST_F(LinkFixture, AnUnreachableServerDoesNotCloseTheLink)
{
    const quint16 nobody = free_udp_port();
    link.reopen("127.0.0.1", nobody);
    // UDP reports a refused port only after the send, and the error may surface at a later socket
    // call, hence more than one round.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(link.send("x"), QString());
        wait_for([] { return false; }, 50); // let the ICMP error come back
    }
    EXPECT_TRUE(link.ready());
    link.reopen("127.0.0.1", server.port());
    EXPECT_EQ(link.send("again"), QString());
    EXPECT_EQ(server.next(), QByteArray("again"));
    server.send_to(local, "reply");
    EXPECT_TRUE(wait_for([this] { return received == QList<QByteArray>{"reply"}; }));
}

TEST_F(LinkFixture, APortHeldByAnotherProgramLeavesTheLinkClosedUntilReopened)
{
    QUdpSocket other;
    const quint16 held = free_udp_port();
    ASSERT_TRUE(other.bind(QHostAddress::AnyIPv4, held));
    DatagramLink blocked(held);
    blocked.reopen("127.0.0.1", server.port());
    EXPECT_FALSE(blocked.ready());
    EXPECT_FALSE(blocked.bindError().isEmpty());
    other.close();
    blocked.reopen("127.0.0.1", server.port());
    EXPECT_TRUE(blocked.ready());
    EXPECT_TRUE(blocked.bindError().isEmpty());
}

TEST_F(LinkFixture, DatagramsWaitWhileHeldAndComeInArrivalOrder)
{
    link.reopen("127.0.0.1", server.port());
    // A handler that opens a "box" for the first datagram: the others
    // arrive meanwhile and must come after it, one at a time.
    int depth = 0;
    // Stays 1 only if no datagram is handed on inside the handler of another. release() runs while
    // depth is still 1, so delivering "2" from within it would make this 2.
    int deepest = 0;
    QObject::connect(&link, &DatagramLink::datagramReceived, [&](const QByteArray& d) {
        ++depth;
        deepest = std::max(deepest, depth);
        if (d == "1") {
            link.hold();
            server.send_to(local, "2");
            server.send_to(local, "3");
            wait_for([] { return false; }, 150); // a nested event loop, as a modal box runs
            link.release();
        }
        --depth;
    });
    server.send_to(local, "1");
    ASSERT_TRUE(wait_for([this] { return received.size() == 3; }));
    EXPECT_EQ(received, (QList<QByteArray>{"1", "2", "3"}));
    EXPECT_EQ(deepest, 1);
}

TEST_F(LinkFixture, AHeldLinkStillReadsTheSocket)
{
    link.reopen("127.0.0.1", server.port());
    link.hold();
    server.send_to(local, "a");
    wait_for([] { return false; }, 100);
    EXPECT_TRUE(received.isEmpty());
    link.release();
    // QUdpSocket does not signal again until a pending datagram has been read, so a held link that
    // left "a" in the socket could miss "b" as well.
    server.send_to(local, "b");
    EXPECT_TRUE(wait_for([this] { return received == QList<QByteArray>{"a", "b"}; }));
}

} // namespace
