#include "trend/trend.h"

#include "journal/journal.h"
#include "protocol/reply.h"

#include <QBuffer>
#include <QDateTime>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using trend::Trend;

// An offset of 0 and a ratio of 1 leave a channel's raw value as it is.
const trend::Texts kZero{"0", "0", "0", "0", "0", "0", "0", "0"};
const trend::Texts kOne{"1", "1", "1", "1", "1", "1", "1", "1"};

// The head ends in temperature and humidity: 023545 reads as 23.5 and 45. The raws are four digits
// for each of eight channels, so 05120300... starts with 512 and 300.
reply::Reply status(const QString& head, const QString& raws)
{
    return reply::parse(QStringLiteral("(|SLYK|WB%1%2|)").arg(head, raws));
}

// Milliseconds of a local time on a fixed day.
qint64 at(int h, int m, int s, int ms = 0)
{
    // Local time, because the CSV writes local times; its expected text then holds in other time
    // zones too.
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
    // Temperature, humidity and seven of the eight channels, all from the first block. The three
    // bad ones lack the block, lack the raws, or are one digit short.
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

    // With 100 points in 100 buckets nothing is thinned out. The neighbours at 99 and 200 let the
    // line run on past both edges.
    const QList<QPointF> all = t.drawn(trend::Humidity, 100, 199, 100);
    ASSERT_EQ(all.size(), 102); // every point, and one beyond each end
    EXPECT_EQ(all.front().x(), 99);
    EXPECT_EQ(all.back().x(), 200);

    const QList<QPointF> few = t.drawn(trend::Humidity, 0, 999, 10);
    // At most a lowest and a highest point from each of ten buckets: 2 × 10 = 20.
    EXPECT_LE(few.size(), 20);
    double lo = 100;
    double hi = -100;
    for (qsizetype i = 0; i < few.size(); ++i) {
        lo = std::min(lo, few[i].y());
        hi = std::max(hi, few[i].y());
        if (i > 0) {
            // Strictly less, so a point that is both lowest and highest of its bucket may not
            // appear twice.
            EXPECT_LT(few[i - 1].x(), few[i].x()) << "in time order";
        }
    }
    EXPECT_EQ(lo, -5);
    EXPECT_EQ(hi, 90);

    EXPECT_TRUE(t.drawn(trend::Temperature, 0, 999, 10).isEmpty());
    EXPECT_EQ(t.nearest(trend::Humidity, 502)->ms, 502);
    // Beyond the last point, the last one is the nearest; a series without points has none.
    EXPECT_EQ(t.nearest(trend::Humidity, 5000)->ms, 999);
    EXPECT_FALSE(t.nearest(trend::Temperature, 0));
}

// The runs of a drawn line, split where a NaN breaks it: each run's first and last time.
QList<std::pair<double, double>> runs(const QList<QPointF>& drawn)
{
    QList<std::pair<double, double>> out;
    bool open = false;
    for (const QPointF& p : drawn) {
        if (std::isnan(p.y())) {
            open = false;
        } else if (open) {
            out.back().second = p.x();
        } else {
            out.append({p.x(), p.x()});
            open = true;
        }
    }
    return out;
}

TEST(Trend, DrawnBreaksTheLineWhereSamplesAreMissing)
{
    Trend t;
    // A sample a second, 0..59 s and 120..179 s; the one at 150 s lost.
    for (qint64 s = 0; s < 180; ++s) {
        if (s < 60 || (s >= 120 && s != 150))
            t.add_point(trend::Temperature, s * 1000, 20 + static_cast<double>(s % 7));
    }
    t.add_mark(150000, 1);
    using Runs = QList<std::pair<double, double>>;
    struct Case {
        qint64 from, to;
        int buckets;
        Runs expected;
    } cases[] = {
        // Every point drawn: the pause, and the lost sample.
        {0, 179000, 400, Runs{{0, 59000}, {120000, 149000}, {151000, 179000}}},
        // From inside the pause: the line starts at the first sample after it.
        {90000, 140000, 400, Runs{{59000, 59000}, {120000, 141000}}},
        // Fewer buckets than points (3.6 s each): the pause, but not the lost
        // sample, narrower than two buckets; each run ends within a bucket of its last sample.
        {0, 179000, 50, Runs{{0, 59000}, {120000, 179000}}},
    };
    for (const Case& c : cases) {
        const Runs got = runs(t.drawn(trend::Temperature, c.from, c.to, c.buckets));
        const double slack = c.buckets < 170 ? static_cast<double>(c.to - c.from) / c.buckets : 0;
        ASSERT_EQ(got.size(), c.expected.size()) << c.from << ".." << c.to << " in " << c.buckets;
        for (qsizetype i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i].first, c.expected[i].first, slack) << c.buckets << " run " << i;
            EXPECT_NEAR(got[i].second, c.expected[i].second, slack) << c.buckets << " run " << i;
        }
    }

    // A steady series with no mark is one run, however its step; so is a mark outside it.
    Trend steady;
    for (qint64 s = 0; s < 100; s += 5)
        steady.add_point(trend::Humidity, s * 1000, 40);
    steady.add_mark(200000, 2);
    EXPECT_EQ(runs(steady.drawn(trend::Humidity, 0, 100000, 400)), (Runs{{0, 95000}}));
}

TEST(RoundScale, RoundEndsAndStepsThatHoldTheValues)
{
    struct Case {
        double lo, hi;
        trend::Scale expected;
    } cases[] = {
        {24.7, 37.9, {20, 40, 5, 0}},
        {0, 1, {0, 1, 0.2, 1}},
        {-12.4, 733.9, {-200, 800, 200, 0}},
        {0.3, 14.7, {0, 15, 5, 0}},
        {512, 512, {480, 540, 10, 0}},
        {0.001, 0.009, {0, 0.01, 0.002, 3}},
        {-5, -1, {-5, -1, 1, 0}},
        {23.5, 24.1, {23.5, 24.1, 0.1, 1}},
    };
    for (const Case& c : cases) {
        const trend::Scale s = trend::round_scale(c.lo, c.hi);
        EXPECT_NEAR(s.lo, c.expected.lo, 1e-9) << c.lo << ".." << c.hi;
        EXPECT_NEAR(s.hi, c.expected.hi, 1e-9) << c.lo << ".." << c.hi;
        EXPECT_NEAR(s.step, c.expected.step, 1e-12) << c.lo << ".." << c.hi;
        EXPECT_EQ(s.decimals, c.expected.decimals) << c.lo << ".." << c.hi;
        EXPECT_LE(s.lo, c.lo);
        EXPECT_GE(s.hi, c.hi);
        EXPECT_LE(std::lround((s.hi - s.lo) / s.step), 6);
    }
}

TEST(Trend, HearsRoundTripsAndUnansweredRequestsFromTheJournal)
{
    QDateTime now(QDate(2025, 3, 9), QTime(8, 0, 0));
    // The journal's clock reads now by reference, so moving now is what lets time pass for
    // check_time_outs.
    journal::Journal j([&now] { return now; });
    Trend t;
    QSignalSpy changed(&t, &Trend::changed);
    t.listen(j);

    j.record_sent("(|SLLK|)", now);
    j.record_received("(|SLYK|)", now.addMSecs(42));
    j.record_sent("(|SLLK|)", now.addMSecs(100));
    // The second request went out at 100 ms, so it is now one millisecond older than the time-out.
    // The late reply below therefore gives 3000 + 1 = 3001.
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
    // A mark stands at the time of sending, while a round trip stands at the time of its reply.
    // The request is the third journal entry, after the first request and its reply.
    EXPECT_EQ(t.marks()[0].ms, at(8, 0, 0, 100));
    EXPECT_EQ(t.marks()[0].seq, 3);
    // Two round trips and one mark, each at least one signal.
    EXPECT_GE(changed.size(), 3);
}

TEST(Trend, CsvHasTheJournalsConventionsAndOneRowPerMoment)
{
    Trend t;
    t.add_status(status("ZAZAZAZA023545", "05120300010000010010000800000020"), at(8, 5, 3, 120), kZero, kOne);
    t.add_point(trend::RoundTrip, at(8, 5, 3, 120), 7);
    t.add_point(trend::RoundTrip, at(8, 5, 3, 120), 9); // a second reply in the same millisecond
    t.add_mark(at(8, 5, 4), 12);
    // The first three names each need their own treatment: a leading = gets an apostrophe so that
    // a spreadsheet does not run it, a comma needs quotes around the field, and quotes inside are
    // doubled.
    QStringList names{"=SUM(A1)", "a,b", "say \"hi\"", "c3", "c4", "c5", "c6", "c7"};

    QBuffer out;
    out.open(QIODevice::WriteOnly);
    t.write_csv(names, out);
    // Values of the same millisecond share a row, but the second round trip, 9, finds its column
    // taken and gets a row of its own. The mark's row holds only its number, 12, in the last
    // column.
    EXPECT_EQ(out.data().toStdString(),
              "\xEF\xBB\xBF"
              "时间,温度,湿度,'=SUM(A1),\"a,b\",\"say \"\"hi\"\"\",c3,c4,c5,c6,c7,往返(ms),未应答请求(序号)\r\n"
              "2025-03-09 08:05:03.120,23.5,45,512,300,100,1,10,8,0,20,7,\r\n"
              "2025-03-09 08:05:03.120,,,,,,,,,,,9,\r\n"
              "2025-03-09 08:05:04.000,,,,,,,,,,,,12\r\n");
}

} // namespace
