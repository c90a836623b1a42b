// The local date and time without a time-zone lookup per call: the zone is
// read once, and again at most once a second, so a zone changed while a
// program runs is noticed within a second. QtCore and POSIX only.
#pragma once

#include <QDateTime>

namespace local_clock {

// Now, in local time. The result carries the zone's offset at that instant
// (Qt::OffsetFromUTC), so reading its date, time or epoch asks the system
// nothing more.
QDateTime now();

// The local time at a moment given in milliseconds since the epoch.
QDateTime at(qint64 msecsSinceEpoch);

// Reads the zone again at the next call, whatever the time since the last.
void zone_changed();

} // namespace local_clock
