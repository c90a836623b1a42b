#pragma once

#include <QColor>
#include <QString>

// Switch vectors and status blocks: what the switch panel sends and shows.
namespace switches {

// The 16-character switch vector with `letter` at position index + 1 and "0"
// elsewhere; all "0" for an index outside 0 to 15.
QString switch_vector(int index, const QString& letter);

inline const QString kAllOn = QStringLiteral("ZZZZZZZZZZZZZZZZ");
inline const QString kAllOff = QStringLiteral("AAAAAAAAAAAAAAAA");

// Caption of a switch state label for character i (0-based) of a reply's JK.
QString state_caption(const QString& jk, int i);
// Text colour of input indicator i (0-based) from the status block.
QColor input_colour(const QString& wb, int i);
// "温度:" + characters 9 to 11 + "." + character 12, as received.
QString temperature_caption(const QString& wb);
// "湿度:" + characters 13 and 14 + "%", as received.
QString humidity_caption(const QString& wb);

} // namespace switches
