// Record and replay: a session clicked in the console's window on the
// in-process link, its journal exported through the window and turned into a
// plan, and the plan run by the client against the same simulated module and
// against one with a relay stuck.
#include "cli_fixtures.h"

#include "cli/plan_file.h"
#include "support/console_fixture.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace clitest;

namespace {

struct RecordReplay : ::testing::Test {
    ConsoleFixture console;
    QTemporaryDir dir;

    // Clicks a control of the window and waits until its reply is handled.
    void click(QAbstractButton* button)
    {
        bool handled = false;
        auto c = QObject::connect(&console.form(), &Form1::replyHandled, [&handled] { handled = true; });
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_TRUE(wait_for([&handled] { return handled; })) << button->objectName().toStdString();
        QObject::disconnect(c);
        console.clock_time = console.clock_time.addMSecs(500); // the operator's pace
    }
};

TEST_F(RecordReplay, ASessionInTheConsoleReplaysPassingAndAStuckRelayFailsItsStep)
{
    console.sim.add_module("00005", "pw");
    console.answering = true;
    const QString journalFile = dir.filePath("session.jsonl");
    console.journal_export = [&](QWidget*, journal::Format format) {
        EXPECT_EQ(format, journal::Format::JsonLines);
        return journalFile;
    };
    Form1& f = console.start();

    // Relay 3 is commanded last. Every reply before it reports relay 3 as
    // the module had it at the start, off, which is also how a stuck relay
    // stays; so only the step that commands it can tell a stuck relay from a
    // good one, and against the stuck module exactly that step fails. (Were
    // it commanded earlier, the later replies would show it on, and every
    // step after it would fail as well.)
    control<QLineEdit>(f, "idtext")->setText("00005");
    control<QLineEdit>(f, "kytext")->setText("pw");
    click(control<QPushButton>(f, "commandbutton_dl")); // login
    click(control<QPushButton>(f, "Command_CX")); // status query
    click(control<QPushButton>(f, "Command_n", 4)); // 通电5
    QTest::mouseClick(control<QRadioButton>(f, "Optionkg", 1), Qt::LeftButton); // switch 2
    click(control<QPushButton>(f, "Commandcx")); // its schedule
    click(control<QPushButton>(f, "Command_n", 2)); // 通电3
    ASSERT_EQ(f.journal().size(), 10);

    f.open_journal();
    QTest::mouseClick(control<QPushButton>(*f.findChild<JournalWindow*>(), "journalExportJsonl"), Qt::LeftButton);
    const cli::JournalRead read = cli::read_journal(journalFile);
    ASSERT_TRUE(read.errors.isEmpty()) << read.errors.join(u'\n').toStdString();
    cli::JournalPlanOptions options;
    options.origin = journalFile;
    const cli::JournalPlan made = cli::plan_from_journal(read.lines, options);
    ASSERT_TRUE(made.errors.isEmpty()) << made.errors.join(u'\n').toStdString();
    EXPECT_TRUE(made.warnings.isEmpty()) << made.warnings.join(u'\n').toStdString();
    const cli::PlanRead plan = cli::read_plan_text(made.yaml, "session.yaml", {});
    ASSERT_TRUE(plan.plan) << plan.errors.join(u'\n').toStdString();
    QStringList names;
    for (const cli::Step& s : plan.plan->steps)
        names << s.name;
    EXPECT_EQ(names, QStringList({S("登录"), S("查询状态"), S("通电5"), S("查询定时 开关2"), S("通电3")}));
    EXPECT_FALSE(made.yaml.contains("\"pw\"")) << "no password in the plan";

    // The same module, as the session left it, on the same clock.
    ClientRun same(console.sim);
    same.options.clock = [this] { return console.clock_time; };
    const QList<cli::ModuleResult> replayed = same.run(*plan.plan, {{plan.plan->account, "pw"}});
    ASSERT_EQ(replayed[0].steps.size(), 5);
    for (const cli::StepResult& s : replayed[0].steps)
        EXPECT_EQ(s.outcome, cli::Outcome::Passed) << s.reasons.join(u'\n').toStdString();

    // A module whose relay 3 is stuck: only the step touching relay 3 fails,
    // saying what was expected and what came.
    RelaySimulator stuck([this] { return console.clock_time; });
    stuck.add_module("00005", "pw");
    stuck.set_stuck_relay(3);
    ClientRun other(stuck);
    const QList<cli::ModuleResult> differs = other.run(*plan.plan, {{"00005", "pw"}});
    ASSERT_EQ(differs[0].steps.size(), 5);
    QStringList failed;
    for (const cli::StepResult& s : differs[0].steps) {
        if (s.outcome != cli::Outcome::Passed)
            failed << plan.plan->steps[s.index].name;
    }
    EXPECT_EQ(failed, QStringList{S("通电3")});
    EXPECT_EQ(differs[0].steps[4].reasons,
              QStringList{"switches: expected AAZAZAAA, got AAAAZAAA (switch 3: expected Z, got A)"});
}

} // namespace
