#pragma once

#include <QByteArrayView>
#include <QDateTime>
#include <QString>

// The simulator's log: one line per datagram, safe to print on a terminal.
namespace sim_log {

// Bytes of a datagram shown at most; a longer one is cut and its length given.
constexpr qsizetype kShownBytes = 512;

// The datagram's bytes as GB18030 text with every KY and OY value masked as
// "***", escaped as printable::escaped_bytes writes it. The result holds no
// control character.
QString datagram_text(QByteArrayView datagram);

// One entry: local time to the millisecond, the direction ("<-" received,
// "->" sent), the peer, the datagram's text, and a note in brackets when
// there is one.
QString line(const QDateTime& at, QStringView direction, const QString& peer, QByteArrayView datagram,
             const QString& note = {});

} // namespace sim_log
