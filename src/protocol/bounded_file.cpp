/*
 * Reads a whole file into memory unless it exceeds the limit of its kind, checking the size before
 * the read where it is known and the byte count after it.
 */
#include "protocol/bounded_file.h"

#include <QFile>

namespace bounded_file {

QString size_text(qint64 bytes)
{
    // Only whole multiples get the larger unit: 1536 stays "1536 bytes", and 0 is "0 bytes".
    if (bytes >= kMiB && bytes % kMiB == 0)
        return QStringLiteral("%1 MiB").arg(bytes / kMiB);
    if (bytes >= kKiB && bytes % kKiB == 0)
        return QStringLiteral("%1 KiB").arg(bytes / kKiB);
    return QStringLiteral("%1 bytes").arg(bytes);
}

Read read(const QString& path, const Kind& kind)
{
    const auto too_large = [&] {
        return fail(QStringLiteral("%1: more than %2, the most %3 may hold")
                        .arg(path, size_text(kind.limit), QLatin1String(kind.what)));
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("%1: %2").arg(path, file.errorString()));
    if (!file.isSequential() && file.size() > kind.limit)
        return too_large();
    // A device or a pipe tells no size: one byte past the limit is enough
    // to know.
    QByteArray bytes = file.read(kind.limit + 1);
    if (file.error() != QFileDevice::NoError)
        return fail(QStringLiteral("%1: %2").arg(path, file.errorString()));
    // Also catches a regular file that grew after its size was checked.
    if (bytes.size() > kind.limit)
        return too_large();
    return bytes;
}

} // namespace bounded_file
