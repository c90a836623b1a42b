// Plans against the simulator in the same process: replies decoded and
// checked, lost replies sent again, many modules at once, and JUnit.
#include "cli_fixtures.h"

#include "cli/builtin_plans.h"
#include "cli/recording.h"
#include "cli/report.h"
#include "cli/token_bucket.h"
#include "journal/export.h"
#include "plan/plan_file.h"
#include "plan/view.h"
#include "protocol/text_codec.h"
#include "simulator/sim_server.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <algorithm>

using namespace clitest;
using cli::Outcome;
using cli::Verb;

namespace {

// Runs plans through cli::Runner, mostly against a RelaySimulator in the same process, and checks
// step results, sent frames and the reports made from them. plan_of() turns a test's YAML into a
// plan and ClientRun joins a runner to a simulator; tests that interrupt a run or use real sockets
// build the Runner themselves and wait in an event loop for onFinished. A simulator keeps its
// modules' state for the whole test, so a later run meets what an earlier one left. YAML that
// cannot be read is a test failure, and plan_of() then returns an empty plan.
cli::Plan plan_of(const char* yaml, const QString& baseDir = {})
{
    const cli::PlanRead r = cli::read_plan_text(QString::fromUtf8(yaml), QStringLiteral("p.yaml"), baseDir);
    // ASSERT_TRUE would not compile here, as it returns without a value; ADD_FAILURE marks the
    // test failed and lets the function go on.
    if (!r)
        ADD_FAILURE() << r.error().join(u'\n').toStdString();
    return r.value_or(cli::Plan{});
}

// One line per step for the failure messages. The word and the reasons go into a single arg()
// call, so a percent sign with a digit in one of them is not taken for a place to fill.
QString reasons(const cli::ModuleResult& m)
{
    QStringList out;
    for (const cli::StepResult& s : m.steps)
        out << QStringLiteral("%1: %2 %3").arg(s.index).arg(cli::outcome_word(s.outcome), s.reasons.join(u"; "));
    return out.join(u'\n');
}

TEST(Runner, EveryCommandAgainstTheSimulator)
{
    QTemporaryDir dir;
    QFile f(dir.filePath(QStringLiteral("new.txt")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The line break is not part of the password: the simulator must end up with "fresh", checked
    // below.
    f.write("fresh\n");
    f.close();
    // The fixed clock stands at Sunday 08:05, on which the timer step depends: with the real time
    // the letter for switch 6 would change with the hour.
    RelaySimulator sim(fixed_time);
    sim.add_module("00007", "old");
    ClientRun client(sim);
    // The steps work on one module in turn, so their order matters. Switch 4 goes on, switch 5
    // jogs while 4 still reads Z, then 4 goes off while 5 still reads C. A question mark leaves a
    // switch open, and a pattern shorter than eight letters checks only the first switches. The
    // schedule is written for Wednesday and read for Thursday, which shows that the write left
    // another day alone. After passwd the old and new passwords are both in play, so only the two
    // steps about that can follow it.
    const cli::Plan plan = plan_of(R"yaml(
steps:
  - {command: login, expect: {result: LD}}
  - {command: status, expect: {switches: AAAAAAAA, temperature: {min: -50, max: 99.9}, humidity: {min: 0, max: 99}}}
  - {command: switch, switch: 4, action: on, expect: {switches: "???Z????"}}
  - {command: switch, switch: 5, action: jog, expect: {switches: "???ZC"}}
  - {command: switch, switch: 4, action: off, expect: {switches: "???AC"}}
  - {command: all, action: on, expect: {switches: ZZZZZZZZ}}
  - {command: all, action: off, expect: {switches: AAAAAAAA}}
  - command: schedule-set
    switch: 6
    day: wed
    slots: ["05:00 on", "06:00 off", "17:00 on", "22:30 off"]
    expect: {day: ["05:00 on", "06:00 off", "17:00 on", "22:30 off"]}
  - command: schedule-get
    switch: 6
    day: thu
    expect: {day: 0700Y1200B1300Y2200B}
  # Sunday 08:05: the 07:00 slot of Sunday switched it on.
  - {command: switch, switch: 6, action: timer, expect: {switches: "?????Y"}}
  - {command: ac, key: heat, room: 2, expect: {ac: heat}}
  - {command: status, expect: {ac: 制热}}
  - {command: ac, key: cool, learn: true, room: 3, expect: {ac: off}}
  - {command: tv, key: mute, learn: true}
  - {command: raw, frame: "(|SLLK|ID{ID}|KY{KY}|JK|JT|KT|TV|JF|RM00|TM{TM}|)", expect: {result: YK}}
  - {command: raw, frame: "not a frame", expect: {no_reply: true}, timeout: 0.1}
  - {command: passwd, new_password_file: new.txt, expect: {result: LE}}
  # The query sends the record's password, still the old one ...
  - {command: schedule-get, switch: 1, day: 1, expect: {result: LR}}
  # ... while a command takes the password box, which holds the new one.
  - {command: status, expect: {result: YK}}
)yaml",
                                   dir.path());
    // The account still has the old password; the new one reaches the client only through the
    // passwd step's file, found relative to the directory given to plan_of().
    const QList<cli::ModuleResult> results = client.run(plan, {{"00007", "old"}});
    ASSERT_EQ(results.size(), 1);
    const cli::ModuleResult& m = results[0];
    // A run cut short would pass the loop below with fewer steps, so the count is asserted first.
    ASSERT_EQ(m.steps.size(), plan.steps.size()) << reasons(m).toStdString();
    for (const cli::StepResult& s : m.steps)
        EXPECT_EQ(s.outcome, Outcome::Passed) << reasons(m).toStdString();
    EXPECT_EQ(sim.password_of("00007"), "fresh");
    EXPECT_EQ(cli::exit_status(results), 0);
    // Nothing shown holds a password.
    for (const cli::StepResult& s : m.steps) {
        // The simulator was sent the real passwords, while the exchanges kept for display must
        // have them masked.
        for (const cli::Exchange& x : s.exchanges) {
            EXPECT_FALSE(x.sent.contains("old")) << x.sent.toStdString();
            EXPECT_FALSE(x.sent.contains("fresh")) << x.sent.toStdString();
        }
    }
}

// The exit status of each kind of outcome, and what decides between them.
// A step's line tells its number among the command steps (waits are not
// counted), the same from numbers made once for the run as from the plan.
TEST(Report, StepLinesNumberTheCommandStepsOnly)
{
    // Five entries, of which three are commands. The index of a result counts all entries from 0,
    // the number shown counts commands from 1.
    const cli::Plan plan = plan_of("steps:\n  - wait: 0.1\n  - command: status\n  - wait: 0.1\n"
                                   "  - command: status\n  - command: status\n");
    const cli::StepNumbers numbers = cli::step_numbers(plan);
    EXPECT_EQ(numbers.commands, 3);
    // A wait repeats the number reached before it, so the first gets 0 and the second 1.
    EXPECT_EQ(numbers.ordinal, (QList<qsizetype>{0, 1, 1, 2, 3}));
    cli::ModuleResult module;
    module.account = QStringLiteral("00005");
    // Pairs of plan index and expected label: index 3 is the fourth entry but the second command,
    // hence 2/3.
    for (const auto& [index, shown] : {std::pair{1, "1/3"}, std::pair{3, "2/3"}, std::pair{4, "3/3"}}) {
        cli::StepResult r;
        r.index = index;
        r.outcome = Outcome::Passed;
        const QStringList lines = cli::step_lines(plan, module, r, {}, &numbers);
        EXPECT_EQ(lines, cli::step_lines(plan, module, r, {}));
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_TRUE(lines[0].startsWith(QStringLiteral("00005  %1  ").arg(QString::fromLatin1(shown))))
            << lines[0].toStdString();
        // The JSON line carries the same number as the text line, so index 4 gives 3.
        EXPECT_EQ(
            QJsonDocument::fromJson(cli::step_json(plan, module, r, {}, &numbers))[QStringLiteral("step")].toInteger(),
            numbers.ordinal[index]);
    }
}

// A step's line holds the reply in the journal export's shape, member for
// member, beside the client's own keys; read and written again by
// QJsonDocument it is the same bytes (keys in order, numbers as Qt writes
// them).
TEST(Report, StepJsonHoldsTheReplyAsTheJournalWritesIt)
{
    const cli::Plan plan = plan_of("steps:\n  - command: status\n");
    cli::ModuleResult module;
    module.account = QStringLiteral("00005");
    // Only the first frame below holds this whole block; the second has a WB field without it and
    // the third has none. The last check of the loop relies on that.
    const QString block = QStringLiteral("ZAZAZAZA02534501230456078901011112131415161718");
    const QStringList frames = {
        QStringLiteral("(|SLYK|JKAAZAAAAA|WB") + block + QStringLiteral("|KTK03|)"),
        QStringLiteral("(|SL模块离线|WBZA|KTK9|JT") + QString(140, u'0') + QStringLiteral("|)"),
        QStringLiteral("(|SLLR|)"),
    };
    for (const QString& frame : frames) {
        cli::StepResult r;
        r.outcome = Outcome::Passed;
        r.elapsedUs = 12345;
        r.reply = reply::parse(frame);
        r.exchanges = {{QStringLiteral("(|SLLK|KY***|)"), frame, 1, 2500}};
        const QByteArray line = cli::step_json(plan, module, r, cli::Calibration::defaults(), nullptr);
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        ASSERT_TRUE(doc.isObject()) << line.toStdString();
        // Writing the parsed line again must give the same bytes, which catches keys out of order
        // or numbers in another notation that a comparison of parsed objects would miss.
        EXPECT_EQ(doc.toJson(QJsonDocument::Compact).toStdString(), line.toStdString());

        // The same frame takes the other route, through the journal and its export, to give the
        // members to compare with. It is encoded first, since the journal records the bytes as
        // received.
        journal::Journal j;
        j.record_received(text_codec::encode(frame), QDateTime::currentDateTime());
        const QJsonObject entry = journal::json_object(j.entry(0));
        QJsonObject reply = doc[QStringLiteral("reply")].toObject();
        // take() removes each member once compared. A member missing on both sides compares as
        // undefined with undefined and passes, so frames without a schedule need no case of their
        // own.
        for (const char* key : {"ac", "result", "schedule", "status", "switches"}) {
            EXPECT_EQ(reply.take(QLatin1String(key)), entry[QLatin1String(key)]) << key << " " << frame.toStdString();
        }
        // Anything left here would be a member that the journal's export is not known to have.
        EXPECT_TRUE(reply.isEmpty()) << frame.toStdString();
        EXPECT_EQ(doc[QStringLiteral("channels")].isArray(), frame.contains(block));
    }
}

TEST(Runner, OutcomesAndExitStatus)
{
    RelaySimulator sim(fixed_time);
    sim.add_module("00001", "pw");
    // Each case names the password and step to run and the three results wanted: the outcome,
    // whether the module answered with an error code, and the exit status. A refusal and a silence
    // differ in all three: Failed, true and 1 against NoReply, false and 3.
    const struct {
        const char* name;
        QString password;
        cli::Step step;
        Outcome outcome;
        bool errorCode;
        int exit;
    } cases[] = {
        {"success", "pw", step(Verb::Status, {}), Outcome::Passed, false, 0},
        {"wrong password", "bad", step(Verb::Status, {}), Outcome::Failed, true, 1},
        {"raw takes any success code", "pw", step(Verb::Raw, {{"frame", {"(|SLLK|ID{ID}|KY{KY}|)"}}}), Outcome::Passed,
         false, 0},
        {"no reply", "pw", step(Verb::Raw, {{"frame", {"(|SLXX|)"}}}), Outcome::NoReply, false, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClientRun client(sim);
        // Keeps the case without a reply short, as it has to wait for its timeout.
        client.options.timeoutMs = 100;
        const QList<cli::ModuleResult> r = client.run({c.step}, "00001", c.password);
        ASSERT_EQ(r[0].steps.size(), 1);
        EXPECT_EQ(r[0].steps[0].outcome, c.outcome) << reasons(r[0]).toStdString();
        EXPECT_EQ(r[0].steps[0].errorCode, c.errorCode);
        EXPECT_EQ(cli::exit_status(r), c.exit);
    }
    // A schedule-set whose query is refused never writes.
    ClientRun client(sim);
    const QList<cli::ModuleResult> r = client.run(
        {step(Verb::ScheduleSet,
              {{"switch", {"1"}}, {"day", {"2"}}, {"slots", {"01:00 on", "02:00 on", "03:00 on", "04:00 on"}}})},
        "00001", "bad");
    EXPECT_EQ(r[0].steps[0].outcome, Outcome::Failed);
    // One frame went out, the refused query, so the module's schedule was not touched.
    EXPECT_EQ(client.sent.size(), 1);
    EXPECT_EQ(cli::exit_status(r), 1);
}

// Every other reply lost: a retry brings the answer; without retries the
// step ends without one.
TEST(Runner, LostRepliesAreSentAgain)
{
    RelaySimulator sim(fixed_time);
    sim.add_module("00001", "pw");
    for (int retries : {0, 1}) {
        SCOPED_TRACE(retries);
        ClientRun client(sim);
        client.options.timeoutMs = 100;
        client.options.retries = retries;
        int sends = 0;
        // The hook gets the link and switches its dropping at each send. The counter is read
        // before it goes up: send 0 turns dropping on and its reply is lost, send 1 turns it off
        // and its reply arrives. With no retry the step ends after send 0, with one retry it
        // passes on send 1.
        client.on_link = [&sends](InProcessLink& l) {
            QObject::connect(&l, &Link::datagramSent, [&sends, &l] { l.set_dropping(sends++ % 2 == 0); });
        };
        const QList<cli::ModuleResult> r = client.run({step(Verb::Status, {})}, "00001", "pw");
        const cli::StepResult& s = r[0].steps[0];
        EXPECT_EQ(s.outcome, retries ? Outcome::Passed : Outcome::NoReply);
        // Attempts count sends, not retries, so one retry makes two. Both belong to a single
        // exchange.
        EXPECT_EQ(s.exchanges[0].attempts, retries + 1);
        EXPECT_EQ(client.sent.size(), retries + 1);
        if (retries) {
            EXPECT_EQ(client.sent[0], client.sent[1]); // the same request again, time stamp and all
        }
    }
}

// A reply that comes after its step gave up is not taken for the next one.
TEST(Runner, LateReplyIsNotTakenForTheNextRequest)
{
    RelaySimulator sim(fixed_time);
    sim.add_module("00001", "pw");
    ClientRun client(sim);
    // Each reply comes 300 ms after its request. The first step gives up after 100 ms, so its
    // reply arrives while the second step is already waiting. That late reply shows the switches
    // off; if it were taken for the second step's answer, the expected eight Z would fail.
    client.link.delayMs = 300;
    const cli::Plan plan = plan_of(R"yaml(
steps:
  - {command: all, action: off, timeout: 0.1, retries: 0}
  - {command: all, action: on, timeout: 2, expect: {switches: ZZZZZZZZ}}
)yaml");
    const QList<cli::ModuleResult> r = client.run(plan, {{"00001", "pw"}});
    ASSERT_EQ(r[0].steps.size(), 2);
    EXPECT_EQ(r[0].steps[0].outcome, Outcome::NoReply);
    EXPECT_EQ(r[0].steps[1].outcome, Outcome::Passed) << reasons(r[0]).toStdString();
}

// A reply is judged only against the request it can answer. Replies slower
// than the time-out: each step is answered on a retry, and the answers to
// its other attempts, still on their way, never reach the steps after. A
// reply of another kind (a login's LD before a switch command's YK) is
// dropped as late and the wait goes on, unless the step expects that code.
TEST(Runner, ARequestIsAnsweredOnlyByAReplyThatCanAnswerIt)
{
    const struct {
        const char* name;
        const char* plan;
        int delayMs;
        bool strayLogin; // an LD reply comes at once after every request
        int late;
        const char* result; // of the last step
    } cases[] = {
        {"answers to earlier attempts on their way", R"yaml(
steps:
  - {command: login}
  - {command: switch, switch: 3, action: on, expect: {switches: "??Z"}}
  - {command: switch, switch: 3, action: off, expect: {switches: "??A"}}
)yaml",
         250, false, 0, "YK"},
        {"a reply of another kind", R"yaml(
steps:
  - {command: switch, switch: 3, action: on, expect: {switches: "??Z"}}
)yaml",
         50, true, 1, "YK"},
        {"a reply of another kind the step expects", R"yaml(
steps:
  - {command: switch, switch: 3, action: on, expect: {result: [YK, LD]}}
)yaml",
         50, true, 0, "LD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RelaySimulator sim(fixed_time);
        sim.add_module("00001", "pw");
        ClientRun client(sim);
        client.options.timeoutMs = 100;
        client.options.retries = 2;
        client.link.delayMs = c.delayMs;
        if (c.strayLogin)
            client.on_link = [](InProcessLink& l) {
                QObject::connect(&l, &Link::datagramSent, &l, [&l] { l.play("(|SLLD|JKAAAAAAAA00000000|)"); });
            };
        const cli::Plan plan = plan_of(c.plan);
        const QList<cli::ModuleResult> r = client.run(plan, {{"00001", "pw"}});
        ASSERT_EQ(r[0].steps.size(), command_steps(plan));
        for (const cli::StepResult& s : r[0].steps)
            EXPECT_EQ(s.outcome, Outcome::Passed) << reasons(r[0]).toStdString();
        ASSERT_TRUE(r[0].steps.last().reply);
        EXPECT_EQ(r[0].steps.last().reply->sl.toStdString(), c.result);
        EXPECT_EQ(r[0].late, c.late);
        const QString summary = cli::summary_lines(plan, r, 0).constFirst();
        EXPECT_EQ(summary.contains(", 1 late reply dropped"), c.late == 1) << summary.toStdString();
    }
}

// Over UDP only the relay server's address is heard: a reply from another
// address of this machine is dropped, and the step waits for the real one.
TEST(Runner, OnlyTheRelayServersAddressIsHeard)
{
    // Port 0 lets the system choose a free port, which the options take from localPort() below.
    QUdpSocket relay;
    ASSERT_TRUE(relay.bind(QHostAddress::LocalHost, 0));
    QUdpSocket stranger;
    if (!stranger.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0))
        GTEST_SKIP() << "127.0.0.2 cannot be bound here";
    QObject::connect(&relay, &QUdpSocket::readyRead, [&] {
        while (relay.hasPendingDatagrams()) {
            const QNetworkDatagram d = relay.receiveDatagram();
            // The wrong address answers first and with a refusal, so a runner that listened to it
            // would end the step as failed before the real reply is sent.
            stranger.writeDatagram("(|SLLR|)", d.senderAddress(), static_cast<quint16>(d.senderPort()));
            // The real reply comes after the stranger's.
            QTimer::singleShot(50, &relay, [&relay, d] {
                // The datagram is captured by copy, since the loop's own is gone when the timer
                // fires 50 ms later.
                relay.writeDatagram("(|SLYK|JKZZZZZZZZ|)", d.senderAddress(), static_cast<quint16>(d.senderPort()));
            });
        }
    });
    cli::Plan plan;
    plan.steps << step(Verb::Status, {});
    cli::RunOptions options;
    options.host = QStringLiteral("127.0.0.1");
    options.port = relay.localPort();
    // With one request and no retry, the pass can only come from the reply to that request.
    options.retries = 0;
    options.timeoutMs = 2000;
    // No links are given in the options, so the runner opens its own UDP socket, which is what
    // this test is about.
    cli::Runner runner(plan, {{"00001", "pw"}}, options);
    bool finished = false;
    runner.onFinished = [&finished] { finished = true; };
    runner.start();
    ASSERT_TRUE(wait_until([&finished] { return finished; }));
    const cli::StepResult& s = runner.results()[0].steps[0];
    EXPECT_EQ(s.outcome, Outcome::Passed) << reasons(runner.results()[0]).toStdString();
    EXPECT_EQ(s.reply->sl, "YK");
}

TEST(Runner, FailingExpectationShowsInJUnit)
{
    RelaySimulator sim(fixed_time);
    sim.add_module("00001", "pw1");
    sim.add_module("00002", "pw2");
    ClientRun client(sim);
    // The first command leaves switch 2 on, so the second step, which expects all switches off,
    // must fail in each module. The wait between them shows that waits get no testcase.
    cli::Plan plan = plan_of(R"yaml(
name: nightly
steps:
  - {command: switch, switch: 2, action: on, name: relay two on, expect: {switches: "?Z"}}
  - wait: 0
  - {command: status, name: all off already, expect: {switches: AAAAAAAA, humidity: {max: 5}}}
)yaml");
    plan.file = QStringLiteral("nightly.yaml");
    const QList<cli::ModuleResult> results = client.run(plan, {{"00001", "pw1"}, {"00002", "pw2"}});
    EXPECT_EQ(cli::exit_status(results), 1);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("junit.xml"));
    // The passwords are handed over so that they can be kept out of the file, which the two checks
    // after reading it confirm.
    const Result<void> written = cli::write_junit(path, plan, results, {"pw1", "pw2"});
    ASSERT_TRUE(written) << written.error().toStdString();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray xml = f.readAll();
    EXPECT_FALSE(xml.contains("pw1"));
    EXPECT_FALSE(xml.contains("pw2"));

    QXmlStreamReader x(xml);
    QStringList suites;
    QStringList testcases;
    QStringList failures;
    while (!x.atEnd()) {
        if (x.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (x.name() == u"testsuite") {
            suites << x.attributes().value("name").toString();
            // Two, not three: the wait is not counted. One failure per suite, however many
            // expectations of the step were missed.
            EXPECT_EQ(x.attributes().value("tests"), u"2");
            EXPECT_EQ(x.attributes().value("failures"), u"1");
        } else if (x.name() == u"testcase") {
            testcases << x.attributes().value("name").toString();
        } else if (x.name() == u"failure") {
            failures << x.attributes().value("message").toString();
        }
    }
    EXPECT_FALSE(x.hasError()) << x.errorString().toStdString();
    EXPECT_EQ(suites, QStringList({"module 00001", "module 00002"}));
    // The numbers count commands, so the step after the wait is 2. Both modules run the same plan
    // and list the same cases.
    EXPECT_EQ(testcases, QStringList({"1 relay two on", "2 all off already", "1 relay two on", "2 all off already"}));
    ASSERT_EQ(failures.size(), 2);
    // Only the start is compared, as the same message may go on with the humidity.
    EXPECT_TRUE(failures[0].startsWith("switches: expected AAAAAAAA, got AZAAAAAA")) << failures[0].toStdString();
}

// A module's switch states and a schedule, remembered first, are put back
// by the finally steps after a step failed in between; a restore whose
// remember brought nothing fails without sending. JUnit shows a case per
// function.
TEST(Runner, FinallyRestoresWhatWasRememberedAfterAFailedStep)
{
    // Module 00001 is given a state of its own for the restore to bring back; 00002 stays as added
    // and serves the lossy run at the end.
    RelaySimulator sim(fixed_time);
    sim.add_module("00001", "pw");
    sim.add_module("00002", "pw");
    // One day is four slots of five characters, 20 in all, repeated for seven days to 140.
    const QString custom = QStringLiteral("0610Y0720B1830Y2340B").repeated(7);
    // Sent straight to the simulator, not through the client: the first frame turns switch 2 on
    // and puts switch 4 in timer mode, the second writes the week of switch 3.
    for (const QString& request : {QStringLiteral("(|SLLK|ID00001|KYpw|JK0Z0B000000000000|JT|KT|TV|JF|RM00|TM1|)"),
                                   QStringLiteral("(|SLLK|ID00001|KYpw|JT%1|JFX2|RM02|)").arg(custom)})
        ASSERT_TRUE(sim.handle(request));
    const std::optional<RelaySimulator::ModuleState> before = sim.state_of("00001");
    ASSERT_TRUE(before);
    // The named step "still as found" is meant to fail: all switches are on by then, while it
    // expects switch 4 to be in timer mode. The step after it must still run, and so must the
    // finally steps. Inside finally the schedule goes back first and the switches last, an order
    // the checks below count on when they pick the last and the last but one result.
    cli::Plan plan = plan_of(R"yaml(
name: nightly
steps:
  - function: remember
    steps:
      - remember: switches
      - {remember: schedule, switch: 3}
  - function: change everything
    steps:
      - {command: all, action: on, expect: {switches: ZZZZZZZZ}}
      - {command: schedule-set, switch: 3, day: mon, slots: ["01:00 on", "02:00 off", "03:00 on", "04:00 off"]}
      - {command: status, name: still as found, expect: {switches: "?Z?T"}}
  - {command: status, name: all on}
finally:
  - function: restore
    steps:
      - {restore: schedule, switch: 3}
      - restore: switches
)yaml");
    ClientRun client(sim);
    const QList<cli::ModuleResult> r = client.run(plan, {{"00001", "pw"}});
    // The failed step stops nothing: each entry of the plan, finally included, has a result at its
    // own index.
    ASSERT_EQ(r[0].steps.size(), plan.steps.size()) << reasons(r[0]).toStdString();
    for (int i = 0; i < plan.steps.size(); ++i)
        EXPECT_EQ(r[0].steps[i].outcome, plan.steps[i].name == "still as found" ? Outcome::Failed : Outcome::Passed)
            << reasons(r[0]).toStdString();
    // Compares the module's whole state, schedules as well as relay modes, with the copy taken
    // before the run.
    EXPECT_EQ(sim.state_of("00001"), before);
    // One switch command puts each switch back: off, on, off, timer, off ...
    EXPECT_TRUE(r[0].steps.last().exchanges[0].sent.contains("|JKAZABAAAA00000000|"))
        << r[0].steps.last().exchanges[0].sent.toStdString();
    // ... and the week goes back in a write, read back by a query.
    const QList<cli::Exchange>& week = r[0].steps[r[0].steps.size() - 2].exchanges;
    ASSERT_EQ(week.size(), 2);
    // Switches count from 0 in these fields, so switch 3 of the plan appears as 2. The write must
    // carry the remembered week, all 140 characters of it.
    EXPECT_TRUE(week[0].sent.contains("|JFX2|") && week[0].sent.contains(custom)) << week[0].sent.toStdString();
    EXPECT_TRUE(week[1].sent.contains("|JFF2|")) << week[1].sent.toStdString();

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("junit.xml"));
    const Result<void> written = cli::write_junit(path, plan, r, {"pw"});
    ASSERT_TRUE(written) << written.error().toStdString();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QXmlStreamReader x(f.readAll());
    QStringList testcases;
    QStringList failures;
    while (!x.atEnd()) {
        if (x.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (x.name() == u"testsuite") {
            // Three functions and the one step outside a function make four cases.
            EXPECT_EQ(x.attributes().value("tests"), u"4");
            EXPECT_EQ(x.attributes().value("failures"), u"1");
        } else if (x.name() == u"testcase") {
            testcases << x.attributes().value("name").toString();
        } else if (x.name() == u"failure") {
            failures << x.attributes().value("message").toString();
        }
    }
    EXPECT_EQ(testcases, QStringList({"1 remember", "2 change everything", "3 all on", "4 restore"}));
    ASSERT_EQ(failures.size(), 1);
    // A case stands for a whole function here, so the message begins with the name of the step
    // that failed in it.
    EXPECT_EQ(failures[0], "still as found: switches: expected ?Z?T, got ZZZZ (switch 4: expected B or Y, got Z)");

    // Without a reply to the remember step there is nothing to put back:
    // the restore fails and sends nothing.
    ClientRun lossy(sim);
    // With each reply dropped, the remember steps end with nothing to keep.
    lossy.on_link = [](InProcessLink& l) { l.set_dropping(true); };
    const QList<cli::ModuleResult> lost = lossy.run(plan, {{"00002", "pw"}});
    const cli::StepResult& restore = lost[0].steps.last();
    EXPECT_EQ(restore.outcome, Outcome::Failed);
    EXPECT_EQ(restore.reasons, QStringList{"nothing to restore: no switch states were remembered"});
    // No exchange at all shows that the restore failed before sending, rather than sending a guess
    // and losing the reply.
    EXPECT_TRUE(restore.exchanges.isEmpty());
}

// An interrupted run gives up the step under way (a long wait here), runs
// each running module's finally steps, and starts no other module.
TEST(Runner, InterruptedRunGoesOnWithTheFinallySteps)
{
    RelaySimulator sim(fixed_time);
    sim.add_module("00001", "pw");
    sim.add_module("00002", "pw");
    const cli::Plan plan = plan_of(R"yaml(
steps:
  - remember: switches
  - {command: all, action: on}
  - wait: 60
  - {command: status, name: after the wait}
finally:
  - restore: switches
)yaml");
    ClientRun client(sim);
    cli::RunOptions o = client.options;
    o.links = [&sim](int) -> std::unique_ptr<Link> { return std::make_unique<InProcessLink>(sim); };
    cli::Runner runner(plan, {{"00001", "pw"}, {"00002", "pw"}}, o);
    bool finished = false;
    runner.onFinished = [&finished] { finished = true; };
    runner.onStep = [&runner](int, const cli::StepResult& s) {
        if (s.index == 1)
            QTimer::singleShot(0, &runner, [&runner] { runner.interrupt(); });
    };
    runner.start();
    ASSERT_TRUE(wait_until([&finished] { return finished; }, 60000));
    const cli::ModuleResult& first = runner.results()[0];
    ASSERT_EQ(first.steps.size(), 3) << reasons(first).toStdString();
    EXPECT_EQ(plan.steps[first.steps[2].index].name, "restore switches");
    EXPECT_EQ(first.steps[2].outcome, Outcome::Passed) << reasons(first).toStdString();
    EXPECT_EQ(sim.state_of("00001")->modes, sim.state_of("00002")->modes); // all off again, as the other
    EXPECT_TRUE(runner.results()[1].steps.isEmpty()); // never started
    // Neither is kept as passed: the one had a step left out, the other ran none.
    EXPECT_EQ(cli::module_outcome(plan, first).toStdString(), "interrupted");
    EXPECT_EQ(cli::module_outcome(plan, runner.results()[1]).toStdString(), "interrupted");
}

// A module passed only when every step of the plan ran and passed; what its
// steps met comes before the steps it did not reach.
TEST(Recording, ModuleOutcomeCountsTheStepsThatDidNotRun)
{
    const cli::Plan plan = plan_of(R"yaml(
steps:
  - {command: login}
  - wait: 1
  - {command: status}
finally:
  - {command: all, action: off}
)yaml");
    auto ran = [](std::initializer_list<Outcome> outcomes, const QString& refused = {}) {
        cli::ModuleResult m;
        m.refused = refused;
        for (const Outcome o : outcomes) {
            cli::StepResult s;
            s.outcome = o;
            m.steps << s;
        }
        return m;
    };
    const struct {
        const char* name;
        cli::ModuleResult module;
        const char* outcome;
    } cases[] = {
        {"every step passed, the wait aside", ran({Outcome::Passed, Outcome::Passed, Outcome::Passed}), "passed"},
        {"cut short before the status", ran({Outcome::Passed, Outcome::Passed}), "interrupted"},
        {"never started", ran({}), "interrupted"},
        {"a failure before the cut", ran({Outcome::Failed, Outcome::Passed}), "failed"},
        {"no reply before the cut", ran({Outcome::NoReply}), "no reply"},
        {"no reply, all ran", ran({Outcome::Passed, Outcome::NoReply, Outcome::Passed}), "no reply"},
        {"refused", ran({}, "the port is taken"), "refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cli::module_outcome(plan, c.module).toStdString(), c.outcome);
    }
}

// 200 modules, 50 at once: each job keeps its link from one module to the
// next.
TEST(Runner, TwoHundredModulesFiftyJobs)
{
    RelaySimulator sim(fixed_time);
    const QList<accounts::Account> modules = accounts::generated(200);
    for (const accounts::Account& a : modules)
        sim.add_module(a.id, a.password);
    ClientRun client(sim);
    client.options.jobs = 50;
    int open = 0;
    int most = 0;
    int links = 0;
    client.on_link = [&](InProcessLink& l) {
        ++links;
        most = std::max(most, ++open);
        QObject::connect(&l, &QObject::destroyed, [&open] { --open; });
    };
    const cli::Plan plan = plan_of(R"yaml(
steps:
  - {command: login}
  - {command: switch, switch: 1, action: on, expect: {switches: Z}}
  - {command: status, expect: {switches: ZAAAAAAA}}
  - {command: schedule-get, switch: 1, day: 1}
  - {command: all, action: off, expect: {switches: AAAAAAAA}}
)yaml");
    const QList<cli::ModuleResult> results = client.run(plan, modules);
    ASSERT_EQ(results.size(), 200);
    for (const cli::ModuleResult& m : results) {
        ASSERT_EQ(m.steps.size(), 5) << m.account.toStdString() << reasons(m).toStdString();
        for (const cli::StepResult& s : m.steps)
            EXPECT_EQ(s.outcome, Outcome::Passed) << m.account.toStdString();
        // Each module got its own login: its own account went out.
        EXPECT_TRUE(m.steps[0].exchanges[0].sent.contains("|ID" + m.account + "|"));
    }
    EXPECT_EQ(links, 50);
    EXPECT_EQ(most, 50);
    EXPECT_EQ(cli::exit_status(results), 0);
}

// A job hands its link to its next module, unless a request on it went
// unanswered in its time (its reply may still come): then the next module
// opens one of its own.
TEST(Runner, AJobKeepsItsLinkUnlessARequestOnItWentUnanswered)
{
    RelaySimulator sim(fixed_time);
    const QList<accounts::Account> modules = accounts::generated(3);
    for (const accounts::Account& a : modules)
        sim.add_module(a.id, a.password);
    const cli::Plan plan = plan_of(R"yaml(
steps:
  - {command: status, timeout: 0.1, retries: 1}
  - {command: switch, switch: 1, action: on, timeout: 0.1, retries: 1}
)yaml");
    const struct {
        const char* name;
        int dropped; // the request (counted from 1 over the run) whose reply is lost; 0: none
        int links;
    } cases[] = {
        {"every request answered at once", 0, 1},
        {"the second module's last request answered on its retry", 4, 2},
        {"the first module's first request answered on its retry", 1, 2},
        {"the last module's last request answered on its retry", 6, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClientRun client(sim);
        int links = 0;
        int sends = 0;
        client.on_link = [&](InProcessLink& l) {
            ++links;
            QObject::connect(&l, &Link::datagramSent, [&sends, &c, &l] { l.set_dropping(++sends == c.dropped); });
        };
        const QList<cli::ModuleResult> results = client.run(plan, modules);
        for (const cli::ModuleResult& m : results) {
            ASSERT_EQ(m.steps.size(), 2) << m.account.toStdString();
            for (const cli::StepResult& s : m.steps)
                EXPECT_EQ(s.outcome, Outcome::Passed) << m.account.toStdString() << reasons(m).toStdString();
            EXPECT_EQ(m.late, 0) << m.account.toStdString();
        }
        EXPECT_EQ(sends, c.dropped ? 7 : 6);
        EXPECT_EQ(links, c.links);
    }
}

// One job: the next module's first request goes out in the turn of the last
// reply of the module before, not after another pass of the event loop.
TEST(Runner, TheNextModuleStartsInTheTurnOfTheLastReply)
{
    RelaySimulator sim(fixed_time);
    sim.add_module("00001", "pw");
    sim.add_module("00002", "pw");
    ClientRun client(sim);
    cli::RunOptions o = client.options;
    QStringList events;
    o.links = [&](int) -> std::unique_ptr<Link> {
        auto l = std::make_unique<InProcessLink>(sim);
        QObject::connect(l.get(), &Link::datagramSent, [&events](const QByteArray& d) {
            events << (d.contains("|ID00002|") ? QStringLiteral("sent 2") : QStringLiteral("sent 1"));
        });
        return l;
    };
    cli::Runner runner(plan_of("steps:\n  - {command: status}\n"), {{"00001", "pw"}, {"00002", "pw"}}, o);
    bool finished = false;
    runner.onFinished = [&finished] { finished = true; };
    runner.onStep = [&](int module, const cli::StepResult&) {
        if (module == 0)
            QTimer::singleShot(0, &runner, [&events] { events << QStringLiteral("next turn"); });
    };
    runner.start();
    ASSERT_TRUE(wait_until([&finished] { return finished; }, 10000));
    EXPECT_EQ(events.join(u',').toStdString(), "sent 1,sent 2,next turn");
}

// The end of the run is told from the event loop, not in the turn of the
// last reply (inside its link's signal): its owner may write the record
// then, or delete the runner and the links it keeps.
TEST(Runner, TheEndIsToldAfterTheTurnOfTheLastReply)
{
    RelaySimulator sim(fixed_time);
    sim.add_module("00001", "pw");
    sim.add_module("00002", "pw");
    ClientRun client(sim);
    cli::RunOptions o = client.options;
    o.links = [&sim](int) -> std::unique_ptr<Link> { return std::make_unique<InProcessLink>(sim); };
    auto runner = std::make_unique<cli::Runner>(plan_of("steps:\n  - {command: status}\n"),
                                                QList<accounts::Account>{{"00001", "pw"}, {"00002", "pw"}}, o);
    QStringList events;
    runner->onStep = [&](int module, const cli::StepResult&) {
        if (module == 1)
            QTimer::singleShot(0, [&events] { events << QStringLiteral("next turn"); });
    };
    runner->onFinished = [&] {
        events << QStringLiteral("finished");
        runner.reset();
    };
    runner->start();
    ASSERT_TRUE(wait_until([&events] { return events.contains(QStringLiteral("finished")); }, 10000));
    EXPECT_EQ(events.join(u',').toStdString(), "next turn,finished");
}

// The client's own sockets against the simulator on 127.0.0.1, the jobs on
// `threads` event loops; every step and module end as the runner tells them.
struct SocketRun {
    QList<cli::ModuleResult> results;
    QList<std::pair<int, int>> told; // (module, step index); step -1: the module's end
    int finished = 0;
};

// Runs the plan to its end and returns what the callbacks told along with the results. The options
// hold no links, so the runner opens sockets of its own. A rate of 0 means no limit.
SocketRun run_over_sockets(const cli::Plan& plan, const QList<accounts::Account>& modules, quint16 port, int jobs,
                           int threads, double rate = 0)
{
    cli::RunOptions o;
    o.port = port;
    o.jobs = jobs;
    o.threads = threads;
    o.rate = rate;
    // A fixed clock gives the same time stamps in each run, without which the sent frames of two
    // runs could not be compared.
    o.clock = fixed_time;
    o.timeoutMs = 2000;
    SocketRun out;
    cli::Runner runner(plan, modules, o);
    QEventLoop loop;
    // The list is filled without a lock, which relies on the runner calling back on the thread
    // that runs the loop below, even when the jobs are on others.
    runner.onStep = [&](int module, const cli::StepResult& s) { out.told.append({module, s.index}); };
    runner.onModule = [&](int module) { out.told.append({module, -1}); };
    runner.onFinished = [&] {
        ++out.finished;
        loop.quit();
    };
    // Ends a run that hangs: the loop quits, `finished` stays 0 and the caller's check on it
    // fails. The timer belongs to the loop and goes with it.
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    runner.start();
    loop.exec();
    out.results = runner.results();
    return out;
}

// Fifty jobs over several threads give what one thread gives: the same
// steps, sent frames and summary, each module's steps told in order before
// its end, and the end once; and the rate limit holds over all threads.
TEST(Runner, JobsOverThreadsAsOnOneAndTheRateStaysGlobal)
{
    RelaySimulator sim(fixed_time);
    const QList<accounts::Account> modules = accounts::generated(120);
    for (const accounts::Account& a : modules)
        sim.add_module(a.id, a.password);
    SimServer server(sim, {});
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0)) << server.errorString().toStdString();
    QElapsedTimer clock;
    QList<qint64> arrivals; // ms, each request the simulator heard
    // The log marks a request received with an arrow to the left. The first two runs add to the
    // list as well; it is cleared and the clock started only before the limited run, so only those
    // times are used.
    server.log = [&](const QString& line) {
        if (line.contains(QStringLiteral("<-")))
            arrivals.append(clock.elapsed());
    };
    // The fourth step turns switch 3 off again, so the second run over the same simulator finds
    // the modules as the first did. The last step expects a result code that the status query does
    // not give and fails in each module.
    const cli::Plan plan = plan_of(R"yaml(
steps:
  - {command: login}
  - {command: switch, switch: 3, action: on, expect: {switches: "??Z"}}
  - {command: status, expect: {switches: AAZAAAAA}}
  - {command: switch, switch: 3, action: off, expect: {switches: AAAAAAAA}}
  - {command: status, expect: {result: XX}}
)yaml"); // the last step fails on its result code: failures travel too

    const SocketRun one = run_over_sockets(plan, modules, server.port(), 50, 1);
    const SocketRun many = run_over_sockets(plan, modules, server.port(), 50, 4);
    for (const SocketRun* r : {&one, &many}) {
        EXPECT_EQ(r->finished, 1);
        ASSERT_EQ(r->results.size(), modules.size());
        // A module not yet seen reads as 0, the index its first step must have.
        QHash<int, int> next; // each module's next step to be told
        for (const auto& [module, index] : r->told) {
            if (index < 0) {
                // After its last step a module's entry equals the number of steps, 5 here;
                // anything less means that its end was told too early.
                EXPECT_EQ(next.value(module), plan.steps.size()) << "module " << module << " ended early";
                // No step index equals -100, and neither does the number of steps, so a step told
                // after the end fails, and so does a second end.
                next[module] = -100; // nothing after its end
            } else {
                EXPECT_EQ(index, next.value(module)) << "module " << module;
                next[module] = index + 1;
            }
        }
        // 120 modules with five steps and an end each make 720.
        EXPECT_EQ(r->told.size(), modules.size() * (plan.steps.size() + 1));
    }
    // The summary, each module's time aside.
    auto summary = [&plan](const SocketRun& r) {
        // Cuts the time in brackets, such as " (0.4 s)", from each line, as it differs between
        // runs.
        return cli::summary_lines(plan, r.results, 0)
            .join(u'\n')
            .replace(QRegularExpression(QStringLiteral(" \\([0-9.]+ s\\)")), QString())
            .toStdString();
    };
    EXPECT_EQ(summary(many), summary(one));
    // 120 modules by 5 steps make 600; four of each five pass, 480, and the last fails, 120.
    EXPECT_NE(summary(many).find("600 steps: 480 passed, 120 failed, 0 without reply"), std::string::npos);
    // Results are stored in the order of the modules whichever thread ran them, so both runs can
    // be compared index by index.
    for (qsizetype m = 0; m < modules.size(); ++m) {
        SCOPED_TRACE(modules[m].id.toStdString());
        ASSERT_EQ(many.results[m].steps.size(), one.results[m].steps.size());
        EXPECT_TRUE(many.results[m].done);
        for (qsizetype i = 0; i < one.results[m].steps.size(); ++i) {
            const cli::StepResult& a = one.results[m].steps[i];
            const cli::StepResult& b = many.results[m].steps[i];
            EXPECT_EQ(b.outcome, a.outcome) << b.reasons.join(u';').toStdString();
            EXPECT_EQ(b.reasons, a.reasons);
            ASSERT_EQ(b.exchanges.size(), a.exchanges.size());
            EXPECT_EQ(b.exchanges[0].sent, a.exchanges[0].sent);
        }
    }

    // 10 jobs on 4 threads at 100 requests a second (a burst of 5): 60
    // requests take at least 0.55 s however the threads share the tokens; a
    // bucket per thread would let them through four times as fast.
    arrivals.clear();
    // Started after the clear and before the run, so the times of the 60 requests share one
    // origin.
    clock.start();
    const SocketRun limited = run_over_sockets(plan, modules.mid(0, 12), server.port(), 10, 4, 100);
    // Twelve modules with five steps each; a request sent twice would show here and spoil the
    // measurement.
    ASSERT_EQ(arrivals.size(), 60);
    EXPECT_EQ(cli::exit_status(limited.results), cli::exit_status(one.results));
    // The bound is 50 ms below the reckoned 0.55 s, to leave room for delays between a token and
    // its arrival.
    EXPECT_GE(arrivals.last() - arrivals.first(), 500)
        << "more than the rate over " << arrivals.last() - arrivals.first() << " ms";
}

// Over threads too, an interrupt gives up the wait under way, runs each
// running module's finally steps and starts no other; a stop ends every run
// at once, joins the threads and keeps the steps they finished.
TEST(Runner, InterruptAndStopReachEveryThread)
{
    RelaySimulator sim(fixed_time);
    const QList<accounts::Account> modules = accounts::generated(20);
    for (const accounts::Account& a : modules)
        sim.add_module(a.id, a.password);
    // The modules are all freshly added and alike, so the first one's state stands for each of
    // them.
    const RelaySimulator::ModuleState before = *sim.state_of(modules[0].id);
    SimServer server(sim, {});
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const cli::Plan plan = plan_of(R"yaml(
steps:
  - remember: switches
  - {command: all, action: on}
  - wait: 60
  - {command: status}
finally:
  - restore: switches
)yaml");
    cli::RunOptions o;
    o.port = server.port();
    o.jobs = 6;
    o.threads = 3;
    o.clock = fixed_time;

    // The interrupt has to come first. It restores the modules, while the stop leaves six of them
    // switched on; in the other order the remember steps would record them on and the comparison
    // with `before` would fail.
    for (const bool interrupt : {true, false}) {
        SCOPED_TRACE(interrupt ? "interrupt" : "stop");
        cli::Runner runner(plan, modules, o);
        int finished = 0;
        int atTheWait = 0;
        runner.onFinished = [&finished] { ++finished; };
        // Counts the modules that have finished step 1 and so have come to the 60 second wait.
        runner.onStep = [&atTheWait](int, const cli::StepResult& s) { atTheWait += s.index == 1 ? 1 : 0; };
        runner.start();
        // Six is the number of jobs. All of them are now held by waits, so no seventh module can
        // have begun when the interrupt or stop comes.
        ASSERT_TRUE(wait_until([&atTheWait] { return atTheWait == 6; }, 20000));
        if (interrupt) {
            runner.interrupt();
            ASSERT_TRUE(wait_until([&finished] { return finished > 0; }, 20000));
        } else {
            // Nothing is waited for afterwards: when stop() returns, the results can be read on
            // this thread.
            runner.stop();
        }
        for (qsizetype m = 0; m < modules.size(); ++m) {
            const cli::ModuleResult& r = runner.results()[m];
            // Modules start in the order of the list, so with six jobs those from index 6 on must
            // be untouched.
            if (m >= 6) {
                EXPECT_TRUE(r.steps.isEmpty()) << modules[m].id.toStdString() << " started";
                continue;
            }
            // An interrupted module has remember, all on and restore; a stopped one only the first
            // two, as a stop leaves out the finally steps.
            ASSERT_EQ(r.steps.size(), interrupt ? 3 : 2) << reasons(r).toStdString();
            if (interrupt) {
                EXPECT_EQ(r.steps[2].outcome, Outcome::Passed) << reasons(r).toStdString();
                EXPECT_TRUE(r.done);
                EXPECT_EQ(sim.state_of(modules[m].id)->modes, before.modes) << "not restored";
            }
        }
        // The condition is never met, so this just runs the event loop for 100 ms and lets any
        // callback still queued come through before the count.
        wait_until([] { return false; }, 100); // nothing more comes
        // An interrupted run reports its end once; a stopped one must not report it at all.
        EXPECT_EQ(finished, interrupt ? 1 : 0);
    }
}

// The acceptance plan over 50 modules, 10 at once: every step passes, each
// module's relay modes, schedules and learnt keys are as before (some modules
// start with relays on or in timer mode, a schedule of their own, keys
// learnt), and JUnit has one testcase per function.
TEST(Runner, AcceptancePlanOverFiftyModulesLeavesEachAsItFoundIt)
{
    const cli::PlanRead read = cli::read_builtin_plan("acceptance");
    ASSERT_TRUE(read) << read.error().join(u'\n').toStdString();
    const cli::Plan& plan = *read;
    RelaySimulator sim(fixed_time);
    const QList<accounts::Account> modules = accounts::generated(50);
    QHash<QString, RelaySimulator::ModuleState> before;
    // The remainder of i by 3 picks the start: 0 leaves a module as added, 1 gives it relay modes
    // and a week of its own, 2 gives it learnt keys. Index 1 is account 00002 and index 2 is
    // 00003, which the checks after the run look at.
    for (qsizetype i = 0; i < modules.size(); ++i) {
        const accounts::Account& a = modules[i];
        sim.add_module(a.id, a.password);
        if (i % 3 == 1) {
            const QString frame = QStringLiteral("(|SLLK|ID%1|KY%2|JK%3|JT|KT|TV|JF|RM00|TM1|)");
            ASSERT_TRUE(sim.handle(frame.arg(a.id, a.password, "ZABZ0B00AAAAAAAA")));
            // The first slot's hour and minute are both i % 24, which keeps the hour valid: i = 4
            // gives 0404Y0720B1830Y2340B, and i = 25 starts again at 0101. These are 20 characters
            // for a day, written for all seven days.
            const QString week = QStringLiteral("%1%1Y0720B1830Y2340B").arg(i % 24, 2, 10, QLatin1Char('0')).left(20);
            ASSERT_TRUE(sim.handle(
                QStringLiteral("(|SLLK|ID%1|KY%2|JT%3|JFX5|RM05|)").arg(a.id, a.password, week.repeated(7))));
        }
        if (i % 3 == 2) {
            // Each string brings its own bars and fills the gap between JT and JF in the frame,
            // one for each remote.
            for (const char* key : {"|KT|TVS05|", "|KTS02|TV|"})
                ASSERT_TRUE(sim.handle(
                    QStringLiteral("(|SLLK|ID%1|KY%2|JK|JT%3JF|RM01|TM1|)").arg(a.id, a.password, QLatin1String(key))));
        }
        // Taken after the setup frames, so the state to be found again includes them.
        before.insert(a.id, *sim.state_of(a.id));
    }
    ClientRun client(sim);
    client.options.jobs = 10;
    // The plan brings its own calibration, and the client is given it through the options, as the
    // plan's limits are checked on calibrated values.
    client.options.calibration = *plan.calibration;
    const QList<cli::ModuleResult> results = client.run(plan, modules);
    ASSERT_EQ(results.size(), 50);
    for (const cli::ModuleResult& m : results) {
        SCOPED_TRACE(m.account.toStdString());
        ASSERT_EQ(m.steps.size(), plan.steps.size());
        for (const cli::StepResult& s : m.steps)
            ASSERT_EQ(s.outcome, Outcome::Passed)
                << plan.steps[s.index].name.toStdString() << ": " << s.reasons.join(u'\n').toStdString();
        // The whole state is compared, so a schedule or learnt key changed along the way fails as
        // much as a relay left on.
        EXPECT_EQ(sim.state_of(m.account), before.value(m.account));
    }
    // Guards the setup itself: had the frames above changed nothing, the comparison would pass
    // without having tested a restore of anything unusual.
    EXPECT_NE(before.value("00002"), before.value("00001")) << "the modules did not all start alike";
    EXPECT_FALSE(before.value("00003").learned.isEmpty());

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("junit.xml"));
    const Result<void> written = cli::write_junit(path, plan, results, {});
    ASSERT_TRUE(written) << written.error().toStdString();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QXmlStreamReader x(f.readAll());
    QStringList firstSuite;
    int suites = 0;
    while (!x.atEnd()) {
        if (x.readNext() != QXmlStreamReader::StartElement)
            continue;
        // The count goes up at each suite's start, so while it is 1 the cases read belong to the
        // first module.
        suites += x.name() == u"testsuite" ? 1 : 0;
        if (x.name() == u"testcase" && suites == 1)
            firstSuite << x.attributes().value("name").toString().section(u' ', 1);
    }
    EXPECT_EQ(suites, 50);
    QStringList functions;
    // Builds the list of functions as JUnit should show it: consecutive steps of one function give
    // one entry. Only the last entry is compared, so a function taken up again after another would
    // appear twice.
    for (const cli::Step& s : plan.steps) {
        EXPECT_FALSE(s.function.isEmpty()) << s.name.toStdString() << ": a step outside a function";
        if (functions.isEmpty() || functions.last() != s.function)
            functions << s.function;
    }
    EXPECT_EQ(firstSuite, functions);
    // A sample of names keeps this test from passing on a plan that has lost some of its parts,
    // since the comparison above would hold for a shorter plan too.
    for (const char* function : {"login", "relay 8", "all on and all off", "schedule of switch 8", "tv keys, room 5",
                                 "air-conditioner keys, room 5", "status block", "restore the switches and schedules"})
        EXPECT_TRUE(functions.contains(QString::fromUtf8(function))) << function;
}

// Key learning is a plan of its own, which says what it overwrites: every
// key of both remotes in every room, learnt once.
TEST(Runner, AcceptanceLearnPlanLearnsEveryKeyAndSaysSo)
{
    const cli::PlanRead read = cli::read_builtin_plan("acceptance-learn");
    ASSERT_TRUE(read) << read.error().join(u'\n').toStdString();
    EXPECT_TRUE(read->overwrites.contains("learnt")) << read->overwrites.toStdString();
    // The ordinary plan must declare nothing overwritten, in keeping with the test above that
    // finds each module unchanged.
    EXPECT_TRUE(cli::read_builtin_plan("acceptance")->overwrites.isEmpty());
    RelaySimulator sim(fixed_time);
    sim.add_module("00005", "pw");
    ClientRun client(sim);
    const QList<cli::ModuleResult> results = client.run(*read, {{"00005", "pw"}});
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(cli::exit_status(results), 0);
    const QHash<QString, int> learned = sim.state_of("00005")->learned;
    // Five rooms by 30 + 8 keys make 190 entries, so a key or room left out of the plan shows as a
    // smaller number.
    EXPECT_EQ(learned.size(), 5 * (30 + 8));
    // The value of an entry is how often that key was learnt; 2 would mean that the plan teaches
    // it twice.
    EXPECT_TRUE(std::all_of(learned.cbegin(), learned.cend(), [](int n) { return n == 1; }));
}

// --verify: a switch or all command also expects the switches it commanded,
// where the step's own expectations leave them open.
TEST(Verify, ASwitchCommandExpectsItsEffect)
{
    const struct {
        cli::Step step;
        const char* expect; // the step's own
        const char* want;
    } cases[] = {
        {step(Verb::Switch, {{"switch", {"3"}}, {"action", {"on"}}}), "", "??Z"},
        {step(Verb::Switch, {{"switch", {"1"}}, {"action", {"off"}}}), "", "A"},
        {step(Verb::Switch, {{"switch", {"2"}}, {"action", {"jog"}}}), "", "?C"},
        {step(Verb::Switch, {{"switch", {"2"}}, {"action", {"timer"}}}), "", "?T"},
        {step(Verb::All, {{"action", {"off"}}}), "", "AAAAAAAA"},
        {step(Verb::Switch, {{"switch", {"3"}}, {"action", {"on"}}}), "Z?[AZ]?J", "Z?[AZ]?J"},
        {step(Verb::Switch, {{"switch", {"3"}}, {"action", {"on"}}}), "A", "A?Z"},
        {step(Verb::Switch, {{"switch", {"2"}}, {"action", {"on"}}}), "??A", "?ZA"},
        {step(Verb::Status, {}), "", ""},
    };
    for (const auto& c : cases) {
        cli::Step s = c.step;
        s.expect.switches = QString::fromLatin1(c.expect);
        cli::expect_effect(s);
        EXPECT_EQ(s.expect.switches, c.want) << s.name.toStdString() << " " << c.expect;
    }

    // Against a relay that does not move, the step fails naming it.
    RelaySimulator stuck(fixed_time);
    stuck.add_module("00005", "pw");
    stuck.set_stuck_relay(3);
    cli::Step on = step(Verb::Switch, {{"switch", {"3"}}, {"action", {"on"}}});
    ClientRun plain(stuck);
    // The stuck relay still answers with a success code, and a step without expectations looks no
    // further.
    EXPECT_EQ(plain.run({on}, "00005", "pw")[0].steps[0].outcome, Outcome::Passed) << "YK alone passes";
    cli::expect_effect(on);
    ClientRun verified(stuck);
    const cli::StepResult r = verified.run({on}, "00005", "pw")[0].steps[0];
    EXPECT_EQ(r.outcome, Outcome::Failed);
    // The reply is shown only as far as the pattern reaches, three letters of eight.
    EXPECT_EQ(r.reasons, QStringList{"switches: expected ??Z, got AAA (switch 3: expected Z, got A)"});
}

// A step's line tells its own time and, apart, its wait for the rate
// limiter; the progress bar its ETA.
TEST(Report, StepTimeApartFromTheRateWaitAndTheProgressBarsEta)
{
    cli::Plan plan;
    plan.steps << step(Verb::Status, {});
    cli::ModuleResult m;
    m.account = "00005";
    cli::StepResult r;
    r.reply = reply::parse("(|SLYK|)");
    // The elapsed time includes the wait for the limiter: 100500 - 100300 leaves 200 microseconds,
    // shown as 0.2 ms, with the wait in brackets after it.
    r.elapsedUs = 100500;
    r.rateWaitUs = 100300;
    EXPECT_EQ(cli::step_lines(plan, m, r, {}),
              QStringList{S("00005  1/1  status  YK 控制成功  ok  0.2 ms  (waited 100.3 ms for --rate)")});
    r.elapsedUs = 300;
    // Without a wait the bracket is left out altogether.
    r.rateWaitUs = 0;
    EXPECT_EQ(cli::step_lines(plan, m, r, {}), QStringList{S("00005  1/1  status  YK 控制成功  ok  0.3 ms")});

    // The time left is the time per finished step multiplied by the steps to go. One of four after
    // 5 s leaves 3 * 5 = 15 s; one of four after 1300 s leaves 3900 s, or 1:05:00. With no step
    // done there is nothing to reckon from, and with all done nothing is left, so both show no
    // ETA. The bar rounds down: a quarter of ten marks is two.
    const struct {
        qsizetype done;
        qint64 elapsedMs;
        const char* bar;
    } bars[] = {
        {0, 0, "[..........] 0/4 steps  0 failed"},
        {1, 5000, "[##........] 1/4 steps  0 failed  ETA 0:15"},
        {2, 130000, "[#####.....] 2/4 steps  0 failed  ETA 2:10"},
        {1, 1300000, "[##........] 1/4 steps  0 failed  ETA 1:05:00"},
        {4, 9000, "[##########] 4/4 steps  0 failed"},
    };
    for (const auto& b : bars)
        EXPECT_EQ(cli::progress_bar(b.done, 4, 0, 10, b.elapsedMs), b.bar);
    EXPECT_EQ(cli::progress_bar(1, 4, 0, 10), "[##........] 1/4 steps  0 failed") << "no time, no ETA";

    // A run at 20 requests a second: the second request waits for its token,
    // and that wait is the step's, apart.
    RelaySimulator sim(fixed_time);
    sim.add_module("00005", "pw");
    ClientRun limited(sim);
    limited.options.rate = 20;
    const QList<cli::StepResult> steps =
        limited.run({step(Verb::Status, {}), step(Verb::Status, {})}, "00005", "pw")[0].steps;
    ASSERT_EQ(steps.size(), 2);
    // Only more than nothing is asked for, as part of the 50 ms between tokens passes while the
    // first step runs.
    EXPECT_GT(steps[1].rateWaitUs, 0);
    EXPECT_GE(steps[1].elapsedUs, steps[1].rateWaitUs);
}

TEST(TokenBucket, ServesInOrderAndNoFasterThanItsBurst)
{
    QObject owner;
    // A rate of 0 means no limit: each callback runs inside acquire() itself, which is why the
    // count is complete without an event loop.
    TokenBucket unlimited(0);
    int now = 0;
    for (int i = 0; i < 100; ++i)
        unlimited.acquire(&owner, [&now] { ++now; });
    EXPECT_EQ(now, 100);

    TokenBucket bucket(20); // a burst of one
    QList<int> order;
    for (int i = 0; i < 3; ++i)
        bucket.acquire(&owner, [&order, i] { order << i; });
    // Checked before any event loop has run: the first waiter took the one token inside acquire(),
    // and the other two can be served only once the loop runs.
    EXPECT_EQ(order, QList<int>({0})); // the others wait for their tokens
    EXPECT_TRUE(wait_until([&order] { return order.size() == 3; }));
    EXPECT_EQ(order, QList<int>({0, 1, 2}));

    // A waiter whose job is gone takes no token and never runs.
    auto* gone = new QObject;
    bool ran = false;
    // The last token has just gone to waiter 2, so this one is queued, and its owner is deleted
    // while it waits.
    bucket.acquire(gone, [&ran] { ran = true; });
    delete gone;
    // Queued behind the deleted waiter, this one shows that the queue moves on past it.
    bucket.acquire(&owner, [&order] { order << 3; });
    EXPECT_TRUE(wait_until([&order] { return order.size() == 4; }));
    EXPECT_FALSE(ran);
}

} // namespace
