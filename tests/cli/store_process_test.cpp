// norvik-cli's results store as the programs use it: runs recorded and read
// back by history, runs at once, and stores that cannot take a run.
#include "cli_fixtures.h"
#include "store/store.h"
#include "support/child_process.h"
#include "support/side_connection.h"

#include "support/private_mounts.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QUuid>

#include <QTcpServer>

#include <gtest/gtest.h>

#include <memory>

#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace clitest;

namespace {

// Starts the command-line client and a simulator as child processes in a temporary folder, then
// judges the results store by exit status, printed text and what history reads back. Tests go the
// same way: start_sim learns the port, file writes the plan and accounts, cli or start_cli runs
// the client, and history turns the store into JSON objects. The tests of PostgresStore add a
// database server of their own, and some of them open the store in this process through
// store::Store. start_sim has to come before a run, since start_cli puts its port into the run's
// arguments.
const char kPlan[] = R"(name: it's smoke
steps:
  - command: login
  - command: switch
    switch: 3
    action: on
    expect: {switches: "??Z"}
  - command: status
    name: climate
    expect:
      temperature: {min: -50, max: 100}
)";

// Passwords of a length a run of stars would give away.
const char kGoodPassword[] = "Good-pass-7Qx2";
// The simulator is started with the good password for both modules, so an account carrying this
// one fails at login.
const char kBadPassword[] = "Wrong-pass-9Zk4";

// Google Test makes a new object for each test, so folder, simulator and store are not shared
// between tests.
class StoreRuns : public ::testing::Test {
protected:
    // Declared before sim, so it is destroyed after it: the simulator's object goes first, then
    // the folder that holds its log.
    QTemporaryDir dir;
    Program sim;
    // Zero until start_sim has read the real number from the simulator's log; start_sim's wait
    // uses zero as its sign for not yet known.
    quint16 port = 0;
    QMap<QString, QString> extraEnv; // for every norvik-cli started

    QString path(const QString& name) const { return dir.filePath(name); }

    QString file(const QString& name, const QByteArray& content) { return owner_file(path(name), content); }

    // Port 0 on the command line lets the system pick a free port, so tests can run side by side;
    // the number picked is then read from the simulator's log. The function is void because the
    // ASSERT macros return from it, and from it alone: the calling test goes on after a failure
    // here.
    void start_sim(QStringList args)
    {
        args << QStringLiteral("--listen") << QStringLiteral("127.0.0.1:0");
        // A file rather than a pipe: the simulator can write without anyone reading, and each poll
        // below can read the log from its start.
        sim.process.setStandardOutputFile(path(QStringLiteral("sim.log")));
        support::end_with_test(sim.process);
        sim.process.start(QStringLiteral(NORVIK_SIM_PATH), args);
        ASSERT_TRUE(sim.process.waitForStarted());
        const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
        // The log is opened and read whole at each poll, so a line that arrives in pieces is still
        // found; a log that cannot be opened yet counts as empty.
        ASSERT_TRUE(wait_until([&] {
            QFile log(path(QStringLiteral("sim.log")));
            const QString seen = log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
            const QRegularExpressionMatch m = listening.match(seen);
            if (m.hasMatch())
                port = static_cast<quint16>(m.captured(1).toUInt());
            return port != 0;
        }));
    }

    // The client with this test's data folder: never the user's store.
    void start_cli(const QStringList& args, QProcess& p)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Values set in the tester's shell must not reach the client: a NORVIK_STORE left in would
        // move a run without --store away from the data folder set below.
        env.remove(QStringLiteral("NORVIK_PASSWORD"));
        env.remove(QStringLiteral("NORVIK_STORE"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
        // Applied last, so a test's own entry wins over the removals and settings above. The
        // PostgreSQL tests bring NORVIK_STORE back for a single run this way.
        for (auto it = extraEnv.cbegin(); it != extraEnv.cend(); ++it)
            env.insert(it.key(), it.value());
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(dir.path());
        support::end_with_test(p);
        QStringList all = args;
        // The simulator's address is put before the verb for run alone; history and report only
        // read a store, and the test of status gives its own --server. value(0) is an empty string
        // for an empty list, so no arguments at all are fine here.
        if (args.value(0) == u"run")
            all = QStringList{QStringLiteral("--server"), QStringLiteral("127.0.0.1:%1").arg(port),
                              QStringLiteral("--rate"), QStringLiteral("0")} +
                  args;
        // Returns without waiting for the end, so a caller can start several clients at once or
        // signal one under way; finished collects the result.
        p.start(QStringLiteral(NORVIK_CLI_PATH), all);
    }

    // Waits up to two minutes, and a client that hangs is killed and fails the test. ADD_FAILURE
    // is used because a function that returns a value cannot hold an ASSERT.
    static Ran finished(QProcess& p)
    {
        if (!p.waitForFinished(120000)) {
            p.kill();
            p.waitForFinished();
            ADD_FAILURE() << "norvik-cli did not finish";
        }
        // A client ended by a signal or a crash gives -1, which no test expects, so it cannot pass
        // for an exit status of the client's own. The texts hold only what has not been read from
        // p before: a caller that polled the output has to add its part itself.
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
    }

    Ran cli(const QStringList& args)
    {
        QProcess p;
        start_cli(args, p);
        return finished(p);
    }

    // history --json over a store: one object a run, newest first.
    QList<QJsonObject> history(const QString& store, const QStringList& more = {})
    {
        // EXPECT lets the function return what it has after a failed call; the caller's check of
        // the size then fails as well.
        const Ran r = cli(QStringList{"history", "--json", "--limit", "0", "--store", store} + more);
        EXPECT_EQ(r.exit, 0) << r.err.toStdString();
        QList<QJsonObject> out;
        // Skipping empty parts keeps the last line's newline from counting as a run. A line that
        // is not JSON becomes an empty object and still counts, so it shows up in the comparisons.
        for (const QString& line : r.out.split(u'\n', Qt::SkipEmptyParts))
            out << QJsonDocument::fromJson(line.toUtf8()).object();
        return out;
    }

    // The two modules: one that passes, one whose password is wrong.
    QString two_modules()
    {
        start_sim({"--module", QStringLiteral("00001:%1").arg(kGoodPassword), "--module",
                   QStringLiteral("00002:%1").arg(kGoodPassword)});
        // The second module gets the wrong password here and the right one in the simulator. A run
        // with this file therefore prints that 1 of 2 modules passed and ends with status 1.
        return file("accounts.txt", QStringLiteral("00001:%1\n00002:%2\n").arg(kGoodPassword, kBadPassword).toUtf8());
    }

    // Every byte of the store: the file and its write-ahead log.
    static QByteArray bytes_of(const QString& store)
    {
        QByteArray all;
        // SQLite adds these suffixes to the database's name. A commit may still be in the
        // write-ahead log and not yet in the main file, so a search of the main file alone could
        // miss it; a file that is not there adds nothing.
        for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-journal")}) {
            QFile f(store + suffix);
            if (f.open(QIODevice::ReadOnly))
                all += f.readAll();
        }
        return all;
    }
};

TEST_F(StoreRuns, RunIsRecordedAndReadBackByHistory)
{
    const QString accounts = two_modules();
    const QString plan = file("smoke.yaml", kPlan);
    const Ran run = cli({"run", plan, "--accounts", accounts});
    // Status 1 because one module failed its plan; the run itself was recorded, which is why the
    // store can be read below.
    EXPECT_EQ(run.exit, 1) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains("1 of 2 modules passed")) << run.out.toStdString();

    // Without --store the run lands in the data folder.
    const QString store = path("data/norvik-console/results.sqlite");
    ASSERT_TRUE(QFile::exists(store));
    const QList<QJsonObject> runs = history(store);
    ASSERT_EQ(runs.size(), 2);
    // Keyed by module, so the test does not depend on which of the two modules finished first.
    QHash<QString, QJsonObject> byModule;
    for (const QJsonObject& o : runs)
        byModule.insert(o["module"].toString(), o);
    const QJsonObject good = byModule["00001"];
    const QJsonObject bad = byModule["00002"];
    EXPECT_EQ(good["outcome"].toString(), "passed");
    // kPlan has three steps and this module passes them all: the login, switch 3 turned on with Z
    // as its third letter, and a temperature between -50 and 100.
    EXPECT_EQ(good["passed"].toInt(), 3);
    EXPECT_EQ(good["failed"].toInt(), 0);
    EXPECT_EQ(bad["outcome"].toString(), "failed");
    // The login is the first step and already fails, so not one step passes and the first failure
    // begins with its name.
    EXPECT_EQ(bad["passed"].toInt(), 0);
    EXPECT_TRUE(bad["first_failure"].toString().startsWith("login")) << bad["first_failure"].toString().toStdString();
    EXPECT_EQ(good["plan"].toString(), "it's smoke");
    EXPECT_EQ(good["plan_path"].toString(), QFileInfo(plan).absoluteFilePath());
    // The digest is of the plan file's bytes. kPlan converts up to its ending NUL, which is in
    // neither the file nor the digest.
    EXPECT_EQ(good["plan_sha256"].toString(), QCryptographicHash::hash(kPlan, QCryptographicHash::Sha256).toHex());
    EXPECT_EQ(good["station"].toString(), QHostInfo::localHostName());
    // One run command tests both modules, and the batch is what ties their two rows together.
    EXPECT_EQ(good["batch"].toString(), bad["batch"].toString());

    // The filters.
    const QList<QJsonObject> failed = history(store, {"--failed"});
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed[0]["module"].toString(), "00002");
    // The plan's name holds an apostrophe, which would end an SQL string early if the filter were
    // pasted into the statement unquoted.
    EXPECT_EQ(history(store, {"--plan", "it's smoke", "--module", "00001"}).size(), 1);
    EXPECT_TRUE(history(store, {"--plan", "other"}).isEmpty());
    // Tomorrow leaves out both runs and today keeps both, so --since includes the day it names.
    EXPECT_TRUE(history(store, {"--since", QDate::currentDate().addDays(1).toString(Qt::ISODate)}).isEmpty());
    EXPECT_EQ(history(store, {"--since", QDate::currentDate().toString(Qt::ISODate)}).size(), 2);

    // One run's steps and values, with the range the plan expected.
    const QString id = QString::number(good["run"].toInteger());
    const Ran one = cli({"history", "--store", store, "--module", "00001", "--run", id});
    ASSERT_EQ(one.exit, 0) << one.err.toStdString();
    EXPECT_TRUE(one.out.contains("switch 3 on")) << one.out.toStdString();
    // The measured temperature may be any number, as the plan fixes only its range; the range
    // itself has to be printed exactly.
    EXPECT_TRUE(one.out.contains(QRegularExpression("step 3  temperature  [-0-9.]+  expected \\[-50, 100\\]")))
        << one.out.toStdString();
    EXPECT_TRUE(one.out.contains("switch 3  Z")) << one.out.toStdString();
    // With --run the output is one object holding steps and values, not a line for each run, so it
    // is parsed as a whole and not through history.
    const Ran detail = cli({"history", "--json", "--store", store, "--module", "00001", "--run", id});
    const QJsonObject d = QJsonDocument::fromJson(detail.out.toUtf8()).object();
    ASSERT_EQ(d["steps"].toArray().size(), 3);
    EXPECT_EQ(d["steps"].toArray()[1].toObject()["outcome"].toString(), "ok");
    EXPECT_GE(d["steps"].toArray()[1].toObject()["round_trip_us"].toInteger(), 0);
    // The mask is three stars whatever the password's length; the mask's field and its bars stay,
    // so the message can still be read.
    EXPECT_TRUE(d["steps"].toArray()[0].toObject()["sent"].toString().contains("|KY***|"));
    // A run of another module is not that module's.
    const Ran other = cli({"history", "--store", store, "--module", "00002", "--run", id});
    EXPECT_EQ(other.exit, 5);
    EXPECT_TRUE(other.err.contains("no run")) << other.err.toStdString();
    // A run's number alone names it: numbers are unique in a store.
    const Ran alone = cli({"history", "--store", store, "--run", id});
    EXPECT_EQ(alone.exit, 0) << alone.err.toStdString();
    // Leaving out --module must not change what is printed for the same run, down to the last
    // character.
    EXPECT_EQ(alone.out.toStdString(), one.out.toStdString());
    const Ran none = cli({"history", "--store", store, "--run", "999"});
    EXPECT_EQ(none.exit, 5);
    EXPECT_EQ(none.err.toStdString(), "norvik-cli: no run 999\n");

    // No password, and no run of stars as long as one, anywhere in the file.
    const QByteArray bytes = bytes_of(store);
    EXPECT_FALSE(bytes.contains(kGoodPassword));
    EXPECT_FALSE(bytes.contains(kBadPassword));
    // Four stars in a row cannot come from the mask of three, so they would mean a mask that
    // follows the password's length.
    EXPECT_FALSE(bytes.contains("****"));
}

// Passwords whose characters are found everywhere: each is masked by its
// field, and what merely holds the same characters (a reply, a switch's
// letter, a message) stays as it was, on the terminal and in the store.
TEST_F(StoreRuns, PasswordsAreMaskedByTheirFieldAlone)
{
    // Each one also occurs where no password stands: A among the switch letters, 0000 in the
    // account numbers and the reply's digits, norvik in the client's own messages. A mask that
    // replaced the text wherever it occurs would spoil all of those.
    const QStringList passwords = {"A", "0000", "norvik"};
    QStringList simArgs;
    QByteArray accounts;
    for (qsizetype i = 0; i < passwords.size(); ++i) {
        // Index 0 gives account 00001, index 1 gives 00002. The number stays five digits long only
        // up to nine passwords, and the lookup by last digit further down relies on the same
        // bound.
        const QString account = QStringLiteral("0000%1").arg(i + 1);
        simArgs << "--module" << account + u':' + passwords[i];
        accounts += (account + u':' + passwords[i] + u'\n').toUtf8();
    }
    start_sim(simArgs);
    const QString accountsFile = file("accounts.txt", accounts);
    const QString plan = file("smoke.yaml", kPlan);
    const QString store = path("masks.sqlite");
    const Ran run = cli({"run", plan, "--accounts", accountsFile, "--store", store});
    ASSERT_EQ(run.exit, 0) << run.err.toStdString();

    const QList<QJsonObject> runs = history(store);
    ASSERT_EQ(runs.size(), passwords.size());
    for (const QJsonObject& r : runs) {
        const QString module = r["module"].toString();
        // Undoes the numbering above: module 00002 ends in 2, so index 1, the password 0000. A
        // module with an unexpected number gives an empty string here and no crash.
        const QString password = passwords.value(module.right(1).toInt() - 1);
        SCOPED_TRACE(password.toStdString());
        const Ran detail = cli({"history", "--json", "--store", store, "--module", module, "--run",
                                QString::number(r["run"].toInteger())});
        const QJsonObject d = QJsonDocument::fromJson(detail.out.toUtf8()).object();
        const QJsonArray steps = d["steps"].toArray();
        ASSERT_EQ(steps.size(), 3);
        for (const QJsonValue& s : steps) {
            EXPECT_TRUE(s["sent"].toString().contains("|KY***|")) << s["sent"].toString().toStdString();
            // The bars and the field's two letters are part of the search, since for the password
            // A the bare letter is allowed elsewhere in the message.
            EXPECT_FALSE(s["sent"].toString().contains("|KY" + password + '|'));
        }
        const QString switched = steps[1]["reply"].toString();
        // The third letter is Z because step 2 turned switch 3 on. The letters A and the zeros
        // around it equal two of the passwords and still have to be there.
        EXPECT_TRUE(switched.contains("|JKAAZAAAAA00000000")) << switched.toStdString();
        EXPECT_FALSE(switched.contains("***")) << switched.toStdString();
        // A value is kept when it changes: the states after step 2.
        QMap<QString, QString> letters;
        // A later value for the same switch replaces the earlier one, so switch 3 ends as Z from
        // step 2. The map sorts by name, and with one digit to each switch that is also the order
        // of their numbers, which makes the joined text AAZAAAAA. Values of step 3 are left out.
        for (const QJsonValue& v : d["values"].toArray()) {
            if (v["name"].toString().startsWith("switch ") && v["step"].toInt() <= 2)
                letters[v["name"].toString()] = v["value"].toString();
        }
        EXPECT_EQ(letters.values().join(""), "AAZAAAAA");
    }

    // A one-shot command prints the reply's letters as they came.
    const Ran status = cli({"status", "--server", QStringLiteral("127.0.0.1:%1").arg(port), "--account", "00001",
                            "--password-file", file("pw.txt", "A\n")});
    EXPECT_EQ(status.exit, 0) << status.err.toStdString();
    // The module's password is A, the very letter that most of these switches show, and none of
    // them may be starred.
    EXPECT_TRUE(status.out.contains("(AAZAAAAA)")) << status.out.toStdString();

    // A message that holds the password's word is told whole.
    {
        // A name of its own keeps this connection apart from others in Qt's process-wide list of
        // connections.
        const QString name = QUuid::createUuid().toString();
        {
            // The inner block ends the database handle and the query before removeDatabase is
            // called; Qt warns of a connection still in use when either outlives that call.
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
            db.setDatabaseName(store);
            ASSERT_TRUE(db.open());
            QSqlQuery q(db);
            // A version above the client's own makes it refuse the store, which brings out a
            // message with the word norvik in it.
            ASSERT_TRUE(q.exec("UPDATE norvik_meta SET value = '99' WHERE key = 'schema_version'"));
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
    const Ran refused = cli({"run", plan, "--accounts", accountsFile, "--store", store});
    EXPECT_EQ(refused.exit, 5);
    EXPECT_TRUE(refused.err.contains("use a newer norvik-cli")) << refused.err.toStdString();
}

TEST_F(StoreRuns, TwoRunsAtOnceBothLand)
{
    // The accounts below count on module 00007 having the password pw00007, and so on up to 00040.
    start_sim({"--modules", "40"});
    QByteArray first;
    QByteArray second;
    // The first process gets modules 1 to 20 and the second 21 to 40, each number padded to five
    // digits. With no module in common, the store is what the two compete for.
    for (int i = 1; i <= 40; ++i)
        (i <= 20 ? first : second) += QStringLiteral("%1:pw%1\n").arg(i, 5, 10, QLatin1Char('0')).toUtf8();
    const QString plan = file("smoke.yaml", kPlan);
    const QString store = path("shared.sqlite");
    QProcess a;
    QProcess b;
    // start_cli does not wait for the end, so the second client starts while the first is still at
    // work; waiting between the two calls would make the test pass without any overlap.
    start_cli({"run", plan, "--jobs", "10", "--store", store, "--accounts", file("a.txt", first)}, a);
    start_cli({"run", plan, "--jobs", "10", "--store", store, "--accounts", file("b.txt", second)}, b);
    const Ran ra = finished(a);
    const Ran rb = finished(b);
    EXPECT_EQ(ra.exit, 0) << ra.err.toStdString();
    EXPECT_EQ(rb.exit, 0) << rb.err.toStdString();
    const QList<QJsonObject> runs = history(store);
    QSet<QString> modules;
    QSet<QString> batches;
    for (const QJsonObject& o : runs) {
        modules.insert(o["module"].toString());
        batches.insert(o["batch"].toString());
        EXPECT_EQ(o["passed"].toInt(), 3);
    }
    // Forty rows with forty different modules rule out both a lost run and one recorded twice; two
    // batches show that the processes did not mix theirs.
    EXPECT_EQ(runs.size(), 40);
    EXPECT_EQ(modules.size(), 40);
    EXPECT_EQ(batches.size(), 2);
}

// A run cut short by Ctrl-C is kept as interrupted, never as passed: the
// module under way had a step left out, the one after it never started.
// history shows the word, and --failed lists them.
TEST_F(StoreRuns, InterruptedRunIsKeptAsInterrupted)
{
    start_sim({"--module", "00001:pw1", "--module", "00002:pw2"});
    const QString accounts = file("accounts.txt", "00001:pw1\n00002:pw2\n");
    // The wait of five seconds leaves time for the signal to arrive between a step that has passed
    // and one that has not begun.
    const QString plan = file("slow.yaml", "steps:\n  - command: login\n  - wait: 5\n  - command: status\n");
    const QString store = path("cut.sqlite");
    QProcess p;
    // A single job keeps the second module waiting behind the first, so it is certain not to have
    // started when the signal comes.
    start_cli({"run", plan, "--jobs", "1", "--store", store, "--accounts", accounts}, p);
    QByteArray out;
    // The signal is sent only after the login has been printed. Sent earlier, it could find the
    // first module with no step done, and the count of 1/0 below would not hold.
    ASSERT_TRUE(wait_until([&] {
        out += p.readAllStandardOutput();
        return out.contains("login");
    })) << out.toStdString();
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    const Ran run = finished(p);
    // 130 is the shell's number for SIGINT, 128 + 2, but here the client returns it itself:
    // finished gives -1 for a process that the signal killed.
    EXPECT_EQ(run.exit, 130) << run.err.toStdString();
    const QList<QJsonObject> runs = history(store);
    ASSERT_EQ(runs.size(), 2);
    for (const QJsonObject& o : runs) {
        SCOPED_TRACE(o["module"].toString().toStdString());
        EXPECT_EQ(o["outcome"].toString().toStdString(), "interrupted");
    }
    EXPECT_EQ(history(store, {"--failed"}).size(), 2);
    const Ran listed = cli({"history", "--store", store});
    // The two numbers are steps passed and failed: the first module had its login, the second
    // nothing. A step left out counts as neither, so the outcome is what tells these from a plan
    // that passed.
    EXPECT_TRUE(listed.out.contains(QRegularExpression("00001  interrupted  1/0"))) << listed.out.toStdString();
    EXPECT_TRUE(listed.out.contains(QRegularExpression("00002  interrupted  0/0"))) << listed.out.toStdString();
}

TEST_F(StoreRuns, NewerSchemaIsRefusedAndLeftAsItIs)
{
    const QString accounts = two_modules();
    const QString plan = file("smoke.yaml", kPlan);
    const QString store = path("newer.sqlite");
    // This run only makes a store of the present version for the edit below; status 1 is the
    // module with the wrong password.
    ASSERT_EQ(cli({"run", plan, "--accounts", accounts, "--store", store}).exit, 1);
    {
        const QString name = QUuid::createUuid().toString();
        {
            // Handle and query have to be gone before removeDatabase, hence the inner block.
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
            db.setDatabaseName(store);
            ASSERT_TRUE(db.open());
            QSqlQuery q(db);
            ASSERT_TRUE(q.exec("UPDATE norvik_meta SET value = '99' WHERE key = 'schema_version'"));
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
    // Taken after the version was changed, so anything that differs at the end was written by the
    // clients started below.
    const QByteArray before = bytes_of(store);
    const Ran run = cli({"run", plan, "--accounts", accounts, "--store", store});
    EXPECT_EQ(run.exit, 5);
    // The modules are tested and their results printed although the store is refused, so the work
    // of the run is not lost to the user.
    EXPECT_TRUE(run.out.contains("1 of 2 modules passed")) << run.out.toStdString();
    // Exactly one message: the refusal must not be followed by a second complaint about the same
    // store.
    EXPECT_EQ(run.err.count("norvik-cli:"), 1) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("version 99, newer")) << run.err.toStdString();
    const Ran h = cli({"history", "--store", store});
    EXPECT_EQ(h.exit, 5);
    EXPECT_TRUE(h.err.contains("newer")) << h.err.toStdString();
    // Compares the logs as well as the main file, so a write that was begun and not merged would
    // show too.
    EXPECT_EQ(bytes_of(store), before);
}

// Where nothing would be kept, or a reader would make a store, or a report
// would overwrite what is not a report: refused with status 2, nothing sent,
// nothing made, nothing written over.
TEST_F(StoreRuns, StoresThatKeepNothingAndOutputsThatAreNoReportAreRefused)
{
    const QString accounts = two_modules();
    const QString plan = file("smoke.yaml", kPlan);
    const QString store = path("kept.sqlite");
    ASSERT_EQ(cli({"run", plan, "--accounts", accounts, "--store", store}).exit, 1);
    // A real report under this name is needed for the last check, which writes it again.
    const Ran first = cli({"report", "--store", store, "-o", path("report.html")});
    ASSERT_EQ(first.exit, 0) << first.err.toStdString();
    const QByteArray before = bytes_of(store);
    const QString notes = file("notes.txt", "mine\n");
    const QString missing = path("mistyped.sqlite");
    struct Case {
        QStringList args;
        const char* why;
    };
    for (const Case& c : {
             // SQLite takes an empty name as a temporary database and :memory: as one in memory.
             // Both open without trouble and are gone when the connection closes, so a run would
             // seem to be recorded and then vanish.
             Case{{"run", plan, "--accounts", accounts, "--store", ""}, "keeps nothing"},
             Case{{"run", plan, "--accounts", accounts, "--store", ":memory:"}, "keeps nothing"},
             Case{{"history", "--store", ""}, "keeps nothing"},
             Case{{"history", "--store", ":memory:"}, "keeps nothing"},
             Case{{"history", "--store", missing}, "no such store"},
             Case{{"report", "--store", missing, "-o", path("new.html")}, "no such store"},
             Case{{"report", "--store", store, "-o", store}, "is not a report"},
             Case{{"report", "--store", store, "-o", notes}, "is not a report"},
         }) {
        const Ran r = cli(c.args);
        // Status 2 marks a command line that is refused; a store that fails once a run is done
        // gives 5 in the other tests.
        EXPECT_EQ(r.exit, 2) << c.args.join(' ').toStdString() << '\n' << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.why)) << r.err.toStdString();
        // No results on the output means that the refusal came before the modules were tested.
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    }
    // SQLite by default creates a database file that does not exist, so reading from a mistyped
    // name could leave an empty store behind.
    EXPECT_FALSE(QFile::exists(missing));
    EXPECT_FALSE(QFile::exists(path("new.html")));
    EXPECT_EQ(bytes_of(store), before);
    QFile mine(notes);
    ASSERT_TRUE(mine.open(QIODevice::ReadOnly));
    EXPECT_EQ(mine.readAll(), "mine\n");
    // Two runs, no more: nothing more was sent.
    EXPECT_EQ(history(store).size(), 2);
    // An earlier report is made again.
    const Ran again = cli({"report", "--store", store, "-o", path("report.html")});
    EXPECT_EQ(again.exit, 0) << again.err.toStdString();
}

using support::SideConnection;

// A store that this test holds: the run prints its results, says who holds
// the store, and each stop signal ends the wait at once with status 130.
TEST_F(StoreRuns, HeldStoreIsToldAndAStopSignalEndsTheWait)
{
    const QString accounts = two_modules();
    const QString plan = file("smoke.yaml", kPlan);
    const QString store = path("held.sqlite");
    ASSERT_EQ(cli({"run", plan, "--accounts", accounts, "--store", store}).exit, 1);
    // The connection belongs to this process, which is why the client's message is expected to
    // name cli_tests and this process's number.
    SideConnection holder("QSQLITE", [&](QSqlDatabase& db) { db.setDatabaseName(store); });
    // EXCLUSIVE takes the write lock at once and not at the first write, so the store is held
    // before the first client starts.
    ASSERT_TRUE(holder.exec("BEGIN EXCLUSIVE"));
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        QProcess p;
        start_cli({"run", plan, "--accounts", accounts, "--store", store}, p);
        QByteArray err;
        // The signal has to wait for this message: sent earlier it would stop the testing of the
        // modules and not the wait for the store. Twenty seconds is the limit for the message to
        // appear.
        const bool told = wait_until(
            [&] {
                // Lets QProcess take in output for up to 50 ms at a time, since the test reads the
                // pipes without an event loop of its own here.
                p.waitForReadyRead(50);
                err += p.readAllStandardError();
                return err.contains("waiting for it");
            },
            20000);
        EXPECT_TRUE(told) << signal << ": " << err.toStdString();
        ::kill(static_cast<pid_t>(p.processId()), signal);
        Ran r = finished(p);
        // What the loop read is no longer in p, so it is put back in front; otherwise the checks
        // below would miss the message about the holder.
        r.err.prepend(QString::fromUtf8(err));
        // The same status for all three signals, where the shell's rule would give 143 for SIGTERM
        // and 129 for SIGHUP. The client therefore catches them and ends by itself.
        EXPECT_EQ(r.exit, 130) << signal << ": " << r.err.toStdString();
        EXPECT_TRUE(r.out.contains("1 of 2 modules passed")) << r.out.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("held by cli_tests (process %1)").arg(getpid())))
            << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("the run was not recorded")) << r.err.toStdString();
    }
    // The lock has to go before history opens the store.
    ASSERT_TRUE(holder.exec("ROLLBACK"));
    // The two rows are those of the first run; the three that were stopped left nothing.
    EXPECT_EQ(history(store).size(), 2);
}

// PostgreSQL words a refused connection in two lines, the second a hint
// after a tab: each verb that opens the store prints them as two lines.
TEST_F(StoreRuns, AServersMessageOfSeveralLinesPrintsAsItsLines)
{
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
        GTEST_SKIP() << "no PostgreSQL driver (apt-get install libqt6sql6-psql)";
    // A port of 127.0.0.1 that is bound and never listens: every
    // connection to it is refused.
    struct Socket {
        // Stays open until the test ends, so no other program can take the port and listen on it.
        // Close-on-exec keeps the simulator and the clients from inheriting it.
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ~Socket() { ::close(fd); }
    } refuser;
    ASSERT_GE(refuser.fd, 0);
    // The braces set the port to 0, so bind picks a free one and getsockname reads back which; the
    // number is in network byte order until ntohs turns it round.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(refuser.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(refuser.fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const QString url = QStringLiteral("postgresql://norvik@127.0.0.1:%1/results").arg(ntohs(address.sin_port));

    const QString accounts = two_modules();
    const QString plan = file("smoke.yaml", kPlan);
    // Only the start of each first line is given, since the port changes from one test to the
    // next. A run has its own wording because its results exist by then and only the recording
    // failed.
    const struct {
        const char* name;
        QStringList args;
        const char* first; // the start of the message's first line
    } cases[] = {
        {"history", {"history", "--store", url}, "norvik-cli: the results store postgresql://norvik@127.0.0.1:"},
        {"history of a run", {"history", "--run", "1", "--store", url}, "norvik-cli: the results store "},
        {"run", {"run", plan, "--accounts", accounts, "--store", url}, "norvik-cli: the run was not recorded: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Ran r = cli(c.args);
        EXPECT_EQ(r.exit, 5) << r.err.toStdString();
        const QStringList lines = r.err.split(u'\n');
        ASSERT_EQ(lines.size(), 3) << r.err.toStdString(); // two lines, each ended
        EXPECT_TRUE(lines[0].startsWith(QLatin1String(c.first))) << r.err.toStdString();
        EXPECT_TRUE(lines[0].endsWith(QLatin1String("Connection refused"))) << r.err.toStdString();
        // The tab that PostgreSQL puts before its hint is expected as four spaces.
        EXPECT_TRUE(lines[1].startsWith(QLatin1String("    Is the server running"))) << r.err.toStdString();
        EXPECT_TRUE(lines[2].isEmpty());
        // A backslash would mean that the line break or the tab had been printed in escaped form.
        EXPECT_FALSE(r.err.contains(QLatin1String("\\"))) << r.err.toStdString();
    }
}

// A store that cannot take the run: the run prints all of its results, then
// one message and exit status 5; the store holds what it held before.
struct Damage {
    // Also becomes part of the test's name, where Google Test allows only letters, digits and
    // underscores.
    const char* name;
    // Makes the folder of the store unwritable; the empty text or why not.
    std::function<QString(PrivateMounts&, const QString& folder)> apply;
};

// Google Test uses this to print the parameter in its messages; without it, it would show the
// bytes of the struct.
std::ostream& operator<<(std::ostream& os, const Damage& d)
{
    return os << d.name;
}

// TEST_P needs the fixture and the source of the parameter in one class. Each damage gets an
// object of its own, so one cannot touch the other's store.
class UnwritableStore : public StoreRuns, public ::testing::WithParamInterface<Damage> { };

TEST_P(UnwritableStore, RunPrintsThenFailsWithStatus5)
{
    PrivateMounts mounts;
    if (!mounts.ok())
        GTEST_SKIP() << mounts.why_not().toStdString();
    const QString folder = path("store");
    ASSERT_TRUE(QDir().mkpath(folder));
    // Mounted before the store is made, so that the store lies on it. At 2 MiB it is quickly
    // filled, and neither damage reaches the real file system.
    ASSERT_TRUE(mounts.tmpfs(folder, 2 << 20)) << mounts.error().toStdString();
    start_sim({"--modules", "4"});
    const QString accounts = file("accounts.txt", "00001:pw00001\n00002:pw00002\n00003:pw00003\n00004:pw00004\n");
    const QString store = folder + "/results.sqlite";
    const QString plan = file("smoke.yaml", kPlan);
    // A good run first gives the store something to lose; the comparison at the end is against
    // these four rows.
    ASSERT_EQ(cli({"run", plan, "--accounts", accounts, "--store", store}).exit, 0);
    const QList<QJsonObject> before = history(store);
    ASSERT_EQ(before.size(), 4);

    // The damage comes after the good run and before the one under test. A machine where it cannot
    // be done skips the test.
    if (const QString why = GetParam().apply(mounts, folder); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const Ran run = cli({"run", "--builtin", "acceptance", "--accounts", accounts, "--jobs", "4", "--store", store});
    EXPECT_EQ(run.exit, 5) << run.err.toStdString();
    // All four modules pass, so status 5 comes from the store alone and not from a failed module,
    // which would give 1.
    EXPECT_TRUE(run.out.contains("4 of 4 modules passed")) << run.out.toStdString();
    EXPECT_EQ(run.err.count("norvik-cli:"), 1) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("the run was not recorded")) << run.err.toStdString();

    // Both damages are undone whichever was done, as history has to open the store again; removing
    // a filler that is not there simply returns false.
    QFile::remove(folder + "/filler");
    mounts.writable_again(folder);
    const QList<QJsonObject> after = history(store);
    ASSERT_EQ(after.size(), before.size());
    // Compares the rows one by one with all their fields, in the order that history gives them, so
    // a changed old run is noticed as well as an added one.
    for (qsizetype i = 0; i < after.size(); ++i)
        EXPECT_EQ(after[i], before[i]);
}

// The last argument turns each damage's name into the end of the test's name, so a failure tells
// which one it was without an index to look up.
INSTANTIATE_TEST_SUITE_P(Damages, UnwritableStore,
                         ::testing::Values(Damage{"FullFileSystem",
                                                  [](PrivateMounts&, const QString& folder) {
                                                      // Fills what is left of the file system.
                                                      QFile filler(folder + "/filler");
                                                      if (!filler.open(QIODevice::WriteOnly))
                                                          return filler.errorString();
                                                      const QByteArray block(4096, 'x');
                                                      // The flush is part of the condition because QFile
                                                      // buffers: a write can succeed into its buffer and
                                                      // the full file system shows only when the buffer is
                                                      // written out. A failure is therefore how the loop
                                                      // is meant to end.
                                                      while (filler.write(block) == block.size() && filler.flush()) { }
                                                      return QString();
                                                  }},
                                           Damage{"ReadOnlyFileSystem",
                                                  [](PrivateMounts& mounts, const QString& folder) {
                                                      // Nothing is written here; the mount refuses the
                                                      // client's writes while the file's own permissions
                                                      // stay as they were.
                                                      return mounts.read_only(folder) ? QString() : mounts.error();
                                                  }}),
                         [](const ::testing::TestParamInfo<Damage>& p) { return std::string(p.param.name); });

// A PostgreSQL server of the test's own: a cluster in a temporary folder on
// a free port of 127.0.0.1, with a password, stopped at the end. As root
// the tools run as the postgres user.
class PostgresServer {
public:
    static constexpr const char* kBin = "/usr/lib/postgresql/15/bin";
    static constexpr const char* kUser = "norvik";
    static constexpr const char* kPassword = "Db-secret-4Tw8";

    // Asks the server for an orderly shutdown before the QProcess member is destroyed, which would
    // kill it outright.
    ~PostgresServer() { stop(); }

    // The empty text, or why this machine has no server to start.
    static QString missing()
    {
        // initdb stands for the whole installation: it is the first of the tools that start needs.
        if (!QFile::exists(QStringLiteral("%1/initdb").arg(kBin)))
            return QStringLiteral("PostgreSQL 15 is not installed (apt-get install postgresql)");
        // PostgreSQL refuses to run as root, so root needs another user to hand it to.
        if (geteuid() == 0 && !getpwnam("postgres"))
            return QStringLiteral("no postgres user to run the server as");
        return {};
    }

    // The empty text, or why it did not start.
    QString start()
    {
        // The order is fixed: the folder is handed over, the port chosen, the password file
        // written, then initdb makes the cluster, the server starts and createdb adds the
        // database. The first step that fails ends it with its reason.
        if (const QString why = missing(); !why.isEmpty())
            return why;
        if (!m_dir.isValid())
            return QStringLiteral("no temporary folder");
        if (geteuid() == 0) {
            const passwd* pw = getpwnam("postgres");
            if (!pw)
                return QStringLiteral("no postgres user to run the server as");
            // QTemporaryDir makes a folder that only its owner can enter, so the postgres user
            // could not reach it without this.
            if (chown(m_dir.path().toLocal8Bit().constData(), pw->pw_uid, pw->pw_gid) != 0)
                return QStringLiteral("cannot hand the folder to the postgres user");
            m_asUser = true;
            m_uid = pw->pw_uid;
            m_gid = pw->pw_gid;
        }
        QTcpServer probe; // a free port, given back at once
        if (!probe.listen(QHostAddress::LocalHost, 0))
            return QStringLiteral("no free port");
        port = probe.serverPort();
        probe.close();
        QFile pwfile(m_dir.filePath("pw"));
        if (!pwfile.open(QIODevice::WriteOnly) || pwfile.write(kPassword) < 0)
            return QStringLiteral("cannot write the password file");
        // Closing writes out the buffer; initdb would otherwise find the file empty.
        pwfile.close();
        // As root, the file belongs to root while initdb runs as the postgres user, so it needs
        // the right to read for others. The folder around it admits only its owner.
        pwfile.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
        // With this authentication each connection over TCP has to give the password, so the tests
        // also cover how the client passes it on.
        if (const QString e = tool("initdb", {"-D", data(), "-U", kUser, "--auth=scram-sha-256", "--pwfile",
                                              m_dir.filePath("pw"), "-E", "UTF8", "--no-sync"});
            !e.isEmpty())
            return e;
        // initdb has stored the password in the cluster by now, so the plain text need not stay
        // for the length of the test.
        QFile::remove(m_dir.filePath("pw"));
        // The first start uses the same path as a restart, so the server comes up with the same
        // settings both times.
        if (const QString e = resume(); !e.isEmpty())
            return e;
        // Last, because createdb connects to a running server; its result is also the result of
        // start.
        return tool("createdb", {"-h", "127.0.0.1", "-p", QString::number(port), "-U", kUser, "results"});
    }

    // The server in the foreground, a child of the test's that gets SIGQUIT
    // (immediate shutdown) should the test die, a time-out's kill included,
    // so no server outlives it.
    QString resume()
    {
        // fsync=off saves time. The tests stop the server and never the machine, so what it has
        // written stays with the system's cache and is there after a restart.
        const QStringList args{"-D", data(), "-c", "listen_addresses=127.0.0.1", "-c",
                               QStringLiteral("port=%1").arg(port),
                               // TCP alone: a socket's path in a deep temporary folder can pass the system's bound.
                               "-c", "unix_socket_directories=", "-c", "fsync=off"};
        // A new process object for each start; the one of a server stopped before is destroyed
        // here.
        m_server = std::make_unique<QProcess>();
        m_server->setWorkingDirectory(m_dir.path());
        // PostgreSQL logs to standard error; merged, its lines come through readAll in the loop
        // below.
        m_server->setProcessChannelMode(QProcess::MergedChannels);
        // Taken before the fork, and the lambda holds copies: called in the child, getpid would
        // give the child's own number.
        const pid_t parent = getpid();
        const uid_t uid = m_uid;
        const gid_t gid = m_gid;
        const bool asUser = m_asUser;
        // Runs in the child between fork and exec, so it keeps to plain system calls. Groups go
        // first and the user last, because once setuid has given up root the other two would be
        // refused.
        m_server->setChildProcessModifier([parent, uid, gid, asUser] {
            // After the change of user: a change of credentials clears the signal.
            if (asUser && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
                _exit(127);
            prctl(PR_SET_PDEATHSIG, SIGQUIT);
            // The signal is sent only for a death that comes after prctl. Had the test died before
            // it, the child would have a new parent already, and this comparison ends it.
            if (getppid() != parent)
                _exit(127);
        });
        m_server->start(QStringLiteral("%1/postgres").arg(kBin), args);
        // True as soon as the program runs, which is well before the server takes connections; the
        // loop below waits for that.
        if (!m_server->waitForStarted(10000))
            return QStringLiteral("postgres did not start: %1").arg(m_server->errorString());
        QByteArray log;
        QDeadlineTimer deadline(60000);
        // The output is gathered in log because the line may arrive in pieces. A server that has
        // ended, or one not ready within a minute, is killed and its log returned as the reason.
        while (!log.contains("database system is ready to accept connections")) {
            if (m_server->state() == QProcess::NotRunning || deadline.hasExpired()) {
                m_server->kill();
                m_server->waitForFinished();
                return QStringLiteral("postgres did not come up: %1").arg(QString::fromLocal8Bit(log));
            }
            m_server->waitForReadyRead(100);
            log += m_server->readAll();
        }
        // Set only once the server is ready; on the failures above the process is already gone, so
        // stop has nothing to do.
        m_running = true;
        return {};
    }

    void stop()
    {
        // Makes a second call harmless: a test may stop the server itself and the destructor calls
        // this again.
        if (!m_running)
            return;
        m_running = false;
        ::kill(static_cast<pid_t>(m_server->processId()), SIGINT); // fast shutdown
        // A fast shutdown ends open sessions and rolls back their transactions, so it does not
        // wait for clients to leave; the kill is for a server that still hangs after a minute.
        if (!m_server->waitForFinished(60000)) {
            m_server->kill();
            m_server->waitForFinished();
        }
    }

    // Holds no password; that goes by way of PGPASSWORD, so a message that prints this address
    // does not give it away.
    QString url() const { return QStringLiteral("postgresql://%1@127.0.0.1:%2/results").arg(kUser).arg(port); }

    // The database as SQL.
    QByteArray dump()
    {
        // An error of pg_dump is not reported here and leaves the text short or empty. A caller
        // that looks for the absence of something first has to check that the dump holds its
        // tables.
        QByteArray out;
        tool("pg_dump", {"-h", "127.0.0.1", "-p", QString::number(port), "-U", kUser, "results"}, &out);
        return out;
    }

    // Chosen once in start and kept, so url names the same server after stop and resume.
    quint16 port = 0;

private:
    QString data() const { return m_dir.filePath("data"); }

    // A tool of the server's; the empty text, or what went wrong.
    QString tool(const char* name, const QStringList& args, QByteArray* out = nullptr)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PGPASSWORD", kPassword);
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(m_dir.path());
        const QString program = QStringLiteral("%1/%2").arg(kBin, QLatin1String(name));
        // runuser with -u keeps the environment, so PGPASSWORD reaches the tool; the -- keeps the
        // tool's own options from being read as runuser's.
        if (m_asUser)
            p.start("runuser", QStringList{"-u", "postgres", "--", program} + args);
        else
            p.start(program, args);
        if (!p.waitForFinished(90000)) {
            p.kill();
            p.waitForFinished();
            return QStringLiteral("%1 did not finish").arg(name);
        }
        // Handed over before the exit status is looked at, so a failed tool's output reaches the
        // caller too.
        if (out)
            *out = p.readAllStandardOutput();
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return QStringLiteral("%1 failed: %2").arg(name, QString::fromLocal8Bit(p.readAllStandardError()));
        return {};
    }

    // Declared before m_server, so the folder with the cluster is removed only after the server's
    // process object is gone.
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_server;
    // Set by start when the tests run as root; m_uid and m_gid have a meaning only then, and tool
    // and resume both go by it.
    bool m_asUser = false;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    bool m_running = false;
};

class PostgresStore : public StoreRuns {
protected:
    // A new cluster for each test, which costs an initdb each time and means that no test sees
    // another's runs, locks or triggers.
    PostgresServer server;

    void SetUp() override
    {
        // Skipped only where there is no server; one that is there and does
        // not start is a failure.
        if (const QString why = PostgresServer::missing(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        const QString why = server.start();
        ASSERT_TRUE(why.isEmpty()) << "the PostgreSQL server did not start: " << why.toStdString();
        // The address carries no password, so each client that start_cli starts gets it through
        // its environment.
        extraEnv.insert("PGPASSWORD", PostgresServer::kPassword);
    }
};

TEST_F(PostgresStore, RunIsRecordedAndReadBack)
{
    const QString accounts = two_modules();
    const QString plan = file("smoke.yaml", kPlan);
    // NORVIK_STORE names the store when --store does not.
    extraEnv.insert("NORVIK_STORE", server.url());
    const Ran run = cli({"run", plan, "--accounts", accounts});
    EXPECT_EQ(run.exit, 1) << run.err.toStdString();
    // Taken out again so that the calls below depend on their own --store and not on this
    // variable.
    extraEnv.remove("NORVIK_STORE");
    const QList<QJsonObject> runs = history(server.url());
    ASSERT_EQ(runs.size(), 2);
    // The two runs may come in either order, so the one that passed is picked by its module.
    const QJsonObject good = runs[0]["module"] == "00001" ? runs[0] : runs[1];
    EXPECT_EQ(good["outcome"].toString(), "passed");
    EXPECT_EQ(good["plan"].toString(), "it's smoke");
    EXPECT_EQ(good["plan_sha256"].toString(), QCryptographicHash::hash(kPlan, QCryptographicHash::Sha256).toHex());
    const Ran one = cli(
        {"history", "--store", server.url(), "--module", "00001", "--run", QString::number(good["run"].toInteger())});
    EXPECT_EQ(one.exit, 0) << one.err.toStdString();
    EXPECT_TRUE(one.out.contains(QRegularExpression("step 3  temperature  [-0-9.]+  expected \\[-50, 100\\]")))
        << one.out.toStdString();
    // The run went to the server alone; a file here would mean that the variable had been passed
    // over for the default store.
    EXPECT_FALSE(QFile::exists(path("data/norvik-console/results.sqlite")));
    // The report's counts in PostgreSQL's dialect.
    const Ran report = cli({"report", "--store", server.url(), "-o", path("report.html")});
    EXPECT_EQ(report.exit, 0) << report.err.toStdString();
    QFile page(path("report.html"));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    EXPECT_TRUE(page.readAll().contains("\"plans\":[\"it's smoke\"]"));

    const QByteArray dump = server.dump();
    // Proves that the dump holds the tables' rows. On an empty dump, the checks for absence below
    // would all pass without having looked at anything.
    ASSERT_TRUE(dump.contains("COPY public.steps")) << dump.left(2000).toStdString();
    EXPECT_FALSE(dump.contains(kGoodPassword));
    EXPECT_FALSE(dump.contains(kBadPassword));
    EXPECT_FALSE(dump.contains(PostgresServer::kPassword));
    EXPECT_FALSE(dump.contains("****"));
}

// Steps and values go to the server in batches: a run of several batches
// comes back whole and in order, and one whose insert fails in its last
// batch leaves nothing, the connection still fit for the next run.
TEST_F(PostgresStore, RunOfManyBatchesIsWholeOrNothing)
{
    // The store is opened inside this process, where libpq reads the password from the
    // environment. It is set just for the opening, so programs started later do not inherit it
    // from here.
    qputenv("PGPASSWORD", PostgresServer::kPassword);
    Result<std::unique_ptr<store::Store>> opened = store::Store::open(server.url());
    qunsetenv("PGPASSWORD");
    ASSERT_TRUE(opened) << opened.error().toStdString();
    store::Store& db = **opened;
    store::Run run;
    run.batch = QStringLiteral("b");
    run.source = QStringLiteral("plan");
    run.plan = QStringLiteral("many");
    run.module = QStringLiteral("00001");
    run.outcome = QStringLiteral("passed");
    // Number, name, time and reply all carry i, so a step lost, doubled or out of place shows up
    // in the comparison.
    for (int i = 1; i <= 700; ++i) {
        store::Step s;
        s.ordinal = i;
        s.name = QStringLiteral("step %1").arg(i);
        s.command = QStringLiteral("status");
        s.outcome = QStringLiteral("ok");
        s.attempts = 1;
        s.roundTripUs = i;
        s.reply = QStringLiteral("(|SLZT|WB%1|)").arg(i);
        run.steps << s;
        // Step 7 gets 0.7, a number that binary cannot hold exactly. The comparison below is
        // exact, so the value has to survive the way to the server and back in every bit.
        run.values << store::Value{i, QStringLiteral("temperature"), i / 10.0, {}, std::nullopt, 100.0};
    }
    const Result<qint64> id = db.record(run);
    ASSERT_TRUE(id) << id.error().toStdString();
    const Result<store::RunDetail> back = db.run(*id, run.module);
    ASSERT_TRUE(back) << back.error().toStdString();
    ASSERT_EQ(back->steps.size(), run.steps.size());
    ASSERT_EQ(back->values.size(), run.values.size());
    for (qsizetype i = 0; i < run.steps.size(); ++i) {
        ASSERT_EQ(back->steps[i].ordinal, run.steps[i].ordinal);
        ASSERT_EQ(back->steps[i].reply, run.steps[i].reply);
        ASSERT_EQ(back->values[i].step, run.values[i].step);
        ASSERT_EQ(back->values[i].number, run.values[i].number);
    }

    store::Run broken = run;
    broken.module = QStringLiteral("00002");
    // Index 650 held ordinal 651; with 1 it repeats the ordinal of index 0, which was sent batches
    // earlier.
    broken.steps[650].ordinal = 1; // the same step twice, in the third batch
    broken.values.clear(); // and nothing after it but the commit
    EXPECT_FALSE(db.record(broken));
    const Result<QList<store::RunRow>> runs = db.runs({});
    ASSERT_TRUE(runs) << runs.error().toStdString();
    // The earlier batches of the broken run had been taken by the server, so a count of one shows
    // that they were rolled back with the last.
    ASSERT_EQ(runs->size(), 1);
    EXPECT_EQ(runs->first().module, QStringLiteral("00001"));
    // PostgreSQL refuses further statements in a failed transaction until it is rolled back, so a
    // third run on the same connection shows that this was done.
    run.module = QStringLiteral("00003");
    const Result<qint64> next = db.record(run);
    EXPECT_TRUE(next) << next.error().toStdString();
}

TEST_F(PostgresStore, TenProcessesAtOnceLoseNothing)
{
    start_sim({"--modules", "20"});
    const QString plan = file("smoke.yaml", kPlan);
    // A QProcess can be neither copied nor moved, so the vector holds pointers to them.
    std::vector<std::unique_ptr<QProcess>> runs;
    for (int i = 0; i < 10; ++i) {
        // Process 0 gets modules 00001 and 00002, process 9 gets 00019 and 00020, so no two share
        // a module or an accounts file.
        const QString accounts = file(QStringLiteral("a%1.txt").arg(i), QStringLiteral("%1:pw%1\n%2:pw%2\n")
                                                                            .arg(2 * i + 1, 5, 10, QLatin1Char('0'))
                                                                            .arg(2 * i + 2, 5, 10, QLatin1Char('0'))
                                                                            .toUtf8());
        runs.push_back(std::make_unique<QProcess>());
        start_cli({"run", plan, "--accounts", accounts, "--jobs", "2", "--store", server.url()}, *runs.back());
    }
    // Waiting begins only when all ten have been started; otherwise they would record one after
    // another.
    for (auto& p : runs) {
        const Ran r = finished(*p);
        EXPECT_EQ(r.exit, 0) << r.err.toStdString();
    }
    const QList<QJsonObject> rows = history(server.url());
    QSet<QString> modules;
    QSet<QString> batches;
    for (const QJsonObject& o : rows) {
        modules.insert(o["module"].toString());
        batches.insert(o["batch"].toString());
        EXPECT_EQ(o["passed"].toInt(), 3);
    }
    // Twenty rows, twenty modules and ten batches: nothing lost, nothing twice, and each process
    // kept to a batch of its own.
    EXPECT_EQ(rows.size(), 20);
    EXPECT_EQ(modules.size(), 20);
    EXPECT_EQ(batches.size(), 10);
}

TEST_F(PostgresStore, ServerStoppedDuringARunLeavesNoHalfRun)
{
    const QString accounts = two_modules();
    const QString plan = file("smoke.yaml", kPlan);
    ASSERT_EQ(cli({"run", plan, "--accounts", accounts, "--store", server.url()}).exit, 1);
    // The runs as they stand before the server goes, to be found unchanged after it comes back.
    const QList<QJsonObject> before = history(server.url());
    ASSERT_EQ(before.size(), 2);

    // A plan that waits between its steps: the server goes away meanwhile.
    const QString slow = file("slow.yaml", "name: slow\nsteps:\n  - command: login\n  - wait: 1.5\n"
                                           "  - command: status\n");
    QProcess p;
    start_cli({"run", slow, "--accounts", accounts, "--store", server.url()}, p);
    // Running says only that the program has begun, so the stop below falls early in a run that
    // still has 1.5 seconds to wait.
    ASSERT_TRUE(wait_until([&] { return p.state() == QProcess::Running; }));
    server.stop();
    const Ran run = finished(p);
    EXPECT_EQ(run.exit, 5);
    // The modules do not depend on the database, so their results are printed although it is gone.
    EXPECT_TRUE(run.out.contains("1 of 2 modules passed")) << run.out.toStdString();
    EXPECT_EQ(run.err.count("norvik-cli:"), 1) << run.err.toStdString();
    // The message has to name the server so that the user can tell which store failed, and must do
    // so without the password.
    EXPECT_TRUE(run.err.contains("postgresql://norvik@127.0.0.1")) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains(PostgresServer::kPassword));

    // Starts the same cluster on the same port, so url still fits and the earlier runs are there
    // to read.
    ASSERT_TRUE(server.resume().isEmpty());
    const QList<QJsonObject> after = history(server.url());
    // Equal as whole lists: neither a row of the cut run nor a change to an older one.
    EXPECT_EQ(after, before);
}

// The store in this process, on the test's server.
std::unique_ptr<store::Store> open_pg(const QString& url, const store::OpenOptions& options = {})
{
    // The variable is set for the opening alone, as libpq reads it when it connects.
    qputenv("PGPASSWORD", PostgresServer::kPassword);
    Result<std::unique_ptr<store::Store>> opened = store::Store::open(url, options);
    qunsetenv("PGPASSWORD");
    EXPECT_TRUE(opened) << opened.error().toStdString();
    // A failed opening has been reported by EXPECT above and gives a null pointer, which callers
    // that use the store must check first.
    return opened ? std::move(opened).value() : nullptr;
}

// PostgreSQL holds no NUL: a run whose texts hold one is kept all the same
// and comes back whole, as do texts that look like the kept form.
TEST_F(PostgresStore, TextsHoldingNulComeBackWhole)
{
    const std::unique_ptr<store::Store> db = open_pg(server.url());
    ASSERT_TRUE(db);
    // A string of length one whose only character is NUL, not an empty string; joining it to
    // others keeps the length, so a text cut off there would compare as different.
    const QString nul(QChar(0));
    store::Run in;
    in.batch = "b";
    in.source = "plan";
    // Single and doubled quotes stand next to the NUL, so the handling of one must not disturb the
    // other.
    in.plan = QStringLiteral("plan ") + nul + QStringLiteral(" of ' quotes ''");
    in.module = QStringLiteral("0") + nul + QStringLiteral("1");
    in.outcome = "failed";
    store::Step step;
    step.ordinal = 1;
    // Begins with a character that is no part of ordinary text and then has a backslash and a zero
    // as two characters. Reading it back must not turn them into a NUL.
    step.name = QString(QChar(0xffff)) + QStringLiteral("\\0 not a NUL");
    step.command = "status";
    step.outcome = "FAILED";
    // A NUL followed by a backslash at the very end, where an escape has nothing after it to pair
    // with.
    step.reason = QStringLiteral("got ") + nul + QStringLiteral("\\");
    step.reply = QStringLiteral("(|SLYK|JK") + nul + nul + QStringLiteral("AAAA|)");
    in.steps = {step};
    // A value with a text and no number, the text being the NUL by itself.
    in.values = {store::Value{1, QStringLiteral("ac"), std::nullopt, nul, {}, {}}};
    const Result<qint64> id = db->record(in);
    ASSERT_TRUE(id) << id.error().toStdString();
    // The module's own name holds a NUL, so the lookup has to treat it as the recording did or it
    // would find no run.
    const Result<store::RunDetail> out = db->run(*id, in.module);
    ASSERT_TRUE(out) << out.error().toStdString();
    EXPECT_EQ(out->run.plan, in.plan);
    EXPECT_EQ(out->run.module, in.module);
    // The test never sets firstFailure: it is made from the first failed step, its name, a colon
    // and its reason, and both parts bring their odd characters along.
    EXPECT_EQ(out->run.firstFailure, step.name + QStringLiteral(": ") + step.reason);
    ASSERT_EQ(out->steps.size(), 1);
    EXPECT_EQ(out->steps[0].name, step.name);
    EXPECT_EQ(out->steps[0].reason, step.reason);
    EXPECT_EQ(out->steps[0].reply, step.reply);
    ASSERT_EQ(out->values.size(), 1);
    EXPECT_EQ(out->values[0].text, nul);
    store::Filter byModule;
    byModule.module = in.module;
    // The same name as a filter, which has to match the stored form as well.
    const auto rows = db->runs(byModule);
    ASSERT_TRUE(rows) << rows.error().toStdString();
    EXPECT_EQ(rows->size(), 1);
}

// A table that another session holds: the wait is bounded, says which
// session holds it, and an interruption ends it at once.
TEST_F(PostgresStore, LockedTableWaitIsBoundedAndInterruptible)
{
    // The store is closed again at the end of this statement, so it holds no lock when the other
    // session takes its own.
    ASSERT_TRUE(open_pg(server.url())); // the schema made
    SideConnection holder("QPSQL", [&](QSqlDatabase& db) {
        db.setHostName("127.0.0.1");
        db.setPort(server.port);
        db.setDatabaseName("results");
        db.setUserName(PostgresServer::kUser);
        db.setPassword(PostgresServer::kPassword);
        // PostgreSQL shows this name for the session, and the client's message is expected to
        // repeat it as the holder.
        db.setConnectOptions("application_name=holder");
    });
    ASSERT_TRUE(holder.exec("BEGIN"));
    // Without a mode this is the strongest lock, which keeps out even readers. It lasts until the
    // transaction ends, hence the BEGIN before it.
    ASSERT_TRUE(holder.exec("LOCK TABLE runs"));
    store::Run run;
    run.module = "00001";
    run.outcome = "passed";
    for (const bool interrupted : {false, true}) {
        // Declared before the store because the callback refers to it for as long as the store may
        // ask.
        QElapsedTimer since;
        store::OpenOptions options;
        // The first pass has only a limit of 1.5 seconds to end it. The second has ten minutes, so
        // only the interruption after 300 ms can end that one soon.
        options.busyBudgetMs = interrupted ? 600000 : 1500;
        if (interrupted)
            options.interrupted = [&since] { return since.isValid() && since.elapsed() > 300; };
        // Opened while the table is locked, and this has to succeed: the wait under test is that
        // of record.
        const std::unique_ptr<store::Store> db = open_pg(server.url(), options);
        ASSERT_TRUE(db);
        // Started only now: until then isValid is false, so the callback cannot interrupt the
        // opening.
        since.start();
        const Result<qint64> id = db->record(run);
        ASSERT_FALSE(id);
        EXPECT_TRUE(id.error().contains(interrupted ? "interrupted while waiting" : "longer than this program waits"))
            << id.error().toStdString();
        if (!interrupted) {
            EXPECT_TRUE(id.error().contains(QRegularExpression("held by session \\d+ \\(holder, user norvik\\)")))
                << id.error().toStdString();
        }
    }
    ASSERT_TRUE(holder.exec("ROLLBACK"));
    const std::unique_ptr<store::Store> db = open_pg(server.url());
    ASSERT_TRUE(db);
    // With the lock gone the same run is recorded, so the two waits that were given up left
    // nothing in the way.
    EXPECT_TRUE(db->record(run));
}

// A server that takes its time over a statement, with no lock to wait for:
// an interruption ends the wait at once all the same.
TEST_F(PostgresStore, SlowStatementWaitIsInterruptible)
{
    ASSERT_TRUE(open_pg(server.url())); // the schema made
    // This session sets up the trigger and then stays idle without an open transaction, so it
    // holds no lock. The schema has to exist first, as the trigger is placed on its runs table.
    SideConnection side("QPSQL", [&](QSqlDatabase& d) {
        d.setHostName("127.0.0.1");
        d.setPort(server.port);
        d.setDatabaseName("results");
        d.setUserName(PostgresServer::kUser);
        d.setPassword(PostgresServer::kPassword);
    });
    // The sleep takes place inside the server's handling of the insert, so the client waits for an
    // answer and not for another session.
    ASSERT_TRUE(side.exec("CREATE FUNCTION slow() RETURNS trigger LANGUAGE plpgsql AS "
                          "$$ BEGIN PERFORM pg_sleep(60); RETURN NEW; END $$"));
    ASSERT_TRUE(side.exec("CREATE TRIGGER slow BEFORE INSERT ON runs FOR EACH ROW EXECUTE FUNCTION slow()"));
    QElapsedTimer since;
    store::OpenOptions options;
    // False until the timer is started, so the opening goes through; after that it asks for an end
    // once 300 ms have passed.
    options.interrupted = [&since] { return since.isValid() && since.elapsed() > 300; };
    const std::unique_ptr<store::Store> db = open_pg(server.url(), options);
    ASSERT_TRUE(db);
    store::Run run;
    run.module = "00001";
    run.outcome = "passed";
    since.start();
    const Result<qint64> id = db->record(run);
    // An insert left to finish would succeed after its minute of sleep, so a failure with this
    // message shows that the wait was broken off.
    ASSERT_FALSE(id);
    EXPECT_TRUE(id.error().contains("interrupted while waiting")) << id.error().toStdString();
}

} // namespace
