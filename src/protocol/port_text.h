#pragma once

#include <QString>
#include <QtGlobal>

// The remote port as read from the port box: the decimal number at the start
// of the text (blanks, tabs and line feeds anywhere are skipped; reading
// stops at the first character that cannot continue the number; no number
// gives 0), rounded to the nearest whole number with halves going to the even
// neighbour. The result is not range-checked; values far beyond any port are
// clamped to the 32-bit range.
qint64 port_from_text(const QString& text);

// True when the number is a usable UDP destination port.
inline bool port_in_range(qint64 port)
{
    return port >= 1 && port <= 65535;
}
