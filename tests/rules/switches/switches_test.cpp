/*
 * Checks the 16-character vector that marks one switch, and the captions for switch letters,
 * inputs, temperature and humidity taken from parsed replies.
 */
#include "protocol/reply.h"
#include "rules/switches/switches.h"
#include "support/window_support.h"

#include <gtest/gtest.h>

namespace {

TEST(SwitchVector, LetterAtTheSwitchPosition)
{
    EXPECT_EQ(switches::switch_vector(0, "X"), S("X000000000000000"));
    EXPECT_EQ(switches::switch_vector(7, "A"), S("0000000A00000000"));
    EXPECT_EQ(switches::switch_vector(15, "Z"), S("000000000000000Z"));
    // A position outside 0 to 15 leaves sixteen zeros with no letter placed.
    for (int outside : {-1, 16, 300})
        EXPECT_EQ(switches::switch_vector(outside, "Z"), QString(16, u'0')) << outside;
}

TEST(SwitchDisplay, StateLettersInputsTemperatureHumidity)
{
    // JK holds seven letters, so index 7 tests a missing one; WB holds four inputs, and the fifth
    // is missing too. Case counts: z is not Z.
    const reply::Reply r = reply::parse(S("(|JKZACBYzX|WBAZa?|)"));
    const char* captions[] = {"通电", "断电", "点动", "定时断电", "定时通电", "!", "!", "!"};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(switches::state_caption(r.switch_letter(i)), S(captions[i])) << i;

    using switches::Input;
    const Input inputs[] = {Input::Off, Input::On, Input::Other, Input::Other, Input::Other};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(switches::input_state(r.input(i)), inputs[i]) << i;

    auto captions_of = [](const char* wb) {
        const reply::Reply s = reply::parse(S("(|WB") + S(wb) + S("|)"));
        return switches::temperature_caption(s.temperature_whole(), s.temperature_tenth()) + u' ' +
               switches::humidity_caption(s.humidity());
    };
    // After eight input letters, 023 is the whole part, 5 the tenth and 45 the humidity.
    EXPECT_EQ(captions_of("ZZZZAAAA023545"), S("温度:023.5 湿度:45%"));
    EXPECT_EQ(captions_of(""), S("温度:. 湿度:%"));
    EXPECT_EQ(captions_of("ZZZZAAAA02"), S("温度:02. 湿度:%"));
}

} // namespace
