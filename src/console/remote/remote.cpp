/*
 * Builds the key and room codes as plain text and reads the air-conditioner key back out of a
 * reply's KT name. The functions keep no state.
 */
#include "console/remote/remote.h"

namespace remote {

namespace {

QString mode_letter(Mode mode)
{
    return mode == Mode::Learn ? QStringLiteral("S") : QStringLiteral("K");
}

} // namespace

QString tv_code(Mode mode, int key)
{
    // Adding 100 pads to two digits: key 9 gives 109 and so "09". Keys from 100 up would lose
    // their leading digit.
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

std::optional<int> ac_state(const QString& kt)
{
    const QString n = kt.mid(1, 2);
    // "K07" gives "07" and so 7; a shorter text fails the size test before its characters are
    // read.
    if (n.size() != 2 || n[0] != u'0' || n[1] < u'0' || n[1] > u'7')
        return std::nullopt;
    return n[1].unicode() - u'0';
}

QString ac_state_caption(const QString& kt, const QStringList& keyCaptions)
{
    const QString prefix = QStringLiteral("空调状态:");
    const std::optional<int> key = ac_state(kt);
    if (!key || *key >= keyCaptions.size())
        return prefix + u'?';
    return prefix + keyCaptions[*key];
}

} // namespace remote
