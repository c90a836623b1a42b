// The command lines of norvik-sim and norvik-console, run as processes.
#include "support/child_process.h"
#include "support/console_fixture.h"

#include <QNetworkDatagram>
#include <QProcess>
#include <QRegularExpression>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// The exit code stays -1 unless the program ended normally, so a crash or a timeout can match
// neither the 0 nor the 2 that the tests expect.
struct Finished {
    int exitCode = -1;
    QString out;
    QString err;
};

// A program that ends by itself; no display, whatever the test's own
// environment has.
Finished run(const char* program, const QStringList& arguments)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // QT_QPA_PLATFORM goes as well: with offscreen set there, a program that needs a display for
    // its help would start all the same and the test would prove nothing.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QString::fromLatin1(program), arguments);
    Finished r;
    if (!p.waitForFinished(10000)) {
        p.kill();
        // Reaps the killed process before the QProcess is destroyed.
        p.waitForFinished();
        r.err = QStringLiteral("did not end within 10 s");
        return r;
    }
    // QProcess gives a meaningful exit code only after a normal exit.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// The help entry of an option: its line and the wrapped lines under it.
QString help_entry(const QString& help, const QString& option)
{
    const qsizetype at = help.indexOf(option);
    if (at < 0)
        return {};
    // An entry ends where the next option line begins: two spaces and a dash, as in "  -h,
    // --help", or six spaces and two dashes for an option without a short form. Wrapped text is
    // indented differently and does not match. The last entry runs to the end of the help.
    const qsizetype next = help.indexOf(QRegularExpression(QStringLiteral("\n  (-|    --)")), at);
    // Folding line breaks and indents into single spaces lets a default be found even where the
    // help text wraps inside it.
    return help.mid(at, next < 0 ? -1 : next - at).simplified();
}

TEST(SimulatorCommandLine, HelpShowsEveryDefaultAndVersionTheProjects)
{
    const Finished help = run(NORVIK_SIM_PATH, {QStringLiteral("--help")});
    ASSERT_EQ(help.exitCode, 0) << help.err.toStdString();
    EXPECT_TRUE(help.out.startsWith(QStringLiteral("Usage: norvik-sim [OPTION]...\n"))) << help.out.toStdString();
    // Only the first entry names std::pair. The element type is deduced from it, and the bare
    // braces after it are converted to that type.
    for (const auto& [option, defaultValue] : {std::pair{"--listen=ADDR:PORT", "127.0.0.1:1080"},
                                               {"--loss=P", "0"},
                                               {"--delay=MS", "0"},
                                               {"--seed=N", "0"}}) {
        const QString entry = help_entry(help.out, QString::fromLatin1(option));
        EXPECT_TRUE(entry.endsWith(QStringLiteral("(default: %1)").arg(QString::fromLatin1(defaultValue))))
            << option << ": " << entry.toStdString();
    }
    // These are only looked for, as they have no default to state.
    for (const char* option : {"--module=ID:PASSWORD", "-h, --help", "--version"})
        EXPECT_TRUE(help.out.contains(QString::fromLatin1(option))) << option;

    const Finished version = run(NORVIK_SIM_PATH, {QStringLiteral("--version")});
    EXPECT_EQ(version.exitCode, 0);
    // NORVIK_VERSION has to be a string literal, since it is joined to its neighbours at compile
    // time. The comparison is exact, so nothing else may be printed.
    EXPECT_EQ(version.out, QStringLiteral("norvik-sim " NORVIK_VERSION "\n"));
}

TEST(SimulatorCommandLine, UsageErrorsEndWithStatus2AndSayWhy)
{
    // Many cases sit just past a limit. 65536 is one more than the highest port; +80 and 03 are
    // numbers to a lenient parser but are refused here; nan compares false with everything, so a
    // test for below 0 or above 1 would let it through. In ::1:1096 the port cannot be told from
    // the address, hence the brackets, which in turn are refused around an IPv4 address.
    const struct {
        QStringList arguments;
        const char* why;
    } cases[] = {
        {{"--module", "00005:a", "--module", "00005:b"}, "the account 00005 is given twice"},
        {{"--module", "00005:a", "stray"}, "unexpected argument \"stray\""},
        {{"--module", "00|05:a"}, "cannot hold \"|\""},
        {{"--module", "00005:pa|ss"}, "cannot hold \"|\""},
        {{"--module", "00005"}, "--module wants ACCOUNT:PASSWORD"},
        {{"--listen", "::1:1096"}, "an IPv6 address goes in brackets"},
        {{"--listen", "[::1]1096"}, "--listen wants"},
        {{"--listen", "[127.0.0.1]:1096"}, "--listen wants"},
        {{"--listen", "127.0.0.1:65536"}, "--listen wants"},
        {{"--listen", "127.0.0.1:+80"}, "--listen wants"},
        {{"--listen", "127.0.0.1"}, "--listen wants"},
        {{"--loss", "1.5"}, "--loss wants a share from 0 to 1"},
        {{"--loss", "nan"}, "--loss wants a share from 0 to 1"},
        {{"--delay", "-1"}, "--delay wants milliseconds"},
        {{"--seed", "x"}, "--seed wants a whole number"},
        {{"--fault", "stuck-relay:9"}, "wants a relay from 1 to 8"},
        {{"--fault", "stuck-relay:03"}, "wants a relay from 1 to 8"},
        {{"--fault", "jammed:3"}, "--fault wants stuck-relay:N"},
        {{"--fault", "stuck-relay:3", "--fault", "stuck-relay:3"}, "relay 3 is stuck already"},
        {{"--bogus"}, "Unknown option 'bogus'"},
        {{"--listen"}, "Missing value after '--listen'"},
    };
    for (const auto& c : cases) {
        const Finished r = run(NORVIK_SIM_PATH, c.arguments);
        const std::string args = c.arguments.join(u' ').toStdString();
        EXPECT_EQ(r.exitCode, 2) << args;
        // The error names the program first, gives the reason somewhere after it and points to the
        // help. The reason is matched as a part, so the wording around it is free.
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("norvik-sim: ")) && r.err.contains(QString::fromLatin1(c.why)) &&
                    r.err.contains(QStringLiteral("Try 'norvik-sim --help'")))
            << args << ": " << r.err.toStdString();
        // Errors belong on standard error alone, so a script reading the output gets nothing.
        EXPECT_TRUE(r.out.isEmpty()) << args << ": " << r.out.toStdString();
    }
}

// A simulator that runs until it is sent SIGTERM; its start-up line has come.
struct Simulator {
    QProcess process;
    QString startLine;

    // True only once a line with "listening on" has come, so that the port can be read and a
    // datagram sent straight away.
    bool start(const QStringList& arguments)
    {
        support::end_with_test(process);
        process.start(QStringLiteral(NORVIK_SIM_PATH), arguments);
        if (!process.waitForStarted())
            return false;
        QByteArray out;
        const bool started = wait_for(
            [&] {
                // Output may arrive in pieces and is gathered until the first line is complete. A
                // process that ends early stops the wait at once instead of using up the ten
                // seconds.
                out += process.readAllStandardOutput();
                return out.contains('\n') || process.state() == QProcess::NotRunning;
            },
            10000);
        startLine = QString::fromUtf8(out.left(out.indexOf('\n')));
        return started && startLine.contains(QStringLiteral("listening on"));
    }

    // The port from the start-up line.
    quint16 port() const
    {
        // The tests listen on port 0 and let the system choose, so the real port is known only
        // from this line. Requiring " with " after the digits skips the colons of an IPv6 address:
        // "[::1]:4321 with 1 module(s)" gives 4321. Without a match the result is 0.
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral(":(\\d+) with ")).match(startLine);
        return m.hasMatch() ? static_cast<quint16>(m.captured(1).toUInt()) : 0;
    }

    ~Simulator()
    {
        // processId() is 0 once the process has ended, and kill with 0 would signal the test's own
        // process group. SIGTERM comes first to let the simulator stop by itself; kill() follows
        // only if it has not done so in five seconds.
        if (process.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
            if (!process.waitForFinished(5000)) {
                process.kill();
                process.waitForFinished();
            }
        }
    }
};

// One status query to the simulator at address:port; the reply's text.
QByteArray ask(const QHostAddress& address, quint16 port)
{
    QUdpSocket client;
    // Binding to the address asked gives the socket the same family, IPv4 or IPv6, as its peer.
    if (!client.bind(address, 0))
        return {};
    // UDP may drop a datagram, so the query is repeated up to five times, a second apart. Empty
    // data means no answer and fails the callers' check of the prefix.
    for (int attempt = 0; attempt < 5; ++attempt) {
        client.writeDatagram("(|SLLD|ID00005|KYpw|JK|JT|KT|TV|JF|RM00|TM2503090805031|)", address, port);
        if (wait_for([&] { return client.hasPendingDatagrams(); }, 1000))
            return client.receiveDatagram().data();
    }
    return {};
}

TEST(SimulatorCommandLine, ListensOnAHostNameAndOnAnIpv6Address)
{
    Simulator byName;
    ASSERT_TRUE(byName.start({"--listen", "localhost:0", "--module", "00005:pw"})) << byName.startLine.toStdString();
    EXPECT_TRUE(byName.startLine.startsWith(QStringLiteral("norvik-sim listening on 127.0.0.1:")))
        << byName.startLine.toStdString();
    EXPECT_TRUE(ask(QHostAddress::LocalHost, byName.port()).startsWith("(|SLLD|"));

    // Binding to ::1 finds out whether the machine has IPv6. The skip stands here, after the host
    // name has been checked, so that half runs everywhere.
    QUdpSocket probe;
    if (!probe.bind(QHostAddress::LocalHostIPv6, 0))
        GTEST_SKIP() << "this machine has no IPv6 loopback";
    probe.close();
    Simulator byAddress;
    ASSERT_TRUE(byAddress.start({"--listen", "[::1]:0", "--module", "00005:pw"})) << byAddress.startLine.toStdString();
    EXPECT_TRUE(byAddress.startLine.startsWith(QStringLiteral("norvik-sim listening on [::1]:")))
        << byAddress.startLine.toStdString();
    EXPECT_TRUE(ask(QHostAddress::LocalHostIPv6, byAddress.port()).startsWith("(|SLLD|"));
}

TEST(SimulatorCommandLine, StartUpLineStatesLossDelayAndSeed)
{
    const struct {
        QStringList arguments;
        const char* tail; // after "with 1 module(s)"
    } cases[] = {
        {{}, ""},
        {{"--loss", "0.25", "--delay", "40", "--seed", "7"}, "; loss 0.25, delay 40 ms, seed 7"},
        {{"--delay", "40"}, "; delay 40 ms"},
        {{"--seed", "7"}, "; seed 7"},
        {{"--fault", "stuck-relay:3", "--fault", "stuck-relay:5"}, "; relay 3 stuck, relay 5 stuck"},
    };
    // The tail must end the line, so settings left at their defaults go unmentioned: no options
    // give an empty tail, and a delay alone brings no seed with it.
    for (const auto& c : cases) {
        Simulator sim;
        ASSERT_TRUE(sim.start(QStringList{"--listen", "127.0.0.1:0", "--module", "00005:pw"} + c.arguments))
            << sim.startLine.toStdString();
        EXPECT_TRUE(sim.startLine.endsWith(QStringLiteral(" with 1 module(s)") + QString::fromLatin1(c.tail)))
            << sim.startLine.toStdString();
    }
    // Without a seed of its own, a lossy run tells the one it took.
    Simulator lossy;
    ASSERT_TRUE(lossy.start({"--listen", "127.0.0.1:0", "--loss", "0.5"}));
    // 0 is the default seed, and the pattern refuses it: the line must give the number really
    // used, so that a lossy run can be repeated.
    EXPECT_TRUE(lossy.startLine.contains(QRegularExpression(QStringLiteral("; loss 0.5, seed [1-9]\\d*$"))))
        << lossy.startLine.toStdString();
}

TEST(ConsoleCommandLine, HelpAndVersionNeedNoDisplay)
{
    // run() has removed the display settings, so this passes only if the options are handled
    // before a window system is needed.
    const Finished help = run(NORVIK_CONSOLE_PATH, {QStringLiteral("--help")});
    ASSERT_EQ(help.exitCode, 0) << help.err.toStdString();
    EXPECT_TRUE(help.out.startsWith(QStringLiteral("Usage: norvik-console [OPTION]\n"))) << help.out.toStdString();
    EXPECT_TRUE(help.out.contains(QStringLiteral("-h, --help")) && help.out.contains(QStringLiteral("--version")));

    const Finished version = run(NORVIK_CONSOLE_PATH, {QStringLiteral("--version")});
    EXPECT_EQ(version.exitCode, 0) << version.err.toStdString();
    EXPECT_EQ(version.out, QStringLiteral("norvik-console " NORVIK_VERSION "\n"));
}

} // namespace
