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
// Counts the zone's readings: a thread's last conversion is kept while it
// holds.
std::atomic<std::uint64_t> g_zoneReadings{0};

void read_zone_when_due()
{
    const std::int64_t t = Steady::now().time_since_epoch().count();
    std::int64_t last = g_zoneReadAt.load(std::memory_order_relaxed);
    if (last != std::numeric_limits<std::int64_t>::min() && t - last < kZoneCheckNs)
        return;
    // One caller reads it; the others go on with the zone they have.
    if (g_zoneReadAt.compare_exchange_strong(last, t, std::memory_order_relaxed)) {
        ::tzset();
        g_zoneReadings.fetch_add(1, std::memory_order_release);
    }
}

// The local time of one second, converted once: localtime_r takes a lock
// that every thread shares.
struct Converted {
    std::int64_t secs = 0;
    std::uint64_t reading = 0; // of g_zoneReadings, 0: none yet
    bool ok = false;
    std::tm tm{};
};
thread_local Converted t_last;

const Converted& convert(std::int64_t secs)
{
    const std::uint64_t reading = g_zoneReadings.load(std::memory_order_acquire);
    if (t_last.reading == reading && reading != 0 && t_last.secs == secs)
        return t_last;
    const auto t = static_cast<std::time_t>(secs);
    t_last.secs = secs;
    t_last.reading = reading;
    t_last.ok = ::localtime_r(&t, &t_last.tm) != nullptr;
    return t_last;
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
    const Converted& c = convert(secs);
    if (!c.ok)
        return QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch, Qt::UTC);
    const std::tm& tm = c.tm;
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
