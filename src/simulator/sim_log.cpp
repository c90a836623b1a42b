/*
 * Turns datagrams into log lines: line() puts a time stamp, the direction and the peer before the
 * text that datagram_text() makes, and adds a note when there is one. The formatted second is kept
 * between calls, one per thread, so that several receivers can make lines without a lock.
 */
#include "simulator/sim_log.h"

#include "protocol/frame.h"
#include "protocol/printable.h"

#include <limits>

namespace sim_log {

QString datagram_text(QByteArrayView datagram)
{
    qsizetype used = 0;
    QString out = printable::escaped_bytes(datagram, kShownBytes, &used, [](const QString& text) {
        return frame::masked_text(text, frame::MaskStyle::Fixed);
    });
    if (used < datagram.size())
        out += QStringLiteral("... (%1 bytes, the first %2 shown)").arg(datagram.size()).arg(used);
    return out;
}

QString line(const QDateTime& at, QStringView direction, const QString& peer, QByteArrayView datagram,
             const QString& note)
{
    // The date and time to the second, formatted once a second.
    thread_local qint64 lastSecond = std::numeric_limits<qint64>::min();
    thread_local int lastOffset = 0;
    thread_local QString lastStamp;
    const qint64 ms = at.toMSecsSinceEpoch();
    // Rounded down even before 1970, so that the milliseconds left over stay within 0 to 999: ms
    // -1 gives second -1 and milli 999, where plain division would give 0 and -1.
    const qint64 second = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    const int offset = at.offsetFromUtc();
    // The offset counts too, as the same second reads differently in another one.
    if (second != lastSecond || offset != lastOffset) {
        lastStamp = at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss."));
        lastSecond = second;
        lastOffset = offset;
    }
    const int milli = static_cast<int>(ms - second * 1000);
    const QString text = datagram_text(datagram);
    QString out;
    out.reserve(lastStamp.size() + 4 + direction.size() + peer.size() + text.size() + note.size() + 4);
    out += lastStamp;
    out += QChar(u'0' + milli / 100);
    out += QChar(u'0' + milli / 10 % 10);
    out += QChar(u'0' + milli % 10);
    out += u' ';
    out += direction;
    out += u' ';
    out += peer;
    out += u' ';
    out += text;
    if (!note.isEmpty()) {
        out += QStringLiteral(" [");
        out += note;
        out += u']';
    }
    return out;
}

} // namespace sim_log
