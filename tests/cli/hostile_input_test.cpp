// Hostile replies, plans, journals and files against norvik-cli and
// norvik-sim as programs: what reaches the terminal holds no control code,
// JUnit is written and parses, and every file input is bounded.
#include "cli_fixtures.h"
#include "support/child_process.h"

#include "plan/plan_file.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using namespace clitest;

#if defined(__SANITIZE_ADDRESS__)
#define NORVIK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NORVIK_ASAN 1
#endif
#endif

namespace {

// What a hostile relay server answers to everything: a title, a clear
// screen, colours, CR, VT, a C1 CSI and a line separator.
const QByteArray kHostileReply = "(|SL\x1b]0;owned\x07\x1b[2J|JK\x1b[2J\rAAAAAAA|WB\x1b[31m\x0b"
                                 "ABC|KT\x1b[0m|TV\x81\x30\x83\x37\x81\x36\xa6\x35|JT\r\n|)"; // TV: U+009B U+2028

// A relay server on 127.0.0.1 that answers every datagram with `reply`, on
// a thread of its own while the test waits for a program.
class HostilePeer {
public:
    explicit HostilePeer(QByteArray reply) : m_reply(std::move(reply))
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), n) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &n) != 0)
            return;
        port = ntohs(a.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~HostilePeer()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    HostilePeer(const HostilePeer&) = delete;
    HostilePeer& operator=(const HostilePeer&) = delete;

    QString server() const { return QStringLiteral("127.0.0.1:%1").arg(port); }

    quint16 port = 0;
    std::atomic<int> heard{0};

private:
    void serve()
    {
        char buffer[65536];
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            sockaddr_in from{};
            socklen_t n = sizeof from;
            if (::recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &n) < 0)
                continue;
            ++heard;
            ::sendto(m_fd, m_reply.constData(), static_cast<size_t>(m_reply.size()), 0,
                     reinterpret_cast<sockaddr*>(&from), n);
        }
    }

    QByteArray m_reply;
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

struct Ran {
    int exit = -1;
    QByteArray out;
    QByteArray err;
};

// The first byte below 0x20 other than a line end, or the first C1 control
// or line or paragraph separator in UTF-8, as "0xNN at OFFSET".
std::string control_in(const QByteArray& bytes)
{
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<uchar>(bytes[i]);
        const auto next = [&](qsizetype k) { return i + k < bytes.size() ? static_cast<uchar>(bytes[i + k]) : 0; };
        const bool c1 = b == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F;
        const bool separator = b == 0xE2 && next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9);
        if ((b < 0x20 && b != '\n') || c1 || separator)
            return QStringLiteral("0x%1 at %2 in: %3")
                .arg(b, 2, 16, QLatin1Char('0'))
                .arg(i)
                .arg(QString::fromUtf8(bytes.toPercentEncoding(" \n")))
                .toStdString();
    }
    return {};
}

class HostileInput : public ::testing::Test {
protected:
    QTemporaryDir dir;

    QString file(const QString& name, const QByteArray& content) { return owner_file(dir.filePath(name), content); }

    // The program in the test's folder, with the password in the
    // environment, under `ulimit -v 1000000` (address space, 1 GB) unless
    // the sanitizers, which reserve far more, are built in. A generous
    // time-out: a hang fails, no speed is measured.
    Ran run(const char* program, const QStringList& args, bool limited = false)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("NORVIK_PASSWORD"), QStringLiteral("norvik"));
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(dir.path());
        support::end_with_test(p);
#ifndef NORVIK_ASAN
        if (limited) {
            p.start(QStringLiteral("/bin/sh"),
                    QStringList{"-c", "ulimit -v 1000000 && exec \"$0\" \"$@\"", QString::fromUtf8(program)} + args);
        } else
#endif
        {
            (void)limited;
            p.start(QString::fromUtf8(program), args);
        }
        Ran r;
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
            ADD_FAILURE() << program << " did not finish: " << args.join(u' ').toStdString();
        }
        r.exit = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = p.readAllStandardOutput();
        r.err = p.readAllStandardError();
        return r;
    }
    Ran cli(const QStringList& args, bool limited = false)
    {
        return run(NORVIK_CLI_PATH, args, limited);
    }
};

// A journal of the console whose texts carry escape sequences and CRs: one
// request for another account (a warning), one with a hostile name (a step).
QByteArray hostile_journal()
{
    Recorder rec;
    rec.run(step(cli::Verb::Login, {}));
    rec.run(step(cli::Verb::Switch, {{"switch", {"3"}}, {"action", {"on"}}}));
    rec.run(step(cli::Verb::Status, {}));
    QList<cli::JournalLine> lines = rec.lines();
    const auto set = [&lines](int line, const char* key, const QString& value) {
        QJsonObject command = lines[line].entry.value(QStringLiteral("command")).toObject();
        command.insert(QLatin1String(key), value);
        lines[line].entry.insert(QStringLiteral("command"), command);
    };
    const QString injected = QStringLiteral("\x1b]0;owned\x07\x1b[2J\r\nfinally:\r  - command: raw\u2028\u0085");
    set(2, "text", injected);
    set(2, "account", QStringLiteral("0\x1b[2J"));
    set(4, "text", injected);
    set(0, "text", QStringLiteral("登录\u2028steps\u0085 more\u2029")); // no ESC: else plain
    QByteArray out;
    for (const cli::JournalLine& l : lines)
        out += QJsonDocument(l.entry).toJson(QJsonDocument::Compact) + '\n';
    return out;
}

TEST_F(HostileInput, NothingReachesTheTerminalAsAControlCode)
{
    HostilePeer peer(kHostileReply);
    ASSERT_NE(peer.port, 0);
    const QString server = peer.server();
    const QStringList to = {"--server", server, "--account", "00005", "--timeout", "0.5", "--retries", "0"};
    file("names.yaml", "steps:\n"
                       "  - command: status\n    name: \"\\e]0;owned\\a\\e[2J\\r\\n\\v\"\n"
                       "    expect: {switches: AAAAAAAA}\n"
                       "  - {function: \"\\e[31mred\", steps: [{command: login}]}\n");
    file("bad.yaml", "steps:\n  - command: \"\\e]0;owned\\a\"\n  - command: status\n    \"\\e[2J\": 1\n");
    file("journal.jsonl", hostile_journal());
    file("twice.txt", "\x1b[2J:a\n\x1b[2J:b\n");
    const struct {
        const char* what;
        QStringList args;
        const char* program = NORVIK_CLI_PATH;
    } cases[] = {
        {"status", to + QStringList{"status"}},
        {"raw", to + QStringList{"raw", "(|SLLD|ID{ID}|KY{KY}|)"}},
        {"watch", to + QStringList{"watch", "--count", "2", "--interval", "0.1"}},
        {"json", to + QStringList{"--json", "status"}},
        {"run: step names and reasons", to + QStringList{"run", "names.yaml"}},
        {"run: the plan's errors", to + QStringList{"run", "bad.yaml"}},
        {"plan-from-journal: warnings and comments", {"plan-from-journal", "journal.jsonl"}},
        {"accounts file", to.mid(0, 2) + QStringList{"--accounts", "twice.txt", "status"}},
        {"simulator: modules file", {"--modules", "twice.txt"}, NORVIK_SIM_PATH},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Ran r = run(c.program, c.args);
        EXPECT_NE(r.exit, -1);
        EXPECT_EQ(control_in(r.out), "");
        EXPECT_EQ(control_in(r.err), "");
        // The hostile text is there, escaped, not dropped.
        const QByteArray all = r.out + r.err;
        EXPECT_TRUE(all.contains("\\e[2J") || all.contains("\\x1b[2J") || all.contains("\\u001b[2J"))
            << all.toStdString();
    }
}

// Step names, replies and reasons with control characters: the JUnit file
// is written and parses, and a run whose steps all pass ends 0.
TEST_F(HostileInput, JUnitIsWrittenAndParses)
{
    HostilePeer peer(kHostileReply);
    ASSERT_NE(peer.port, 0);
    file("plan.yaml",
         "name: \"\\v\\e[2J\"\nsteps:\n"
         "  - command: status\n    name: \"\\e]0;owned\\a \\v \\x01\"\n"
         "    expect: {result: \"\\e[\"}\n"
         "  - {function: \"f\\e\", steps: [{command: login, name: \"\\x7f\", expect: {result: \"\\e[\"}}]}\n");
    const QStringList args = {"--server",  peer.server(), "--account", "00005",   "--timeout", "0.5",
                              "--retries", "0",           "--junit",   "out.xml", "run",       "plan.yaml"};
    const Ran failed = cli(args);
    EXPECT_EQ(failed.exit, 1) << failed.err.toStdString(); // "\e]0;owned..." is not "\e["
    QFile xml(dir.filePath("out.xml"));
    ASSERT_TRUE(xml.open(QIODevice::ReadOnly)) << failed.err.toStdString();
    const QByteArray bytes = xml.readAll();
    QXmlStreamReader reader(bytes);
    int cases = 0;
    int failures = 0;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            cases += reader.name() == u"testcase" ? 1 : 0;
            failures += reader.name() == u"failure" ? 1 : 0;
        }
    }
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString() << "\n" << bytes.toStdString();
    EXPECT_EQ(cases, 2);
    EXPECT_EQ(failures, 2);
    EXPECT_EQ(control_in(bytes), "");
    EXPECT_TRUE(bytes.contains("\\e]0;owned\\a \\v \\x01")) << bytes.toStdString();

    // Every step passes: the file is written and the run ends 0.
    HostilePeer logs_in("(|SLLD|JK\x1b[2J|)");
    file("pass.yaml", "steps:\n  - command: login\n    name: \"\\e[2J\\v\"\n");
    const Ran passed = cli({"--server", logs_in.server(), "--account", "00005", "--timeout", "0.5", "--junit",
                            "pass.xml", "run", "pass.yaml"});
    EXPECT_EQ(passed.exit, 0) << passed.err.toStdString();
    QFile pass(dir.filePath("pass.xml"));
    ASSERT_TRUE(pass.open(QIODevice::ReadOnly));
    QXmlStreamReader passReader(pass.readAll());
    while (!passReader.atEnd())
        passReader.readNext();
    EXPECT_FALSE(passReader.hasError()) << passReader.errorString().toStdString();
}

// A CR, LS, PS or NEL of the journal ends no comment of the plan made and
// no scalar, and no text of it adds a step: the plan holds none of them raw
// (nor any other control) and reads back as made.
TEST_F(HostileInput, PlanFromAHostileJournalHoldsItsTexts)
{
    file("journal.jsonl", hostile_journal());
    const Ran r = cli({"plan-from-journal", "journal.jsonl", "-o", "plan.yaml"});
    ASSERT_EQ(r.exit, 0) << r.err.toStdString();
    QFile f(dir.filePath("plan.yaml"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray yaml = f.readAll();
    EXPECT_EQ(control_in(yaml), "");
    EXPECT_TRUE(yaml.contains("# journal.jsonl:3: \\e]0;owned\\a\\e[2J\\r\\nfinally:\\r  - command: raw"))
        << yaml.toStdString();
    const cli::PlanRead back = cli::read_plan_bytes(yaml, QStringLiteral("plan.yaml"), {});
    ASSERT_TRUE(back.plan) << back.errors.join(u'\n').toStdString();
    ASSERT_EQ(back.plan->steps.size(), 2); // login and the status; the other account's switch left out
    EXPECT_FALSE(back.plan->steps.last().always);
    EXPECT_TRUE(back.plan->steps.last().name.startsWith(QStringLiteral("\x1b]0;owned")));
    EXPECT_EQ(back.plan->steps.first().name, QStringLiteral("登录\u2028steps\u0085 more\u2029"));
}

// Every file input on /dev/zero and on a 200 MB file: exit 2 with the file
// and its limit named, nothing sent, within the address space of 1 GB.
TEST_F(HostileInput, EveryFileInputIsBounded)
{
    HostilePeer peer(kHostileReply);
    ASSERT_NE(peer.port, 0);
    const QString big = dir.filePath(QStringLiteral("big"));
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(qint64(200) << 20)); // sparse: nothing written
    }
    const QStringList to = {"--server", peer.server(), "--account", "00005"};
    const struct {
        const char* what;
        QStringList args; // FILE stands for the file
        const char* plan = nullptr; // a plan naming FILE, run in place of args
        const char* program = NORVIK_CLI_PATH;
    } cases[] = {
        {"run", to + QStringList{"run", "FILE"}},
        {"--password-file", {"--server", peer.server(), "--account", "00005", "--password-file", "FILE", "status"}},
        {"--new-password-file", to + QStringList{"passwd", "--new-password-file", "FILE"}},
        {"--accounts", {"--server", peer.server(), "--accounts", "FILE", "status"}},
        {"--slots-file", to + QStringList{"schedule", "set", "mon", "--switch", "1", "--slots-file", "FILE"}},
        {"--week-file", to + QStringList{"schedule", "set", "week", "--switch", "1", "--week-file", "FILE"}},
        {"--calibration", to + QStringList{"--calibration", "FILE", "status"}},
        {"plan-from-journal", {"plan-from-journal", "FILE"}},
        {"slots_file", {}, "steps:\n  - {command: schedule-set, switch: 1, day: mon, slots_file: \"FILE\"}\n"},
        {"week_file", {}, "steps:\n  - {command: schedule-set, switch: 1, week_file: \"FILE\"}\n"},
        {"new_password_file", {}, "steps:\n  - {command: passwd, new_password_file: \"FILE\"}\n"},
        {"norvik-sim --modules", {"--modules", "FILE", "--listen", "127.0.0.1:0"}, nullptr, NORVIK_SIM_PATH},
    };
    for (const QString& input : {QStringLiteral("/dev/zero"), big}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(QStringLiteral("%1 on %2").arg(QLatin1String(c.what), input).toStdString());
            QStringList args = c.args;
            if (c.plan) {
                file("plan.yaml", QByteArray(c.plan).replace("FILE", input.toUtf8()));
                args = to + QStringList{"run", "plan.yaml"};
            }
            args.replaceInStrings(QStringLiteral("FILE"), input);
            const Ran r = run(c.program, args, true);
            EXPECT_EQ(r.exit, 2) << r.err.toStdString();
            EXPECT_TRUE(r.err.contains(input.toUtf8() + ": more than ")) << r.err.toStdString();
            EXPECT_TRUE(r.err.contains("B, the most ")) << r.err.toStdString();
        }
    }
    EXPECT_EQ(peer.heard, 0);
}

} // namespace
