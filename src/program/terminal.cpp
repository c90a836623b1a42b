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

Terminal& Terminal::raw(QStringView text)
{
    m_stream << text;
    return *this;
}

Terminal& Terminal::raw(const QByteArray& utf8)
{
    m_stream << QString::fromUtf8(utf8);
    return *this;
}
