/*
 * Records made-up traffic in a journal and compares the figures drawn from it with values worked
 * out by hand. The fixture encodes real request frames, logs them at fixed offsets from one start
 * time, then moves the clock and has the overdue requests settled. Its tests pass that finished
 * journal to a FigureCounter, whole or split by direction. The percentile and the hex view are
 * tested on plain values, without a journal.
 */
#include "journal/export.h"
#include "journal/figures.h"
#include "journal/journal.h"
#include "protocol/request.h"
#include "protocol/text_codec.h"
#include "rules/account/account.h"
#include "rules/switches/switches.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

using journal::Figures;
using journal::Journal;

// A fixed offset of eight hours from UTC, so the stamped frames do not depend on the time zone of
// the machine that runs the tests.
const QDateTime kStart(QDate(2025, 3, 9), QTime(8, 5, 3), QTimeZone(8 * 3600));

QString status_query(const QDateTime& when)
{
    FormState s;
    s.rm = "00";
    switches::whole_panel(s, {}, "00005", "norvik");
    return request::stamped(s, when).text;
}

QString login(const QDateTime& when)
{
    FormState s;
    s.rm = "00";
    account::login(s, "00005", "norvik");
    return request::stamped(s, when).text;
}

// 40 status queries, the n-th answered after n ms but every tenth lost; a
// login answered after 100 ms; a status query still waiting; and first a
// reply to no request.
struct KnownTraffic : ::testing::Test {
    // Declared before the journal, whose clock reads it through the lambda: assigning now moves
    // the journal's time.
    QDateTime now = kStart;
    Journal journal{[this] { return now; }};

    void send(const QString& frame, qint64 ms) { journal.record_sent(text_codec::encode(frame), kStart.addMSecs(ms)); }
    void arrive(qint64 ms) { journal.record_received("(|SLYK|)", kStart.addMSecs(ms)); }

    KnownTraffic()
    {
        arrive(5000); // nothing waits for it
        for (int n = 1; n <= 40; ++n) {
            // Requests are ten seconds apart and a reply takes at most 39 ms, so each reply
            // arrives before the next request is sent.
            const qint64 ms = n * 10000;
            send(status_query(kStart.addMSecs(ms)), ms);
            if (n % 10 != 0)
                arrive(ms + n);
        }
        send(login(kStart.addMSecs(500000)), 500000);
        arrive(500100);
        // Only here does the clock move. At 700 s the four unanswered queries are long overdue,
        // while the query sent at that same moment is 0 ms old and goes on waiting.
        now = kStart.addMSecs(700000);
        send(status_query(now), 700000);
        journal.check_time_outs();
    }

    QList<const journal::Entry*> all() const
    {
        QList<const journal::Entry*> out;
        for (qsizetype i = 0; i < journal.size(); ++i)
            out << &journal.entry(i);
        return out;
    }
};

TEST(Percentile, NearestRank)
{
    // The rank is p percent of the count, rounded up: 51 percent of four values is 2.04, so the
    // third smallest, 3. An empty list gives -1.
    struct Case {
        QList<qint64> values;
        int p;
        qint64 expected;
    } cases[] = {
        {{}, 50, -1},          {{7}, 50, 7},           {{7}, 99, 7},          {{3, 1, 2, 4}, 50, 2},
        {{3, 1, 2, 4}, 51, 3}, {{3, 1, 2, 4}, 100, 4}, {{5, 5, 5, 1}, 25, 1}, {{5, 5, 5, 1}, 26, 5},
    };
    for (Case& c : cases) {
        QList<qint64> values = c.values;
        EXPECT_EQ(journal::percentile(values, c.p), c.expected) << c.p << " of " << c.values.size();
    }
    QList<qint64> hundred;
    for (qint64 v = 100; v >= 1; --v)
        hundred << v;
    for (int p : {50, 95, 99, 100}) {
        QList<qint64> values = hundred;
        EXPECT_EQ(journal::percentile(values, p), p);
    }
}

TEST_F(KnownTraffic, CountsEachCommandAndAllWithLossesAndRoundTrips)
{
    journal::FigureCounter counter;
    const QList<Figures> figures = counter.count(journal, all());
    ASSERT_EQ(figures.size(), 4);

    const Figures& total = figures[0];
    EXPECT_TRUE(total.command.isEmpty());
    EXPECT_EQ(total.requests, 42);
    EXPECT_EQ(total.replies, 38);
    EXPECT_EQ(total.settled, 41) << "the request still waiting is not settled";
    EXPECT_EQ(total.lost, 4);
    // 37 round trips: 1..39 but 10, 20, 30, and 100.
    EXPECT_EQ(total.p50, 21);
    // Ranks among 37 values: 50 percent is 18.5, so the 19th, which is 21 because 10 and 20 were
    // lost; 95 percent is 35.15, so the 36th, 39; 99 percent is 36.63, so the 37th, the login's
    // 100.
    EXPECT_EQ(total.p95, 39);
    EXPECT_EQ(total.p99, 100);
    EXPECT_EQ(total.slowest, 100);

    const Figures& status = figures[1];
    EXPECT_EQ(status.command, QStringLiteral("查询状态"));
    EXPECT_EQ(status.requests, 41);
    EXPECT_EQ(status.replies, 36);
    EXPECT_EQ(status.settled, 40);
    EXPECT_EQ(status.lost, 4);
    ASSERT_TRUE(status.loss_rate());
    // 4 lost of 40 settled: the 41st request still waits and stays out of the rate.
    EXPECT_DOUBLE_EQ(*status.loss_rate(), 0.1);
    EXPECT_EQ(status.p50, 19);
    EXPECT_EQ(status.p95, 38);
    EXPECT_EQ(status.p99, 39);
    EXPECT_EQ(status.slowest, 39);

    // One request each: the login, and the reply that answered nothing.
    const Figures& a = figures[2];
    const Figures& b = figures[3];
    const Figures& loginFigures = a.command == QStringLiteral("登录") ? a : b;
    const Figures& unpaired = a.command == QStringLiteral("登录") ? b : a;
    EXPECT_EQ(loginFigures.command, QStringLiteral("登录"));
    EXPECT_EQ(loginFigures.requests, 1);
    EXPECT_EQ(loginFigures.replies, 1);
    EXPECT_EQ(loginFigures.p50, 100);
    EXPECT_EQ(*loginFigures.loss_rate(), 0.0);
    EXPECT_EQ(unpaired.command, journal::FigureCounter::kUnpaired);
    EXPECT_EQ(unpaired.requests, 0);
    EXPECT_EQ(unpaired.replies, 1);
    // No request was settled here, so there is no rate at all, unlike the login's rate of 0.
    EXPECT_FALSE(unpaired.loss_rate());
    EXPECT_EQ(unpaired.p50, -1);
    EXPECT_EQ(unpaired.slowest, -1);
}

TEST_F(KnownTraffic, ARoundTripCountsOnceByItsRequestOrItsReply)
{
    QList<const journal::Entry*> sent;
    QList<const journal::Entry*> received;
    for (const journal::Entry* e : all())
        (e->direction == journal::Direction::Sent ? sent : received) << e;
    journal::FigureCounter counter;
    const Figures both = counter.count(journal, all())[0];
    for (const auto& half : {sent, received}) {
        const Figures f = counter.count(journal, half)[0];
        EXPECT_EQ(f.p50, both.p50);
        EXPECT_EQ(f.p99, both.p99);
        EXPECT_EQ(f.slowest, both.slowest);
    }
    // Replies alone still count under their requests' commands.
    const QList<Figures> replies = counter.count(journal, received);
    EXPECT_EQ(replies[0].requests, 0);
    EXPECT_EQ(replies[0].replies, 38);
    EXPECT_EQ(replies[1].command, QStringLiteral("查询状态"));
    EXPECT_EQ(replies[1].replies, 36);
    // An empty selection still yields the total row, with -1 for want of a round trip.
    EXPECT_TRUE(counter.count(journal, {})[0].p50 == -1);
}

TEST(HexView, RowsOfEightWithTheirOffsetHexAndText)
{
    EXPECT_EQ(journal::hex_view({}), QString());
    // The length 5 is given because this piece starts with a NUL, where a conversion from a plain
    // C string would stop. 9 + 5 + 4 bytes make two full rows and a padded row of two.
    const QByteArray bytes = QByteArray("(|SLYK|JK") + QByteArray("\x00\x1b\x7f\xd6\xd0", 5) + "ZZ|)";
    EXPECT_EQ(journal::hex_view(bytes).toStdString(), "0000  28 7C 53 4C 59 4B 7C 4A  (|SLYK|J\n"
                                                      "0008  4B 00 1B 7F D6 D0 5A 5A  K.....ZZ\n"
                                                      "0010  7C 29                    |)\n");
}

} // namespace
