// The lines history shows: each run's texts as stored, its times in local
// time on the project's clock, as the text and the JSON of a QDateTime in
// local time write them.
#include "cli/results.h"
#include "protocol/local_clock.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

class HistoryTimes : public ::testing::Test {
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
    }

private:
    std::optional<std::string> m_old;
};

// Zones with half-hour offsets and summer time, moments on both sides of a
// change and with milliseconds that must not round into the next second.
TEST_F(HistoryTimes, RowsShowTheLocalTimeOfTheirMoment)
{
    const struct {
        const char* tz;
        qint64 ms;
        const char* text; // as history's table shows it
        const char* iso; // as its JSON does
    } cases[] = {
        {"CST-8", 1767225600123, "2026-01-01 08:00:00", "2026-01-01T08:00:00.123"},
        {"IST-5:30", 1767225599999, "2026-01-01 05:29:59", "2026-01-01T05:29:59.999"},
        // New York, 8 March 2026: 01:59:59 EST, then 03:00:00 EDT.
        {"EST5EDT,M3.2.0,M11.1.0", 1772953199000, "2026-03-08 01:59:59", "2026-03-08T01:59:59.000"},
        {"EST5EDT,M3.2.0,M11.1.0", 1772953200000, "2026-03-08 03:00:00", "2026-03-08T03:00:00.000"},
        {"UTC0", 5, "1970-01-01 00:00:00", "1970-01-01T00:00:00.005"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tz);
        ::setenv("TZ", c.tz, 1);
        local_clock::zone_changed();
        store::RunRow row;
        row.id = 7;
        row.startedMs = c.ms;
        row.endedMs = c.ms + 1500;
        row.station = QStringLiteral("bench");
        row.plan = QStringLiteral("p");
        row.module = QStringLiteral("00001");
        row.outcome = QStringLiteral("passed");
        const QStringList lines = cli::history_lines({row});
        ASSERT_EQ(lines.size(), 2);
        EXPECT_EQ(lines[1].toStdString(), std::string("7  ") + c.text + "  bench  p  00001  passed  0/0  ");
        const QJsonObject o = QJsonDocument::fromJson(cli::history_json(row).toUtf8()).object();
        EXPECT_EQ(o.value("started").toString().toStdString(), c.iso);
        // The same as Qt's own local time says.
        EXPECT_EQ(o.value("ended").toString(), QDateTime::fromMSecsSinceEpoch(row.endedMs).toString(Qt::ISODateWithMs));
    }
}

// A station, plan or failure that looks like a placeholder ("%1") is shown
// as it is, never filled with another column.
TEST(HistoryLines, TextsThatLookLikePlaceholdersAreShownAsTheyAre)
{
    store::RunRow row;
    row.id = 3;
    row.station = QStringLiteral("lab %1");
    row.plan = QStringLiteral("%7 plan");
    row.module = QStringLiteral("00002");
    row.outcome = QStringLiteral("failed");
    row.passed = 4;
    row.failed = 1;
    row.firstFailure = QStringLiteral("%9 step %8");
    const QStringList lines = cli::history_lines({row});
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("3  "))) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("  lab %1  %7 plan  00002  failed  4/1  %9 step %8")))
        << lines[1].toStdString();
}

} // namespace
