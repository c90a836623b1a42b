#include "protocol/socket_link.h"

#include "support/console_fixture.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

struct SocketLinkTest : ::testing::Test {
    LoopbackPeer server;
    SocketLink link; // any free port
    QList<QByteArray> received;

    void SetUp() override
    {
        QObject::connect(&link, &Link::datagramReceived, [this](const QByteArray& d) { received << d; });
        link.reopen("127.0.0.1", server.port());
        ASSERT_TRUE(link.ready()) << link.bindError().toStdString();
        ASSERT_NE(link.localPort(), 0);
    }
};

// Every datagram waiting in the socket is handed out, in order and whole
// (the largest UDP payload too), though a wake-up hands out one; a
// stranger's is refused.
TEST_F(SocketLinkTest, HandsOutEveryDatagramFromTheServerInOrder)
{
    QSignalSpy sent(&link, &Link::datagramSent);
    QSignalSpy refused(&link, &Link::datagramRefused);
    EXPECT_TRUE(link.send("(|SLLK|)").ok());
    EXPECT_EQ(server.next(), QByteArray("(|SLLK|)"));
    EXPECT_EQ(sent.size(), 1);

    LoopbackPeer stranger(QHostAddress("127.0.0.2"));
    const QByteArray largest(65507, 'x');
    server.send_to(link.localPort(), "one");
    stranger.send_to(link.localPort(), "(|SLLO|)");
    server.send_to(link.localPort(), "two");
    server.send_to(link.localPort(), largest);
    ASSERT_TRUE(wait_for([this] { return received.size() == 3; }));
    EXPECT_EQ(received, (QList<QByteArray>{"one", "two", largest}));
    ASSERT_EQ(refused.size(), 1);
    EXPECT_EQ(refused[0][0].value<Link::Refusal>(), Link::Refusal::OtherSender);
}

// A handler that sends the next request from inside the hand-out, as the
// client's runner does, and a link held meanwhile keeps what arrives in order.
TEST_F(SocketLinkTest, AHeldLinkKeepsArrivalsUntilReleased)
{
    link.hold();
    server.send_to(link.localPort(), "a");
    server.send_to(link.localPort(), "b");
    wait_for([] { return false; }, 100);
    EXPECT_TRUE(received.isEmpty());
    EXPECT_EQ(link.queued(), 2);
    link.release();
    ASSERT_TRUE(wait_for([this] { return received.size() == 2; }));
    EXPECT_EQ(received, (QList<QByteArray>{"a", "b"}));

    QObject::connect(&link, &Link::datagramReceived, [this](const QByteArray& d) {
        if (d == "c") {
            EXPECT_TRUE(link.send("after c").ok());
        }
    });
    server.send_to(link.localPort(), "c");
    EXPECT_EQ(server.next(), QByteArray("after c"));
}

TEST(SocketLink, WhatCannotGoOutSaysWhy)
{
    SocketLink link;
    EXPECT_FALSE(link.ready());
    EXPECT_FALSE(link.send("x").ok()); // never opened
    link.reopen("relay.example", 1080); // a name: the client looks names up itself
    ASSERT_TRUE(link.ready());
    EXPECT_TRUE(link.send("x").error().contains("relay.example"));
    link.reopen("127.0.0.1", 0);
    EXPECT_TRUE(link.send("x").error().contains(QStringLiteral("目标端口0")));

    LoopbackPeer holder;
    SocketLink taken(holder.port());
    taken.reopen("127.0.0.1", 1080);
    EXPECT_FALSE(taken.ready());
    EXPECT_FALSE(taken.bindError().isEmpty());
}

} // namespace
