/*
 * Runs a UdpLink over real loopback sockets and checks what leaves it, what it hands out and what
 * it refuses. LinkFixture uses the link's default lookup, while NameLookup passes in a scripted
 * resolver, so a test decides when and how a name is answered. Both gather datagramReceived into
 * one list that the tests compare whole, which checks content, order and duplicates together. A
 * test calls reopen before it needs local(), because the port is bound there. Arrivals come
 * through the event loop: tests wait on a condition for what must happen, and for a fixed time
 * where nothing may.
 */
#include "network/udp_link.h"

#include "support/console_fixture.h"
#include "support/scripted_resolver.h"

#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QUdpSocket>

#include <gtest/gtest.h>

namespace {

struct LinkFixture : ::testing::Test {
    LoopbackPeer server;
    UdpLink link{0}; // any free port: bound at the first reopen
    QList<QByteArray> received;

    void SetUp() override
    {
        // Connected before any test calls reopen, so no arrival is missed. Slots run in the order
        // they were connected, so received already holds a datagram when a handler added later by
        // a test sees it.
        QObject::connect(&link, &UdpLink::datagramReceived, [this](const QByteArray& d) { received << d; });
    }
    // Asks the link each time instead of keeping the number: it is 0 until the first reopen has
    // bound a port.
    quint16 local() const { return link.localPort(); }
};

TEST_F(LinkFixture, SendsToTheServerAndAcceptsOnlyItsAddresses)
{
    QSignalSpy sent(&link, &Link::datagramSent);
    QSignalSpy refused(&link, &Link::datagramRefused);
    link.reopen("127.0.0.1", server.port());
    ASSERT_TRUE(link.ready());
    EXPECT_TRUE(link.send("(|SLLK|)").ok());
    EXPECT_EQ(server.next(), QByteArray("(|SLLK|)"));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0][0].toByteArray(), QByteArray("(|SLLK|)"));

    LoopbackPeer stranger(QHostAddress("127.0.0.2"));
    stranger.send_to(local(), "(|SLLO|)");
    server.send_to(local(), "(|SLYK|)");
    ASSERT_TRUE(wait_for([this] { return !received.isEmpty(); }));
    // The condition is never true, so this just runs for 100 ms: a stranger's datagram that was
    // wrongly accepted would have time to show up in received.
    wait_for([] { return false; }, 100);
    EXPECT_EQ(received, QList<QByteArray>{"(|SLYK|)"});
    ASSERT_EQ(refused.size(), 1);
    EXPECT_EQ(refused[0][0].value<Link::Refusal>(), Link::Refusal::OtherSender);
}

// Port 0 asks for any free port once: later reopens bind that same port, so
// a server that learnt it still reaches the link.
TEST_F(LinkFixture, AnyFreePortIsChosenOnceAndKeptThroughReopens)
{
    EXPECT_EQ(link.localPort(), 0);
    link.reopen("127.0.0.1", server.port());
    const quint16 chosen = link.localPort();
    ASSERT_NE(chosen, 0);
    // Aims at another address and back, so the port has to survive a real change of server and not
    // just a repeated call.
    link.reopen("127.0.0.2", server.port());
    link.reopen("127.0.0.1", server.port());
    ASSERT_TRUE(link.ready());
    EXPECT_EQ(link.localPort(), chosen);
    server.send_to(chosen, "still here");
    EXPECT_TRUE(wait_for([this] { return received == QList<QByteArray>{"still here"}; }));
}

// Bound on all addresses, IPv6 as well as IPv4: an IPv6 server is reached
// from the link's own port and its replies are taken, an IPv4 sender's not.
TEST_F(LinkFixture, ReachesAnIpv6ServerOnTheSamePort)
{
    QUdpSocket v6;
    if (!v6.bind(QHostAddress::LocalHostIPv6, 0))
        GTEST_SKIP() << "no IPv6 loopback here";
    QSignalSpy refused(&link, &Link::datagramRefused);
    link.reopen("::1", v6.localPort());
    ASSERT_TRUE(link.ready()) << link.bindError().toStdString();
    ASSERT_TRUE(link.send("six").ok());
    ASSERT_TRUE(wait_for([&] { return v6.hasPendingDatagrams(); }));
    const QNetworkDatagram d = v6.receiveDatagram();
    EXPECT_EQ(d.data(), QByteArray("six"));
    // The sender port is the link's own, so a reply sent to that port comes back to the link. A
    // separate sending socket for IPv6 would fail here.
    EXPECT_EQ(d.senderPort(), local());

    server.send_to(local(), "from 127.0.0.1");
    v6.writeDatagram("reply", QHostAddress::LocalHostIPv6, local());
    ASSERT_TRUE(wait_for([this] { return !received.isEmpty(); }));
    // Waited for separately from the reply: the two senders use different sockets, so the refusal
    // may come before or after it.
    ASSERT_TRUE(wait_for([&] { return refused.size() == 1; }));
    EXPECT_EQ(received, QList<QByteArray>{"reply"});
}

TEST_F(LinkFixture, AHostNameAcceptsEveryAddressOfIt)
{
    link.reopen("localhost", server.port());
    EXPECT_TRUE(link.send("ping").ok());
    // An ok from send may only mean that the datagram was taken, as the name can still be in
    // lookup. Its arrival at the server is the proof that it went out.
    EXPECT_EQ(server.next(), QByteArray("ping"));
    server.send_to(local(), "pong");
    EXPECT_TRUE(wait_for([this] { return received == QList<QByteArray>{"pong"}; }));
}

TEST_F(LinkFixture, FailedSendsSayWhyAndNeverEndTheProgram)
{
    // A link of its own that is never reopened. A QUdpSocket that writes while unbound gets a port
    // from the system, so ready() is checked again after the send to show that this did not
    // happen.
    UdpLink closed(0);
    EXPECT_FALSE(closed.ready());
    EXPECT_FALSE(closed.send("x").ok()); // never bound: nothing goes out from a random port
    EXPECT_FALSE(closed.ready());

    // Just below the range, negative, just above it, and the largest 32-bit int. Cut to 16 bits,
    // 65536 would turn into 0 and -1 into 65535, so the link must get the wide number and name it
    // unchanged in the error. It stays ready, since its own socket is bound and only the target is
    // unusable.
    for (qint64 port : {qint64(0), qint64(-1), qint64(65536), qint64(2147483647)}) {
        link.reopen("127.0.0.1", port);
        EXPECT_TRUE(link.ready());
        EXPECT_TRUE(link.send("x").error().contains(QString::number(port))) << port;
    }
    link.reopen("", server.port());
    EXPECT_FALSE(link.send("x").ok());
    EXPECT_TRUE(server.quiet());
}

// A host name is looked up without waiting: what is sent meanwhile waits and
// goes out with the answer, in order; what arrives meanwhile is checked
// against the answer; then the name is known.
struct NameLookup : ::testing::Test {
    // Declared before link, which is given its lookup, and so destroyed after it. asks lists the
    // lookups in order, answer(i, ...) replies to the i-th, and at_once makes a lookup answer
    // within the call.
    ScriptedResolver resolver;
    LoopbackPeer server;
    UdpLink link{0, nullptr, resolver.lookup()};
    QList<QByteArray> received;
    // Holds what sendFailed reports later, apart from the errors that send returns itself.
    QList<QString> failures;

    quint16 local() const { return link.localPort(); }
    void SetUp() override
    {
        QObject::connect(&link, &UdpLink::datagramReceived, [this](const QByteArray& d) { received << d; });
        QObject::connect(&link, &UdpLink::sendFailed, [this](const QString& m) { failures << m; });
    }
};

TEST_F(NameLookup, WhatWaitedGoesOutWithTheAnswerAndArrivalsAreCheckedByIt)
{
    link.reopen("relay.test", server.port());
    EXPECT_TRUE(resolver.asks.isEmpty()); // not at every keystroke of the address box
    EXPECT_TRUE(link.send("a").ok());
    EXPECT_TRUE(link.send("b").ok());
    // The first send starts the lookup and the second joins it, so two waiting datagrams make one
    // ask.
    ASSERT_EQ(resolver.asks.size(), 1);
    EXPECT_EQ(resolver.asks[0].name, "relay.test");
    EXPECT_TRUE(server.quiet(100));

    LoopbackPeer stranger(QHostAddress("127.0.0.2"));
    stranger.send_to(local(), "stranger");
    server.send_to(local(), "reply");
    // Both arrivals are kept, the stranger's too: before the answer there is no address to judge
    // either by.
    ASSERT_TRUE(wait_for([this] { return link.queued() == 2; }));
    EXPECT_TRUE(received.isEmpty());

    resolver.answer(0, {"::1", "127.0.0.1"});
    EXPECT_EQ(server.next(), QByteArray("a"));
    EXPECT_EQ(server.next(), QByteArray("b"));
    EXPECT_TRUE(wait_for([this] { return received == QList<QByteArray>{"reply"}; }));
    EXPECT_TRUE(link.send("c").ok());
    EXPECT_EQ(server.next(), QByteArray("c"));
    EXPECT_EQ(resolver.asks.size(), 1);
    EXPECT_TRUE(failures.isEmpty());
}

TEST_F(NameLookup, ANameThatDoesNotResolveIsToldOnceAndTriedAgainAtTheNextSend)
{
    link.reopen("nowhere.test", server.port());
    // Both sends succeed because the datagrams are only waiting. The failure comes afterwards
    // through sendFailed, one message for the two of them.
    EXPECT_TRUE(link.send("x").ok());
    EXPECT_TRUE(link.send("y").ok());
    resolver.answer(0, {});
    EXPECT_EQ(failures, QList<QString>{QString::fromUtf8("无法解析目标IP“nowhere.test”，数据没有发出。")});
    EXPECT_TRUE(server.quiet());

    resolver.at_once = QStringList{"127.0.0.1"};
    EXPECT_TRUE(link.send("z").ok());
    // A failed lookup is not remembered: this send asks a second time, and as the answer comes at
    // once its datagram goes straight out.
    EXPECT_EQ(resolver.asks.size(), 2);
    EXPECT_EQ(server.next(), QByteArray("z"));
    EXPECT_EQ(failures.size(), 1);
}

// A lookup that answers inside send: its failure is that send's result, and
// sendFailed stays quiet, so the caller hears of it once.
TEST_F(NameLookup, AFailureKnownInsideSendIsItsResultAlone)
{
    resolver.at_once = QStringList{};
    link.reopen("nowhere.test", server.port());
    const Result<void> sent = link.send("x");
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), QString::fromUtf8("无法解析目标IP“nowhere.test”，数据没有发出。"));
    EXPECT_TRUE(server.quiet(100));
    // Gives a sendFailed that was queued for the event loop time to arrive before the list is
    // checked.
    wait_for([] { return false; }, 50);
    EXPECT_TRUE(failures.isEmpty());
}

TEST_F(NameLookup, ANewerReopenDiscardsTheOlderAnswerAndWhatWaitedForIt)
{
    link.reopen("old.test", server.port());
    EXPECT_TRUE(link.send("for old").ok());
    link.reopen("new.test", server.port());
    // The report comes from reopen itself, before either lookup has been answered.
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures[0].contains("old.test"));
    EXPECT_TRUE(link.send("for new").ok());
    ASSERT_EQ(resolver.asks.size(), 2);

    // The late answer to the first ask holds a usable address, but must neither send the dropped
    // datagram nor release the one waiting for the new name.
    resolver.answer(0, {"127.0.0.1"});
    EXPECT_TRUE(server.quiet(100));
    resolver.answer(1, {"127.0.0.1"});
    EXPECT_EQ(server.next(), QByteArray("for new"));
    EXPECT_TRUE(server.quiet(100));
    EXPECT_EQ(failures.size(), 1);
}

// What waits to be handed out is checked against the server the link is
// aimed at when it is handed out, not when it arrived.
TEST_F(NameLookup, AQueuedDatagramIsCheckedAgainstTheServerOfTheMomentItIsHandedOut)
{
    QSignalSpy refused(&link, &Link::datagramRefused);
    link.reopen("127.0.0.1", server.port());
    // Leaves the link held with one datagram waiting, so the caller can aim it elsewhere before
    // release. ASSERT_TRUE needs a function returning void and leaves just this lambda when it
    // fails.
    auto queue = [this](const QByteArray& d) {
        link.hold();
        server.send_to(local(), d);
        ASSERT_TRUE(wait_for([this] { return link.queued() == 1; }));
    };

    queue("same host, another port");
    // Only the port differs, and the datagram is still taken: the check compares addresses, not
    // ports.
    link.reopen("127.0.0.1", server.port() + 1);
    link.release();
    EXPECT_TRUE(wait_for([this] { return received.size() == 1; }));

    queue("another host");
    link.reopen("127.0.0.2", server.port());
    link.release();
    wait_for([] { return false; }, 100);
    EXPECT_EQ(received.size(), 1);
    ASSERT_EQ(refused.size(), 1);
    EXPECT_EQ(refused[0][0].value<Link::Refusal>(), Link::Refusal::OtherSender);

    link.reopen("127.0.0.1", server.port());
    queue("a name of the same host");
    link.reopen("relay.test", server.port());
    link.release();
    wait_for([] { return false; }, 100);
    EXPECT_EQ(received.size(), 1); // waits for the name's addresses
    // Nothing has been sent since the reopen, so this lookup was started by the waiting arrival
    // alone.
    ASSERT_EQ(resolver.asks.size(), 1);
    resolver.answer(0, {"127.0.0.1"});
    EXPECT_TRUE(wait_for([this] { return received.size() == 2; }));
    EXPECT_EQ(received.last(), QByteArray("a name of the same host"));
    EXPECT_EQ(refused.size(), 1);
}

TEST_F(NameLookup, WhatWaitsToBeSentIsBounded)
{
    link.reopen("slow.test", server.port());
    for (qsizetype i = 0; i < UdpLink::kMaxWaitingToSend; ++i)
        ASSERT_TRUE(link.send(QByteArray::number(i)).ok()) << i;
    // The refusal is this send's own result. The datagrams already waiting are untouched and go
    // out below in order, without this one.
    EXPECT_TRUE(link.send("one more").error().contains("slow.test"));
    resolver.answer(0, {"127.0.0.1"});
    for (qsizetype i = 0; i < UdpLink::kMaxWaitingToSend; ++i)
        ASSERT_EQ(server.next(), QByteArray::number(i));
    EXPECT_TRUE(server.quiet(100));
}

TEST_F(LinkFixture, AnUnreachableServerDoesNotCloseTheLink)
{
    const quint16 nobody = free_udp_port();
    link.reopen("127.0.0.1", nobody);
    // The error for one datagram can surface at a later use of the socket, so several rounds are
    // needed to show that it breaks neither the next send nor the binding.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(link.send("x").ok());
        wait_for([] { return false; }, 50); // let the ICMP error come back
    }
    EXPECT_TRUE(link.ready());
    link.reopen("127.0.0.1", server.port());
    EXPECT_TRUE(link.send("again").ok());
    EXPECT_EQ(server.next(), QByteArray("again"));
    server.send_to(local(), "reply");
    EXPECT_TRUE(wait_for([this] { return received == QList<QByteArray>{"reply"}; }));
}

TEST_F(LinkFixture, APortHeldByAnotherProgramLeavesTheLinkClosedUntilReopened)
{
    QUdpSocket other;
    ASSERT_TRUE(other.bind(QHostAddress::AnyIPv4, 0));
    const quint16 held = other.localPort();
    UdpLink blocked(held);
    blocked.reopen("127.0.0.1", server.port());
    EXPECT_FALSE(blocked.ready());
    EXPECT_FALSE(blocked.bindError().isEmpty());
    other.close();
    // The same call as before: the bind is tried again at each reopen after a failure, and success
    // clears the old error text.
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
    // Stays 1 as long as no delivery starts inside another.
    int deepest = 0;
    QObject::connect(&link, &UdpLink::datagramReceived, [&](const QByteArray& d) {
        ++depth;
        deepest = std::max(deepest, depth);
        if (d == "1") {
            link.hold();
            server.send_to(local(), "2");
            server.send_to(local(), "3");
            wait_for([] { return false; }, 150); // a nested event loop, as a modal box runs
            // depth is still 1 here, so a release that handed out "2" directly would raise deepest
            // to 2. The waiting datagrams have to come after this handler has returned.
            link.release();
        }
        --depth;
    });
    server.send_to(local(), "1");
    ASSERT_TRUE(wait_for([this] { return received.size() == 3; }));
    EXPECT_EQ(received, (QList<QByteArray>{"1", "2", "3"}));
    EXPECT_EQ(deepest, 1);
}

TEST_F(LinkFixture, AHeldLinkStillReadsTheSocket)
{
    link.reopen("127.0.0.1", server.port());
    link.hold();
    server.send_to(local(), "a");
    wait_for([] { return false; }, 100);
    EXPECT_TRUE(received.isEmpty());
    link.release();
    // Sent after the release, so "a" must have been kept from the time of the hold and must come
    // out ahead of it.
    server.send_to(local(), "b");
    EXPECT_TRUE(wait_for([this] { return received == QList<QByteArray>{"a", "b"}; }));
}

} // namespace
