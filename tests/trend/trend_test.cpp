#include "trend/trend.h"

#include "journal/journal.h"
#include "protocol/reply.h"

#include <QBuffer>
#include <QDateTime>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using trend::Trend;

const trend::Texts kZero{"0", "0", "0", "0", "0", "0", "0", "0"};
const trend::Texts kOne{"1", "1", "1", "1", "1", "1", "1", "1"};

reply::Reply status(const QString& head, const QString& raws)
{
    return reply::parse(QStringLiteral("(|SLYK|WB%1%2|)").arg(head, raws));
}

// Milliseconds of a local time on a fixed day.
qint64 at(int h, int m, int s, int ms = 0)
{
    return QDateTime(QDate(2025, 3, 9), QTime(h, m, s, ms)).toMSecsSinceEpoch();
}

QList<double> values(const Trend& t, int series)
{
    QList<double> v;
    for (const trend::Point& p : t.points(series))
        v << p.value;
    return v;
}

TEST(Trend, StatusBlockGivesTemperatureHumidityAndCalibratedChannels)
{
    Trend t;
    trend::Texts offset = kZero;
    trend::Texts ratio = kOne;
    offset[1] = "-100";
    ratio[1] = "0.5";
    ratio[2] = "0.1";
    offset[3] = "x"; // not a number: that channel only is left out
    t.add_status(status("ZAZAZAZA023545", "05120300010000010010000800000020"), 1000, offset, ratio);

    EXPECT_EQ(values(t, trend::Temperature), QList<double>{23.5f});
    EXPECT_EQ(values(t, trend::Humidity), QList<double>{45});
    EXPECT_EQ(values(t, trend::Channel0), QList<double>{512});
    EXPECT_EQ(values(t, trend::Channel0 + 1), QList<double>{100}); // (300 - 100) × 0.5
    EXPECT_EQ(values(t, trend::Channel0 + 2), QList<double>{10}); // 100 × 0.1 in single precision
    EXPECT_TRUE(t.points(trend::Channel0 + 3).empty());
    EXPECT_EQ(values(t, trend::Channel0 + 7), QList<double>{20});
    EXPECT_EQ(t.points(trend::Temperature).front().ms, 1000);

    // A block that is not whole, or absent, gives no point at all.
    for (const char* text :
         {"(|SLYK|)", "(|SLYK|WBZAZAZAZA023545|)", "(|SLYK|WBZAZAZAZA0235450512030001000001001000080000002|)"})
        t.add_status(reply::parse(QString::fromLatin1(text)), 2000, kZero, kOne);
    EXPECT_EQ(t.total_points(), 9);
}

TEST(Trend, KeepsTheNewestWithinCountAndSpanAndCountsWhatLeft)
{
    constexpr qint64 kDay = qint64(24) * 60 * 60 * 1000;
    const struct {
        qsizetype max;
        qint64 span;
        QList<qint64> times;
        QList<qint64> kept;
    } cases[] = {
        {3, Trend::kSpanMs, {1, 2, 3, 4, 5}, {3, 4, 5}},
        {100, 1000, {0, 500, 1000, 1600}, {1000, 1600}}, // 1600 - 1000: 600 is the oldest kept
        {100, 1000, {0, 2000, 1500}, {1500, 2000}}, // a step back of the clock stays in order
        {2, 1000, {0, 100, 5000}, {5000}},
        // Weeks apart, and the clock stepping back by weeks: each time exact.
        {100, Trend::kSpanMs, {0, 30 * kDay, 30 * kDay + 5, 30 * kDay + 1}, {30 * kDay, 30 * kDay + 1, 30 * kDay + 5}},
        {100, Trend::kSpanMs, {40 * kDay, 10 * kDay, 40 * kDay + 7}, {40 * kDay, 40 * kDay + 7}},
    };
    for (const auto& c : cases) {
        Trend t(c.max, c.span);
        for (qint64 ms : c.times) {
            t.add_point(trend::RoundTrip, ms, 1);
            t.add_mark(ms, ms + 1);
        }
        QList<qint64> kept;
        for (const trend::Point& p : t.points(trend::RoundTrip))
            kept << p.ms;
        EXPECT_EQ(kept, c.kept) << c.max << " " << c.span;
        EXPECT_EQ(t.dropped(trend::RoundTrip), c.times.size() - c.kept.size());
        EXPECT_EQ(static_cast<qsizetype>(t.marks().size()), c.kept.size());
        EXPECT_EQ(t.marks_dropped(), c.times.size() - c.kept.size());
        EXPECT_EQ(t.total_dropped(), 2 * (c.times.size() - c.kept.size()));
    }
}

TEST(Trend, DrawnKeepsEachBucketsExtremesAndReachesTheEdges)
{
    Trend t;
    // 0..999 ms, a spike at 503 and a dip at 250.
    for (qint64 ms = 0; ms < 1000; ++ms)
        t.add_point(trend::Humidity, ms, ms == 503 ? 90 : ms == 250 ? -5 : 40);

    const QList<QPointF> all = t.drawn(trend::Humidity, 100, 199, 100);
    ASSERT_EQ(all.size(), 102); // every point, and one beyond each end
    EXPECT_EQ(all.front().x(), 99);
    EXPECT_EQ(all.back().x(), 200);

    const QList<QPointF> few = t.drawn(trend::Humidity, 0, 999, 10);
    EXPECT_LE(few.size(), 20);
    double lo = 100;
    double hi = -100;
    for (qsizetype i = 0; i < few.size(); ++i) {
        lo = std::min(lo, few[i].y());
        hi = std::max(hi, few[i].y());
        if (i > 0) {
            EXPECT_LT(few[i - 1].x(), few[i].x()) << "in time order";
        }
    }
    EXPECT_EQ(lo, -5);
    EXPECT_EQ(hi, 90);

    EXPECT_TRUE(t.drawn(trend::Temperature, 0, 999, 10).isEmpty());
    EXPECT_EQ(t.nearest(trend::Humidity, 502)->ms, 502);
    EXPECT_EQ(t.nearest(trend::Humidity, 5000)->ms, 999);
    EXPECT_FALSE(t.nearest(trend::Temperature, 0));
}

TEST(Trend, HearsRoundTripsAndUnansweredRequestsFromTheJournal)
{
    QDateTime now(QDate(2025, 3, 9), QTime(8, 0, 0));
    journal::Journal j([&now] { return now; });
    Trend t;
    QSignalSpy changed(&t, &Trend::changed);
    t.listen(j);

    j.record_sent("(|SLLK|)", now);
    j.record_received("(|SLYK|)", now.addMSecs(42));
    j.record_sent("(|SLLK|)", now.addMSecs(100));
    now = now.addMSecs(100 + j.time_out_ms() + 1);
    j.check_time_outs();
    j.set_time_out_ms(5000); // told again: still one mark
    j.check_time_outs();
    // A late reply pairs with it: a round trip, and the mark stays.
    j.record_received("(|SLYK|)", now);

    ASSERT_EQ(t.points(trend::RoundTrip).size(), 2u);
    EXPECT_EQ(t.points(trend::RoundTrip)[0].value, 42);
    EXPECT_EQ(t.points(trend::RoundTrip)[0].ms, at(8, 0, 0, 42));
    EXPECT_EQ(t.points(trend::RoundTrip)[1].value, 3001);
    ASSERT_EQ(t.marks().size(), 1u);
    EXPECT_EQ(t.marks()[0].ms, at(8, 0, 0, 100));
    EXPECT_EQ(t.marks()[0].seq, 3);
    EXPECT_GE(changed.size(), 3);
}

TEST(Trend, CsvHasTheJournalsConventionsAndOneRowPerMoment)
{
    Trend t;
    t.add_status(status("ZAZAZAZA023545", "05120300010000010010000800000020"), at(8, 5, 3, 120), kZero, kOne);
    t.add_point(trend::RoundTrip, at(8, 5, 3, 120), 7);
    t.add_point(trend::RoundTrip, at(8, 5, 3, 120), 9); // a second reply in the same millisecond
    t.add_mark(at(8, 5, 4), 12);
    QStringList names{"=SUM(A1)", "a,b", "say \"hi\"", "c3", "c4", "c5", "c6", "c7"};

    QBuffer out;
    out.open(QIODevice::WriteOnly);
    t.write_csv(names, out);
    EXPECT_EQ(out.data().toStdString(),
              "\xEF\xBB\xBF"
              "时间,温度,湿度,'=SUM(A1),\"a,b\",\"say \"\"hi\"\"\",c3,c4,c5,c6,c7,往返(ms),未应答请求(序号)\r\n"
              "2025-03-09 08:05:03.120,23.5,45,512,300,100,1,10,8,0,20,7,\r\n"
              "2025-03-09 08:05:03.120,,,,,,,,,,,9,\r\n"
              "2025-03-09 08:05:04.000,,,,,,,,,,,,12\r\n");
}

} // namespace
