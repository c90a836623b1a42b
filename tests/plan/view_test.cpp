// A step's expectations against a reply: what matches, and what a mismatch
// says.
#include "plan/calibration.h"
#include "plan/plan.h"
#include "plan/view.h"
#include "protocol/reply.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

using cli::Verb;

namespace {

// Letter patterns position by position, and a mismatch says which switch,
// input or day differs, what was expected and what came.
TEST(Expectations, PatternsAndWhatAMismatchSays)
{
    // The same day seven times, Sunday first: 140 characters, 20 a day.
    const QString week = QStringLiteral("0700Y1200B1300Y2200B").repeated(7);
    // An empty pattern or week in a row expects nothing of that field. In a pattern ? takes
    // whatever comes, T takes B or Y, J takes C or A, and brackets hold the letters allowed. The
    // changed week starts at offset 40, past two days of 20, so it is Tuesday whose first slot
    // turns from 0700Y to 0630Y.
    const struct {
        const char* name;
        const char* switches; // the expectations
        const char* inputs;
        QString week;
        const char* jk; // the reply
        const char* wb;
        QString jt;
        const char* says; // empty: it matches
    } cases[] = {
        {"timer off", "??T", "", {}, "AAB", "", {}, ""},
        {"timer on", "??T", "", {}, "AAY", "", {}, ""},
        {"not in timer mode",
         "??T",
         "",
         {},
         "AAZ",
         "",
         {},
         "switches: expected ??T, got AAZ (switch 3: expected B or Y, got Z)"},
        {"jogging", "J", "", {}, "C", "", {}, ""},
        {"jog over", "J", "", {}, "A", "", {}, ""},
        {"no jog", "J", "", {}, "Z", "", {}, "switch 1: expected C or A, got Z"},
        {"a class", "", "[AZ][AZ]", {}, "", "AZ", {}, ""},
        {"outside the class",
         "",
         "[AZ][AZ]",
         {},
         "",
         "A0",
         {},
         "inputs: expected [AZ][AZ], got A0 (input 2: expected A or Z, got 0)"},
        {"too short", "ZZZ", "", {}, "ZZ", "", {}, "switch 3: expected Z, got nothing"},
        {"two differ", "ZAZ", "", {}, "AAA", "", {}, "(switch 1: expected Z, got A; switch 3: expected Z, got A)"},
        {"the week", "", "", week, "", "", week, ""},
        {"a day differs", "", "", week, "", "", QString(week).replace(40, 5, "0630Y"),
         "week: tuesday expected 0700Y1200B1300Y2200B, got 0630Y1200B1300Y2200B"},
        {"no schedule", "", "", week, "", "", {}, "week: expected a schedule, got none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reply::Reply r;
        r.sl = "YK";
        r.jk = c.jk;
        r.wb = c.wb;
        r.jt = c.jt;
        cli::Expect e;
        e.switches = c.switches;
        e.inputs = c.inputs;
        // Set just for the rows about the week; the others would otherwise be held to a schedule
        // their reply does not have.
        if (!c.week.isEmpty())
            e.week = c.week;
        // Day 0 with a schedule-get asks for the whole week. The rows about switches and inputs
        // use the same call, as their result does not hang on it.
        const QStringList got = cli::mismatches(e, Verb::ScheduleGet, 0, r, cli::Calibration::defaults());
        if (QString::fromUtf8(c.says).isEmpty()) {
            EXPECT_TRUE(got.isEmpty()) << got.join(u'\n').toStdString();
        } else {
            // One line for each field that differs, not for each letter: two wrong switches share
            // one line and one pair of brackets.
            ASSERT_EQ(got.size(), 1) << got.join(u'\n').toStdString();
            EXPECT_TRUE(got[0].contains(QString::fromUtf8(c.says))) << got[0].toStdString();
        }
    }
}

} // namespace
