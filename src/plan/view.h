#pragma once

#include "plan/calibration.h"
#include "plan/plan.h"
#include "protocol/reply.h"

#include <QString>
#include <QStringList>

#include <optional>

// A reply as a person reads it, with the captions the console shows; and the checks of a step's expectations against
// it.
namespace cli {

// Temperature and humidity as numbers, when the status block's characters
// read as such.
std::optional<double> temperature_of(const reply::Reply& r);
std::optional<double> humidity_of(const reply::Reply& r);
// Channel k's calibrated value, when the block is whole and the boxes read.
std::optional<double> channel_value(const reply::Reply& r, const Calibration& c, int k);

// The caption of a result code, "控制成功" for "YK"; "(unknown)" for a code
// the console does not know.
QString result_caption(const QString& code);

// Lines for a person: result, switches, inputs, temperature, humidity, air
// conditioner, the schedule's day `day` (1..7, 0 for none) and the analog
// channels.
QStringList view_lines(const reply::Reply& r, const Calibration& c, int day);

// What does not match, one text per mismatch; empty when all match.
QStringList mismatches(const Expect& e, Verb verb, int day, const reply::Reply& r, const Calibration& c);

} // namespace cli
