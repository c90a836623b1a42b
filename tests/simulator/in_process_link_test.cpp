/*
 * Sends frames through InProcessLink, which stands in for a UDP link and passes them to a
 * RelaySimulator in the same process. Replies collect in the fixture's received list while
 * wait_for runs, and signal spies count sends and refusals. Loss, delay, dropping and a held port
 * belong to the link, so each test builds its own over the fixture's simulator. The last test
 * compares its error texts with those of a real UdpLink.
 */
#include "network/udp_link.h"
#include "protocol/text_codec.h"
#include "simulator/in_process_link.h"
#include "support/window_support.h"

#include <QSignalSpy>
#include <QUdpSocket>

#include <gtest/gtest.h>

namespace {

const QByteArray kLogin = "(|SLLD|ID00005|KYpw|JK|JT|KT|TV|JF|RM00|TM2503090805031|)";

struct InProcess : ::testing::Test {
    RelaySimulator sim{[] { return QDateTime(QDate(2025, 3, 9), QTime(8, 5, 3)); }};
    QList<QByteArray> received;
    void SetUp() override { sim.add_module("00005", "pw"); }
    void listen(InProcessLink& link)
    {
        QObject::connect(&link, &Link::datagramReceived, [this](const QByteArray& d) { received << d; });
        link.reopen("127.0.0.1", 1080);
    }
};

TEST_F(InProcess, TheReplyComesFromTheEventLoopNeverInsideSend)
{
    InProcessLink link(sim);
    listen(link);
    QSignalSpy sent(&link, &Link::datagramSent);
    EXPECT_TRUE(link.send(kLogin).ok());
    EXPECT_EQ(sent.size(), 1);
    EXPECT_TRUE(received.isEmpty());
    ASSERT_TRUE(wait_for([this] { return received.size() == 1; }));
    EXPECT_TRUE(received[0].startsWith("(|SLLD|"));
    EXPECT_TRUE(link.send("not a frame").ok()); // sent, and the server does not answer
    // The predicate never holds, so this only lets 50 ms pass in which an unwanted second reply
    // could arrive.
    wait_for([] { return false; }, 50);
    EXPECT_EQ(received.size(), 1);
}

TEST_F(InProcess, DelayedRepliesKeepTheirOrderAndLossesFollowTheSeed)
{
    InProcessLink link(sim, {.loss = 0.0, .delayMs = 30});
    listen(link);
    EXPECT_TRUE(link.send(kLogin).ok());
    link.set_delay(0); // a later reply that would be due first still waits its turn
    // The wrong password makes this reply (|SLLR|), which tells the two apart: the first is due
    // after 30 ms, this one after 0.
    EXPECT_TRUE(link.send("(|SLLK|ID00005|KYbad|JK|JT|KT|TV|JF|RM00|TM2503090805031|)").ok());
    ASSERT_TRUE(wait_for([this] { return received.size() == 2; }));
    EXPECT_TRUE(received[0].startsWith("(|SLLD|"));
    EXPECT_EQ(received[1], QByteArray("(|SLLR|)"));

    auto losses = [this](quint32 seed) {
        // A new link per call starts the seed's sequence again. The count is read without running
        // the event loop, so a loss must be decided during send.
        InProcessLink lossy(sim, {.loss = 0.5, .seed = seed});
        lossy.reopen("127.0.0.1", 1080);
        for (int i = 0; i < 100; ++i)
            EXPECT_TRUE(lossy.send(kLogin).ok());
        return lossy.lost_count();
    };
    EXPECT_EQ(losses(7), losses(7));
    // With independent draws, 100 sends at 0.5 lose 50 on average with a standard deviation of 5,
    // so both bounds lie six deviations away.
    EXPECT_GT(losses(7), 20);
    EXPECT_LT(losses(7), 80);
}

TEST_F(InProcess, SwitchesForADroppedReplyAHeldPortAndAnotherSender)
{
    InProcessLink link(sim);
    QSignalSpy refused(&link, &Link::datagramRefused);
    link.set_port_held(true);
    listen(link);
    EXPECT_FALSE(link.ready());
    EXPECT_FALSE(link.bindError().isEmpty());
    EXPECT_FALSE(link.send(kLogin).ok());
    link.set_port_held(false);
    link.reopen("127.0.0.1", 70000);
    EXPECT_TRUE(link.send(kLogin).error().contains("70000"));
    link.reopen("127.0.0.1", 1080);

    link.set_dropping(true);
    EXPECT_TRUE(link.send(kLogin).ok());
    wait_for([] { return false; }, 50);
    EXPECT_TRUE(received.isEmpty());
    // The sends that failed above, with the port held or out of range, do not count as lost.
    EXPECT_EQ(link.lost_count(), 1);

    // Dropping is still on, yet played datagrams are delivered. The false marks another sender, so
    // this one ends in datagramRefused and not in received.
    link.play("(|SLLO|)", false);
    link.play("(|SLYK|)");
    ASSERT_TRUE(wait_for([this] { return received.size() == 1; }));
    EXPECT_EQ(received[0], QByteArray("(|SLYK|)"));
    ASSERT_EQ(refused.size(), 1);
    EXPECT_EQ(refused[0][0].value<Link::Refusal>(), Link::Refusal::OtherSender);
}

// The double's failures read as the console's own link tells them: a port
// held by another program, a send on the link it leaves closed, and a remote
// port out of range.
TEST_F(InProcess, FailsInTheWordsOfTheConsolesLink)
{
    // Port 0 lets the system pick a free port; the socket must stay open to keep it taken while
    // real tries to bind.
    QUdpSocket other;
    ASSERT_TRUE(other.bind(QHostAddress::AnyIPv4, 0));
    const quint16 held = other.localPort();
    UdpLink real(held);
    real.reopen("127.0.0.1", 1080);
    InProcessLink::Options options;
    options.localPort = held;
    InProcessLink link(sim, options);
    link.set_port_held(true);
    link.reopen("127.0.0.1", 1080);
    ASSERT_FALSE(real.ready());
    EXPECT_EQ(link.bindError(), real.bindError());
    EXPECT_EQ(link.send(kLogin).error(), real.send(kLogin).error());

    UdpLink open(0);
    open.reopen("127.0.0.1", 70000);
    ASSERT_TRUE(open.ready());
    link.set_port_held(false);
    link.reopen("127.0.0.1", 70000);
    const Result<void> sent = link.send(kLogin);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), open.send(kLogin).error());
    EXPECT_TRUE(sent.error().contains("70000"));
}

} // namespace
