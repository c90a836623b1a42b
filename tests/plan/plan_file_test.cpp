// Plans are read and checked whole before anything is sent.
#include "support/plan_support.h"

#include "plan/plan_file.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

using namespace plantest;
using namespace std::string_literals;
using cli::Verb;

namespace {

// Reads a plan under the fixed name t.yaml, which the expected errors start with. The text ends at
// the first NUL, so plans that hold one go through read_plan_bytes instead. baseDir is where a
// relative week_file is looked up; plans that name no file leave it empty.
cli::PlanRead read(const char* yaml, const QString& baseDir = {})
{
    return cli::read_plan_text(QString::fromUtf8(yaml), QStringLiteral("t.yaml"), baseDir);
}

// One plan with a step of each shape, checked after unrolling: p.steps is a flat list in which the
// repeat no longer exists as a node, only as copies of its steps.
TEST(PlanFile, ReadsStepsExpectationsWaitsAndRepeats)
{
    QTemporaryDir dir;
    QFile week(dir.filePath(QStringLiteral("week.txt")));
    ASSERT_TRUE(week.open(QIODevice::WriteOnly));
    // Seven days of 20 characters make the 140 of a week. The line end after them is not part of
    // it, as the size checked further down shows.
    week.write(QByteArray("0700Y1200B1300Y2200B").repeated(7) + "\r\n");
    // Closing writes out what QFile still buffers; without it the plan reader could find the file
    // empty.
    week.close();
    const cli::PlanRead r = read(R"yaml(
name: acceptance
steps:
  - command: switch
    switch: 3
    action: jog
    expect:
      result: [YK, LD]
      switches: "??C"
      inputs: Z?A
      temperature: {min: -5, max: 40.5}
      humidity: {max: 90}
      channels:
        2: {min: 100}
      ac: 制冷
    timeout: 0.25
    retries: 4
  - repeat: 2
    name: round
    steps:
      - command: schedule-set
        switch: 8
        day: saturday
        slots: ["06:00 on", "07:00 off", "18:00 on", "23:00 off"]
        expect:
          day: ["06:00 on", "07:00 off", "18:00 on", "23:00 off"]
      - wait: 1.5
  - command: schedule-set
    switch: 1
    week_file: week.txt
  - command: raw
    frame: "(|SLLK|ID{ID}|KY{KY}|JK|JT|KT|TV|JF|RM00|TM{TM}|)"
    expect: {no_reply: true}
)yaml",
                                 dir.path());
    // The rest of the test reads *r, so a failed read has to end it here. The streamed error text
    // is evaluated only when the assertion fails, the one case in which there is an error to join.
    ASSERT_TRUE(r) << r.error().join(u'\n').toStdString();
    const cli::Plan& p = *r;
    EXPECT_EQ(p.name, "acceptance");
    // 1 switch step, 2 rounds of a schedule-set and a wait, 1 week and 1 raw frame: 1 + 2 * 2 + 1
    // + 1 = 7. The rounds take the indexes 1 to 4, so the week is at 5 and the raw frame at 6.
    ASSERT_EQ(p.steps.size(), 7);

    const cli::Step& s = p.steps[0];
    EXPECT_EQ(s.line, 4);
    EXPECT_EQ(s.command.verb, Verb::Switch);
    // A plan counts switches from 1, the command from 0: switch 3 becomes index 2. Channels are
    // shifted the same way, but days are not.
    EXPECT_EQ(s.command.switchIndex, 2);
    EXPECT_EQ(s.command.action, command::SwitchAction::Jog);
    EXPECT_EQ(s.expect.result, QStringList({"YK", "LD"}));
    EXPECT_EQ(s.expect.switches, "??C");
    EXPECT_EQ(s.expect.inputs, "Z?A");
    ASSERT_TRUE(s.expect.temperature);
    EXPECT_EQ(*s.expect.temperature->min, -5);
    EXPECT_EQ(*s.expect.temperature->max, 40.5);
    // A range may be open on one side: with only a max given, min holds no value, which is not the
    // same as a min of 0.
    EXPECT_FALSE(s.expect.humidity->min);
    ASSERT_TRUE(s.expect.channels.contains(1)); // channel 2
    // The key's label is turned into its index; 制冷 comes first in the list of keys, hence 0.
    EXPECT_EQ(s.expect.ac, 0);
    // Plans give times in seconds, with fractions allowed, and steps hold them in milliseconds:
    // 0.25 becomes 250, and the wait of 1.5 becomes 1500.
    EXPECT_EQ(s.timeoutMs, 250);
    EXPECT_EQ(s.retries, 4);

    // A step without a name of its own is called after its command, and the round is added in
    // brackets with the repeat's name. A repeat without a name gives just the count, as in
    // "[1/2]".
    EXPECT_EQ(p.steps[1].name, "schedule set saturday --switch 8 [round 1/2]");
    // Days count from 1 for Sunday, so Saturday is 7.
    EXPECT_EQ(p.steps[1].command.day, 7);
    // The four slots are packed into 20 characters: hour and minute without the colon, then Y for
    // on or B for off. "06:00 on" becomes 0600Y and "07:00 off" becomes 0700B.
    EXPECT_EQ(p.steps[1].expect.day, "0600Y0700B1800Y2300B");
    EXPECT_EQ(p.steps[2].kind, cli::Step::Kind::Wait);
    EXPECT_EQ(p.steps[2].waitMs, 1500);
    EXPECT_EQ(p.steps[3].name, "schedule set saturday --switch 8 [round 2/2]");
    // Day 0 stands for the whole week, which a week_file implies without a day key in the step.
    EXPECT_EQ(p.steps[5].command.day, 0);
    EXPECT_EQ(p.steps[5].command.week.size(), 140);
    EXPECT_TRUE(p.steps[6].expect.noReply);
}

// The account and calibration a plan names, its functions, its finally
// steps, the remember and restore steps and the whole week.
TEST(PlanFile, ReadsFunctionsFinallyMemoryAndTheWeek)
{
    const QString yaml = QString::fromUtf8(R"yaml(
name: acceptance
account: "00005"
calibration:
  2: {offset: "-100", ratio: "0.5"}
steps:
  - function: relays
    steps:
      - remember: switches
      - {command: switch, switch: 2, action: timer, expect: {switches: "?T", inputs: "[AZ]?Z"}}
      - repeat: 2
        steps: [{command: switch, switch: 3, action: jog, expect: {switches: "??J"}}]
  - {remember: schedule, switch: 4}
  - command: schedule-get
    switch: 4
    day: week
    expect:
      week:
        sun: ["07:00 on", "12:00 off", "13:00 on", "22:00 off"]
        mon: 0700Y1200B1300Y2200B
        tue: 0700Y1200B1300Y2200B
        wed: 0700Y1200B1300Y2200B
        thu: 0700Y1200B1300Y2200B
        fri: 0700Y1200B1300Y2200B
        saturday: 0600Y1200B1300Y2300B
finally:
  - function: restore
    steps:
      - {restore: schedule, switch: 4, timeout: 2}
      - restore: switches
)yaml");
    const cli::PlanRead ok = cli::read_plan_text(yaml, QStringLiteral("t.yaml"), {});
    ASSERT_TRUE(ok) << ok.error().join(u'\n').toStdString();
    const cli::Plan& p = *ok;
    EXPECT_EQ(p.account, "00005");
    ASSERT_TRUE(p.calibration);
    // Channel 2 is index 1. The numbers stay the text the plan gave, so "0.5" is compared as a
    // string, and channel 1, which the plan leaves out, has the ratio "1".
    EXPECT_EQ(p.calibration->offset[1], "-100");
    EXPECT_EQ(p.calibration->ratio[1], "0.5");
    EXPECT_EQ(p.calibration->ratio[0], "1");

    // One row for each step after unrolling, in the order they stand in the plan. The function is
    // empty for steps outside one, and always is true for the steps that come from finally.
    const struct {
        const char* name;
        const char* function;
        cli::Memory memory;
        bool always;
    } want[] = {
        {"remember switches", "relays", cli::Memory::RememberSwitches, false},
        {"switch 2 timer", "relays", cli::Memory::None, false},
        {"switch 3 jog [1/2]", "relays", cli::Memory::None, false},
        {"switch 3 jog [2/2]", "relays", cli::Memory::None, false},
        {"remember schedule --switch 4", "", cli::Memory::RememberSchedule, false},
        {"schedule get week --switch 4", "", cli::Memory::None, false},
        {"restore schedule --switch 4", "restore", cli::Memory::RestoreSchedule, true},
        {"restore switches", "restore", cli::Memory::RestoreSwitches, true},
    };
    // Checked before the loop, which indexes the steps by the rows of the table. The repeat of 2
    // gives two rows, so seven written steps make eight.
    ASSERT_EQ(p.steps.size(), std::size(want));
    for (std::size_t i = 0; i < std::size(want); ++i) {
        // QList is indexed by the signed qsizetype, the table by size_t; the cast keeps the
        // conversion explicit.
        const cli::Step& s = p.steps[static_cast<qsizetype>(i)];
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(s.name, QString::fromUtf8(want[i].name));
        EXPECT_EQ(s.function, QString::fromUtf8(want[i].function));
        EXPECT_EQ(s.memory, want[i].memory);
        EXPECT_EQ(s.always, want[i].always);
    }
    EXPECT_EQ(p.steps[1].expect.switches, "?T");
    EXPECT_EQ(p.steps[1].expect.inputs, "[AZ]?Z");
    EXPECT_EQ(p.steps[5].command.day, 0);
    // The week is joined from Sunday to Saturday. Sunday is written as a list of slots and the
    // others in packed form, some days by short name and one by its full name, and all end up in
    // the same 20 characters a day.
    EXPECT_EQ(p.steps[5].expect.week,
              "0700Y1200B1300Y2200B" + QString("0700Y1200B1300Y2200B").repeated(5) + "0600Y1200B1300Y2300B");
    // A restore step names its switch as a command step does: switch 4 is index 3, and its timeout
    // of 2 seconds is 2000 ms.
    EXPECT_EQ(p.steps[6].command.switchIndex, 3);
    EXPECT_EQ(p.steps[6].timeoutMs, 2000);
}

// Each malformed plan names the file, the line and column, and the reason.
TEST(PlanFile, MalformedPlansAreRejectedWithLineAndReason)
{
    // Each row holds one plan and a part of the error it must give. Lines and columns count from
    // 1: in the first row "steps: [{command: status, " takes 26 characters, so the key "shell" is
    // at 1:27. Some rows leave out the place or the end of the message, and those parts are then
    // not checked.
    const struct {
        const char* yaml;
        const char* error;
    } cases[] = {
        {"steps: [{command: status, shell: \"rm -rf /\"}]", "t.yaml:1:27: unknown key \"shell\" in a status step"},
        {"steps:\n  - command: status\n    run: ls\n", "t.yaml:3:5: unknown key \"run\""},
        {"name: x\nexec: ls\nsteps: []\n", "t.yaml:2:1: unknown key \"exec\" in the plan"},
        {"overwrites: \"\"\nsteps: [{command: status}]\n", "t.yaml:1:13: overwrites says what the plan overwrites"},
        {"overwrites: \"keys\\e[2J\"\nsteps: [{command: status}]\n", "t.yaml:1:13: overwrites is one line without"},
        {"steps:\n  - command: status\n  - !shell ls\n", "t.yaml:3:5: tag !shell means nothing in a plan"},
        {"steps:\n  - command: switch\n    switch: 9\n    action: on\n", "t.yaml:3:13: switch is 1 to 8, not \"9\""},
        {"steps:\n  - command: switch\n    switch: 2\n    action: blink\n", "t.yaml:4:13: a switch is on, off"},
        {"steps:\n  - command: swich\n", "t.yaml:2:14: no command \"swich\""},
        {"steps:\n  - command: status\n    wait: 2\n", "t.yaml:2:5: a step has exactly one of"},
        {"steps:\n  - command: schedule-get\n    switch: 1\n    day: funday\n", "t.yaml:4:10: a day is 1 (Sunday)"},
        {"steps:\n  - command: schedule-set\n    switch: 1\n    day: 2\n    slots: [\"07:00 on\"]\n",
         "t.yaml:5:12: a day has 4 slots, not 1"},
        {"steps:\n  - command: schedule-set\n    switch: 1\n    day: 2\n"
         "    slots: [\"7:00 on\", \"08:00 off\", \"09:00 on\", \"10:00 off\"]\n",
         "t.yaml:5:12: a time is not two digits of hour and two of minute"},
        {"steps:\n  - command: schedule-set\n    switch: 1\n    week: \"0700Y\"\n",
         "t.yaml:4:11: a week is 140 characters"},
        {"steps:\n  - command: status\n    expect: {temperature: {min: 30, max: 20}}\n",
         "t.yaml:3:27: temperature: min is above max"},
        {"steps:\n  - command: status\n    expect: {switches: ZZQ}\n", "t.yaml:3:24: switches is up to 16 letters"},
        {"steps:\n  - command: status\n    expect: {day: 0700Y1200B1300Y2200B}\n",
         "t.yaml:3:19: expect day needs a schedule-get or schedule-set of one day"},
        {"steps:\n  - command: status\n    expect: {no_reply: true, result: YK}\n",
         "no_reply: true expects nothing else"},
        {"steps:\n  - command: raw\n    frame: \"(|SLLD|ID1|KYhunter2|)\"\n",
         "t.yaml:3:12: a raw frame carries no password"},
        {"steps:\n  - command: passwd\n", "t.yaml:2:5: passwd needs new_password_file"},
        {"steps:\n  - command: status\n    command: login\n", "t.yaml:3:5: \"command\" is given twice"},
        {"steps:\n  - repeat: 0\n    steps: [{command: status}]\n", "t.yaml:2:13: repeat is a whole number from 1"},
        {"steps:\n  - repeat: 2\n", "t.yaml:2:5: repeat needs steps"},
        {"steps: {command: status}\n", "t.yaml:1:8: steps is a list"},
        {"steps:\n  - command: status\n  - {command: login\n  - command: status\n",
         "t.yaml:4:12: did not find expected ',' or '}'"},
        {"steps:\n  - command: status\n\tname: tab\n", "t.yaml:3:1: found a tab character that violates indentation"},
        {"name: only a name\n", "t.yaml:1:1: the plan has no steps"},
        {"steps:\n  - repeat: 1000\n    steps:\n      - repeat: 1000\n        steps: [{command: status}]\n",
         "more than 100000 steps"},
        {"account: \"000055\"\nsteps: [{command: status}]\n", "t.yaml:1:10: an account is 1 to 5 characters"},
        {"calibration: {3: {ratio: fast}}\nsteps: [{command: status}]\n",
         "t.yaml:1:26: calibration: channel 3: ratio \"fast\" is not a number"},
        {"steps:\n  - repeat: 2\n    steps: [{function: f, steps: [{command: status}]}]\n",
         "t.yaml:3:13: a function stands in the plan's steps or finally"},
        {"steps:\n  - {function: f, steps: [{command: status}]}\n  - {function: f, steps: [{command: login}]}\n",
         "t.yaml:3:16: function \"f\" is given twice"},
        {"steps:\n  - {function: f, steps: []}\n", "t.yaml:2:26: function \"f\" has no steps"},
        {"steps:\n  - {command: status}\nfinally: []\n", "t.yaml:3:10: finally has no steps"},
        {"steps:\n  - {restore: switches}\n  - {remember: switches}\n",
         "t.yaml:2:5: restore switches needs a remember switches before it"},
        {"steps:\n  - {remember: schedule, switch: 2}\nfinally:\n  - {restore: schedule, switch: 3}\n",
         "t.yaml:4:5: restore schedule --switch 3 needs a remember schedule --switch 3 before it"},
        {"steps:\n  - {remember: switches, switch: 1}\n", "t.yaml:2:34: remember switches takes no switch"},
        {"steps:\n  - {remember: schedule}\n", "t.yaml:2:5: remember schedule needs a switch from 1 to 8"},
        {"steps:\n  - {remember: relays}\n", "t.yaml:2:16: remember is switches or schedule, not \"relays\""},
        {"steps:\n  - {remember: switches, expect: {result: YK}}\n", "unknown key \"expect\" in a remember step"},
        {"steps:\n  - {command: schedule-set, switch: 1, day: week}\n", "a whole week needs week or week_file"},
        {"steps:\n  - command: schedule-get\n    switch: 1\n    day: week\n    expect: {week: {sun: "
         "0700Y1200B1300Y2200B}}\n",
         "t.yaml:5:20: a week names all seven days; monday is missing"},
        {"steps:\n  - command: schedule-get\n    switch: 1\n    day: 1\n    expect: {week: {someday: x}}\n",
         "t.yaml:5:21: no day \"someday\""},
        {"steps:\n  - command: status\n    expect: {switches: \"[AZ\"}\n", "t.yaml:3:24: switches is up to 16"},
        {"steps:\n  - command: status\n    expect: {inputs: \"T\"}\n", "t.yaml:3:22: inputs is up to 8 letters of AZ"},
        {"steps:\n  - command: status\n    expect: {switches: \"[AX]\"}\n", "t.yaml:3:24: switches is up to 16"},
        {"steps:\n  - command: all\n    action: off\n    expect: {week: x}\n",
         "t.yaml:4:20: expect week needs a schedule-get or schedule-set"},
        // An unknown key names the keys there are.
        {"steps:\n  - {command: ac, key: hot}\n",
         "t.yaml:2:24: no ac key \"hot\"; the keys: cool (制冷), light-cool (微冷), dry (除湿), spare1 (备用1), heat "
         "(制热), light-heat (微热), off (关机), spare2 (备用2)"},
        {"steps:\n  - {command: tv, key: louder}\n", "t.yaml:2:24: no tv key \"louder\"; the keys: power (电源), "},
        {"steps:\n  - {command: status, expect: {ac: hot}}\n",
         "t.yaml:2:36: no air-conditioner key \"hot\"; the keys: cool (制冷), light-cool (微冷)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.yaml);
        const cli::PlanRead r = read(c.yaml);
        // An ASSERT returns from the test, so one plan accepted by mistake leaves the later rows
        // unrun. It has to be an ASSERT, because error() is only there to read after a failed
        // read.
        ASSERT_FALSE(r);
        ASSERT_FALSE(r.error().isEmpty());
        const QString all = r.error().join(u'\n');
        // The text is looked for in all the errors joined together, so a row passes even when its
        // plan gives further errors beside the one named.
        EXPECT_TRUE(all.contains(QString::fromUtf8(c.error))) << all.toStdString();
    }
}

// What a plan cannot mean is refused, however it is written: a second
// document, a tag in any spelling, a channel given twice under another
// spelling of its number.
TEST(PlanFile, RefusesWhatItWouldOtherwiseIgnore)
{
    // Tags are told in their full form: !!str, !e!str under its %TAG line and the !<...> spelling
    // all come out as tag:yaml.org,2002:str. They are refused even where they agree with the
    // value, and so is a lone "!". For duplicates the place is that of the second key: 01 after 1
    // is at 3:38, since both are read as the number 1.
    const struct {
        const char* yaml;
        const char* error;
    } cases[] = {
        {"steps: [{command: status}]\n---\nsteps: [{command: login}]\n", "t.yaml:2:1: a second document"},
        {"steps: [{command: status}]\n...\n# end\n---\n", "t.yaml:4:1: a second document"},
        {"%TAG ! tag:yaml.org,2002:\n---\nsteps:\n  - command: status\n  - !shell ls\n",
         "t.yaml:5:5: tag tag:yaml.org,2002:shell means nothing in a plan"},
        {"%TAG !e! tag:yaml.org,2002:\n---\nsteps: [{command: status, name: !e!str x}]\n",
         "t.yaml:3:33: tag tag:yaml.org,2002:str means nothing"},
        {"steps: [{command: status, name: !!str x}]\n", "t.yaml:1:33: tag tag:yaml.org,2002:str means nothing"},
        {"steps: [{command: status, name: !<tag:yaml.org,2002:str> x}]\n", "t.yaml:1:33: tag tag:yaml.org,2002:str"},
        {"steps: !!seq [{command: status}]\n", "t.yaml:1:8: tag tag:yaml.org,2002:seq means nothing"},
        {"steps: [{command: status, name: ! x}]\n", "t.yaml:1:33: tag ! means nothing in a plan"},
        {"steps:\n  - command: status\n    expect:\n      channels:\n        1: {min: 0}\n        1: {max: 9}\n",
         "t.yaml:6:9: channel 1 is given twice"},
        {"steps:\n  - command: status\n    expect: {channels: {1: {min: 0}, 01: {max: 9}}}\n",
         "t.yaml:3:38: channel 1 is given twice"},
        {"calibration: {2: {ratio: \"2\"}, 02: {offset: \"1\"}}\nsteps: [{command: status}]\n",
         "t.yaml:1:32: calibration: channel 2 is given twice"},
        {"calibration: {2: {ratio: \"2\", ratio: \"3\"}}\nsteps: [{command: status}]\n",
         "t.yaml:1:31: calibration: channel 2: ratio is given twice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.yaml);
        const cli::PlanRead r = read(c.yaml);
        ASSERT_FALSE(r);
        const QString all = r.error().join(u'\n');
        EXPECT_TRUE(all.contains(QString::fromUtf8(c.error))) << all.toStdString();
    }
    // A quoted text, a %TAG directive nothing uses and two channels are no
    // tags and no duplicate.
    const cli::PlanRead ok = read("%TAG !e! tag:example.com,2000:\n---\nsteps:\n  - command: status\n"
                                  "    name: \"!x\"\n    expect: {channels: {1: {min: 0}, 2: {max: 9}}}\n...\n");
    // The counterpart of the table: these forms look like the refused ones but mean something
    // plain, and a check that is too eager fails here. The closing "..." with nothing after it
    // starts no second document.
    ASSERT_TRUE(ok) << ok.error().join(u'\n').toStdString();
    // value(0) gives a default step when the list is empty, where an index would be out of range.
    EXPECT_EQ(ok->steps.value(0).name, "!x");
    EXPECT_EQ(ok->steps.value(0).expect.channels.size(), 2);
}

// The steps a plan makes are counted before anything is unrolled, a round of
// a repeat without steps counted as one, steps and finally together: a few
// lines cannot make the reader unroll for hours, and the plan's other errors
// are still told.
TEST(PlanFile, UnrolledStepsAreCountedBeforeUnrolling)
{
    // The first plan would come to 100000 * 100000 + 1 steps, a number that does not fit in 32
    // bits. The last goes over only in sum: 50000 in steps, then 2 + 50000 in finally, so the
    // error stands at finally's first item, 5:3, and not in steps.
    const struct {
        const char* yaml;
        // A list, because the plan's other errors have to be told along with the count.
        std::vector<const char*> errors;
    } cases[] = {
        {"steps:\n  - command: status\n    retries: many\n  - repeat: 100000\n    steps:\n"
         "      - repeat: 100000\n        steps: []\n",
         {"t.yaml:2:3: more than 100000 steps once the repeats are unrolled",
          "t.yaml:3:14: retries is a whole number from 0 to 100, not \"many\""}},
        {"steps:\n  - repeat: 100000\n    steps:\n      - repeat: 100000\n        steps:\n"
         "          - {command: switch, switch: 9, action: on}\n",
         {"t.yaml:2:3: more than 100000 steps", "t.yaml:6:39: switch is 1 to 8, not \"9\""}},
        {"steps:\n  - command: status\n  - repeat: 100000\n    steps: []\n", {"t.yaml:2:3: more than 100000 steps"}},
        {"steps:\n  - repeat: 50000\n    steps: [{command: status}]\nfinally:\n  - repeat: 2\n"
         "    steps: [{function: f, steps: [{wait: 0}]}]\n  - repeat: 50000\n    steps: [{restore: switches}]\n",
         {"t.yaml:5:3: more than 100000 steps", "t.yaml:6:13: a function stands in the plan's steps or finally",
          "t.yaml:8:13: restore switches needs a remember switches before it"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.yaml);
        const cli::PlanRead r = read(c.yaml);
        ASSERT_FALSE(r);
        const QString all = r.error().join(u'\n');
        // The number of errors is compared as well: a wrong switch inside nested repeats is told
        // once, not once for each round.
        EXPECT_EQ(r.error().size(), static_cast<qsizetype>(c.errors.size())) << all.toStdString();
        for (const char* e : c.errors)
            EXPECT_TRUE(all.contains(QString::fromUtf8(e))) << all.toStdString();
    }
    // The most a plan holds, steps and finally together, some of it from a
    // repeat of nothing.
    const cli::PlanRead most =
        read("steps:\n  - repeat: 5\n    steps: []\n  - repeat: 99990\n"
             "    steps: [{command: status}]\nfinally: [{command: login}, {wait: 0}, "
             "{function: f, steps: [{command: status}, {command: status}, {command: status}]}]\n");
    ASSERT_TRUE(most) << most.error().join(u'\n').toStdString();
    // Counted are 5 rounds of nothing, 99990 status steps and 5 steps in finally, exactly the
    // limit of 100000. The empty rounds count but leave no step behind, so the list holds 99990 +
    // 5.
    EXPECT_EQ(most->steps.size(), 99995);
    EXPECT_EQ(most->steps.last().function, "f");
    // The steps of finally come last in the list, and a function inside it passes the mark on to
    // its steps.
    EXPECT_TRUE(most->steps.last().always);
}

// Every error of a plan is told at once, each in its place.
TEST(PlanFile, ReportsEveryErrorNotOnlyTheFirst)
{
    const cli::PlanRead r = read("steps:\n  - command: switch\n    switch: 0\n    action: on\n"
                                 "  - command: tv\n    key: nokey\n  - wait: -1\n");
    ASSERT_FALSE(r);
    // The size is asserted first because the lines below index the list. The errors come in the
    // order of the plan, and only their lines are compared, not their columns.
    ASSERT_EQ(r.error().size(), 3) << r.error().join(u'\n').toStdString();
    EXPECT_TRUE(r.error()[0].startsWith("t.yaml:3:"));
    EXPECT_TRUE(r.error()[1].startsWith("t.yaml:6:"));
    EXPECT_TRUE(r.error()[2].startsWith("t.yaml:7:"));
}

// A few lines of nested aliases must not make the reader walk for ever.
TEST(PlanFile, AliasBombIsRefused)
{
    // a0 holds 10 items and each later list names the one before it ten times, so the size grows
    // tenfold with each line: a5 already stands for a million items and a8 for 10^9, from a text
    // of ten lines.
    QString yaml = QStringLiteral("a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n");
    // arg(i) fills both places of %1, and arg(i - 1) then fills all ten of %2. The loop starts at
    // 1 because a0 has no list before it.
    for (int i = 1; i < 9; ++i)
        yaml += QStringLiteral("a%1: &a%1 [*a%2, *a%2, *a%2, *a%2, *a%2, *a%2, *a%2, *a%2, *a%2, *a%2]\n")
                    .arg(i)
                    .arg(i - 1);
    // A valid steps list, so that the plan is not refused merely for having no steps.
    yaml += QStringLiteral("steps: [{command: status}]\n");
    const cli::PlanRead r = cli::read_plan_text(yaml, QStringLiteral("t.yaml"), {});
    ASSERT_FALSE(r);
    // Only the reason is looked for, since the place depends on where the count runs over.
    EXPECT_TRUE(r.error().join(u'\n').contains("too large")) << r.error().join(u'\n').toStdString();
}

// An alias inside the node it names makes an endless walk: it ends on the
// count of nodes, as any other, not on the depth of the stack.
TEST(PlanFile, AliasInsideItsOwnAnchorIsRefused)
{
    // The alias stands in turn as an item of a list, as a value and as a key, since a walk can go
    // round through any of the three.
    const struct {
        const char* yaml;
        const char* error;
    } cases[] = {
        {"steps: &a [*a]\n", "t.yaml:1:8: the plan is too large: more than 1000000 nodes"},
        {"steps:\n  - &m {command: status, expect: *m}\n", "t.yaml:2:9: the plan is too large"},
        {"steps:\n  - &k {*k : x}\n", "t.yaml:2:5: the plan is too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.yaml);
        const cli::PlanRead r = read(c.yaml);
        ASSERT_FALSE(r);
        // The size is the only error told: no complaint about the step's keys or values comes with
        // it.
        EXPECT_EQ(r.error().size(), 1);
        EXPECT_TRUE(r.error().join(u'\n').contains(QString::fromUtf8(c.error))) << r.error().join(u'\n').toStdString();
    }
}

// The file's bytes as they are: what a YAML reader would quietly take
// (a NUL, bytes that are not UTF-8, a fraction for a count) is refused
// where it stands.
TEST(PlanFile, TypesAndBytesAreStrict)
{
    // QByteArray keeps its length, so a NUL can stand in the middle; the s suffix does the same
    // for the literal that holds a real one. That NUL is told at its own place, 3:16, while one
    // written as the escape \0 is told at the start of its text, 3:12.
    const struct {
        QByteArray bytes;
        const char* error;
    } cases[] = {
        {"steps:\n  - repeat: 1.5\n    steps: [{command: status}]\n",
         "t.yaml:2:13: repeat is a whole number from 1 to 100000, not \"1.5\""},
        {"steps:\n  - repeat: 1e2\n    steps: [{command: status}]\n", "t.yaml:2:13: repeat is a whole number"},
        {"steps:\n  - command: status\n    retries: 2.5\n", "t.yaml:3:14: retries is a whole number from 0 to 100"},
        {QByteArray::fromStdString("steps:\n  - command: raw\n    frame: (|SL\0LK|)\n"s), "t.yaml:3:16: a NUL byte"},
        {"steps:\n  - command: raw\n    frame: \"(|SL\\0LK|)\"\n", "t.yaml:3:12: a text holds a NUL character"},
        {"steps:\n  - command: status\n    name: \xe6\xa8\xa1\xff\n", "t.yaml:3:12: not UTF-8 (byte 0xFF)"},
        {"steps:\n  - command: status\n    name: \xc0\xaf\n", "t.yaml:3:11: not UTF-8 (byte 0xC0)"}, // overlong
        {"steps:\n  - command: status\n    name: \xed\xa0\x80\n", "t.yaml:3:11: not UTF-8 (byte 0xED)"}, // surrogate
        {"steps:\n  - command: status\n    name: \xe6\xa8", "t.yaml:3:11: not UTF-8 (byte 0xE6)"}, // cut at the end
        {"steps:\n  - command: status\n    name: " + QByteArray(600, '[') + QByteArray(600, ']') + "\n",
         "nested more than"},
        {"steps:\n" + QByteArray("  - command: status\n").repeated(cli::kMaxSteps + 1),
         "t.yaml:2:3: steps holds 100001 steps, more than 100000"},
    };
    for (const auto& c : cases) {
        // One row is more than 100000 lines long, so the trace shows only the first 80 bytes.
        SCOPED_TRACE(c.bytes.left(80).toStdString());
        // The bytes go in undecoded. QString::fromUtf8 would put replacement characters in place
        // of the bad ones, and there would be nothing left to refuse.
        const cli::PlanRead r = cli::read_plan_bytes(c.bytes, QStringLiteral("t.yaml"), {});
        ASSERT_FALSE(r);
        const QString all = r.error().join(u'\n');
        EXPECT_TRUE(all.contains(QString::fromUtf8(c.error))) << all.toStdString();
    }
    // Whole numbers, and UTF-8 with its column counted in characters.
    const cli::PlanRead ok = cli::read_plan_bytes(
        "steps:\n  - repeat: 3\n    steps: [{command: status, name: 模式, retries: 0}]\n", "t.yaml", {});
    ASSERT_TRUE(ok) << ok.error().join(u'\n').toStdString();
    // The repeat unrolls to three steps, and retries: 0 is accepted as the lowest value of its
    // range.
    EXPECT_EQ(ok->steps.size(), 3);
    EXPECT_EQ(ok->steps[0].name, "模式 [1/3]");
    // "name: " takes 6 columns and the two characters one each, so the bad byte is at column 9;
    // counted in bytes it would be 13.
    EXPECT_EQ(cli::read_plan_bytes("name: 模式\xff\n", "t.yaml", {}).error().value(0).toStdString(),
              "t.yaml:1:9: not UTF-8 (byte 0xFF)");
}

} // namespace
