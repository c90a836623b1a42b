/*
 * Writes text to a stream so that outside content is escaped on the way. The character and
 * multi-line writers pass their text through the escaping view overload; raw text and manipulators
 * go straight to the stream. JSON has a path of its own, which rewrites unshown characters as JSON
 * escapes so that it still parses.
 */
#include "program/terminal.h"

#include "protocol/printable.h"

Terminal& Terminal::operator<<(QStringView text)
{
    m_stream << printable::escaped(text);
    return *this;
}

Terminal& Terminal::operator<<(char c)
{
    if (c == '\n')
        m_stream << c;
    else
        *this << QString(QLatin1Char(c));
    return *this;
}

Terminal& Terminal::operator<<(QTextStream& (*manipulator)(QTextStream&))
{
    m_stream << manipulator;
    return *this;
}

// "a\r\n\tb" comes out as "a", a line end, four blanks and "b": the empty piece between CR and LF
// is dropped, and so is the tab.
Terminal& Terminal::lines(QStringView text)
{
    bool first = true;
    qsizetype start = 0;
    while (start <= text.size()) {
        qsizetype end = start;
        while (end < text.size() && text[end] != u'\n' && text[end] != u'\r')
            ++end;
        QStringView line = text.mid(start, end - start);
        while (!line.isEmpty() && (line.front() == u' ' || line.front() == u'\t'))
            line = line.mid(1);
        while (!line.isEmpty() && (line.back() == u' ' || line.back() == u'\t'))
            line.chop(1);
        start = end + 1; // CR LF leaves a blank line between, left out
        if (line.isEmpty())
            continue;
        if (!first)
            m_stream << "\n    ";
        *this << line;
        first = false;
    }
    return *this;
}

Terminal& Terminal::raw(QStringView text)
{
    m_stream << text;
    return *this;
}

Terminal& Terminal::json(const QByteArray& utf8)
{
    const QString text = QString::fromUtf8(utf8);
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const bool pair = c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        const char32_t code = pair ? QChar::surrogateToUcs4(c, text[i + 1]) : c.unicode();
        const qsizetype units = pair ? 2 : 1;
        // Codes below 0x20 pass because JSON text can hold them only as layout between tokens.
        if (code < 0x20 || printable::shown(code)) {
            out += QStringView(text).mid(i, units);
        } else {
            for (qsizetype k = 0; k < units; ++k)
                out += QStringLiteral("\\u%1").arg(text[i + k].unicode(), 4, 16, QLatin1Char('0'));
        }
        i += units - 1;
    }
    m_stream << out;
    return *this;
}
