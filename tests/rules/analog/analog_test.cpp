/*
 * Checks the number handling of analog channels: which texts read as a number, how a float is
 * written, and how raw value, offset and ratio make a displayed result. These steps meet in
 * channel_result, which takes three texts and gives one, or nothing when the result is beyond a
 * float. Parsed numbers are compared exactly, so a detour through double would show.
 */
#include "rules/analog/analog.h"
#include "support/window_support.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(AnalogNumbers, BoxTextsThatReadAsNumbers)
{
    const struct {
        const char* text;
        float value;
    } numbers[] = {
        {"0512", 512.0f},
        {"-100", -100.0f},
        {"+3", 3.0f},
        {" 0.5 ", 0.5f},
        {"\t-1.25", -1.25f},
        {"1e3", 1000.0f},
        {"2.5E-1", 0.25f},
        {"7.", 7.0f},
        {".5", 0.5f},
        {"1e-50", 0.0f},
        {"0.1", 0.1f}, // rounded to single precision from the text, not from a double
        {"3.4028235e38", std::numeric_limits<float>::max()},
    };
    for (const auto& n : numbers) {
        const std::optional<float> v = analog::to_number(S(n.text));
        ASSERT_TRUE(v.has_value()) << n.text;
        EXPECT_EQ(*v, n.value) << n.text;
    }
    // Refused are decimal commas, hex, inf and nan, blanks inside, an exponent without digits,
    // digits of other scripts, and 1e39, which overflows a float, whereas the tiny 1e-50 above
    // reads as 0.
    for (const char* text : {"",     "  ", "abc", "1.2.3", "12ab", "1,5", "1e",  "- 1",   "0x10", "inf", "nan", "1e39",
                             "１２", "?",  ".",   "+",     "-.",   "e5",  "1e+", "1e5.0", "++1",  "1 2", "٣"}) {
        EXPECT_FALSE(analog::to_number(S(text)).has_value()) << text;
    }
}

TEST(AnalogNumbers, ResultTexts)
{
    // Seven significant digits are kept, so 999999.94 gives 999999.9. From 10000000 upwards the
    // exponent form takes over, while 1.5e-6 is still written out in full.
    const struct {
        float value;
        const char* text;
    } cases[] = {
        {512.0f, "512"},
        {0.5f, "0.5"},
        {-0.5f, "-0.5"},
        {-10.0f, "-10"},
        {0.1f, "0.1"},
        {1.0f / 3.0f, "0.3333333"},
        {123.456f, "123.456"},
        {-0.0f, "0"},
        {1.5e-6f, "0.0000015"},
        {1.9999995f, "2"}, // rounding to seven digits carries
        {999999.94f, "999999.9"},
        {9999999.0f, "9999999"},
        {12345678.0f, "1.234568E+07"},
        {10000000.0f, "1E+07"},
        {-123456789.0f, "-1.234568E+08"},
        {std::numeric_limits<float>::max(), "3.402823E+38"},
    };
    for (const auto& c : cases) {
        const std::optional<QString> text = analog::result_text(c.value);
        ASSERT_TRUE(text.has_value()) << c.text;
        EXPECT_EQ(text->toStdString(), c.text);
    }
    EXPECT_FALSE(analog::result_text(std::numeric_limits<float>::infinity()).has_value());
    EXPECT_FALSE(analog::result_text(-std::numeric_limits<float>::infinity()).has_value());
    EXPECT_FALSE(analog::result_text(std::numeric_limits<float>::quiet_NaN()).has_value());
}

TEST(AnalogNumbers, RawPlusOffsetThenTimesRatioInSinglePrecision)
{
    // With 0300, -100 and 0.5 the sum comes first: (300 - 100) × 0.5 = 100.
    const struct {
        const char* raw;
        const char* offset;
        const char* ratio;
        const char* result;
    } cases[] = {
        {"0512", "0", "1", "512"},   {"0300", "-100", "0.5", "100"}, // not 300 + (-100 × 0.5)
        {"0100", "0", "0.1", "10"},  {"0001", "0", "0.5", "0.5"},
        {"0010", "-20", "1", "-10"}, {"0008", "0.1", "0.1", "0.8100001"}, // 0.81 when worked out in double
        {"0000", "0", "-1", "0"},    {"9999", "0", "100000", "9.999E+08"},
    };
    for (const auto& c : cases) {
        const std::optional<QString> result = analog::channel_result(c.raw, c.offset, c.ratio);
        ASSERT_TRUE(result.has_value()) << c.raw << " " << c.offset << " " << c.ratio;
        EXPECT_EQ(result->toStdString(), c.result) << c.raw << " " << c.offset << " " << c.ratio;
    }
    // 3e38 fits a float, but (1 + 3e38) × 10 is about 3e39, above the largest float near 3.4e38.
    EXPECT_FALSE(analog::channel_result("0001", "3e38", "10").has_value()); // beyond single precision
}

} // namespace
