/*
 * Builds the vector that addresses one switch and turns the characters of a reply into captions
 * and colours. Nothing is stored, and text that is too short yields fallbacks or gaps instead of
 * an error.
 */
#include "console/switches/switches.h"

namespace switches {

QString switch_vector(int index, const QString& letter)
{
    if (index < 0 || index > 15)
        return QString(16, u'0');
    // Index 2 with "Z" gives "000Z" and 17 zeros; dropping the first character and keeping 16
    // leaves "00Z0000000000000". The letter must be a single character, or the zeros after it
    // shift.
    return (QString(index + 1, u'0') + letter + QString(17, u'0')).mid(1, 16);
}

QString state_caption(const QString& jk, int i)
{
    // Past the end of jk this is empty, which matches no letter and ends as "!".
    const QString c = jk.mid(i, 1);
    if (c == u"A")
        return QStringLiteral("断电");
    if (c == u"Z")
        return QStringLiteral("通电");
    if (c == u"C")
        return QStringLiteral("点动");
    if (c == u"B")
        return QStringLiteral("定时断电");
    if (c == u"Y")
        return QStringLiteral("定时通电");
    return QStringLiteral("!");
}

QColor input_colour(const QString& wb, int i)
{
    const QString c = wb.mid(i, 1);
    if (c == u"A")
        return QColor(0, 0, 255);
    if (c == u"Z")
        return QColor(255, 0, 0);
    return QColor(0, 0, 0);
}

QString temperature_caption(const QString& wb)
{
    // "023" followed by "5" shows as 023.5; leading zeros stay.
    return QStringLiteral("温度:") + wb.mid(8, 3) + u'.' + wb.mid(11, 1);
}

QString humidity_caption(const QString& wb)
{
    return QStringLiteral("湿度:") + wb.mid(12, 2) + u'%';
}

} // namespace switches
