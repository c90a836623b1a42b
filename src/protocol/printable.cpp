/*
 * Escapes text, or GB18030 bytes, for display on one line. Bytes are decoded first, those that
 * form no character travelling through the text as marker code units, and one shared routine then
 * writes the escapes. That routine reads markers as bytes only when told that the text came from
 * bytes. Backslashes are doubled, so an escape cannot be confused with the same characters in the
 * input.
 */
#include "protocol/printable.h"

#include "protocol/text_codec.h"

#include <algorithm>

namespace printable {

namespace {

// A byte that starts no GB18030 character is carried through decoding as a
// lone low surrogate, which no decoded text holds, and escaped at the end.
constexpr char16_t kRawByte = 0xDC00;

bool in(uchar b, uchar low, uchar high)
{
    return b >= low && b <= high;
}

// The length of the GB18030 sequence at bytes[i] by its form: 1, 2 or 4,
// or 0 when none starts there.
qsizetype sequence_length(QByteArrayView bytes, qsizetype i)
{
    const auto at = [&bytes](qsizetype k) { return static_cast<uchar>(bytes[k]); };
    const uchar b = at(i);
    if (b < 0x80)
        return 1;
    // 0x80 and 0xFF start no sequence, nor does a lead byte at the very end.
    if (!in(b, 0x81, 0xFE) || i + 1 >= bytes.size())
        return 0;
    const uchar b1 = at(i + 1);
    if (in(b1, 0x40, 0x7E) || in(b1, 0x80, 0xFE))
        return 2;
    // The second byte tells the forms apart: a digit, 0x30 to 0x39, belongs to four bytes, other
    // valid values to two.
    if (in(b1, 0x30, 0x39) && i + 3 < bytes.size() && in(at(i + 2), 0x81, 0xFE) && in(at(i + 3), 0x30, 0x39))
        return 4;
    return 0;
}

// Decodes up to `limit` bytes, ending on a character boundary. Returns the
// text and leaves in `used` how many bytes it took.
QString decode_keeping_raw_bytes(QByteArrayView bytes, qsizetype limit, qsizetype& used)
{
    static const QString replacement(QChar::ReplacementCharacter);
    // Lets a genuine U+FFFD in the input be told from one the decoder puts in for bytes it cannot
    // map.
    static const QByteArray encodedReplacement = text_codec::encode(replacement);
    QString out;
    qsizetype i = 0;
    const qsizetype end = std::min(bytes.size(), limit);
    out.reserve(end);
    while (i < end) {
        if (static_cast<uchar>(bytes[i]) < 0x80) { // a run of ASCII at once
            qsizetype j = i + 1;
            while (j < end && static_cast<uchar>(bytes[j]) < 0x80)
                ++j;
            out += QLatin1StringView(bytes.data() + i, j - i);
            i = j;
            continue;
        }
        // Sees all the bytes, not just those up to the limit, so that a character reaching past
        // the cut is recognised as whole. With a limit of 3 and a two-byte character after "ab",
        // used becomes 2; with a limit of 1 and that character first, it is 0.
        const qsizetype n = sequence_length(bytes, i);
        if (n > 1 && i + n > limit)
            break; // the character would cross the cut
        if (n > 1) {
            const QByteArrayView sequence = bytes.sliced(i, n);
            const QString c = text_codec::decode(sequence);
            if (c != replacement || sequence == encodedReplacement) {
                out += c;
                i += n;
                continue;
            }
        }
        // Only one byte is given up, and the next is tried as a fresh start. 0x80 becomes DC80,
        // later written \x80.
        out += QChar(static_cast<char16_t>(kRawByte + static_cast<uchar>(bytes[i])));
        ++i;
    }
    used = i;
    return out;
}

QString hex(uint value, int digits)
{
    // The digits are a minimum width: 0xAD at 4 gives 00AD, while a longer value is not cut.
    return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper();
}

QString escape(QStringView text, bool rawBytes)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (const char16_t u = text[i].unicode(); u >= 0x20 && u < 0x7F && u != u'\\') {
            // A run of printable ASCII is taken as it is.
            qsizetype j = i + 1;
            while (j < text.size() && text[j].unicode() >= 0x20 && text[j].unicode() < 0x7F && text[j] != u'\\')
                ++j;
            out += text.sliced(i, j - i);
            // The loop's own increment then lands on j.
            i = j - 1;
            continue;
        }
        const QChar ch = text[i];
        if (rawBytes && ch.unicode() >= kRawByte && ch.unicode() <= kRawByte + 0xFF) {
            out += QStringLiteral("\\x") + hex(ch.unicode() - kRawByte, 2);
            continue;
        }
        char32_t c = ch.unicode();
        qsizetype units = 1;
        // The pair is judged as one character; half of it alone would count as a surrogate and not
        // be shown.
        if (ch.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(ch, text[i + 1]);
            units = 2;
        }
        switch (c) {
        case u'\\':
            out += QStringLiteral("\\\\");
            break;
        case 0x1B:
            out += QStringLiteral("\\e");
            break;
        case u'\a':
            out += QStringLiteral("\\a");
            break;
        case u'\b':
            out += QStringLiteral("\\b");
            break;
        case u'\f':
            out += QStringLiteral("\\f");
            break;
        case u'\n':
            out += QStringLiteral("\\n");
            break;
        case u'\r':
            out += QStringLiteral("\\r");
            break;
        case u'\t':
            out += QStringLiteral("\\t");
            break;
        case u'\v':
            out += QStringLiteral("\\v");
            break;
        default:
            if (c < 0x20 || c == 0x7F)
                out += QStringLiteral("\\x") + hex(c, 2);
            else if (shown(c))
                out += text.mid(i, units);
            else
                out += QStringLiteral("\\u{") + hex(c, 4) + u'}';
        }
        // Skips the low half of a pair.
        i += units - 1;
    }
    return out;
}

} // namespace

bool shown(char32_t c)
{
    if (c < 0x20 || c == 0x7F)
        return false;
    if (c < 0x7F)
        return true;
    // C1 controls, 0x80 to 0x9F, fall under Other_Control. Unassigned characters depend on the
    // Unicode tables of the Qt in use.
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return false;
    default:
        return true;
    }
}

QString escaped(QStringView text)
{
    return escape(text, false);
}

QString escaped_bytes(QByteArrayView bytes, qsizetype limit, qsizetype* used,
                      const std::function<QString(const QString&)>& before)
{
    qsizetype taken = 0;
    QString text = decode_keeping_raw_bytes(bytes, limit, taken);
    // Counts input bytes, so it is unaffected by what the callback does to the text. A null
    // pointer is allowed.
    if (used)
        *used = taken;
    // The callback also sees the markers; those it keeps are still written as \xNN, and whatever
    // it inserts is escaped too.
    if (before)
        text = before(text);
    return escape(text, true);
}

} // namespace printable
