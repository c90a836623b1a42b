#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <functional>

// Text from a file, a plan or the network made safe to print on a terminal
// or to write into a comment: one line whatever it holds, no control code.
namespace printable {

// Whether a terminal shows the character as itself: not a C0 or C1
// control, DEL, a format or direction mark, a line or paragraph separator,
// a surrogate, private use or unassigned.
bool shown(char32_t c);

// The text with everything not shown written as an escape: "\\" for a
// backslash, "\e" "\a" "\b" "\f" "\n" "\r" "\t" "\v", "\xNN" for another C0
// control or DEL, "\u{NNNN}" for any other character that is not shown.
QString escaped(QStringView text);

// GB18030 bytes as escaped text, "\xNN" for a byte that starts no
// character. At most `limit` bytes are taken, ending on a character
// boundary; `used` tells how many. `before` sees the decoded text before it
// is escaped (the simulator's log masks passwords there).
QString escaped_bytes(QByteArrayView bytes, qsizetype limit, qsizetype* used,
                      const std::function<QString(const QString&)>& before = {});

} // namespace printable
