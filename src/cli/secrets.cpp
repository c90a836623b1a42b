#include "cli/secrets.h"

#include "plan/inputs.h"

#include <QFile>
#include <QFileDevice>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

extern char** environ; // NOLINT(readability-redundant-declaration): POSIX leaves it undeclared

namespace cli {

Result<QString> password_from_file(const QString& path, QString* warning)
{
    Result<QString> line = first_line_of(path, bounded_file::kPassword);
    if (!line)
        return line;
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

namespace {

volatile std::sig_atomic_t g_caught = 0;

void on_prompt_signal(int signal)
{
    g_caught = signal;
}

// What ends or stops a program at a prompt; each puts the terminal back first.
constexpr int kPromptSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGTSTP, SIGTTIN, SIGTTOU};
constexpr std::size_t kPromptSignalCount = std::size(kPromptSignals);

bool stops(int signal)
{
    return signal == SIGTSTP || signal == SIGTTIN || signal == SIGTTOU;
}

} // namespace

std::optional<QString> prompt(const QString& question)
{
    if (!stdin_is_terminal())
        return std::nullopt;
    const QByteArray asked = question.toLocal8Bit();
    std::string line;
    for (;;) {
        // The signals wait, blocked, until the read below lets them in, so
        // that none comes between turning echo off and restoring it unseen.
        // A background job's terminal calls are not blocked: they stop it
        // (SIGTTOU, SIGTTIN) rather than change a terminal it does not own.
        g_caught = 0;
        sigset_t block;
        sigset_t before;
        sigemptyset(&block);
        for (const int s : kPromptSignals) {
            if (s != SIGTTIN && s != SIGTTOU)
                sigaddset(&block, s);
        }
        ::pthread_sigmask(SIG_BLOCK, &block, &before);
        std::array<struct sigaction, kPromptSignalCount> saved{};
        for (std::size_t i = 0; i < kPromptSignalCount; ++i) {
            ::sigaction(kPromptSignals[i], nullptr, &saved[i]);
            if (saved[i].sa_handler == SIG_IGN)
                continue; // ignored before the prompt, and so during it
            struct sigaction sa = {};
            sa.sa_handler = on_prompt_signal;
            sigemptyset(&sa.sa_mask);
            ::sigaction(kPromptSignals[i], &sa, nullptr);
        }
        // Echo off and what was typed before thrown away, then the question:
        // what is typed once it shows is never echoed.
        termios terminal{};
        const bool restore = ::tcgetattr(STDIN_FILENO, &terminal) == 0;
        if (restore) {
            termios quiet = terminal;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            quiet.c_lflag |= ECHONL;
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        }
        if (g_caught == 0) {
            [[maybe_unused]] const auto shown =
                ::write(STDERR_FILENO, asked.constData(), static_cast<std::size_t>(asked.size()));
        }
        std::fill(line.begin(), line.end(), '\0');
        line.clear();
        bool got = false;
        while (g_caught == 0) {
            pollfd in{STDIN_FILENO, POLLIN, 0};
            const int ready = ::ppoll(&in, 1, nullptr, &before);
            if (ready < 0 && errno == EINTR)
                continue;
            char c = 0;
            if (ready < 0 || ::read(STDIN_FILENO, &c, 1) != 1)
                break;
            got = true;
            if (c == '\n')
                break;
            line += c;
        }
        const int caught = g_caught;
        if (restore)
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &terminal);
        for (std::size_t i = 0; i < kPromptSignalCount; ++i) {
            if (saved[i].sa_handler != SIG_IGN)
                ::sigaction(kPromptSignals[i], &saved[i], nullptr);
        }
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
        if (caught == 0) {
            if (!got)
                return std::nullopt;
            break;
        }
        std::fill(line.begin(), line.end(), '\0');
        [[maybe_unused]] const auto newline = ::write(STDERR_FILENO, "\n", 1);
        // The signal once more, now as it was before the prompt: it ends the
        // program, or stops it, and then the question is asked again.
        ::raise(caught);
        if (!stops(caught))
            return std::nullopt;
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    QString out = QString::fromLocal8Bit(line.data(), static_cast<qsizetype>(line.size()));
    std::fill(line.begin(), line.end(), '\0');
    return out;
}

void keep_out_of_core_dumps()
{
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

void wipe(QString& secret)
{
    std::fill(secret.begin(), secret.end(), QChar());
    secret.clear();
}

} // namespace cli
