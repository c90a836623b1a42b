// Plans from the traffic journal: each request a step with its command and
// inputs, its reply the step's expectations; read back as any plan.
#include "support/plan_support.h"
#include "support/window_support.h"

#include "plan/plan_file.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace plantest;
using cli::Verb;

namespace {

// One day is four entries of five characters, 20 in all, and seven days make 140. The same text is
// compared later with both the command's week and the week expected of the reply.
const QString kWeek = QStringLiteral("0610Y0720B1830Y2340B").repeated(7);

// n counts from 1, as the command's input does, while the parsed step counts from 0: sw(3, "on")
// is read back with switchIndex 2.
cli::Step sw(int n, const char* action)
{
    return step(Verb::Switch, {{"switch", {QString::number(n)}}, {"action", {action}}});
}

// The plan made and read back; the test stops on either's errors.
struct Made {
    // made is the converter's own result, with its text, warnings and errors. plan is what the
    // plan reader gets from that text, so checks on it cover writing and reading together.
    cli::JournalPlan made;
    cli::Plan plan;
};

// Uses EXPECT and not ASSERT, since an ASSERT cannot leave a function that returns a value. The
// caller therefore goes on after a failure and has to check the number of steps before indexing
// them.
Made convert(const QList<cli::JournalLine>& lines, const cli::JournalPlanOptions& options = {})
{
    Made m;
    m.made = cli::plan_from_journal(lines, options);
    EXPECT_TRUE(m.made.errors.isEmpty()) << m.made.errors.join(u'\n').toStdString();
    const cli::PlanRead back = cli::read_plan_text(m.made.yaml, QStringLiteral("made.yaml"), {});
    EXPECT_TRUE(back) << back.error().join(u'\n').toStdString() << "\n" << m.made.yaml.toStdString();
    // A plan that cannot be read becomes an empty one, which callers recognise by its lack of
    // steps.
    m.plan = back.value_or(cli::Plan{});
    return m;
}

// Every command of the console becomes the step with its inputs; a state a
// reply reports is expected where the plan set it before, or where the plan
// never sets it: before a command of the session sets it, the journal saw
// how the module was when the session began.
TEST(PlanFromJournal, EachCommandKindBecomesItsStep)
{
    Recorder rec;
    // The order matters. Status and the week's query come both before and after the commands that
    // set what they report, so the same kind of step is seen once without that expectation and
    // once with it.
    const cli::Step steps[] = {
        step(Verb::Login, {}),
        step(Verb::Status, {}),
        sw(3, "on"),
        step(Verb::All, {{"action", {"on"}}}),
        step(Verb::All, {{"action", {"off"}}}),
        step(Verb::ScheduleGet, {{"switch", {"2"}}, {"day", {"mon"}}}),
        step(Verb::ScheduleSet, {{"switch", {"2"}}, {"week", {kWeek}}}),
        step(Verb::ScheduleGet, {{"switch", {"2"}}, {"day", {"mon"}}}),
        step(Verb::Tv, {{"key", {"vol+"}}, {"learn", {"true"}}}),
        step(Verb::Ac, {{"key", {"heat"}}, {"room", {"2"}}}),
        step(Verb::Status, {}),
    };
    for (const cli::Step& s : steps)
        rec.run(s);
    const Made m = convert(rec.lines());
    EXPECT_EQ(m.plan.account, "00005");
    ASSERT_TRUE(m.plan.calibration);
    EXPECT_TRUE(m.plan.calibration->same_values(cli::Calibration::defaults()));

    const struct {
        const char* name;
        Verb verb;
        const char* switches; // expected letters, "" for none
        bool ac; // the air-conditioner state expected
        bool week;
    } want[] = {
        {"登录", Verb::Login, "", true, false}, // every switch is set later
        {"查询状态", Verb::Status, "", true, false},
        {"通电3", Verb::Switch, "??Z", true, false},
        {"全部通电", Verb::All, "ZZZZZZZZ", true, false},
        {"全部断电", Verb::All, "AAAAAAAA", true, false},
        {"查询定时 开关2", Verb::ScheduleGet, "AAAAAAAA", true, false}, // the week is written later
        {"写入定时 开关2", Verb::ScheduleSet, "AAAAAAAA", false, true}, // RM 01 is room 2, whose ac is set later
        {"查询定时 开关2", Verb::ScheduleGet, "AAAAAAAA", true, true},
        {"电视 音量+ (学习)", Verb::Tv, "AAAAAAAA", true, false},
        {"空调 制热 (遥控)", Verb::Ac, "AAAAAAAA", true, false},
        {"查询状态", Verb::Status, "AAAAAAAA", true, false},
    };
    // An ASSERT, because the loop and the checks below index the steps directly.
    ASSERT_EQ(m.plan.steps.size(), std::size(want)) << m.made.yaml.toStdString();
    for (std::size_t i = 0; i < std::size(want); ++i) {
        const cli::Step& s = m.plan.steps[static_cast<qsizetype>(i)];
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(s.name, S(want[i].name));
        EXPECT_EQ(s.command.verb, want[i].verb);
        // The login is answered with LD, each of the other steps with YK.
        EXPECT_EQ(s.expect.result, QStringList{i == 0 ? "LD" : "YK"});
        EXPECT_EQ(s.expect.switches, want[i].switches);
        EXPECT_EQ(s.expect.ac.has_value(), want[i].ac);
        EXPECT_EQ(s.expect.week.has_value(), want[i].week);
        EXPECT_EQ(s.expect.inputs.size(), 8); // every reply of the simulator has the status block
        EXPECT_TRUE(s.expect.temperature && s.expect.humidity);
        EXPECT_EQ(s.expect.channels.size(), 8);
    }
    const QList<cli::Step>& p = m.plan.steps;
    EXPECT_EQ(p[2].command.switchIndex, 2);
    EXPECT_EQ(p[2].command.action, command::SwitchAction::On);
    // The two "all" steps share a verb and differ only in on: true for step 3, false for step 4.
    EXPECT_TRUE(p[4].command.on == false && p[3].command.on);
    EXPECT_EQ(p[5].command.switchIndex, 1);
    EXPECT_EQ(p[5].command.day, 0); // the console's query asks for the whole week
    EXPECT_EQ(p[6].command.week, kWeek);
    EXPECT_EQ(p[6].expect.week, kWeek);
    // Key 4 is vol+ here and heat in the next step: keys are numbered separately for each verb, so
    // the number means nothing without it.
    EXPECT_EQ(p[8].command.key, 4);
    EXPECT_EQ(p[8].command.mode, remote::Mode::Learn);
    EXPECT_EQ(p[9].command.key, 4);
    EXPECT_EQ(p[9].command.room, 1); // room 2, chosen once and kept
    // A status step carries no room of its own, yet its reply still shows the air conditioner of
    // the room chosen by the step before. That is why 4 is expected of both.
    EXPECT_FALSE(p[10].command.room);
    EXPECT_EQ(p[9].expect.ac, 4);
    EXPECT_EQ(p[10].expect.ac, 4);
    EXPECT_EQ(p[0].expect.ac, 6); // room 1's air conditioner, never operated: off
    // The password is not in the plan.
    EXPECT_FALSE(m.made.yaml.contains("pw")) << m.made.yaml.toStdString();
    // The second "journal" is the default origin, as no options are given. The same name stands
    // before the line numbers in the warnings checked further down.
    EXPECT_TRUE(m.made.yaml.startsWith("# A test plan from the traffic journal journal: 11 request(s), 11 step(s).\n"));
}

// What a reply is turned into, and what becomes of requests without one.
TEST(PlanFromJournal, RulesForRepliesTolerancesAndMissingOnes)
{
    // Each case records a session, may change the options, and checks the plan that was read back.
    // A case with {} for options leaves that function empty.
    const struct {
        const char* name;
        std::function<void(Recorder&)> session;
        std::function<void(cli::JournalPlanOptions&)> options;
        std::function<void(const Made&)> check;
    } cases[] = {
        {"a jog: C in its own reply, then C or A (J)",
         [](Recorder& r) {
             r.run(sw(1, "jog"));
             r.run(step(Verb::Status, {}));
             // Moves the recorder's clock, so the third reply comes after the pulse without the
             // test waiting for it.
             r.now = r.now.addSecs(5); // the pulse is over
             r.run(step(Verb::Status, {}));
         },
         {},
         [](const Made& m) {
             // The other switches: never set by the plan, as the module had them.
             EXPECT_EQ(m.plan.steps[0].expect.switches, "CAAAAAAA");
             // The journal saw the pulse still running here and finished in the next step, but
             // both become J: when the plan is run again the timing may differ, so either letter
             // has to pass.
             EXPECT_EQ(m.plan.steps[1].expect.switches, "JAAAAAAA");
             EXPECT_EQ(m.plan.steps[2].expect.switches, "JAAAAAAA");
         }},
        {"a jog stays J while other switches are commanded, until all off",
         [](Recorder& r) {
             r.run(sw(1, "jog"));
             r.now = r.now.addSecs(5);
             r.run(sw(2, "on"));
             // This commands switch 1 too, which ends its J: from here on a plain A is expected of
             // it.
             r.run(step(Verb::All, {{"action", {"off"}}}));
             r.run(step(Verb::Status, {}));
         },
         {},
         [](const Made& m) {
             EXPECT_EQ(m.plan.steps[1].expect.switches, "JZ"); // the others: set by all off, later
             EXPECT_EQ(m.plan.steps[3].expect.switches, "AAAAAAAA");
         }},
        {"timer mode: B or Y (T)",
         [](Recorder& r) { r.run(sw(4, "timer")); },
         {},
         [](const Made& m) { EXPECT_EQ(m.plan.steps[0].expect.switches, "AAATAAAA"); }},
        {"unanswered: a step that expects no reply",
         [](Recorder& r) {
             // The numbers are the round trip in milliseconds and whether a reply came. With false
             // the journal has the request alone.
             r.run(step(Verb::Status, {}), 3500, false);
             r.run(step(Verb::Login, {}));
         },
         {},
         [](const Made& m) {
             // The unanswered request keeps its place, so the module gets the same sequence when
             // the plan is run.
             ASSERT_EQ(m.plan.steps.size(), 2);
             EXPECT_TRUE(m.plan.steps[0].expect.noReply);
             EXPECT_TRUE(m.made.yaml.contains("no_reply: true  # no reply within the journal's time-out"));
         }},
        {"unanswered, dropped",
         [](Recorder& r) {
             r.run(step(Verb::Status, {}), 3500, false);
             r.run(step(Verb::Login, {}));
         },
         [](cli::JournalPlanOptions& o) { o.dropUnanswered = true; },
         [](const Made& m) {
             ASSERT_EQ(m.plan.steps.size(), 1);
             EXPECT_EQ(m.plan.steps[0].command.verb, Verb::Login);
             EXPECT_EQ(m.made.warnings, QStringList{"1 request without a reply left out (--drop-unanswered)"});
         }},
        {"late: twice its round trip to wait",
         [](Recorder& r) { r.run(step(Verb::Status, {}), 4210); },
         {},
         [](const Made& m) {
             // Twice 4210 ms is 8420 ms, rounded up to 8500. The plan's text gives it in seconds,
             // as 8.5.
             EXPECT_EQ(m.plan.steps[0].timeoutMs, 8500);
             EXPECT_EQ(m.plan.steps[0].expect.result, QStringList{"YK"});
             EXPECT_TRUE(m.made.yaml.contains("timeout: 8.5  # the reply came after 4210 ms, late"))
                 << m.made.yaml.toStdString();
         }},
        {"tolerances: absolute, percent, per field", [](Recorder& r) { r.run(step(Verb::Status, {})); },
         [](cli::JournalPlanOptions& o) {
             // A bare number sets the tolerance of all the fields, and a named one then changes
             // that field alone: channels go to 10 percent while temperature and humidity keep
             // 0.5.
             EXPECT_TRUE(cli::set_tolerance(o, "0.5").ok());
             EXPECT_TRUE(cli::set_tolerance(o, "channels=10%").ok());
         },
         [](const Made& m) {
             const cli::Expect& e = m.plan.steps[0].expect;
             ASSERT_TRUE(e.temperature && e.humidity);
             // A tolerance reaches to both sides, so ±0.5 makes a range 1.0 wide.
             EXPECT_NEAR(*e.temperature->max - *e.temperature->min, 1.0, 1e-9);
             EXPECT_NEAR(*e.humidity->max - *e.humidity->min, 1.0, 1e-9);
             const cli::Range& ch = e.channels.value(1);
             // The middle of the range is the value the journal saw. Ten percent to each side
             // makes the width 0.2 of it, which checks the range without knowing the simulator's
             // reading.
             const double seen = (*ch.min + *ch.max) / 2;
             EXPECT_NEAR(*ch.max - *ch.min, 0.2 * seen, 1e-6);
             EXPECT_TRUE(m.made.yaml.contains("temperature ±0.5, humidity ±0.5, channels ±10%"));
         }},
        {"the channels as the console's calibration made them", [](Recorder& r) { r.run(step(Verb::Status, {})); },
         [](cli::JournalPlanOptions& o) {
             o.calibration.offset[0] = "-100";
             o.calibration.ratio[0] = "0";
             // With no tolerance min and max fall together, so the check is on the calibrated
             // value itself.
             EXPECT_TRUE(cli::set_tolerance(o, "channels=0").ok());
         },
         [](const Made& m) {
             ASSERT_TRUE(m.plan.calibration);
             EXPECT_EQ(m.plan.calibration->offset[0], "-100");
             EXPECT_EQ(m.plan.calibration->ratio[0], "0");
             EXPECT_EQ(m.plan.steps[0].expect.channels.value(0).min, 0);
             EXPECT_EQ(m.plan.steps[0].expect.channels.value(0).max, 0);
         }},
        {"fields left out", [](Recorder& r) { r.run(step(Verb::Status, {})); },
         [](cli::JournalPlanOptions& o) {
             // The calls add up: the second one adds ac and does not bring inputs and channels
             // back.
             EXPECT_TRUE(cli::set_ignored(o, "inputs,channels").ok());
             EXPECT_TRUE(cli::set_ignored(o, "ac").ok());
         },
         [](const Made& m) {
             const cli::Expect& e = m.plan.steps[0].expect;
             EXPECT_TRUE(e.inputs.isEmpty());
             EXPECT_TRUE(e.channels.isEmpty());
             EXPECT_FALSE(e.ac);
             // No channels are expected, so the plan carries no calibration either.
             EXPECT_FALSE(m.plan.calibration);
             EXPECT_EQ(e.switches, "AAAAAAAA");
             EXPECT_TRUE(e.temperature);
         }},
        {"a password change: a comment where it was, no password",
         [](Recorder& r) {
             r.run(step(Verb::Login, {}));
             cli::Step passwd;
             passwd.command.verb = Verb::Passwd;
             passwd.command.newPassword = "s3cret-new";
             r.run(passwd);
             r.run(step(Verb::Status, {}));
         },
         {},
         [](const Made& m) {
             // The password change is written as YAML comment lines, so the reader finds two
             // steps. Its commented form names a file for the new password in place of the
             // password.
             ASSERT_EQ(m.plan.steps.size(), 2);
             EXPECT_EQ(m.plan.steps[1].command.verb, Verb::Status);
             EXPECT_TRUE(m.made.yaml.contains(S("# 修改密码 (journal:3) is left out")));
             EXPECT_TRUE(m.made.yaml.contains("#   - command: passwd\n#     new_password_file: new-password.txt"))
                 << m.made.yaml.toStdString();
             EXPECT_FALSE(m.made.yaml.contains("s3cret")) << m.made.yaml.toStdString();
             EXPECT_FALSE(m.made.yaml.contains("pw\""));
             ASSERT_EQ(m.made.warnings.size(), 1);
             EXPECT_TRUE(m.made.warnings[0].startsWith(S("journal:3: 修改密码 is left out")));
         }},
        {"a frame of no known shape: raw, with the account, password and time stamp to fill in",
         [](Recorder& r) {
             r.run(step(Verb::Raw, {{"frame", {"(|SLLK|ID{ID}|KY{KY}|JK00000000Z0000000|JT|KT|TV|JF|RM00|TM{TM}|)"}}}));
         },
         {},
         [](const Made& m) {
             ASSERT_EQ(m.plan.steps.size(), 1);
             EXPECT_EQ(m.plan.steps[0].command.verb, Verb::Raw);
             // The frame is compared with the one the session began with: what was sent in the
             // places of {ID}, {KY} and {TM} has become those markers again, so the plan can be
             // run with other values.
             EXPECT_EQ(m.plan.steps[0].command.frame,
                       "(|SLLK|ID{ID}|KY{KY}|JK00000000Z0000000|JT|KT|TV|JF|RM00|TM{TM}|)");
             EXPECT_EQ(m.plan.steps[0].expect.result, QStringList{"YK"});
         }},
        {"another account's requests are left out",
         [](Recorder& r) {
             r.run(step(Verb::Login, {}));
             // Changes the account in the middle of the session. A plan has just one, here that of
             // the login before, so the status request cannot become a step of it.
             r.session.account = "00006";
             r.run(step(Verb::Status, {}));
         },
         {},
         [](const Made& m) {
             EXPECT_EQ(m.plan.steps.size(), 1);
             EXPECT_EQ(m.made.warnings,
                       QStringList{S("journal:3: 查询状态 is for account 00006, not the plan's 00005: left out")});
         }},
        {"an empty account, as the console sends it: the plan names none",
         [](Recorder& r) {
             r.session.account.clear();
             r.run(step(Verb::Status, {}));
         },
         {},
         [](const Made& m) {
             EXPECT_FALSE(m.made.yaml.contains("account:")) << m.made.yaml.toStdString();
             EXPECT_TRUE(m.plan.account.isEmpty());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new recorder for each case, so no switch state, clock or account carries over from the
        // one before.
        Recorder rec;
        c.session(rec);
        cli::JournalPlanOptions options;
        // Calling an empty std::function throws, so cases without options skip this.
        if (c.options)
            c.options(options);
        const Made m = convert(rec.lines(), options);
        if (m.plan.steps.isEmpty())
            continue; // reported by convert
        c.check(m);
    }
}

// A long journal: its plan is read back in parts of some hundreds of steps;
// a step left out as a comment stands next to a part's edge.
TEST(PlanFromJournal, ALongJournalBecomesAPlanThatReadsBackWhole)
{
    Recorder rec;
    cli::Step passwd;
    passwd.command.verb = Verb::Passwd;
    passwd.command.newPassword = "s3cret-new";
    // Even i command switch 1 + i % 8, so just 1, 3, 5 and 7: i = 0 and 4 switch 1 and 5 on, i = 2
    // and 6 jog 3 and 7. Odd i ask for the status. Request 500 is the password change, which
    // leaves 1299 steps.
    for (int i = 0; i < 1300; ++i) {
        if (i == 500)
            rec.run(passwd);
        else if (i % 2 == 0)
            rec.run(sw(1 + i % 8, i % 4 == 0 ? "on" : "jog"));
        else
            rec.run(step(Verb::Status, {}));
    }
    const Made m = convert(rec.lines());
    ASSERT_EQ(m.plan.steps.size(), 1299);
    EXPECT_EQ(m.made.steps, 1299);
    // After the omitted request each step stands one place earlier: steps[500] is the status of i
    // = 501, and steps[501] the switch of i = 502.
    EXPECT_EQ(m.plan.steps[500].command.verb, Verb::Status);
    EXPECT_EQ(m.plan.steps[501].command.verb, Verb::Switch);
    EXPECT_EQ(m.plan.steps.last().command.verb, Verb::Status);
    // Switches 1 and 5 switched on, 3 and 7 jogged, the others never set.
    EXPECT_EQ(m.plan.steps.last().expect.switches, "ZAJAZAJA");
    EXPECT_TRUE(m.made.yaml.contains(S("# 修改密码 (journal:1001) is left out")));
}

// A journal that is not as its export writes it is refused whole, each
// fault with its file and line.
TEST(PlanFromJournal, MalformedJournalLinesNameTheirFileAndLine)
{
    Recorder rec;
    rec.run(step(Verb::Login, {}));
    QByteArray good;
    for (const cli::JournalLine& l : rec.lines())
        good += QJsonDocument(l.entry).toJson(QJsonDocument::Compact) + '\n';
    // The first line without its newline, as a pattern for the faulty requests. Edits below work
    // on a copy, because QByteArray::replace changes the array it is called on.
    const QByteArray request = good.left(good.indexOf('\n'));
    // Each text has one fault. Copies of the request get seq 7 so that the repeated number is not
    // the fault found; the case that keeps seq 1 is the one testing that. The replacements rely on
    // the compact form, which has no spaces around colons.
    const struct {
        QByteArray text;
        const char* error;
    } cases[] = {
        {good + "{\"seq\": 3, \"direction\": \"sent\"\n", "j.jsonl:3: not JSON"},
        {good + "[1, 2]\n", "j.jsonl:3: a journal line is one JSON object"},
        {good + QByteArray(request).replace("\"login\"", "\"reboot\"").replace("\"seq\":1", "\"seq\":7") + '\n',
         "j.jsonl:3: command.kind \"reboot\" is none of"},
        {good +
             QByteArray(request)
                 .replace("\"direction\":\"sent\"", "\"direction\":\"up\"")
                 .replace("\"seq\":1", "\"seq\":7") +
             '\n',
         "j.jsonl:3: direction is \"sent\" or \"received\""},
        {good + request + '\n', "j.jsonl:3: seq 1 is there already, on line 1"},
        {QByteArray(good).replace("\"code\":\"LD\",\"message\"", "\"code\":\"L\\u0000\",\"message\""),
         "j.jsonl:2: result.code holds a NUL character"},
        {QByteArray(good).replace("\"account\":\"00005\"", "\"account\":\"000056\""),
         "j.jsonl:1: command.account is at most 5 characters without \"|\", not \"000056\""},
        {QByteArray(good).replace("\"reply_seq\":2", "\"reply_seq\":\"two\""), "j.jsonl:1: reply_seq is not a whole"},
        {QByteArray(good).replace("\"switches\":\"", "\"switches\":[\"").replace("0000\",", "0000\"],"),
         "j.jsonl:2: switches is not a text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const cli::JournalRead read = cli::read_journal_text(c.text, QStringLiteral("j.jsonl"));
        cli::JournalPlanOptions options;
        // The same name as given to the reader, so that an error reads alike whether it is found
        // in reading or in making the plan.
        options.origin = QStringLiteral("j.jsonl");
        // A fault may be found at either stage: the reader refuses the text, or the converter
        // refuses the lines. The case asks only for the message, not for the stage.
        const QStringList errors = read ? cli::plan_from_journal(*read, options).errors : read.error();
        ASSERT_FALSE(errors.isEmpty());
        EXPECT_TRUE(errors.join(u'\n').contains(QString::fromUtf8(c.error))) << errors.join(u'\n').toStdString();
        // Where the lines could be read, the converter must give no text at all, not a plan of the
        // sound requests alone.
        if (read) {
            EXPECT_TRUE(cli::plan_from_journal(*read, options).yaml.isEmpty());
        }
    }
    cli::JournalPlanOptions options;
    // An unknown field, a negative tolerance and a field that may not be left out are each refused
    // when set, before a journal is involved.
    EXPECT_FALSE(cli::set_tolerance(options, "pressure=2").ok());
    EXPECT_FALSE(cli::set_tolerance(options, "-1").ok());
    EXPECT_FALSE(cli::set_ignored(options, "result").ok());
    // A journal without requests is an error and not an empty plan. It has no line to point at, so
    // the message names the origin alone.
    EXPECT_EQ(cli::plan_from_journal({}, options).errors, QStringList{"journal: no request in it becomes a step"});
}

} // namespace
