#pragma once

#include "protocol/form_state.h"
#include "protocol/frame.h"
#include "protocol/request.h"
#include "result/result.h"

#include <QString>

namespace account {

inline const QString kPasswordsDiffer = QStringLiteral("新密码不一致，请检查！");
inline const QString kPasswordEmpty = QStringLiteral("新密码不能为空！");

// The password change: exactly SL "LE", ID, KY and OY.
frame::Fields password_change_fields(const QString& id, const QString& ky, const QString& oy);

// The login after its link test: SL "LD", the account, and the six command
// fields emptied as csrst does.
void login(FormState& s, const QString& id, const QString& ky);

// The password change once it passed password_change_refusal: id, ky and oy
// taken, the four-field frame joined.
request::Frame password_change(FormState& s, const QString& id, const QString& ky, const QString& oy);

// Whether a password change may be sent, or why not: the two new passwords
// must match exactly, and must not be empty.
Result<void> password_change_refusal(const QString& newPassword, const QString& repeated);

} // namespace account
