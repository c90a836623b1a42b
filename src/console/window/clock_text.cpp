/*
 * Turns a moment into the clock's text and a weekday number into its name in a locale.
 */
#include "console/window/clock_text.h"

QString clock_caption(const QDateTime& at)
{
    const QDate d = at.date();
    const QTime t = at.time();
    return QStringLiteral("%1年 %2月 %3日 %4时 %5分 %6秒 ")
        .arg(d.year())
        .arg(d.month())
        .arg(d.day())
        .arg(t.hour())
        .arg(t.minute())
        .arg(t.second());
}

// Sunday's 1 wraps round to 7; 2 becomes 1, Monday.
QString weekday_name(int wk, const QLocale& locale)
{
    // Qt counts Monday = 1 ... Sunday = 7.
    const int qtDay = wk == 1 ? 7 : wk - 1;
    return locale.dayName(qtDay, QLocale::LongFormat);
}
