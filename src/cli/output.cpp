/*
 * Holds the client's two output streams, each made on first use and kept for the whole run, with
 * helpers that report a failure or survive one.
 */
#include "cli/output.h"

#include "cli/arguments.h"

#include <QSaveFile>

#include <fcntl.h>
#include <unistd.h>

namespace cli {

Terminal& out()
{
    static Terminal s(stdout);
    return s;
}

Terminal& err()
{
    static Terminal s(stderr);
    return s;
}

int usage(const QString& why)
{
    err() << "norvik-cli: " << why << '\n' << "Try norvik-cli --help." << Qt::endl;
    return kUsage;
}

bool lost(Terminal& stream, FILE* file)
{
    if (stream.status() == QTextStream::Ok)
        return false;
    std::fflush(file);
    // Replacing the descriptor under the same number keeps the FILE usable. Both error states are
    // then cleared, so one loss is reported once.
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, ::fileno(file));
        ::close(null);
    }
    std::clearerr(file);
    stream.resetStatus();
    return true;
}

bool save_file(const QString& path, const QByteArray& text)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) < 0 || !file.commit()) {
        err() << "norvik-cli: " << path << ": " << file.errorString() << Qt::endl;
        return false;
    }
    return true;
}

} // namespace cli
