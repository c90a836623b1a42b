#pragma once

#include "protocol/frame.h"

#include <QString>

namespace account {

// The password change: exactly SL "LE", ID, KY and OY.
frame::Fields password_change_fields(const QString& id, const QString& ky, const QString& oy);

// Why a password change may not be sent, or the empty text: the two new
// passwords must match exactly, and must not be empty.
QString password_change_refusal(const QString& newPassword, const QString& repeated);

} // namespace account
