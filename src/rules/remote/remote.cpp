/*
 * Turns key and room indexes into short text codes and records a key press in the form state. Both
 * kinds of key press build their code first, then share one helper that runs csrst and fills the
 * code field and the account.
 */
#include "rules/remote/remote.h"

#include "protocol/command.h"
#include "protocol/frame.h"

namespace remote {

namespace {

QString mode_letter(Mode mode)
{
    return mode == Mode::Learn ? QStringLiteral("S") : QStringLiteral("K");
}

void take(FormState& s, QString FormState::*field, const QString& code, const QString& id, const QString& ky)
{
    // Runs before the assignments, so the fields set below have the last word.
    csrst(s);
    s.*field = code;
    s.sl = QStringLiteral("LK");
    s.id = id;
    s.ky = ky;
}

} // namespace

QString tv_code(Mode mode, int key)
{
    // Adding 100 keeps the leading zero: key 9 gives "109", cut to "09", so Learn yields "S09".
    return mode_letter(mode) + QString::number(key + 100).right(2);
}

QString kt_code(Mode mode, int key)
{
    return mode_letter(mode) + u'0' + QString::number(key);
}

QString room_code(int room)
{
    return u'0' + QString::number(room);
}

void tv_key(FormState& s, Mode mode, int key, const QString& id, const QString& ky)
{
    take(s, &FormState::tv, tv_code(mode, key), id, ky);
}

void ac_key(FormState& s, Mode mode, int key, const QString& id, const QString& ky)
{
    take(s, &FormState::kt, kt_code(mode, key), id, ky);
}

QString ac_state_caption(std::optional<int> key)
{
    const QString prefix = QStringLiteral("空调状态:");
    if (!key || *key < 0 || *key >= command::ac_keys().size())
        return prefix + u'?';
    return prefix + command::ac_keys()[*key];
}

} // namespace remote
