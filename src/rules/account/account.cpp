/*
 * Prepares logins and password changes in the form record. login only fills the record, while
 * password_change also joins its own four-field frame through request::own, so tm and jt are left
 * as they are.
 */
#include "rules/account/account.h"

namespace account {

frame::Fields password_change_fields(const QString& id, const QString& ky, const QString& oy)
{
    return {{QStringLiteral("SL"), QStringLiteral("LE")},
            {QStringLiteral("ID"), id},
            {QStringLiteral("KY"), ky},
            {QStringLiteral("OY"), oy}};
}

void login(FormState& s, const QString& id, const QString& ky)
{
    s.sl = QStringLiteral("LD");
    s.id = id;
    s.ky = ky;
    csrst(s);
}

request::Frame password_change(FormState& s, const QString& id, const QString& ky, const QString& oy)
{
    s.id = id;
    s.ky = ky;
    s.oy = oy;
    return request::own(s, password_change_fields(s.id, s.ky, s.oy));
}

Result<void> password_change_refusal(const QString& newPassword, const QString& repeated)
{
    // The mismatch is tested first, so the empty-password message appears only when both entries
    // are empty.
    if (newPassword != repeated)
        return fail(kPasswordsDiffer);
    if (newPassword.isEmpty())
        return fail(kPasswordEmpty);
    return {};
}

} // namespace account
