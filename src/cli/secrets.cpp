#include "cli/secrets.h"

#include "cli/inputs.h"

#include <QFile>
#include <QFileDevice>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <termios.h>
#include <unistd.h>

extern char** environ; // NOLINT(readability-redundant-declaration): POSIX leaves it undeclared

namespace cli {

std::optional<QString> password_from_file(const QString& path, QString* why, QString* warning)
{
    std::optional<QString> line = first_line_of(path, bounded_file::kPassword, why);
    if (!line)
        return std::nullopt;
    const QFileDevice::Permissions p = QFile(path).permissions();
    if (p & (QFileDevice::ReadGroup | QFileDevice::ReadOther))
        *warning = QStringLiteral("%1 may be read by other users (chmod 600 %1)").arg(path);
    return line;
}

std::optional<QString> take_from_environment(const char* name)
{
    const std::size_t n = std::strlen(name);
    std::optional<QString> value;
    for (char** e = environ; e && *e; ++e) {
        if (std::strncmp(*e, name, n) != 0 || (*e)[n] != '=')
            continue;
        char* v = *e + n + 1;
        if (!value)
            value = QString::fromLocal8Bit(v);
        std::memset(v, 0, std::strlen(v));
    }
    ::unsetenv(name);
    return value;
}

bool stdin_is_terminal()
{
    return ::isatty(STDIN_FILENO) == 1;
}

bool stderr_is_terminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

std::optional<QString> prompt(const QString& question)
{
    if (!stdin_is_terminal())
        return std::nullopt;
    std::fputs(question.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    termios saved{};
    const bool restore = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (restore) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    char c = 0;
    bool got = false;
    while (::read(STDIN_FILENO, &c, 1) == 1) {
        got = true;
        if (c == '\n')
            break;
        line += c;
    }
    if (restore)
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    if (!got)
        return std::nullopt;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    QString out = QString::fromLocal8Bit(line.data(), static_cast<qsizetype>(line.size()));
    std::fill(line.begin(), line.end(), '\0');
    return out;
}

} // namespace cli
