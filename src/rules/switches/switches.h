#pragma once

#include "protocol/form_state.h"

#include <QString>

// Switch vectors and status blocks: what the switch panel sends and shows.
// QtCore only: the command-line client sends and decodes the same.
namespace switches {

// The 16-character switch vector with `letter` at position index + 1 and "0"
// elsewhere; all "0" for an index outside 0 to 15.
QString switch_vector(int index, const QString& letter);

inline const QString kAllOn = QStringLiteral("ZZZZZZZZZZZZZZZZ");
inline const QString kAllOff = QStringLiteral("AAAAAAAAAAAAAAAA");

// fan after its link test: csrst, the vector of `letter` for switch lsanb
// into jk, SL "LK" and the account.
void command(FormState& s, qint16 lsanb, const QString& letter, const QString& id, const QString& ky);
// All on, all off (jk the whole vector) and the status query (jk empty).
void whole_panel(FormState& s, const QString& vector, const QString& id, const QString& ky);

// Caption of a switch state label for one letter of a reply's JK.
QString state_caption(const QString& letter);

// How an input indicator shows one character of the status block.
enum class Input { Off /* "A", blue */, On /* "Z", red */, Other /* black */ };
Input input_state(const QString& c);

// "温度:" + characters 9 to 11 + "." + character 12, as received.
QString temperature_caption(const QString& whole, const QString& tenth);
// "湿度:" + characters 13 and 14 + "%", as received.
QString humidity_caption(const QString& humidity);

} // namespace switches
