/*
 * Appends JSON to the caller's byte array as the calls come in, keeping no tree of values. A stack
 * of levels, one for each open object or array, decides where commas go. Writing a key raises a
 * flag that the next value or container takes down, so that no comma falls between the two. A
 * sorted object is first written without commas, its members' offsets noted, and its bytes are
 * rearranged when it is closed.
 */
#include "protocol/json_writer.h"

#include "protocol/printable.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace {

char hex_digit(unsigned v)
{
    return static_cast<char>(v < 10 ? '0' + v : 'a' + v - 10);
}

char* unicode_escape(char* p, char16_t u)
{
    *p++ = '\\';
    *p++ = 'u';
    *p++ = hex_digit((u >> 12) & 0xF);
    *p++ = hex_digit((u >> 8) & 0xF);
    *p++ = hex_digit((u >> 4) & 0xF);
    *p++ = hex_digit(u & 0xF);
    return p;
}

} // namespace

JsonWriter& JsonWriter::begin_object(bool sorted)
{
    before_value();
    m_out += '{';
    m_levels.append({true, sorted, m_out.size(), {}});
    return *this;
}

JsonWriter& JsonWriter::end_object()
{
    // An object must be open here: taking from an empty stack is not checked.
    Level level = m_levels.takeLast();
    if (level.sorted && level.members.size() > 1) {
        // A copy, because the members are written back over the same stretch of m_out.
        const QByteArray body = m_out.sliced(level.start);
        QList<qsizetype> order(level.members.size());
        for (qsizetype i = 0; i < order.size(); ++i)
            order[i] = i;
        // Sorts indexes, not members, since a member's end is found from the one written after it.
        // Equal keys all stay, in the order they were written.
        std::stable_sort(order.begin(), order.end(),
                         [&level](qsizetype a, qsizetype b) { return level.members[a].key < level.members[b].key; });
        m_out.truncate(level.start);
        // With b written before a, m_out holds {"b":1"a":2 with start 1 and the keys at 1 and 6.
        // The slices of body are 0 to 5 and 5 to 10, and they go back as "a":2,"b":1.
        for (qsizetype n = 0; n < order.size(); ++n) {
            const qsizetype i = order[n];
            const qsizetype from = level.members[i].at - level.start;
            const qsizetype to = i + 1 < level.members.size() ? level.members[i + 1].at - level.start : body.size();
            if (n > 0)
                m_out += ',';
            m_out.append(body.constData() + from, to - from);
        }
    }
    m_out += '}';
    return *this;
}

JsonWriter& JsonWriter::begin_array()
{
    before_value();
    m_out += '[';
    m_levels.append({true, false, m_out.size(), {}});
    return *this;
}

JsonWriter& JsonWriter::end_array()
{
    m_levels.removeLast();
    m_out += ']';
    return *this;
}

// Needs an open object. In a sorted one the offset is taken before the opening quote and no comma
// is written, as the commas depend on the final order.
JsonWriter& JsonWriter::key(std::string_view k)
{
    Level& level = m_levels.last();
    if (level.sorted)
        level.members.append({k, m_out.size()});
    else if (!level.first)
        m_out += ',';
    level.first = false;
    m_out += '"';
    m_out.append(k.data(), static_cast<qsizetype>(k.size()));
    m_out += "\":";
    m_afterKey = true;
    return *this;
}

// Called ahead of each value and container. After a key there is nothing to separate; in an array
// a comma goes before all but the first element; at the top level nothing is added, so two values
// there would run together.
void JsonWriter::before_value()
{
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    if (m_levels.isEmpty())
        return;
    Level& level = m_levels.last();
    if (!level.first)
        m_out += ',';
    level.first = false;
}

JsonWriter& JsonWriter::value(QStringView s)
{
    before_value();
    string(s);
    return *this;
}

// Bytes above 0x7F become characters first and then UTF-8: 0xE9 comes out as C3 A9.
JsonWriter& JsonWriter::value(std::string_view latin1)
{
    return value(QString::fromLatin1(latin1.data(), static_cast<qsizetype>(latin1.size())));
}

JsonWriter& JsonWriter::value(qint64 n)
{
    before_value();
    m_out += QByteArray::number(n);
    return *this;
}

JsonWriter& JsonWriter::value(double d)
{
    before_value();
    // JSON has no form for infinities or NaN, hence null. Other numbers get the fewest digits that
    // read back as the same double.
    if (std::isfinite(d))
        m_out += QByteArray::number(d, 'g', QLocale::FloatingPointShortest);
    else
        m_out += "null";
    return *this;
}

JsonWriter& JsonWriter::value(bool b)
{
    before_value();
    m_out += b ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::null()
{
    before_value();
    m_out += "null";
    return *this;
}

void JsonWriter::string(QStringView s)
{
    const bool terminal = m_escape == Escape::Terminal;
    const qsizetype old = m_out.size();
    // At most six bytes a UTF-16 unit ("\uXXXX"), and the quotes.
    m_out.resize(old + 6 * s.size() + 2);
    // Taken after the resize, which may move the buffer. Nothing below checks for room; the
    // worst-case size covers it, and the surplus is cut off at the end.
    char* const begin = m_out.data() + old;
    char* p = begin;
    *p++ = '"';
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = s[i].unicode();
        if (u < 0x80) {
            if (u >= 0x20 && u != '"' && u != '\\' && (u != 0x7F || !terminal)) {
                *p++ = static_cast<char>(u);
                continue;
            }
            switch (u) {
            case '"':
                *p++ = '\\';
                *p++ = '"';
                break;
            case '\\':
                *p++ = '\\';
                *p++ = '\\';
                break;
            case '\b':
                *p++ = '\\';
                *p++ = 'b';
                break;
            case '\f':
                *p++ = '\\';
                *p++ = 'f';
                break;
            case '\n':
                *p++ = '\\';
                *p++ = 'n';
                break;
            case '\r':
                *p++ = '\\';
                *p++ = 'r';
                break;
            case '\t':
                *p++ = '\\';
                *p++ = 't';
                break;
            default:
                p = unicode_escape(p, u);
            }
            continue;
        }
        // A pair is one character of four bytes: D83D DE00 is U+1F600, written F0 9F 98 80. If it
        // must be escaped, both halves are, as JSON has no longer escape.
        if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(s[i + 1].unicode())) {
            const char16_t low = s[i + 1].unicode();
            const char32_t c = QChar::surrogateToUcs4(u, low);
            ++i;
            if (terminal && !printable::shown(c)) {
                p = unicode_escape(unicode_escape(p, u), low);
                continue;
            }
            *p++ = static_cast<char>(0xF0 | (c >> 18));
            *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *p++ = static_cast<char>(0x80 | (c & 0x3F));
            continue;
        }
        // A surrogate without its partner has no UTF-8 form, so it is escaped in both modes.
        if (QChar::isSurrogate(u) || (terminal && !printable::shown(u))) {
            p = unicode_escape(p, u);
            continue;
        }
        if (u < 0x800) {
            *p++ = static_cast<char>(0xC0 | (u >> 6));
        } else {
            *p++ = static_cast<char>(0xE0 | (u >> 12));
            *p++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        }
        *p++ = static_cast<char>(0x80 | (u & 0x3F));
    }
    *p++ = '"';
    m_out.truncate(old + (p - begin));
}
