// norvik-cli and norvik-sim as programs, on ephemeral ports of 127.0.0.1.
#include "cli_fixtures.h"
#include "support/child_process.h"

#include "journal/export.h"
#include "protocol/accounts.h"
#include "protocol/text_codec.h"
#include "simulator/sim_server.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUdpSocket>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <QThread>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>
#include <vector>

using namespace clitest;

namespace {

// gtest builds a fresh object of this fixture for each test, so the folder, the simulator, its
// port and the extra variables start anew and no test sees another's state. A test that needs a
// server calls start_sim first, since server() is built from the port found there; then cli() runs
// a client to its end, or start_cli() leaves it running so that the test can signal it.
class Programs : public ::testing::Test {
protected:
    // Working directory of the clients, and the place of the log, the plans and the reports. It is
    // declared before sim and so destroyed after it: the folder outlives the object that owns the
    // process logging into it.
    QTemporaryDir dir;
    Program sim;
    // 0 means not known yet; start_sim polls until it is something else.
    quint16 port = 0;
    QMap<QString, QString> environment; // more variables for the client

    // Tests use the result in two ways: the full path it returns, or just the bare name as a
    // client argument, which resolves because prepare() makes dir the client's working directory.
    QString file(const QString& name, const QByteArray& content) { return owner_file(dir.filePath(name), content); }

    // The simulator logs every request: into a file, so that it never
    // waits on a pipe nobody reads while a client runs.
    void start_sim(QStringList args)
    {
        // Port 0 lets the system pick a free one, so tests that run side by side do not collide.
        // The number chosen can then be learnt from the simulator's own output alone.
        args << QStringLiteral("--listen") << QStringLiteral("127.0.0.1:0");
        // The redirection has to be set before start(), which is when QProcess applies it.
        // sim_log() reads the same file, both for the port below and for what the tests look for
        // later.
        sim.process.setStandardOutputFile(dir.filePath(QStringLiteral("sim.log")));
        support::end_with_test(sim.process);
        sim.process.start(QStringLiteral(NORVIK_SIM_PATH), args);
        ASSERT_TRUE(sim.process.waitForStarted());
        QString seen;
        const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
        // The whole log is read again on each poll. It is kept in a variable outside the lambda so
        // that a failed wait can print what the simulator said instead.
        ASSERT_TRUE(wait_until([&] {
            seen = sim_log();
            const QRegularExpressionMatch m = listening.match(seen);
            if (m.hasMatch())
                port = static_cast<quint16>(m.captured(1).toUInt());
            return port != 0;
        })) << seen.toStdString();
    }

    QString server() const { return QStringLiteral("127.0.0.1:%1").arg(port); }

    // Starts the client and returns at once; the caller owns p and has to wait for it. The pointer
    // returned is the one to p itself. Use cli() where nothing has to happen while the client
    // runs.
    QProcess* start_cli(const QStringList& args, const QString& password, QProcess& p)
    {
        prepare(password, p);
        p.start(QStringLiteral(NORVIK_CLI_PATH), args);
        return &p;
    }

    // The client's environment and folder, for a process to start.
    void prepare(const QString& password, QProcess& p)
    {
        // The client inherits the environment of the test, less the three variables that would
        // change its behaviour: without the removals, a setting in the shell of whoever runs the
        // tests could decide a result.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("NORVIK_PASSWORD"));
        env.remove(QStringLiteral("NORVIK_NEW_PASSWORD"));
        env.remove(QStringLiteral("NORVIK_STORE"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data"))); // never the user's store
        // Null and empty differ here: QString() leaves the variable out, which the "no password"
        // case needs, while an empty but non-null string would set it to nothing.
        if (!password.isNull())
            env.insert(QStringLiteral("NORVIK_PASSWORD"), password);
        // Put in last, so an entry of a test wins over the defaults above, the data folder
        // included. The map stays in force for later clients until the test clears it.
        for (auto it = environment.cbegin(); it != environment.cend(); ++it)
            env.insert(it.key(), it.value());
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(dir.path());
        support::end_with_test(p);
    }

    // Runs one client to its end and returns its status and both streams, kept apart. While
    // waitForFinished blocks, QProcess goes on collecting output, so a client that prints much
    // does not stall on a full pipe.
    Ran cli(const QStringList& args, const QString& password = {})
    {
        QProcess p;
        start_cli(args, password, p);
        Ran r;
        // A client over two minutes is killed and waited for again, so that its exit status is
        // known below. The failure is recorded with ADD_FAILURE because the ASSERT macros cannot
        // be used in a function that returns a value.
        if (!p.waitForFinished(120000)) {
            p.kill();
            p.waitForFinished();
            ADD_FAILURE() << "norvik-cli did not finish: " << args.join(u' ').toStdString();
        }
        // A crash or a kill reads as -1, which is none of the statuses 0 to 4 and 130 that the
        // tests expect, so it cannot pass for a refusal or a failed step.
        r.exit = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    // What the simulator logged so far.
    QString sim_log()
    {
        // A log that cannot be opened reads as an empty string, so a poll on it simply tries
        // again.
        QFile log(dir.filePath(QStringLiteral("sim.log")));
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    }
};

// The rows run in order against one simulator and build on each other: the week written to switch
// 5 is read back by the next row, the heat set in room 2 shows in that room's status and not in
// room 3's, and after "passwd" the old password is refused. A new row that needs the old password
// from the module must come before that one.
TEST_F(Programs, EveryCommandAndItsExitStatus)
{
    start_sim({"--module", "00005:s3cr3tpw", "--module", "00006:other"});
    // One day is four slots of HHMM and a letter, 20 characters, and the week is seven such days,
    // 140 characters. Y switches on and B off: the row for Saturday expects 0610Y0720B1830Y2340B
    // to show as 06:10 on, 07:20 off, 18:30 on, 23:40 off.
    const QString week = QStringLiteral("0610Y0720B1830Y2340B").repeated(7);
    file("week.txt", week.toLatin1() + "\n");
    file("new.txt", "brand-new\n");
    // The empty line in the middle is deliberate input: the row that reads this file expects
    // exactly the four slots, so blank lines must not count as one.
    file("slots.txt", "05:00 on\n06:00 off\n\n20:00 on\n21:00 off\n");
    QUdpSocket silent; // a relay that never answers
    // The socket is bound but not read, so requests to it queue up and the client runs into its
    // time-out. On a port nobody holds, the system could report the destination as unreachable
    // instead.
    ASSERT_TRUE(silent.bind(QHostAddress::LocalHost, 0));
    QUdpSocket holder; // a local port another program holds
    // Bound on all interfaces, so the port is taken whichever local address the client tries to
    // bind.
    ASSERT_TRUE(holder.bind(QHostAddress::Any, 0));
    const QString heldPort = QString::number(holder.localPort());
    const QString silentServer = QStringLiteral("127.0.0.1:%1").arg(silent.localPort());

    const struct {
        const char* name;
        QStringList args;
        QString password;
        int exit;
        const char* shows; // in the output, standard error included
    } cases[] = {
        {"login", {"login"}, "s3cr3tpw", 0, "result:      LD 登录云服务成功"},
        {"status", {"status"}, "s3cr3tpw", 0, "result:      YK 控制成功"},
        {"switch jog", {"switch", "2", "jog"}, "s3cr3tpw", 0, "switches:    1:off 2:jog"},
        {"switch timer", {"switch", "3", "timer"}, "s3cr3tpw", 0, "3:timer-"},
        {"all on", {"all", "on"}, "s3cr3tpw", 0, "(ZZZZZZZZ)"},
        {"all off", {"all", "off"}, "s3cr3tpw", 0, "(AAAAAAAA)"},
        {"schedule set a day",
         {"schedule", "set", "wed", "--switch", "4", "--slot", "05:00 on", "--slot", "06:00 off", "--slot", "20:00 on",
          "--slot", "21:00 off"},
         "s3cr3tpw",
         0,
         "schedule:    wednesday 05:00 on, 06:00 off, 20:00 on, 21:00 off"},
        {"schedule set a day from a file",
         {"schedule", "set", "thu", "--switch", "4", "--slots-file", "slots.txt"},
         "s3cr3tpw",
         0,
         "thursday 05:00 on, 06:00 off, 20:00 on, 21:00 off"},
        {"schedule get", {"schedule", "get", "3", "--switch", "4"}, "s3cr3tpw", 0, "schedule:    tuesday 07:00 on"},
        {"schedule set week",
         {"schedule", "set", "week", "--switch", "5", "--week-file", "week.txt"},
         "s3cr3tpw",
         0,
         "result:      YK"},
        {"the week as written",
         {"schedule", "get", "sat", "--switch", "5"},
         "s3cr3tpw",
         0,
         "saturday 06:10 on, 07:20 off, 18:30 on, 23:40 off"},
        {"tv", {"tv", "音量+", "--learn", "--room", "2"}, "s3cr3tpw", 0, "result:      YK"},
        {"ac", {"ac", "heat", "--room", "2"}, "s3cr3tpw", 0, "ac:          heat"},
        {"the room's ac", {"status", "--room", "2"}, "s3cr3tpw", 0, "ac:          heat"},
        {"another room's ac", {"status", "--room", "3"}, "s3cr3tpw", 0, "ac:          off"},
        {"raw", {"raw", "(|SLLK|ID{ID}|KY{KY}|JK|JT|KT|TV|JF|RM00|TM{TM}|)"}, "s3cr3tpw", 0, "result:      YK"},
        {"passwd", {"passwd", "--new-password-file", "new.txt"}, "s3cr3tpw", 0, "LE 密码修改成功！请用新密码登录！"},
        {"old password refused", {"status"}, "s3cr3tpw", 1, "LR 密码错误！"},
        {"new password", {"login"}, "brand-new", 0, "LD"},
        {"unknown module", {"status", "--account", "00099"}, "x", 1, "LO 找不到模块"},
        {"bad switch", {"switch", "9", "on"}, "s3cr3tpw", 2, "switch is 1 to 8"},
        {"bad slot",
         {"schedule", "set", "mon", "--switch", "1", "--slot", "7:00 on"},
         "s3cr3tpw",
         2,
         "a day has 4 slots"},
        {"a password as an argument", {"status", "--password", "s3cr3tpw"}, "s3cr3tpw", 2, "Unknown option"},
        {"no password", {"status"}, QString(), 2, "no password"},
        {"raw with a password", {"raw", "(|SLLD|ID00005|KYs3cr3tpw|)"}, "s3cr3tpw", 2, "carries no password"},
        {"no reply",
         {"status", "--server", silentServer, "--timeout", "0.2", "--retries", "1"},
         "s3cr3tpw",
         3,
         "no reply from 127.0.0.1:"},
        {"port in use", {"status", "--local-port", heldPort}, "s3cr3tpw", 4, "the network refused"},
        // A name that cannot be a host name fails before any query: the test
        // sends nothing to a name server.
        {"host not found", {"status", "--server", "bad..name"}, "s3cr3tpw", 4, "cannot resolve"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The common options come first and the row's own after them. Some rows name --server or
        // --account a second time, for the silent relay or the unknown module, and rely on the
        // later value being the one used.
        QStringList args = {"--server", server(), "--account", "00005"};
        args << c.args;
        const Ran r = cli(args, c.password);
        EXPECT_EQ(r.exit, c.exit) << r.out.toStdString() << r.err.toStdString();
        // The two streams are joined because this table says what is shown and not where;
        // MessagesNameWhatIsWrongAndWhy checks them apart and in full.
        EXPECT_TRUE((r.out + r.err).contains(QString::fromUtf8(c.shows))) << r.out.toStdString() << r.err.toStdString();
        // This holds for the refused rows as well: the ones that put the password on the command
        // line or into a raw request must be turned down without quoting it.
        EXPECT_FALSE((r.out + r.err).contains("s3cr3tpw")) << "a password shown";
    }
    EXPECT_EQ(silent.pendingDatagramSize() > 0, true); // the requests did go out to the silent relay
}

// What the client says when something is wrong, word for word, and what a
// one-shot command prints.
TEST_F(Programs, MessagesNameWhatIsWrongAndWhy)
{
    // Relay 3 acknowledges commands and does not move, which gives the table a reply whose result
    // is YK while the switch stays off. That is the difference --verify is there to notice.
    start_sim({"--module", "00005:pw", "--fault", "stuck-relay:3"});
    QUdpSocket silent; // no relay server behind it
    ASSERT_TRUE(silent.bind(QHostAddress::LocalHost, 0));
    QUdpSocket holder;
    ASSERT_TRUE(holder.bind(QHostAddress::Any, 0));
    const QString held = QString::number(holder.localPort());
    const QString silentServer = QStringLiteral("127.0.0.1:%1").arg(silent.localPort());
    file("empty.txt", "\n");
    // A journal with one sent request is enough to produce a real CSV export. It is made by the
    // program's own exporter, so the refusal is tested against the format that users would
    // actually hand over.
    journal::Journal j;
    j.record_sent("(|SLCX|ID00005|KY**|)", QDateTime::currentDateTime());
    const QString csv = dir.filePath("journal.csv");
    ASSERT_TRUE(journal::export_to(j, journal::Format::Csv, csv).ok());

    const struct {
        const char* name;
        QStringList args;
        int exit;
        QString out;
        QString err;
    } cases[] = {
        {"no server",
         {"--server", silentServer, "--timeout", "0.2", "--retries", "1", "status"},
         3,
         QStringLiteral("00005: no reply from %1 within 0.2 s after 2 attempt(s); nothing came from there: is a relay "
                        "server listening at that address (--server)?\n")
             .arg(silentServer),
         {}},
        {"local port in use",
         {"--local-port", held, "status"},
         4,
         {},
         QStringLiteral("norvik-cli: 00005: the network refused: cannot bind local UDP port %1 (--local-port): The "
                        "bound address is already in use\n")
             .arg(held)},
        {"a time of one digit",
         {"schedule", "set", "mon", "--switch", "1", "--slot", "7:00 on", "--slot", "08:00 off", "--slot", "09:00 on",
          "--slot", "10:00 off"},
         2,
         {},
         "norvik-cli: a time is not two digits of hour and two of minute\nnorvik-cli: nothing was sent\nTry "
         "norvik-cli --help.\n"},
        {"an empty new password",
         {"passwd", "--new-password-file", "empty.txt"},
         2,
         {},
         "norvik-cli: passwd: the new password is empty\nnorvik-cli: nothing was sent\nTry norvik-cli --help.\n"},
        {"the CSV export",
         {"plan-from-journal", csv},
         2,
         {},
         csv + ": this is the journal's CSV export; plan-from-journal reads its JSON Lines export (a .jsonl file from "
               "the journal window)\nnorvik-cli: no plan was written\n"},
        {"a stuck relay, verified",
         {"--verify", "switch", "3", "on"},
         1,
         S("result:      YK 控制成功\nswitches:    1:off 2:off 3:off 4:off 5:off 6:off 7:off 8:off  "
           "(AAAAAAAA)\n00005: switches: expected ??Z, got AAA (switch 3: expected Z, got A)\n"),
         {}},
        {"a stuck relay, not verified",
         {"switch", "3", "on"},
         0,
         S("result:      YK 控制成功\nswitches:    1:off 2:off 3:off 4:off 5:off 6:off 7:off 8:off  "
           "(AAAAAAAA)\n"),
         {}},
        {"a working relay, verified",
         {"--verify", "switch", "2", "on"},
         0,
         S("result:      YK 控制成功\nswitches:    1:off 2:on 3:off 4:off 5:off 6:off 7:off 8:off  "
           "(AZAAAAAA)\n"),
         {}},
        {"a key", {"tv", "音量+"}, 0, S("result:      YK 控制成功\n"), {}},
        {"an unknown key",
         {"ac", "warm"},
         2,
         {},
         S("norvik-cli: no ac key \"warm\"; the keys: cool (制冷), light-cool (微冷), dry (除湿), spare1 (备用1), heat "
           "(制热), light-heat (微热), off (关机), spare2 (备用2)\nnorvik-cli: nothing was sent\nTry norvik-cli "
           "--help.\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList args = {"--server", server(), "--account", "00005"};
        args << c.args;
        const Ran r = cli(args, "pw");
        EXPECT_EQ(r.exit, c.exit);
        // Compared as std::string so that gtest prints a difference as readable text.
        EXPECT_EQ(r.out.toStdString(), c.out.toStdString());
        EXPECT_EQ(r.err.toStdString(), c.err.toStdString());
    }

    // Everything the reply holds with --verbose; a status query always.
    for (const QStringList& args : {QStringList{"--verbose", "switch", "2", "off"}, QStringList{"status"}}) {
        const Ran r = cli(QStringList{"--server", server(), "--account", "00005"} + args, "pw");
        EXPECT_EQ(r.exit, 0);
        // Both commands must print the whole reply in fourteen lines, where the plain switch
        // commands in the table above print two.
        EXPECT_EQ(r.out.count(u'\n'), 14) << r.out.toStdString();
        EXPECT_TRUE(r.out.contains("temperature: ")) << r.out.toStdString();
    }
}

TEST_F(Programs, JsonIsOneObjectPerReply)
{
    start_sim({"--module", "00005:norvik"});
    const Ran r = cli({"--server", server(), "--account", "00005", "--json", "status"}, "norvik");
    ASSERT_EQ(r.exit, 0) << r.err.toStdString();
    // Trimming first removes the final line break; split() would otherwise give an empty last
    // entry and the count below would be 2.
    const QStringList lines = r.out.trimmed().split(u'\n');
    ASSERT_EQ(lines.size(), 1);
    QJsonParseError error{};
    // On malformed input this gives an empty object and not an error, so the parse error is
    // asserted before the fields are read.
    const QJsonObject o = QJsonDocument::fromJson(lines[0].toUtf8(), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError);
    EXPECT_EQ(o["outcome"].toString(), "ok");
    EXPECT_EQ(o["reply"]["result"]["code"].toString(), "YK");
    EXPECT_EQ(o["reply"]["result"]["caption"].toString(), S("控制成功"));
    EXPECT_GE(o["reply"]["switches"].toString().size(), 8);
    EXPECT_EQ(o["reply"]["status"]["analog"].toArray().size(), 8);
    EXPECT_EQ(o["channels"].toArray().size(), 8);
    EXPECT_EQ(o["channels"][0]["name"].toString(), S("模拟量0"));
    // The password here has six characters and the mask three, so a mask made star for letter
    // would fail.
    EXPECT_TRUE(o["exchanges"][0]["sent"].toString().contains("|KY***|")); // not the password's length
}

TEST_F(Programs, CalibrationFromAFileOrAConsolesSettings)
{
    start_sim({"--module", "00005:norvik"});
    // A ratio of 0 makes the result 0 whatever the raw reading is, so the test can demand an exact
    // result from a value it does not control. Channel 1 gives its number as a quoted string and
    // channel 8 as a plain one, and both must be read. Channel 8 sets no name and keeps its
    // default, whose number is one lower: 模拟量7.
    file("cal.yaml", "channels:\n  1: {offset: \"-100\", ratio: \"0\", name: 压力}\n  8: {ratio: 0}\n");
    // The folder has to be there before the two files below can be written into it.
    QDir(dir.path()).mkpath("console/sys");
    // These files count from 0 where the client counts from 1: the ones ending in 1 belong to
    // channel 2, as the last pattern of this test expects.
    file("console/sys/textbl1.txt", "0\r\n");
    file("console/sys/textadname1.txt", text_codec::encode(S("流量")) + "\r\n"); // as the console writes it
    const Ran fromFile =
        cli({"--server", server(), "--account", "00005", "--calibration", "cal.yaml", "status"}, "norvik");
    ASSERT_EQ(fromFile.exit, 0) << fromFile.err.toStdString();
    // The raw reading is matched as any four digits; only the result and the name are fixed by the
    // calibration.
    EXPECT_TRUE(QRegularExpression(S("channel 1: +raw \\d{4}  result 0  压力")).match(fromFile.out).hasMatch())
        << fromFile.out.toStdString();
    EXPECT_TRUE(QRegularExpression(S("channel 8: +raw \\d{4}  result 0  模拟量7")).match(fromFile.out).hasMatch());
    const Ran fromSys = cli({"--server", server(), "--account", "00005", "--sys", "console/sys", "status"}, "norvik");
    ASSERT_EQ(fromSys.exit, 0) << fromSys.err.toStdString();
    EXPECT_TRUE(QRegularExpression(S("channel 2: +raw \\d{4}  result 0  流量")).match(fromSys.out).hasMatch())
        << fromSys.out.toStdString();
    // A file holding nothing but 0 is not a calibration with channels, and must end the command
    // with the usage status.
    const Ran bad = cli({"--account", "00005", "--calibration", "console/sys/textbl1.txt", "status"}, "norvik");
    EXPECT_EQ(bad.exit, 2);
}

// A one-shot command loads neither QtSql nor the YAML libraries; the verbs
// that read a plan or the results store (and a calibration file) load them
// with the plans library when they start. What the dynamic linker loaded,
// from its own log.
TEST_F(Programs, OnlyTheVerbsThatReadPlansOrTheStoreLoadTheirLibraries)
{
    start_sim({"--module", "00005:norvik"});
    file("cal.yaml", "channels:\n  1: {name: 压力}\n");
    // No rate limit, so the acceptance run among the cases does not spend its time waiting between
    // requests.
    const QStringList one = {"--server", server(), "--account", "00005", "--rate", "0"};
    const struct {
        const char* name;
        QStringList args;
        bool loads;
    } cases[] = {
        {"status", one + QStringList{"status"}, false},
        {"switch", one + QStringList{"switch", "2", "on"}, false},
        {"status with a calibration file", one + QStringList{"--calibration", "cal.yaml", "status"}, true},
        {"run", one + QStringList{"--quiet", "run", "--builtin", "acceptance"}, true},
        {"history", {"history"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString log = dir.filePath(QStringLiteral("ld"));
        // LD_DEBUG=files makes glibc's dynamic linker report the objects it loads, and
        // LD_DEBUG_OUTPUT sends that to a file named after the given path with the process id
        // appended, which is why the files are looked up as ld.* below.
        environment.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
        environment.insert(QStringLiteral("LD_DEBUG_OUTPUT"), log);
        const Ran r = cli(c.args, "norvik");
        // Cleared as soon as the client has ended, before an assertion can leave the test, so the
        // linker's logging applies to this one client.
        environment.clear();
        ASSERT_EQ(r.exit, 0) << r.err.toStdString();
        QString loaded;
        for (const QString& name : QDir(dir.path()).entryList({QStringLiteral("ld.*")}, QDir::Files)) {
            QFile f(dir.filePath(name));
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            loaded += QString::fromUtf8(f.read(16 << 20));
            // Removed so that the next case reads just its own log; libraries loaded by an earlier
            // case would otherwise be counted against it.
            f.remove();
        }
        // This library has to be in the log of any client. Without the check, a missing or empty
        // log would satisfy the rows that expect the libraries to be absent.
        ASSERT_TRUE(loaded.contains(QStringLiteral("libQt6Core.so"))) << "no log of the dynamic linker";
        for (const char* library : {"libnorvik_cli_plans.so", "libQt6Sql.so", "libyaml-0.so", "libyaml-cpp.so"})
            EXPECT_EQ(loaded.contains(QString::fromLatin1(library)), c.loads) << library;
    }
}

// --loss drops replies at the simulator; retries bring them.
TEST_F(Programs, LostRepliesWithRetries)
{
    // About three replies in ten are lost. With ten retries a step fails only when eleven attempts
    // in a row go unanswered, about 0.3 to the power of 11, or two in a million. The second run
    // below has no retries and would need all 20 replies to arrive, 0.7 to the power of 20, which
    // is less than one in a thousand.
    start_sim({"--module", "00005:norvik", "--loss", "0.3", "--seed", "11"});
    file("twenty.yaml", "steps:\n  - repeat: 20\n    steps: [{command: status}]\n");
    const Ran r = cli({"--server", server(), "--account", "00005", "--timeout", "0.1", "--retries", "10", "--json",
                       "--rate", "0", "run", "twenty.yaml"},
                      "norvik");
    ASSERT_EQ(r.exit, 0) << r.out.toStdString() << r.err.toStdString();
    int attempts = 0;
    int steps = 0;
    for (const QString& line : r.out.trimmed().split(u'\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        // With --json the run prints one object per step and one more with the summary, which has
        // no exchanges to count.
        if (o.contains("summary"))
            continue;
        ++steps;
        EXPECT_EQ(o["outcome"].toString(), "ok");
        attempts += o["exchanges"][0]["attempts"].toInt();
    }
    EXPECT_EQ(steps, 20);
    // 20 would mean that each step was answered at its first attempt and that no reply was lost.
    // At this loss about 29 are to be expected.
    EXPECT_GT(attempts, 20); // some went out again

    const Ran none = cli({"--server", server(), "--account", "00005", "--timeout", "0.1", "--retries", "0", "--rate",
                          "0", "run", "twenty.yaml"},
                         "norvik");
    // A run with an unanswered step ends with the same status 3 as a single command without a
    // reply.
    EXPECT_EQ(none.exit, 3) << none.out.toStdString();
    EXPECT_TRUE(none.out.contains("NO REPLY"));
}

// Replies slower than the time-out: each step is answered on a retry, and
// the answers to its other attempts never reach the steps after it.
TEST_F(Programs, SlowRepliesAreJudgedAgainstTheirOwnRequests)
{
    // With a time-out of 200 ms and a delay of 300, a step sends at 0 and again at 200, and takes
    // the answer to its first attempt at 300. The answer to the second arrives at 500, while the
    // next step is waiting for its own.
    start_sim({"--module", "00005:norvik", "--delay", "300"});
    file("on-off.yaml", "steps:\n  - command: login\n"
                        "  - {command: switch, switch: 3, action: on, expect: {switches: \"??Z\"}}\n"
                        "  - {command: switch, switch: 3, action: off, expect: {switches: \"??A\"}}\n");
    const Ran r = cli({"--server", server(), "--account", "00005", "--timeout", "0.2", "--retries", "2", "--rate", "0",
                       "run", "on-off.yaml"},
                      "norvik");
    EXPECT_EQ(r.exit, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("00005: passed  3 of 3 steps passed")) << r.out.toStdString();
}

TEST_F(Programs, FailingExpectationShowsInJUnit)
{
    start_sim({"--module", "00005:norvik"});
    // The second step is meant to fail: the first one has just switched relay 1 on, and this one
    // expects all eight off. The one-letter pattern Z of the first step looks at switch 1 alone.
    file("plan.yaml", "name: smoke\nsteps:\n"
                      "  - command: switch\n    switch: 1\n    action: on\n    expect: {switches: Z}\n"
                      "  - command: status\n    name: all off\n    expect: {switches: AAAAAAAA}\n");
    const Ran r = cli({"--server", server(), "--account", "00005", "--junit", "out.xml", "run", "plan.yaml"}, "norvik");
    EXPECT_EQ(r.exit, 1);
    EXPECT_TRUE(r.out.contains("00005  2/2  all off  YK 控制成功  FAILED")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("switches: expected AAAAAAAA, got ZAAAAAAA"));
    EXPECT_TRUE(r.out.contains("0 of 1 modules passed; 2 steps: 1 passed, 1 failed"));
    QFile xml(dir.filePath("out.xml"));
    ASSERT_TRUE(xml.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(xml.readAll());
    EXPECT_TRUE(text.contains("<testsuite name=\"module 00005\" tests=\"2\" failures=\"1\""));
    EXPECT_TRUE(text.contains("<failure message=\"switches: expected AAAAAAAA, got ZAAAAAAA (switch 1: expected A, got "
                              "Z)\" type=\"expectation\">"))
        << text.toStdString();
    EXPECT_TRUE(text.contains("line=\"7\""));
    // The password of this module is also part of the program's name, so the check forbids the
    // report to mention the client by name as well.
    EXPECT_FALSE(text.contains("norvik"));
}

// What a verb refuses of its own arguments and options: the message word
// for word and status 2, before anything is sent or opened.
TEST_F(Programs, VerbsRefuseTheirArgumentsWithUsage)
{
    // This test starts no simulator and gives the client no server: the rows have to be refused
    // before an address matters.
    file("cal.yaml", "channels: []\n");
    const struct {
        QStringList args;
        const char* why;
    } cases[] = {
        {{"status", "now"}, "status takes 0 argument(s)"},
        {{"schedule", "get", "--switch", "1"}, "schedule get takes 1 argument(s)"},
        {{"watch", "--interval", "0"}, "--interval wants seconds above 0"},
        {{"watch", "--count", "-1"}, "--count wants 0 or more"},
        {{"watch", "now"}, "watch takes no arguments"},
        {{"status", "--calibration", "cal.yaml", "--sys", "sys"}, "--calibration or --sys, not both"},
        {{"history", "--limit", "-1"}, "--limit wants 0 or more"},
        {{"history", "--run", "0"}, "history --run N, with N a run's number"},
        {{"history", "--run", "x", "--module", "00005"}, "history --run N, with N a run's number"},
        {{"history", "--since", "yesterday"}, "--since wants YYYY-MM-DD or YYYY-MM-DDTHH:MM"},
        {{"report"}, "report -o REPORT.html"},
        {{"run"}, "run PLAN.yaml, or run --builtin NAME"},
        {{"plan-from-journal"}, "plan-from-journal JOURNAL.jsonl [-o PLAN.yaml]"},
        {{"builtin", "a", "b"}, "builtin [NAME]"},
        {{"--jobs", "2000", "status"}, "--jobs wants 1 to 1000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        // Account and password are valid in form for all rows, so what remains to be refused is
        // the row's own argument.
        const Ran r = cli(QStringList{"--account", "00005"} + c.args, "pw");
        EXPECT_EQ(r.exit, 2);
        EXPECT_EQ(r.out.toStdString(), "");
        // The whole of standard error is compared: one line with the reason and one pointing to
        // the help. A second complaint about the same arguments would fail the row.
        EXPECT_EQ(r.err.toStdString(), std::string("norvik-cli: ") + c.why + "\nTry norvik-cli --help.\n");
    }
}

TEST_F(Programs, MalformedPlanIsRejectedAndNothingSent)
{
    // The simulator runs although nothing should reach it; its silence at the end is what proves
    // that nothing was sent.
    start_sim({"--module", "00005:norvik"});
    file("bad.yaml", "steps:\n  - command: status\n  - command: switch\n    switch: 0\n    action: on\n"
                     "  - command: status\n    system: reboot\n");
    const Ran r = cli({"--server", server(), "--account", "00005", "run", "bad.yaml"}, "norvik");
    EXPECT_EQ(r.exit, 2);
    EXPECT_TRUE(r.err.contains("bad.yaml:4:13: switch is 1 to 8, not \"0\"")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("bad.yaml:7:5: unknown key \"system\""));
    EXPECT_TRUE(r.err.contains("nothing was sent"));
    // A condition that never holds makes this a plain pause of 200 ms, time for a stray request to
    // arrive and be logged before the log is judged.
    wait_until([] { return false; }, 200);
    EXPECT_FALSE(sim_log().contains("<-")); // the simulator heard nothing
}

// Five steps on 200 modules make the 1000 steps the summary must report. The client gets no
// password from the environment here; the accounts file carries one for each module.
TEST_F(Programs, TwoHundredModulesFiftyJobs)
{
    // The simulator's 200 generated modules are the ones a generated accounts file names.
    const QString accountsFile = file("modules.txt", accounts::to_text(accounts::generated(200)).toUtf8());
    start_sim({"--modules", "200"});
    // The steps depend on their order: the status expects switch 2 alone to be on, as the step
    // before it left it, and the last step switches everything off. The schedule is one the plan
    // does not write, so it must be what a generated module starts with.
    file("five.yaml", "steps:\n  - command: login\n"
                      "  - {command: switch, switch: 2, action: on, expect: {switches: \"?Z\"}}\n"
                      "  - {command: status, expect: {switches: AZAAAAAA}}\n"
                      "  - {command: schedule-get, switch: 2, day: mon, expect: {day: 0700Y1200B1300Y2200B}}\n"
                      "  - {command: all, action: off, expect: {switches: AAAAAAAA}}\n");
    const Ran r = cli({"--server", server(), "--accounts", accountsFile, "--jobs", "50", "--rate", "0", "--quiet",
                       "--junit", "many.xml", "run", "five.yaml"});
    EXPECT_EQ(r.exit, 0) << r.out.right(2000).toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("200 of 200 modules passed; 1000 steps: 1000 passed, 0 failed, 0 without reply"))
        << r.out.right(500).toStdString();
    EXPECT_TRUE(r.out.contains("00137: passed  5 of 5 steps passed"));
    // The bar redraws itself with carriage returns, so a single one in a pipe shows that it was
    // drawn there.
    EXPECT_FALSE(r.err.contains(u'\r')) << "a progress bar without a terminal";
    QFile xml(dir.filePath("many.xml"));
    ASSERT_TRUE(xml.open(QIODevice::ReadOnly));
    // The trailing space in the pattern keeps an enclosing "testsuites" element out of the count.
    EXPECT_EQ(QString::fromUtf8(xml.readAll()).count("<testsuite "), 200);
}

// The rate is over all jobs: more jobs at the default rate gain nothing, and
// the client says so in one line when --jobs comes without --rate.
TEST_F(Programs, JobsWithoutARateSayTheRateIsShared)
{
    start_sim({"--module", "00001:pw1", "--module", "00002:pw2"});
    const QString accounts = file("two.txt", "00001:pw1\n00002:pw2\n");
    const std::string note = "norvik-cli: --jobs 2 without --rate: the default of 100 requests a second is shared by "
                             "all jobs, so more jobs go no faster than that; give --rate N (0: no limit)\n";
    file("plan.yaml", "steps:\n  - command: status\n");
    const QString store = dir.filePath("h.sqlite");
    // This run fills the store that the "history" row reads later; it uses one job, so the note is
    // not at issue here.
    ASSERT_EQ(cli({"--server", server(), "--accounts", accounts, "--store", store, "run", "plan.yaml"}).exit, 0);
    // The note depends on the option being absent and not on the value: --rate 100 equals the
    // default and still silences it. A single job or a command that sends nothing gives no reason
    // for it either.
    const struct {
        QStringList args;
        std::string err;
    } cases[] = {
        {{"--jobs", "2", "status"}, note},
        {{"--jobs", "2", "run", "plan.yaml"}, note},
        {{"--jobs", "2", "--rate", "100", "status"}, ""},
        {{"--jobs", "2", "--rate", "0", "status"}, ""},
        {{"--jobs", "1", "status"}, ""},
        {{"--jobs", "2", "history", "--store", store}, ""}, // sends nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        const Ran r = cli(QStringList{"--server", server(), "--accounts", accounts} + c.args);
        EXPECT_EQ(r.exit, 0) << r.err.toStdString();
        // An empty expectation means that standard error holds nothing at all.
        EXPECT_EQ(r.err.toStdString(), c.err);
    }
}

// plan-from-journal: the plan to a file or to standard output, what was left
// out on standard error; a malformed journal with its file and line, and no
// plan. The plan names its account: run needs no --account.
TEST_F(Programs, PlanFromJournalAndRunItWithItsAccount)
{
    // Four steps are recorded and two reach the plan: the login and the switch. The status query
    // is recorded as unanswered and goes with --drop-unanswered, and the password change is left
    // out with a warning.
    Recorder rec;
    rec.run(step(cli::Verb::Login, {}));
    rec.run(step(cli::Verb::Switch, {{"switch", {"3"}}, {"action", {"on"}}}));
    rec.run(step(cli::Verb::Status, {}), 3500, false);
    cli::Step passwd;
    passwd.command.verb = cli::Verb::Passwd;
    passwd.command.newPassword = "fresh-pw";
    rec.run(passwd);
    {
        // The inner scope closes the file, which writes out what QFile still buffers; the client
        // that reads it next would otherwise find it incomplete.
        QFile f(dir.filePath("j.jsonl"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        journal::write_json_lines(rec.journal, f);
    }
    // The simulator's status block moves with the clock: leave it out.
    const QStringList convert = {"plan-from-journal", "j.jsonl", "--drop-unanswered", "--ignore",
                                 "inputs,temperature,humidity,channels"};
    const Ran written = cli(convert + QStringList{"-o", "plan.yaml"});
    ASSERT_EQ(written.exit, 0) << written.err.toStdString();
    EXPECT_TRUE(written.out.isEmpty());
    EXPECT_TRUE(written.err.contains(S("norvik-cli: warning: j.jsonl:6: 修改密码 is left out")))
        << written.err.toStdString();
    EXPECT_TRUE(written.err.contains("norvik-cli: 2 step(s) written to plan.yaml"));
    QFile plan(dir.filePath("plan.yaml"));
    ASSERT_TRUE(plan.open(QIODevice::ReadOnly));
    const QString yaml = QString::fromUtf8(plan.readAll());
    // The quotes keep the account a string; as a YAML number it could lose its leading zeros.
    EXPECT_TRUE(yaml.contains("account: \"00005\"")) << yaml.toStdString();
    EXPECT_TRUE(yaml.contains("name: plan\n"));
    EXPECT_FALSE(yaml.contains("fresh-pw"));
    const Ran printed = cli(convert);
    EXPECT_EQ(printed.exit, 0);
    // The plan is named after the file it is written to, or after the journal when it goes to
    // standard output. Apart from that the two must be the same text.
    EXPECT_EQ(printed.out, QString(yaml).replace("name: plan\n", "name: j\n"));

    file("bad.jsonl", "{\"seq\":1}\n{not json\n");
    const Ran bad = cli({"plan-from-journal", "bad.jsonl", "-o", "bad.yaml"});
    EXPECT_EQ(bad.exit, 2);
    EXPECT_TRUE(bad.err.contains("bad.jsonl:2: not JSON")) << bad.err.toStdString();
    EXPECT_TRUE(bad.err.contains("no plan was written"));
    EXPECT_FALSE(QFile::exists(dir.filePath("bad.yaml")));
    for (const QStringList& args :
         {QStringList{"plan-from-journal", "j.jsonl", "--tolerance", "pressure=1"},
          QStringList{"plan-from-journal", "j.jsonl", "--ignore", "result"}, QStringList{"plan-from-journal"},
          QStringList{"--account", "00005", "status", "--tolerance", "1"}}) {
        const Ran r = cli(args, "pw");
        EXPECT_EQ(r.exit, 2) << args.join(u' ').toStdString() << r.err.toStdString();
    }

    // Started this late because converting a journal needs no server. The module is new, so the
    // replay also shows that the expectations taken from the recording hold for a module that has
    // not been used before.
    start_sim({"--module", "00005:pw"});
    const Ran replay = cli({"--server", server(), "run", "plan.yaml"}, "pw");
    EXPECT_EQ(replay.exit, 0) << replay.out.toStdString() << replay.err.toStdString();
    EXPECT_TRUE(replay.out.contains(S("00005  2/2  通电3  YK 控制成功  ok"))) << replay.out.toStdString();
}

// The acceptance plan built into the client, as in the source tree, over 50
// modules of the simulator, 10 at once: every step passes, one JUnit
// testcase per function.
TEST_F(Programs, BuiltinAcceptancePlanOverFiftyModules)
{
    QFile source(QStringLiteral(NORVIK_SOURCE_DIR "/plans/acceptance.yaml"));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const Ran printed = cli({"builtin", "acceptance"});
    EXPECT_EQ(printed.exit, 0);
    // Compared byte for byte with the file in the source tree, so a client built before the last
    // change to the plan fails here.
    EXPECT_EQ(printed.out.toUtf8(), source.readAll());
    EXPECT_EQ(cli({"builtin"}).out, "acceptance-learn\nacceptance\n");
    EXPECT_EQ(cli({"builtin", "nonesuch"}).exit, 2);

    const QString accountsFile = file("modules.txt", accounts::to_text(accounts::generated(50)).toUtf8());
    start_sim({"--modules", "50"});
    const Ran r = cli({"--server", server(), "--accounts", accountsFile, "--jobs", "10", "--rate", "0", "--quiet",
                       "--junit", "acceptance.xml", "run", "--builtin", "acceptance"});
    EXPECT_EQ(r.exit, 0) << r.out.right(3000).toStdString() << r.err.toStdString();
    // The number of steps is left open so that the plan can grow; the number of functions is
    // pinned further down.
    EXPECT_TRUE(r.out.contains(
        QRegularExpression("50 of 50 modules passed; \\d+ steps: \\d+ passed, 0 failed, 0 without reply")))
        << r.out.right(500).toStdString();
    QFile xml(dir.filePath("acceptance.xml"));
    ASSERT_TRUE(xml.open(QIODevice::ReadOnly));
    QXmlStreamReader x(&xml);
    QHash<QString, int> cases; // per suite
    QString suite;
    while (!x.atEnd()) {
        // The report is walked by its opening tags. A testcase is counted for the suite opened
        // last, and a failure or an error is reported with the message it carries, so a broken run
        // says what went wrong where.
        if (x.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (x.name() == u"testsuite")
            suite = x.attributes().value("name").toString();
        else if (x.name() == u"testcase")
            ++cases[suite];
        else if (x.name() == u"failure" || x.name() == u"error")
            ADD_FAILURE() << suite.toStdString() << ": " << x.attributes().value("message").toString().toStdString();
    }
    // A suite gets an entry only once a testcase is counted for it, so 50 entries also mean that
    // no suite is empty.
    EXPECT_EQ(cases.size(), 50);
    EXPECT_EQ(cases.value("module 00050"), 31); // the plan's functions
}

// The key-learning plan overwrites what no step gives back: it runs only when
// confirmed, on a terminal or with --yes.
TEST_F(Programs, AcceptanceLearnRunsOnlyWhenConfirmed)
{
    start_sim({"--module", "00005:pw"});
    const QStringList run = {"--server", server(), "--account", "00005",     "--quiet",
                             "--rate",   "0",      "run",       "--builtin", "acceptance-learn"};
    // The client's standard input is a pipe here and not a terminal, so there is nobody to ask and
    // the run must be refused. AcceptanceLearnAsksOnATerminal covers the other way.
    const Ran refused = cli(run, "pw");
    EXPECT_EQ(refused.exit, 2);
    EXPECT_TRUE(refused.err.contains("the plan overwrites every TV and air-conditioner key"))
        << refused.err.toStdString();
    EXPECT_TRUE(refused.err.contains("--yes"));
    wait_until([] { return false; }, 200);
    EXPECT_FALSE(sim_log().contains("<-")) << "sent without a confirmation";
    const Ran confirmed = cli(QStringList{"--yes"} + run, "pw");
    EXPECT_EQ(confirmed.exit, 0) << confirmed.out.toStdString() << confirmed.err.toStdString();
    // The count belongs to the plan as it stands: a step added to or taken from it changes this
    // number, and the same one in AcceptanceLearnAsksOnATerminal.
    EXPECT_TRUE(confirmed.out.contains("1 of 1 modules passed; 191 steps: 191 passed")) << confirmed.out.toStdString();
    EXPECT_EQ(cli({"--yes", "--server", server(), "--account", "00005", "status"}, "pw").exit, 2); // belongs to run
}

// One rule for every password the client is given: none holding "|" or a
// control character goes out, and the refusal does not show it.
TEST_F(Programs, PasswordsWithABarOrAControlCharacterAreRefusedAndNothingSent)
{
    start_sim({"--module", "00005:pw"});
    // A request is a row of fields parted by bars, as in "|ID00005|KY...|", so a bar inside a
    // password would end its field early and turn the rest into fields of their own. That is why
    // the values carry text shaped like a field.
    file("bar.txt", "NewPw|SLLD|x\n");
    file("tab.txt", "New\tPw\n");
    file("esc.txt", "pw\x1b[2J\n");
    file("accounts.txt", "00005:pw|SLLD\n");
    file("plan.yaml", "steps:\n  - {command: passwd, new_password_file: bar.txt}\n");
    const struct {
        const char* name;
        QStringList args;
        QString password;
        const char* variable; // NORVIK_NEW_PASSWORD
        // The part of the password that must not turn up in the refusal. For values with a control
        // character it is a printable piece, which would still show if the character itself were
        // dropped or replaced.
        const char* secret;
    } cases[] = {
        {"new password from the environment", {"passwd"}, "pw", "NewPw|SLLD|x", "NewPw"},
        {"new password with a control character", {"passwd"}, "pw", "New\x7fPw", "New"},
        {"new password from a file", {"passwd", "--new-password-file", "tab.txt"}, "pw", nullptr, "New"},
        {"new password in a plan", {"run", "plan.yaml"}, "pw", nullptr, "NewPw"},
        {"password from the environment", {"status"}, "pw|SLLD", nullptr, "SLLD"},
        {"password from a file", {"status", "--password-file", "esc.txt"}, QString(), nullptr, "[2J"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the new password of the row before; the rows without a variable have to find none.
        environment.clear();
        if (c.variable)
            environment.insert("NORVIK_NEW_PASSWORD", QString::fromLatin1(c.variable));
        const Ran r = cli(QStringList{"--server", server(), "--account", "00005"} + c.args, c.password);
        EXPECT_EQ(r.exit, 2) << r.out.toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("a password holds neither \"|\" nor a control character")) << r.err.toStdString();
        EXPECT_FALSE((r.out + r.err).contains(c.secret)) << r.err.toStdString();
    }
    // With an accounts file the refusal names file, line and account, which is enough to find the
    // entry without showing any of the password.
    const Ran many = cli({"--server", server(), "--accounts", "accounts.txt", "status"});
    EXPECT_EQ(many.exit, 2);
    EXPECT_TRUE(many.err.contains("accounts.txt:1: account 00005: a password holds neither")) << many.err.toStdString();
    EXPECT_FALSE(many.err.contains("SLLD"));
    wait_until([] { return false; }, 200);
    EXPECT_FALSE(sim_log().contains("<-")) << sim_log().toStdString();
}

// A file a password comes from is read as nothing else, by whatever name:
// no error about a plan's input can quote a password.
TEST_F(Programs, APasswordFileIsReadAsNoOtherInput)
{
    start_sim({"--module", "00005:MyS3cretPw"});
    const QString pw = file("pw.txt", "MyS3cretPw\n");
    // The same file under a second name. Comparing the names as given would miss it, so the client
    // has to recognise the file itself.
    ASSERT_TRUE(QFile::link(pw, dir.filePath("link.txt")));
    file("slots.yaml", "steps:\n  - {command: schedule-set, switch: 1, day: mon, slots_file: link.txt}\n");
    file("week.yaml", "steps:\n  - {command: schedule-set, switch: 1, week_file: pw.txt}\n");
    file("accounts.txt", "00005:MyS3cretPw\n");
    // Each row uses the password's file, directly or by the link, a second time: as slots, as a
    // week, as the plan itself or as a calibration. In the row with an accounts file, that file is
    // the one passwords come from.
    const QList<QStringList> cases = {
        {"--account", "00005", "--password-file", "pw.txt", "run", "slots.yaml"},
        {"--account", "00005", "--password-file", "link.txt", "run", "week.yaml"},
        {"--accounts", "accounts.txt", "schedule", "set", "mon", "--switch", "1", "--slots-file", "accounts.txt"},
        {"--account", "00005", "--password-file", "pw.txt", "run", "pw.txt"},
        {"--account", "00005", "--password-file", "pw.txt", "--calibration", "link.txt", "status"},
        {"--account", "00005", "--new-password-file", "pw.txt", "--password-file", "pw.txt", "schedule", "set", "week",
         "--switch", "1", "--week-file", "pw.txt"},
    };
    for (const QStringList& args : cases) {
        SCOPED_TRACE(args.join(u' ').toStdString());
        const Ran r = cli(QStringList{"--server", server()} + args);
        EXPECT_EQ(r.exit, 2) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("is named as a password file too")) << r.err.toStdString();
        EXPECT_FALSE((r.out + r.err).contains("MyS3cretPw")) << r.err.toStdString();
    }
    wait_until([] { return false; }, 200);
    EXPECT_FALSE(sim_log().contains("<-"));
    // The same file, used for the password alone, works. This shows that the refusals above come
    // from the double use and not from the file.
    EXPECT_EQ(cli({"--server", server(), "--account", "00005", "--password-file", "pw.txt", "login"}).exit, 0);
}

// The acceptance plan cut short, by a reader that stops reading (a pipe
// into head) or by a hang-up: its finally steps still run, and the module,
// seen through the simulator's own state, is as it was found.
TEST_F(Programs, AcceptanceRunCutShortLeavesTheModuleAsItFoundIt)
{
    // The simulator's model lives in the test itself here, not in a program of its own, so that
    // the module's complete state can be compared before and after.
    RelaySimulator relay;
    relay.add_module("00005", "pw");
    // These requests give the module a state of its own before the run. If it still had the state
    // it starts with, a run that merely reset it would look like one that restored it.
    for (const char* fields : {"JKAZ00B0Z000000000|JT|KT|TV", "JK|JT|KT|TVS07", "JK|JT|KTS03|TV"})
        ASSERT_TRUE(relay.handle(S("(|SLLK|ID00005|KYpw|%1|JF|RM02|TM2503090805031|)").arg(S(fields))));
    ASSERT_TRUE(relay.handle(S("(|SLLK|ID00005|KYpw|JT%1|JFX4|RM00|)").arg(S("0610Y0720B1830Y2340B").repeated(7))));
    // A copy taken after the preparation and before the server listens; later changes to the
    // module do not reach it.
    const RelaySimulator::ModuleState before = *relay.state_of("00005");
    SimServer server(relay, {});
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    // Limited to 200 requests a second, where the full acceptance runs elsewhere have no limit,
    // which leaves time to cut this one short in the middle.
    const QStringList run = {
        "--server",  S("127.0.0.1:%1").arg(server.port()), "--account", "00005", "--rate", "200", "run", "--builtin",
        "acceptance"};
    // Waits up to 30 seconds and kills a client that is still running, so that a hang fails the
    // block instead of holding up the test. The process object must not be read for a status when
    // this returns false.
    auto finished = [](QProcess& p) {
        const bool ended = wait_until([&p] { return p.state() == QProcess::NotRunning; }, 30000);
        if (!ended)
            p.kill();
        return ended;
    };

    {
        SCOPED_TRACE("into head -n 5");
        QProcess p;
        prepare("pw", p);
        // The shell gets the client's path as $0 and its arguments as "$@", so nothing needs
        // quoting. The status of a pipeline is that of head, so the client's own is written to the
        // file rc, in the folder prepare() chose. Once head has its five lines it closes the pipe,
        // and the next write of the client fails.
        p.start("sh", QStringList{"-c", "{ \"$0\" \"$@\"; echo $? >rc; } | head -n 5", NORVIK_CLI_PATH} + run);
        ASSERT_TRUE(finished(p));
        EXPECT_EQ(p.readAllStandardOutput().count('\n'), 5);
        QFile rc(dir.filePath("rc"));
        ASSERT_TRUE(rc.open(QIODevice::ReadOnly));
        // 130 is the status for a run that was cut short, here as after a signal. 0 would mean
        // that the plan got to its end before the pipe closed, and the block would have tested
        // nothing.
        EXPECT_EQ(rc.readAll().trimmed(), "130") << "not cut short";
        EXPECT_TRUE(p.readAllStandardError().contains("the output closed: the plan's finally steps run"));
        EXPECT_EQ(relay.state_of("00005"), before);
    }
    {
        SCOPED_TRACE("SIGHUP");
        QProcess p;
        start_cli(run, "pw", p);
        QByteArray out;
        // The output is collected across polls because the text may arrive in pieces. Waiting for
        // this step means that the run is under way when the hang-up comes.
        ASSERT_TRUE(wait_until([&] {
            out += p.readAllStandardOutput();
            return out.contains("relay 2:");
        }));
        ::kill(static_cast<pid_t>(p.processId()), SIGHUP);
        ASSERT_TRUE(finished(p));
        // The client must handle the signal and end by itself. Dying from it would be a crash exit
        // here, and the finally steps would not have run.
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 130);
        out += p.readAllStandardOutput();
        EXPECT_TRUE(out.contains("restore switches  YK")) << out.right(600).toStdString();
        EXPECT_TRUE(p.readAllStandardError().contains("hung up: the plan's finally steps run"));
        EXPECT_EQ(relay.state_of("00005"), before);
    }
}

// An interrupted run puts the switches back before it ends.
TEST_F(Programs, InterruptedRunRunsItsFinallySteps)
{
    start_sim({"--module", "00005:pw"});
    // The wait of 60 seconds is far longer than the 10 the client gets to end below, so ending in
    // time shows that the interruption cuts a wait short.
    file("long.yaml", "steps:\n  - remember: switches\n  - {command: all, action: on}\n  - wait: 60\n"
                      "finally:\n  - restore: switches\n");
    QProcess p;
    start_cli({"--server", server(), "--account", "00005", "run", "long.yaml"}, "pw", p);
    QByteArray out;
    // The signal may only go out once the switches are on; before that there would be nothing for
    // the restore to put back.
    ASSERT_TRUE(wait_until([&] {
        out += p.readAllStandardOutput();
        return out.contains("all on");
    }));
    p.terminate();
    ASSERT_TRUE(p.waitForFinished(10000));
    out += p.readAllStandardOutput();
    EXPECT_EQ(p.exitCode(), 130);
    EXPECT_TRUE(out.contains("00005  3/3  restore switches  YK")) << out.toStdString();
    EXPECT_TRUE(p.readAllStandardError().contains("interrupted: the plan's finally steps run"));
    // A separate client asks the module afterwards, so the proof does not rest on what the
    // interrupted run said about itself.
    const Ran after = cli({"--server", server(), "--account", "00005", "status"}, "pw");
    EXPECT_TRUE(after.out.contains("(AAAAAAAA)")) << after.out.toStdString();
}

// --fault stuck-relay:N: that relay ignores its commands, the others work.
TEST_F(Programs, SimulatorPlaysAStuckRelay)
{
    start_sim({"--module", "00005:pw", "--fault", "stuck-relay:3"});
    EXPECT_TRUE(sim_log().contains("; relay 3 stuck"));
    const Ran on = cli({"--server", server(), "--account", "00005", "all", "on"}, "pw");
    // The position in the pattern is the switch's number: the A in the third place is relay 3, and
    // the other seven are on.
    EXPECT_TRUE(on.out.contains("(ZZAZZZZZ)")) << on.out.toStdString();
}

// The password is in no argument, no environment the process shows, no
// output and no log.
TEST_F(Programs, PasswordNeverShown)
{
    start_sim({"--module", "00005:hunter2x"});
    file("pw.txt", "hunter2x\n");
    // Once with the password in the environment the client starts with, once with it in a file;
    // both have to stay hidden.
    for (const bool fromFile : {false, true}) {
        SCOPED_TRACE(fromFile);
        // Three queries 0.3 seconds apart keep the client alive long enough to look at it in
        // /proc.
        QStringList args = {"--server", server(), "--account", "00005", "watch", "--interval", "0.3", "--count", "3"};
        if (fromFile)
            args << "--password-file"
                 << "pw.txt";
        QProcess p;
        start_cli(args, fromFile ? QString() : QStringLiteral("hunter2x"), p);
        ASSERT_TRUE(p.waitForStarted());
        // The first output shows that the client has taken its password and used it; what is read
        // from /proc afterwards is the state it runs in from then on.
        ASSERT_TRUE(wait_until([&p] { return p.bytesAvailable() > 0 || p.state() != QProcess::Running; }));
        const QString proc = QStringLiteral("/proc/%1/").arg(p.processId());
        QByteArray seen;
        // On Linux, environ shows the memory that held the environment at the start. Unsetting a
        // variable does not wipe its text there, so in the first pass the client must have
        // overwritten it.
        for (const char* what : {"cmdline", "environ"}) {
            QFile f(proc + QLatin1String(what));
            if (f.open(QIODevice::ReadOnly))
                seen += f.readAll();
        }
        EXPECT_TRUE(p.waitForFinished(10000));
        EXPECT_EQ(p.exitCode(), 0);
        EXPECT_TRUE(seen.contains("watch")); // the listing was read while it ran
        EXPECT_FALSE(seen.contains("hunter2x"));
        const QByteArray out = p.readAllStandardOutput() + p.readAllStandardError();
        EXPECT_FALSE(out.contains("hunter2x"));
        // watch: the first reply whole, then only what changed.
        EXPECT_EQ(QString::fromUtf8(out).count("result:"), 1) << out.toStdString();
    }
    EXPECT_FALSE(sim_log().contains("hunter2x"));
}

// The client on a terminal of its own (a pty whose other end the test holds,
// as a terminal emulator does), whose output is full before the client
// starts: the terminal of a loaded machine, slow to show what is written.
// The client moves on only as fast as the test reads; every wait has a
// deadline, and the client never outlives the test.
class Terminal {
public:
    // With `errors`, the client's standard error goes to that file instead.
    explicit Terminal(const std::vector<std::string>& args, const std::string& errors = {})
    {
        int slave = -1;
        // On failure the object stays without a child and started() is false, which is why the
        // tests assert it first.
        if (::openpty(&m_master, &slave, nullptr, nullptr, nullptr) != 0)
            return;
        m_slave = slave;
        // A second opening of the client's side, used just for the filling. Without O_NONBLOCK the
        // write into a full terminal would hang the test, and O_NOCTTY keeps the terminal from
        // becoming the test's own.
        const int filler = ::open(::ptsname(m_master), O_WRONLY | O_NONBLOCK | O_NOCTTY);
        const std::string dots(4096, '.');
        // Writes dots until the terminal takes no more, and adds up what it took, partial writes
        // included. Dots pass the terminal unchanged, where a line break would become two
        // characters, so m_filled is exactly the number of bytes read_until() has to drop later.
        for (ssize_t n = 1; filler >= 0 && n > 0;) {
            n = ::write(filler, dots.data(), dots.size());
            m_filled += std::max<ssize_t>(n, 0);
        }
        if (filler >= 0)
            ::close(filler);
        // Built before the fork: in the child, between fork and exec, calls that allocate memory
        // are best avoided. The pointers refer to the strings in args, which outlive the call to
        // execv.
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        // execv finds the end of the list by this null pointer.
        argv.push_back(nullptr);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(m_master);
            // Gives the child a session of its own with this terminal as the controlling one, and
            // makes it standard input, output and error. Without it a typed Ctrl-C would not
            // become a signal for the client. Status 126 stands for a failed set-up and 127 for a
            // client that could not be started; _exit keeps the child from running the test
            // program's own clean-up.
            if (::login_tty(slave) != 0)
                ::_exit(126);
            if (!errors.empty()) {
                // Has to come after login_tty, which points standard error at the terminal.
                // O_TRUNC empties the file, so a log reused by the next case holds that case's
                // text alone.
                const int log = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (log < 0 || ::dup2(log, STDERR_FILENO) < 0)
                    ::_exit(126);
                ::close(log);
            }
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }

    ~Terminal()
    {
        // Once m_status is set the child has been collected and its process id may belong to
        // another process, so it must be neither signalled nor waited for again.
        if (m_pid > 0 && !m_status) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        for (const int fd : {m_master, m_slave}) {
            if (fd >= 0)
                ::close(fd);
        }
    }

    // True only before the filler has been read, since read_until() counts m_filled down to 0.
    // Call it right after the constructor.
    bool started() const { return m_pid > 0 && m_filled > 0; }

    // Reads what the client shows, `chunk` bytes at a time, until `until`
    // is there or the time is up. What filled the terminal first is left out.
    bool read_until(const std::string& until, int ms, std::size_t chunk = 512)
    {
        const QDeadlineTimer deadline(ms);
        // The whole text so far is searched each time, so a phrase that arrives in two pieces is
        // found, and one that was read earlier returns at once.
        while (seen.find(until) == std::string::npos && !deadline.hasExpired()) {
            // Waits 20 ms at most, so that the deadline is looked at again even when the client
            // shows nothing.
            pollfd p{m_master, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            char buffer[512];
            // While filler is left, no more than the rest of it is asked for, so no byte of the
            // client is dropped along with it. With 100 bytes of filler left the read takes at
            // most 100, and the next one goes by chunk. A chunk of 1 hands control back on the
            // very first byte the client shows.
            const std::size_t want = m_filled > 0 ? std::min<std::size_t>(sizeof buffer, m_filled) : chunk;
            const ssize_t n = ::read(m_master, buffer, std::min(want, sizeof buffer));
            if (n <= 0)
                continue;
            if (m_filled > 0)
                m_filled -= static_cast<std::size_t>(n);
            else
                seen.append(buffer, static_cast<std::size_t>(n));
        }
        return seen.find(until) != std::string::npos;
    }

    // Writing to the master side is typing: the terminal treats it as keyboard input, echoes it if
    // echo is on, and turns \x03 into an interrupt for the client.
    void type(const std::string& text) { ASSERT_EQ(::write(m_master, text.data(), text.size()), ssize_t(text.size())); }

    // The client's wait status, or none when it did not end in time (it is
    // then killed).
    std::optional<int> wait(int ms)
    {
        const QDeadlineTimer deadline(ms);
        // The terminal is read between the checks. A client with more to print than the terminal
        // holds would otherwise block in its write and never end. The text searched for is one
        // that does not occur, so read_until() reads for its full 20 ms.
        while (!m_status && !deadline.hasExpired()) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid)
                m_status = status;
            else
                read_until("\x01never", 20);
        }
        // What it wrote before it ended may still wait in the terminal.
        for (std::size_t before = seen.size() + 1; m_status && before != seen.size();) {
            // Goes on until a round of 50 ms brings nothing new. The loop starts with one more
            // than the current size, so at least one round is made: with 300 characters seen,
            // before is 301 and differs.
            before = seen.size();
            read_until("\x01never", 50);
        }
        return m_status;
    }

    // The terminal's modes now, as the client's side of it sees them.
    termios modes() const
    {
        // Asked through the test's own descriptor of the client's side, which also works after the
        // client has ended.
        termios t{};
        ::tcgetattr(m_slave, &t);
        return t;
    }

    // All the client has shown since the filler, with echoed input and control sequences as they
    // came. Nothing is removed from it, so a search also finds earlier text.
    std::string seen;

private:
    int m_master = -1;
    // Kept open for as long as the object lives: modes() needs it, and with it open the terminal
    // survives the client's end, so the last output can still be read.
    int m_slave = -1;
    // Bytes of filler still to be read and dropped; at 0, what arrives belongs to the client.
    std::size_t m_filled = 0;
    pid_t m_pid = -1;
    // Set once, when the child has been collected; from then on wait() returns it without asking
    // the system again.
    std::optional<int> m_status;
};

// On a terminal, without a password from a file or the environment, the
// client asks for it. What is typed the moment the question begins to show,
// or a while later, never shows, and the client goes on; Ctrl-C at the
// question ends it with the terminal's echo back on.
TEST_F(Programs, PromptsForThePasswordWithoutEcho)
{
    start_sim({"--module", "00005:typed-pw9"});
    const std::vector<std::string> args = {NORVIK_CLI_PATH, "--server", server().toStdString(),
                                           "--account",     "00005",    "login"};
    // Terminal passes on the environment of the test process itself and does not go through
    // prepare(), so the variable has to be removed here.
    qunsetenv("NORVIK_PASSWORD");
    const struct {
        const char* name;
        int delayMs; // after the first byte of the question shows
        const char* typed;
    } cases[] = {
        {"typed at once", 0, "typed-pw9\n"},
        {"typed later", 300, "typed-pw9\n"},
        {"Ctrl-C", 0, "\x03"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Terminal t(args);
        ASSERT_TRUE(t.started());
        // Reads byte by byte up to the first letter of the question. As the terminal was full, the
        // client may still be in the middle of writing it, which is the moment the next line wants
        // to look at.
        ASSERT_TRUE(t.read_until("P", 10000, 1)) << t.seen;
        EXPECT_FALSE(t.modes().c_lflag & ECHO) << "the question showed before echo went off";
        if (c.delayMs > 0)
            QThread::msleep(static_cast<unsigned long>(c.delayMs));
        t.type(c.typed);
        const std::optional<int> status = t.wait(10000);
        ASSERT_TRUE(status) << "the client hung; the terminal showed: " << t.seen;
        EXPECT_EQ(t.seen.find("typed-pw9"), std::string::npos) << "the password was echoed: " << t.seen;
        // Checked after the client has ended, in the Ctrl-C case as well: an echo left off would
        // leave the user's shell typing blind.
        EXPECT_TRUE(t.modes().c_lflag & ECHO) << "echo left off";
        // After Ctrl-C the client has to end by the signal itself and not with an exit status, so
        // that the shell which started it can tell it was interrupted.
        if (c.typed[0] == '\x03') {
            EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT) << *status;
        } else {
            // Ctrl-C may end it before the rest of the question is written.
            EXPECT_NE(t.seen.find("Password for 00005: "), std::string::npos) << t.seen;
            EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << t.seen;
            EXPECT_NE(t.seen.find(S("LD 登录云服务成功").toStdString()), std::string::npos) << t.seen;
        }
    }
}

// On a terminal the key-learning plan asks first: anything but "yes" sends
// nothing.
TEST_F(Programs, AcceptanceLearnAsksOnATerminal)
{
    start_sim({"--module", "00005:pw"});
    // Set in the test's own environment, which the client inherits through Terminal; it is removed
    // again at the end so that later tests in this process do not find it.
    qputenv("NORVIK_PASSWORD", "pw");
    // "no" has to come first: both rounds share one simulator and its log grows, so after a
    // confirmed run the check for an empty log could not hold any more.
    for (const char* answer : {"no\n", "yes\n"}) {
        SCOPED_TRACE(answer);
        Terminal t({NORVIK_CLI_PATH, "--server", server().toStdString(), "--account", "00005", "--rate", "0", "--quiet",
                    "run", "--builtin", "acceptance-learn"});
        ASSERT_TRUE(t.started());
        ASSERT_TRUE(t.read_until("Type yes to run it: ", 10000)) << t.seen;
        // The line break shows as \r\n because the terminal expands it on output.
        EXPECT_NE(t.seen.find("the plan overwrites every TV and air-conditioner key the module has learnt, in every "
                              "room.\r\nType yes to run it: "),
                  std::string::npos)
            << t.seen;
        wait_until([] { return false; }, 100);
        EXPECT_FALSE(sim_log().contains("<-")) << "sent before the answer";
        t.type(answer);
        const std::optional<int> status = t.wait(10000);
        ASSERT_TRUE(status) << t.seen;
        // The exit status may be taken from the wait status only if the client ended by itself.
        ASSERT_TRUE(WIFEXITED(*status)) << t.seen;
        if (answer[0] == 'n') {
            EXPECT_EQ(WEXITSTATUS(*status), 2);
            EXPECT_NE(t.seen.find("not confirmed: nothing was sent"), std::string::npos) << t.seen;
            EXPECT_FALSE(sim_log().contains("<-"));
        } else {
            EXPECT_EQ(WEXITSTATUS(*status), 0) << t.seen;
            EXPECT_NE(t.seen.find("191 steps: 191 passed"), std::string::npos) << t.seen;
        }
    }
    qunsetenv("NORVIK_PASSWORD");
}

// With standard error in a file (2>log) a question still shows on the
// terminal it waits on, and only there; what the client says then goes to
// the file.
TEST_F(Programs, QuestionsShowOnTheTerminalWhenErrorsGoToAFile)
{
    start_sim({"--module", "00005:typed-pw9"});
    // This name hides the fixture's cli() inside the test; the clients here are started through
    // Terminal instead.
    const std::string cli = NORVIK_CLI_PATH;
    const std::string at = server().toStdString();
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* password; // in the environment, or none
        const char* question;
        const char* typed;
        int exit;
        const char* logged; // or none
    } cases[] = {
        {"the key-learning plan's",
         {cli, "--server", at, "--account", "00005", "--quiet", "run", "--builtin", "acceptance-learn"},
         "typed-pw9",
         "Type yes to run it: ",
         "no\n",
         2,
         "not confirmed: nothing was sent"},
        {"the password's",
         {cli, "--server", at, "--account", "00005", "login"},
         nullptr,
         "Password for 00005: ",
         "typed-pw9\n",
         0,
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.password)
            qputenv("NORVIK_PASSWORD", c.password);
        else
            qunsetenv("NORVIK_PASSWORD");
        const std::string log = dir.filePath("errors.log").toStdString();
        Terminal t(c.args, log);
        ASSERT_TRUE(t.started());
        EXPECT_TRUE(t.read_until(c.question, 5000)) << t.seen;
        t.type(c.typed);
        const std::optional<int> status = t.wait(10000);
        ASSERT_TRUE(status) << t.seen;
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == c.exit) << *status << t.seen;
        QFile errors(QString::fromStdString(log));
        ASSERT_TRUE(errors.open(QIODevice::ReadOnly));
        const QByteArray logged = errors.readAll();
        // The question must not be in the file as well: there it would be noise, with nobody able
        // to answer it.
        EXPECT_FALSE(logged.contains(c.question)) << logged.toStdString();
        if (c.logged) {
            EXPECT_TRUE(logged.contains(c.logged)) << logged.toStdString();
        }
    }
    qunsetenv("NORVIK_PASSWORD");
}

// On a terminal the progress bar stays on the last line: above it come only
// the failed steps and each module's result as the module ends, every step
// with --verbose; into a pipe every step prints its line, as before.
TEST_F(Programs, OnATerminalOnlyFailedStepsAndModulesPrintAboveTheBar)
{
    start_sim({"--module", "00001:pw1", "--module", "00002:pw2", "--fault", "stuck-relay:3"});
    const QString accounts = file("two.txt", "00001:pw1\n00002:pw2\n");
    const QString plan = file("plan.yaml", "steps:\n  - command: login\n"
                                           "  - {command: switch, switch: 3, action: on, expect: {switches: \"??Z\"}}\n"
                                           "  - command: status\n");
    // The tests below rely on "run" and the plan being the last two entries.
    const QStringList args = {"--server", server(), "--accounts", accounts, "--rate", "0", "--no-store", "run", plan};
    // The plan goes on after a failed step, so of three steps the first and the last pass on both
    // modules and the second fails on the stuck relay: 4 passed and 2 failed out of 6.
    const std::string passed[] = {"00001  1/3  login", "00001  3/3  status", "00002  1/3  login", "00002  3/3  status"};
    const std::string failed[] = {"00001  2/3  switch 3 on", "00002  2/3  switch 3 on",
                                  "00001: FAILED  2 of 3 steps passed, 1 failed",
                                  "00002: FAILED  2 of 3 steps passed, 1 failed",
                                  "0 of 2 modules passed; 6 steps: 4 passed, 2 failed, 0 without reply"};
    auto count = [](const std::string& text, const std::string& what) {
        std::size_t n = 0;
        // Moves on by one character after a hit, so the lines need not stand apart to be counted.
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    };
    for (const bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "--verbose" : "on a terminal");
        std::vector<std::string> argv = {NORVIK_CLI_PATH};
        for (const QString& a : args)
            argv.push_back(a.toStdString());
        // Inserted in front of "run" and the plan, two places before the end, so it stands among
        // the general options.
        if (verbose)
            argv.insert(argv.end() - 2, "--verbose");
        Terminal t(argv);
        ASSERT_TRUE(t.started());
        const std::optional<int> status = t.wait(20000);
        ASSERT_TRUE(status) << t.seen;
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << t.seen;
        EXPECT_NE(t.seen.find("\r[####"), std::string::npos) << "no progress bar: " << t.seen;
        for (const std::string& line : failed) {
            // Exactly once: a line that the bar's redrawing printed again would be counted twice.
            EXPECT_EQ(count(t.seen, line), 1U) << line << " in " << t.seen;
            if (!verbose) { // printed over the bar's line, once it is cleared
                EXPECT_NE(t.seen.find("\x1b[K" + line), std::string::npos) << line << " in " << t.seen;
            }
        }
        for (const std::string& line : passed)
            EXPECT_EQ(count(t.seen, line), verbose ? 1U : 0U) << line << " in " << t.seen;
    }
    // The same arguments without a terminal. Here the passed steps show without --verbose, which
    // on the terminal they do not.
    const Ran piped = cli(args);
    EXPECT_EQ(piped.exit, 1);
    for (const std::string& line : passed)
        EXPECT_TRUE(piped.out.contains(QString::fromStdString(line))) << piped.out.toStdString();
    for (const std::string& line : failed)
        EXPECT_TRUE(piped.out.contains(QString::fromStdString(line))) << piped.out.toStdString();
}

// watch runs until it is told to stop, and then ends well.
TEST_F(Programs, WatchEndsOnTerm)
{
    start_sim({"--module", "00005:norvik"});
    QProcess p;
    // Without --count there is no end of its own, so what ends the client below is the signal.
    start_cli({"--server", server(), "--account", "00005", "watch", "--interval", "0.2"}, "norvik", p);
    ASSERT_TRUE(p.waitForStarted());
    ASSERT_TRUE(wait_until([&p] { return p.bytesAvailable() > 0; }));
    // Half a second at an interval of 0.2 leaves room for at least one more query, which the count
    // of two requests at the end asks for.
    wait_until([] { return false; }, 500);
    EXPECT_EQ(p.state(), QProcess::Running);
    p.terminate();
    ASSERT_TRUE(p.waitForFinished(5000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    // Being told to stop is the normal end of watch, hence 0, where an interrupted run ends with
    // 130.
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_GE(sim_log().count("<-"), 2); // it kept asking
}

} // namespace
