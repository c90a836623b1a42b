#pragma once

#include <QString>
#include <QStringView>
#include <QTextStream>

#include <concepts>
#include <cstdio>

// A program's standard output or error. Every text written to it is
// escaped (printable::escaped), so that nothing from a file, a plan or the
// network reaches a terminal as a control code; only the line ends the
// program writes itself ('\n', Qt::endl) stay.
class Terminal {
public:
    explicit Terminal(FILE* stream) : m_stream(stream) { }

    Terminal& operator<<(QStringView text);
    Terminal& operator<<(const QString& text) { return *this << QStringView(text); }
    Terminal& operator<<(const char* text) { return *this << QString::fromUtf8(text); }
    Terminal& operator<<(char c); // '\n' is a line end
    template <std::integral T>
    Terminal& operator<<(T number)
    {
        m_stream << static_cast<qlonglong>(number);
        return *this;
    }
    Terminal& operator<<(QTextStream& (*manipulator)(QTextStream&)); // Qt::endl, Qt::flush

    // A message of several lines, as a database server words one
    // ("... failed: Connection refused\n\tIs the server running ...?"):
    // each line escaped and on a line of its own, those after the first
    // indented by four blanks in place of their own leading blanks and
    // tabs (a line of the message never poses as one of the program's);
    // blank lines left out. No line end after the last line.
    Terminal& lines(QStringView text);
    // What the program means as it is: its own control codes, or text it
    // made and knows to be safe (its help, a plan it wrote).
    Terminal& raw(QStringView text);
    // JSON text: JSON escapes what is below 0x20; what else a terminal would
    // not show (C1 controls, separators) is written as \uXXXX too.
    Terminal& json(const QByteArray& utf8);
    void flush() { m_stream.flush(); }
    // Whether a write failed (a closed pipe, a hung-up terminal); reset
    // once the stream is pointed elsewhere.
    QTextStream::Status status() const { return m_stream.status(); }
    void resetStatus() { m_stream.resetStatus(); }

private:
    QTextStream m_stream;
};
