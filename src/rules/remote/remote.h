#pragma once

#include "protocol/form_state.h"

#include <QString>
#include <QStringList>

#include <optional>

// Key and room codes of the infrared remote, and the air-conditioner state
// that a reply reports. QtCore only.
namespace remote {

// The group's option "遥控" sends "K" codes, "学习" sends "S" codes.
enum class Mode { Control, Learn };

inline constexpr int kTvKeys = 30;
inline constexpr int kAcKeys = 8;
inline constexpr int kRooms = 5;

// Television key: mode letter and the key's index as two digits (the index,
// not the digit printed on the key: "1" is index 9).
QString tv_code(Mode mode, int key);
// Air-conditioner key: mode letter, "0" and the key's index.
QString kt_code(Mode mode, int key);
// "0" and the room option's index.
QString room_code(int room);

// A key press after its link test: csrst, the code into tv (television) or
// kt (air conditioner), SL "LK" and the account.
void tv_key(FormState& s, Mode mode, int key, const QString& id, const QString& ky);
void ac_key(FormState& s, Mode mode, int key, const QString& id, const QString& ky);

// The group's caption for the air-conditioner key a reply reports:
// "空调状态:" and that key's caption, or "空调状态:?".
QString ac_state_caption(std::optional<int> key);

inline const QString kAcGroupCaption = QStringLiteral("空调遥控");

} // namespace remote
