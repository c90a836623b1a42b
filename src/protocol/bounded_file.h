#pragma once

#include "result/result.h"

#include <QByteArray>
#include <QString>

// Every file the programs read, read with a limit for its kind: a larger
// one is refused with a message naming the file and the limit, and no more
// than the limit is ever read (/dev/zero ends at once).
namespace bounded_file {

struct Kind {
    const char* what; // "a plan", in "more than 64 MiB, the most a plan may hold"
    qint64 limit; // bytes
};

inline constexpr qint64 kKiB = 1024;
inline constexpr qint64 kMiB = 1024 * kKiB;

// A plan from the journal of a whole session must read back.
inline constexpr Kind kPlan{"a plan", 64 * kMiB};
// The JSON Lines export of a full journal (100,000 entries).
inline constexpr Kind kJournal{"a journal", 128 * kMiB};
inline constexpr Kind kAccounts{"an accounts file", 16 * kMiB};
inline constexpr Kind kCalibration{"a calibration file", 1 * kMiB};
inline constexpr Kind kPassword{"a password file", 4 * kKiB};
inline constexpr Kind kSlots{"a slots file", 4 * kKiB};
inline constexpr Kind kWeek{"a week file", 4 * kKiB};

// The file's bytes, or "FILE: reason".
using Read = Result<QByteArray>;

Read read(const QString& path, const Kind& kind);

// "64 MiB", "4 KiB", "100 bytes".
QString size_text(qint64 bytes);

} // namespace bounded_file
