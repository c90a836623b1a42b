#pragma once

#include "result/result.h"

#include <QString>

#include <array>
#include <optional>

// The offset, ratio and name of each analog channel, as the console's boxes
// hold them: from a console's settings folder, from a calibration file, or
// the console's defaults ("0", "1", "模拟量k").
namespace cli {

class YamlNode;

// Why a mapping of channels cannot be read, and where (line and column from 1).
struct ChannelsError {
    QString why;
    int line = 0;
    int column = 0;
};

struct Calibration {
    std::array<QString, 8> offset;
    std::array<QString, 8> ratio;
    std::array<QString, 8> name;

    static Calibration defaults();

    // Reads a console's settings folder (the folder "sys", or the folder that
    // holds it) with the console's reading rules; files that are missing or
    // empty give the defaults, as they do at the console's start-up.
    static Result<Calibration> from_settings(const QString& folder);

    // Reads a calibration file (YAML):
    //   channels:
    //     1: {offset: "-100", ratio: "0.5", name: 压力}
    // Channels 1 to 8; what a channel leaves out keeps its default.
    static Result<Calibration> from_file(const QString& path);

    // The mapping of channel 1 to 8 to {offset, ratio, name} (a calibration
    // file's channels, a plan's calibration) onto this one.
    Result<void, ChannelsError> read_channels(const YamlNode& channels);

    // The same offsets and ratios, as numbers ("0" and "0.0" are the same):
    // the same calibrated values.
    bool same_values(const Calibration& other) const;
};

// Channel k's result as the console shows it, from a four-character raw
// value; none when a box does not read as a number.
std::optional<QString> calibrated(const Calibration& c, int k, const QString& raw);

} // namespace cli
