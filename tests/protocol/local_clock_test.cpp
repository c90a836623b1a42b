#include "protocol/local_clock.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <thread>

namespace {

// Sets TZ for one test and puts the old one back.
class ZoneFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* old = std::getenv("TZ"))
            m_old = std::string(old);
    }
    void TearDown() override
    {
        if (m_old)
            ::setenv("TZ", m_old->c_str(), 1);
        else
            ::unsetenv("TZ");
        local_clock::zone_changed();
        (void)local_clock::now();
    }
    static void use_zone(const char* tz)
    {
        ::setenv("TZ", tz, 1);
        local_clock::zone_changed();
    }

private:
    std::optional<std::string> m_old;
};

using LocalClock = ZoneFixture;

// Date, time and offset as the system's own local time gives them, on both
// sides of a daylight-saving change and before 1970, without reading the
// zone again.
TEST_F(LocalClock, GivesTheSystemsLocalTimeWithTheOffsetOfThatInstant)
{
    use_zone("CET-1CEST,M3.5.0,M10.5.0/3");
    const struct {
        qint64 ms;
        const char* local;
        int offset;
    } cases[] = {
        {QDateTime(QDate(2026, 1, 15), QTime(11, 0), Qt::UTC).toMSecsSinceEpoch() + 123, "2026-01-15 12:00:00.123",
         3600},
        {QDateTime(QDate(2026, 7, 15), QTime(11, 0), Qt::UTC).toMSecsSinceEpoch(), "2026-07-15 13:00:00.000", 7200},
        // The last second before the spring change, and the first after it.
        {QDateTime(QDate(2026, 3, 29), QTime(0, 59, 59), Qt::UTC).toMSecsSinceEpoch(), "2026-03-29 01:59:59.000", 3600},
        {QDateTime(QDate(2026, 3, 29), QTime(1, 0), Qt::UTC).toMSecsSinceEpoch(), "2026-03-29 03:00:00.000", 7200},
        {-1, "1970-01-01 00:59:59.999", 3600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.local);
        const QDateTime t = local_clock::at(c.ms);
        EXPECT_EQ(t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toStdString(), c.local);
        EXPECT_EQ(t.offsetFromUtc(), c.offset);
        EXPECT_EQ(t.toMSecsSinceEpoch(), c.ms);
    }
}

TEST_F(LocalClock, NowIsTheSystemsNowInItsZone)
{
    use_zone("Asia/Shanghai");
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const QDateTime t = local_clock::now();
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    EXPECT_GE(t.toMSecsSinceEpoch(), before);
    EXPECT_LE(t.toMSecsSinceEpoch(), after);
    EXPECT_EQ(t.offsetFromUtc(), 8 * 3600);
    const QDateTime qt = QDateTime::fromMSecsSinceEpoch(t.toMSecsSinceEpoch(), QTimeZone("Asia/Shanghai"));
    EXPECT_EQ(t.date(), qt.date());
    EXPECT_EQ(t.time(), qt.time());
}

// A zone changed while the program runs is taken once told, and within a
// second untold, as a long-running console must.
TEST_F(LocalClock, ANewZoneIsReadAgain)
{
    const qint64 ms = QDateTime(QDate(2026, 12, 25), QTime(9, 30), Qt::UTC).toMSecsSinceEpoch();
    use_zone("UTC0");
    EXPECT_EQ(local_clock::at(ms).time(), QTime(9, 30));
    use_zone("JST-9");
    EXPECT_EQ(local_clock::at(ms).time(), QTime(18, 30));
    EXPECT_EQ(local_clock::at(ms).offsetFromUtc(), 9 * 3600);

    ::setenv("TZ", "IST-5:30", 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(local_clock::at(ms).time(), QTime(15, 0));
}

} // namespace
