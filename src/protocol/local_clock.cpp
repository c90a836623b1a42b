#include "protocol/local_clock.h"

#include <QDate>
#include <QTime>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <limits>

namespace local_clock {

namespace {

using Steady = std::chrono::steady_clock;

constexpr std::int64_t kZoneCheckNs = 1'000'000'000;

// When the zone was last read, on the steady clock; the lowest value means
// never.
std::atomic<std::int64_t> g_zoneReadAt{std::numeric_limits<std::int64_t>::min()};

void read_zone_when_due()
{
    const std::int64_t t = Steady::now().time_since_epoch().count();
    std::int64_t last = g_zoneReadAt.load(std::memory_order_relaxed);
    if (last != std::numeric_limits<std::int64_t>::min() && t - last < kZoneCheckNs)
        return;
    // One caller reads it; the others go on with the zone they have.
    if (g_zoneReadAt.compare_exchange_strong(last, t, std::memory_order_relaxed))
        ::tzset();
}

} // namespace

QDateTime at(qint64 msecsSinceEpoch)
{
    read_zone_when_due();
    qint64 secs = msecsSinceEpoch / 1000;
    qint64 ms = msecsSinceEpoch % 1000;
    if (ms < 0) {
        ms += 1000;
        --secs;
    }
    const auto t = static_cast<std::time_t>(secs);
    std::tm tm{};
    if (::localtime_r(&t, &tm) == nullptr)
        return QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch, Qt::UTC);
    // tm_sec 60 (a leap second) is shown as the last second of its minute.
    const QTime time(tm.tm_hour, tm.tm_min, std::min(tm.tm_sec, 59), static_cast<int>(ms));
    return QDateTime(QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday), time, Qt::OffsetFromUTC,
                     static_cast<int>(tm.tm_gmtoff));
}

QDateTime now()
{
    return at(QDateTime::currentMSecsSinceEpoch());
}

void zone_changed()
{
    g_zoneReadAt.store(std::numeric_limits<std::int64_t>::min(), std::memory_order_relaxed);
}

} // namespace local_clock
