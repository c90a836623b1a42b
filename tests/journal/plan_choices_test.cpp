/*
 * Checks the sentences that describe a plan's choices, comparing choice_lines() with whole lists
 * so that a missing, extra or reordered line fails.
 */
#include "journal/plan_choices.h"

#include "support/window_support.h"

#include <gtest/gtest.h>

namespace {

// The header lines of a plan tell every choice it was made with.
TEST(PlanChoices, TheHeaderTellsEachChoice)
{
    journal::PlanChoices lenient;
    // The names come out as channels, inputs although they are given the other way round, and an
    // ignored value still shows its range.
    EXPECT_TRUE(journal::set_ignored(lenient, "inputs,channels").ok());
    // The % decides the form: 10% replaces the default ±5 by a share, while 0.5 replaces ±2 by an
    // amount.
    EXPECT_TRUE(journal::set_tolerance(lenient, "humidity=10%").ok());
    EXPECT_TRUE(journal::set_tolerance(lenient, "temperature=0.5").ok());
    lenient.dropUnanswered = true;
    journal::PlanChoices mixed;
    // An amount of 1 plus a share of 5%, printed as ±1 + 5%.
    mixed.channels = {1, 5};

    const struct {
        const char* name;
        journal::PlanChoices choices;
        QStringList lines;
    } cases[] = {
        {"defaults",
         {},
         {S("Ranges around the values seen: temperature ±2, humidity ±5, channels ±5%."),
          "Requests without a reply: their steps expect none."}},
        {"lenient",
         lenient,
         {S("Ranges around the values seen: temperature ±0.5, humidity ±10%, channels ±5%."),
          "Not expected: channels, inputs.", "Requests without a reply: left out."}},
        {"an amount and a share",
         mixed,
         {S("Ranges around the values seen: temperature ±2, humidity ±5, channels ±1 + 5%."),
          "Requests without a reply: their steps expect none."}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(journal::choice_lines(c.choices), c.lines) << c.name;
}

} // namespace
