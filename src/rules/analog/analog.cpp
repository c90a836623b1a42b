/*
 * Turns a channel's raw text, offset and ratio into a calibrated number and its display text. The
 * three texts go through to_number, calibrate combines them in single precision, and result_text
 * writes up to seven significant digits. Failure at any step travels on as an empty optional, so a
 * caller gets a whole result or none.
 */
#include "rules/analog/analog.h"

#include <QByteArray>

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace analog {

namespace {

// [+-]?(digits[.digits?]|.digits)([eE][+-]?digits)?, ASCII digits only.
bool decimal_syntax(QStringView s)
{
    qsizetype i = 0;
    const auto digits = [&] {
        const qsizetype from = i;
        while (i < s.size() && s[i] >= u'0' && s[i] <= u'9')
            ++i;
        return i - from;
    };
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-'))
        ++i;
    // Digits on both sides of the point are counted together, so "5." and ".5" pass but "." alone
    // does not.
    qsizetype mantissa = digits();
    if (i < s.size() && s[i] == u'.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0)
        return false;
    if (i < s.size() && (s[i] == u'e' || s[i] == u'E')) {
        ++i;
        if (i < s.size() && (s[i] == u'+' || s[i] == u'-'))
            ++i;
        if (digits() == 0)
            return false;
    }
    // Anything left over, such as a unit or a second point, refuses the text.
    return i == s.size();
}

} // namespace

std::optional<float> to_number(const QString& text)
{
    const QString trimmed = text.trimmed();
    // The syntax is checked first because from_chars would also accept words such as "inf" and
    // "nan".
    if (!decimal_syntax(trimmed))
        return std::nullopt;
    QByteArray digits = trimmed.toLatin1();
    // from_chars takes a leading minus but not a plus.
    if (digits.startsWith('+'))
        digits.remove(0, 1);
    const char* first = digits.constData();
    const char* last = first + digits.size();

    float value = 0;
    const auto [end, ec] = std::from_chars(first, last, value);
    if (ec == std::errc() && end == last)
        return value;
    if (ec != std::errc::result_out_of_range)
        return std::nullopt;
    // Too small for single precision reads as zero; too large is refused.
    double wide = std::numeric_limits<double>::quiet_NaN();
    // out_of_range is reported at both ends of the range, so the text is read again as double to
    // tell them apart: "1e-50" gives 0 and "1e50" gives none.
    std::from_chars(first, last, wide);
    if (std::fabs(wide) < std::numeric_limits<float>::min())
        return 0.0f;
    return std::nullopt;
}

float calibrate(float raw, float offset, float ratio)
{
    // The offset is added before scaling: raw 100, offset -20 and ratio 0.5 give 40.
    const float sum = raw + offset;
    return ratio * sum;
}

std::optional<QString> result_text(float value)
{
    // Finite inputs can still overflow in calibrate; such a result has no text.
    if (!std::isfinite(value))
        return std::nullopt;
    // Negative zero compares equal as well, so "-0" is never shown.
    if (value == 0.0f)
        return QStringLiteral("0");

    // Seven significant digits, rounded once: "-d.dddddde+XX".
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 6);
    if (ec != std::errc())
        return std::nullopt;
    const QString scientific = QString::fromLatin1(buffer, static_cast<int>(end - buffer));
    const bool negative = scientific.startsWith(u'-');
    const qsizetype e = scientific.indexOf(u'e');
    QString mantissa = scientific.mid(negative ? 1 : 0, e - (negative ? 1 : 0)); // d.dddddd
    const int exponent = scientific.mid(e + 1).toInt();
    const QString sign = negative ? QStringLiteral("-") : QString();

    // From ten million up the exponent form stays: 20000000 is "2.000000e+07" and becomes "2E+07",
    // while 9999999 is still written in full.
    if (exponent >= 7) {
        while (mantissa.endsWith(u'0'))
            mantissa.chop(1);
        if (mantissa.endsWith(u'.'))
            mantissa.chop(1);
        return sign + mantissa + u'E' + scientific.mid(e + 1);
    }

    const QString significant = mantissa.remove(u'.'); // seven digits
    QString whole;
    QString fraction;
    // The exponent places the point: 12.5 is "1.250000e+01", so the digits 1250000 split into "12"
    // and "50000".
    if (exponent >= 0) {
        whole = significant.left(exponent + 1);
        fraction = significant.mid(exponent + 1);
    } else {
        whole = QStringLiteral("0");
        // 0.05 has exponent -2, so one zero goes before the digits, and trimming leaves "0.05".
        fraction = QString(-exponent - 1, u'0') + significant;
    }
    // Only the fraction loses its zeros, so 100 keeps both of its own.
    while (fraction.endsWith(u'0'))
        fraction.chop(1);
    return fraction.isEmpty() ? sign + whole : sign + whole + u'.' + fraction;
}

std::optional<float> channel_value(const QString& raw, const QString& offset, const QString& ratio)
{
    const std::optional<float> o = to_number(offset);
    const std::optional<float> r = to_number(raw);
    const std::optional<float> k = to_number(ratio);
    // An empty text is no number either, so one blank setting leaves the channel without a value.
    if (!o || !r || !k)
        return std::nullopt;
    return calibrate(*r, *o, *k);
}

std::optional<QString> channel_result(const QString& raw, const QString& offset, const QString& ratio)
{
    const std::optional<float> value = channel_value(raw, offset, ratio);
    return value ? result_text(*value) : std::nullopt;
}

} // namespace analog
