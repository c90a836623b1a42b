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
#include <fcntl.h>
#include <iostream>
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

bool stdout_is_terminal()
{
    return ::isatty(STDOUT_FILENO) == 1;
}

bool stderr_is_terminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

namespace {

// Where a question shows: standard error when it is a terminal, else the
// terminal that standard input is (under 2>log the question would go into
// the log, and the program wait for an answer to nothing seen); nowhere
// when there is none.
class QuestionOutput {
public:
    QuestionOutput()
    {
        if (stderr_is_terminal()) {
            m_fd = STDERR_FILENO;
            return;
        }
        std::array<char, 256> name{};
        if (stdin_is_terminal() && ::ttyname_r(STDIN_FILENO, name.data(), name.size()) == 0)
            m_fd = m_own = ::open(name.data(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    }
    ~QuestionOutput()
    {
        if (m_own >= 0)
            ::close(m_own);
    }
    QuestionOutput(const QuestionOutput&) = delete;
    QuestionOutput& operator=(const QuestionOutput&) = delete;

    bool open() const { return m_fd >= 0; }
    void write(const QByteArray& text) const
    {
        for (qsizetype done = 0; m_fd >= 0 && done < text.size();) {
            const ssize_t n = ::write(m_fd, text.constData() + done, static_cast<std::size_t>(text.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            done += n;
        }
    }

private:
    int m_fd = -1;
    int m_own = -1;
};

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

// The prompt's signals wait, blocked, until the read lets them in, so that
// none comes between turning echo off and restoring it unseen; each is
// caught, and put back as it was at the end. A background job's terminal
// calls are not blocked: they stop it (SIGTTOU, SIGTTIN) rather than change
// a terminal it does not own.
class PromptSignals {
public:
    PromptSignals()
    {
        g_caught = 0;
        sigset_t block;
        sigemptyset(&block);
        for (const int s : kPromptSignals) {
            if (s != SIGTTIN && s != SIGTTOU)
                sigaddset(&block, s);
        }
        ::pthread_sigmask(SIG_BLOCK, &block, &m_before);
        for (std::size_t i = 0; i < kPromptSignalCount; ++i) {
            ::sigaction(kPromptSignals[i], nullptr, &m_saved[i]);
            if (m_saved[i].sa_handler == SIG_IGN)
                continue; // ignored before the prompt, and so during it
            struct sigaction sa = {};
            sa.sa_handler = on_prompt_signal;
            sigemptyset(&sa.sa_mask);
            ::sigaction(kPromptSignals[i], &sa, nullptr);
        }
    }
    ~PromptSignals()
    {
        for (std::size_t i = 0; i < kPromptSignalCount; ++i) {
            if (m_saved[i].sa_handler != SIG_IGN)
                ::sigaction(kPromptSignals[i], &m_saved[i], nullptr);
        }
        ::pthread_sigmask(SIG_SETMASK, &m_before, nullptr);
    }
    PromptSignals(const PromptSignals&) = delete;
    PromptSignals& operator=(const PromptSignals&) = delete;

    const sigset_t& before() const { return m_before; }

private:
    sigset_t m_before{};
    std::array<struct sigaction, kPromptSignalCount> m_saved{};
};

// Echo off and what was typed before thrown away; the terminal as it was at
// the end.
class EchoOff {
public:
    EchoOff() : m_restore(::tcgetattr(STDIN_FILENO, &m_terminal) == 0)
    {
        if (!m_restore)
            return;
        termios quiet = m_terminal;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    ~EchoOff()
    {
        if (m_restore)
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &m_terminal);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    termios m_terminal{};
    bool m_restore;
};

// Reads up to a newline, the end of the input or a caught signal, with the
// signals let in while it waits; whether anything came.
bool read_line(const sigset_t& during, std::string& line)
{
    bool got = false;
    while (g_caught == 0) {
        pollfd in{STDIN_FILENO, POLLIN, 0};
        const int ready = ::ppoll(&in, 1, nullptr, &during);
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
    return got;
}

// The question once, echo off: the signal that came (0 for none), with the
// terminal and the signals put back before it returns.
int ask_once(const QuestionOutput& shown, const QByteArray& asked, std::string& line, bool* got)
{
    const PromptSignals caught;
    const EchoOff echo; // before the question: what is typed once it shows is never echoed
    if (g_caught == 0)
        shown.write(asked);
    std::fill(line.begin(), line.end(), '\0');
    line.clear();
    *got = read_line(caught.before(), line);
    return g_caught;
}

} // namespace

std::optional<QString> ask(const QString& question)
{
    const QuestionOutput shown;
    if (!stdin_is_terminal() || !shown.open())
        return std::nullopt;
    shown.write(question.toLocal8Bit());
    std::string line;
    if (!std::getline(std::cin, line))
        return std::nullopt;
    return QString::fromLocal8Bit(line.data(), static_cast<qsizetype>(line.size()));
}

std::optional<QString> prompt(const QString& question)
{
    const QuestionOutput shown;
    if (!stdin_is_terminal() || !shown.open())
        return std::nullopt;
    const QByteArray asked = question.toLocal8Bit();
    std::string line;
    for (;;) {
        bool got = false;
        const int caught = ask_once(shown, asked, line, &got);
        if (caught == 0) {
            if (!got)
                return std::nullopt;
            break;
        }
        std::fill(line.begin(), line.end(), '\0');
        shown.write("\n");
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
