#include "simulator/sim_log.h"

#include "protocol/frame.h"
#include "protocol/printable.h"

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
    QString out = at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    out += u' ';
    out += direction;
    out += u' ' + peer + u' ' + datagram_text(datagram);
    if (!note.isEmpty())
        out += QStringLiteral(" [") + note + u']';
    return out;
}

} // namespace sim_log
