/*
 * Turns free text into a whole port number in three steps: blanks are dropped, the longest numeric
 * prefix is cut out, and its value is clamped and rounded. The caller still has to check the port
 * range.
 */
#include "protocol/port_text.h"

#include <QLocale>

#include <cmath>
#include <limits>

namespace {

bool is_digit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// The longest prefix of `s` that is a decimal number: sign, digits, one point
// with digits, and an exponent when digits follow its letter.
QString leading_number(const QString& s)
{
    qsizetype i = 0;
    const qsizetype n = s.size();
    if (i < n && (s[i] == u'+' || s[i] == u'-'))
        ++i;
    const qsizetype mantissa = i;
    while (i < n && is_digit(s[i]))
        ++i;
    if (i < n && s[i] == u'.') {
        ++i;
        while (i < n && is_digit(s[i]))
            ++i;
    }
    const QString digits = s.mid(mantissa, i - mantissa);
    // A lone sign or point is no number.
    if (digits.isEmpty() || digits == u".")
        return {};
    qsizetype end = i;
    if (i < n && (s[i] == u'e' || s[i] == u'E' || s[i] == u'd' || s[i] == u'D')) {
        // The exponent counts only if digits follow: "80e+" gives 80, "1d3" gives 1000.
        qsizetype j = i + 1;
        if (j < n && (s[j] == u'+' || s[j] == u'-'))
            ++j;
        const qsizetype expDigits = j;
        while (j < n && is_digit(s[j]))
            ++j;
        if (j > expDigits)
            end = j;
    }
    QString number = s.left(end);
    // QLocale reads "e" exponents only.
    for (QChar& c : number) {
        if (c == u'd' || c == u'D')
            c = u'e';
    }
    return number;
}

} // namespace

qint64 port_from_text(const QString& text)
{
    QString packed;
    packed.reserve(text.size());
    for (QChar c : text) {
        if (c != u' ' && c != u'\t' && c != u'\n')
            packed += c;
    }
    const QString number = leading_number(packed);
    if (number.isEmpty())
        return 0;
    bool ok = false;
    double value = QLocale::c().toDouble(number, &ok);
    // An overflow such as "1e999" also clears ok but yields infinity, which goes on to be clamped.
    if (!ok && !std::isinf(value))
        return 0;
    constexpr double lo = std::numeric_limits<qint32>::min();
    constexpr double hi = std::numeric_limits<qint32>::max();
    // Clamping comes before the cast, which is undefined for a double outside the integer's range.
    if (!(value >= lo))
        return static_cast<qint64>(lo);
    if (value > hi)
        return static_cast<qint64>(hi);
    // Halves go to the even neighbour, whatever the process's rounding mode.
    const double below = std::floor(value);
    // 2.5 has below 2, which is even, and gives 2; 3.5 gives 4; -0.5 has below -1, which is odd,
    // and gives 0.
    const double rest = value - below;
    double rounded = rest < 0.5 ? below : below + 1;
    if (rest == 0.5 && std::fmod(below, 2.0) == 0.0)
        rounded = below;
    return static_cast<qint64>(rounded);
}
