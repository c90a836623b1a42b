#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The eight analog channels of the status block and their calibration.
namespace analog {

inline constexpr int kChannelCount = 8;

// A box's text as a single-precision number: optional sign, digits, an
// optional point and fraction, an optional exponent, blanks around. None for
// anything else, and for values beyond the single-precision range.
std::optional<float> to_number(const QString& text);

// (raw + offset) × ratio, in single precision at every step.
float calibrate(float raw, float offset, float ratio);

// The result as shown: at most seven significant digits, no trailing zeros,
// no point for whole values, "0." below 1. From 10^7 up (after rounding to
// seven digits) the value is written as mantissa and exponent, "1.234568E+07".
// None for infinite and NaN.
std::optional<QString> result_text(float value);

// One channel's result from the raw value, offset and ratio texts, as a
// number; none when any of them is not a number.
std::optional<float> channel_value(const QString& raw, const QString& offset, const QString& ratio);

// The text of one channel's result from the raw value, offset and ratio
// texts; none when any of them is not a number or the result is not finite.
std::optional<QString> channel_result(const QString& raw, const QString& offset, const QString& ratio);

} // namespace analog
