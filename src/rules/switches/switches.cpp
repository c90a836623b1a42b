/*
 * Builds the 16-character vectors that commands carry in jk, and turns received letters and digits
 * into captions and indicator states. A single switch and the whole panel fill the same fields
 * after csrst and differ only in where the vector comes from.
 */
#include "rules/switches/switches.h"

#include "protocol/frame.h"

namespace switches {

QString switch_vector(int index, const QString& letter)
{
    if (index < 0 || index > 15)
        return QString(16, u'0');
    // The extra leading zero spares index 0 a special case. Index 2 with "Z" makes "000Z" and 17
    // zeros; dropping the first and keeping 16 leaves "00Z" and 13 zeros.
    return (QString(index + 1, u'0') + letter + QString(17, u'0')).mid(1, 16);
}

void command(FormState& s, qint16 lsanb, const QString& letter, const QString& id, const QString& ky)
{
    csrst(s);
    s.jk = switch_vector(lsanb, letter);
    s.sl = QStringLiteral("LK");
    s.id = id;
    s.ky = ky;
}

void whole_panel(FormState& s, const QString& vector, const QString& id, const QString& ky)
{
    csrst(s);
    s.sl = QStringLiteral("LK");
    s.id = id;
    s.ky = ky;
    s.jk = vector;
}

QString state_caption(const QString& letter)
{
    if (letter == u"A")
        return QStringLiteral("断电");
    if (letter == u"Z")
        return QStringLiteral("通电");
    if (letter == u"C")
        return QStringLiteral("点动");
    if (letter == u"B")
        return QStringLiteral("定时断电");
    if (letter == u"Y")
        return QStringLiteral("定时通电");
    // Reached for an empty text too.
    return QStringLiteral("!");
}

Input input_state(const QString& c)
{
    if (c == u"A")
        return Input::Off;
    if (c == u"Z")
        return Input::On;
    return Input::Other;
}

QString temperature_caption(const QString& whole, const QString& tenth)
{
    return QStringLiteral("温度:") + whole + u'.' + tenth;
}

QString humidity_caption(const QString& humidity)
{
    return QStringLiteral("湿度:") + humidity + u'%';
}

} // namespace switches
