#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Key and room codes of the infrared remote, and the air-conditioner state
// that a reply reports.
namespace remote {

// The group's option "遥控" sends "K" codes, "学习" sends "S" codes.
enum class Mode { Control, Learn };

// Television key: mode letter and the key's index as two digits (the index,
// not the digit printed on the key: "1" is index 9).
QString tv_code(Mode mode, int key);
// Air-conditioner key: mode letter, "0" and the key's index.
QString kt_code(Mode mode, int key);
// "0" and the room option's index.
QString room_code(int room);

// The air-conditioner key, 0 to 7, that characters 2 and 3 of a reply's KT
// name ("00" to "07"); the first character is not looked at.
std::optional<int> ac_state(const QString& kt);
// "空调状态:" and the caption of that key, or "空调状态:?".
QString ac_state_caption(const QString& kt, const QStringList& keyCaptions);

} // namespace remote
