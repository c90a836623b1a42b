// Record and replay: a session clicked in the console's window on the
// in-process link, its journal exported through the window and turned into a
// plan, and the plan run by the client against the same simulated module and
// against one with a relay stuck.
#include "cli_fixtures.h"

#include "console/journal/plan_choices_dialog.h"
#include "plan/plan_file.h"
#include "support/console_fixture.h"

#include <QCheckBox>
#include <QFile>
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

    // Login, status, 通电5, the schedule of switch 2, 通电3 on module 00005.
    Form1& record_session()
    {
        Form1& f = console.start();
        control<QLineEdit>(f, "idtext")->setText("00005");
        control<QLineEdit>(f, "kytext")->setText("pw");
        click(control<QPushButton>(f, "commandbutton_dl")); // login
        click(control<QPushButton>(f, "Command_CX")); // status query
        click(control<QPushButton>(f, "Command_n", 4)); // 通电5
        QTest::mouseClick(control<QRadioButton>(f, "Optionkg", 1), Qt::LeftButton); // switch 2
        click(control<QPushButton>(f, "Commandcx")); // its schedule
        click(control<QPushButton>(f, "Command_n", 2)); // 通电3
        return f;
    }

    // The plan in a file, read as the client reads it.
    static cli::Plan plan_in(const QString& path, QString* text = nullptr)
    {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        const QString yaml = QString::fromUtf8(file.readAll());
        if (text)
            *text = yaml;
        const cli::PlanRead r = cli::read_plan_text(yaml, path, {});
        EXPECT_TRUE(r) << r.error().join(u'\n').toStdString();
        return r.value_or(cli::Plan{});
    }

    static QStringList failed_steps(const cli::Plan& plan, const cli::ModuleResult& m)
    {
        QStringList failed;
        for (const cli::StepResult& s : m.steps) {
            if (s.outcome != cli::Outcome::Passed)
                failed << plan.steps[s.index].name;
        }
        return failed;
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
    // Relay 3 is commanded last. Every reply before it reports relay 3 as
    // the module had it at the start, off, which is also how a stuck relay
    // stays; so only the step that commands it can tell a stuck relay from a
    // good one, and against the stuck module exactly that step fails. (Were
    // it commanded earlier, the later replies would show it on, and every
    // step after it would fail as well.)
    Form1& f = record_session();
    ASSERT_EQ(f.journal().size(), 10);

    f.open_journal();
    QTest::mouseClick(control<QPushButton>(*f.findChild<JournalWindow*>(), "journalExportJsonl"), Qt::LeftButton);
    const cli::JournalRead read = cli::read_journal(journalFile);
    ASSERT_TRUE(read) << read.error().join(u'\n').toStdString();
    cli::JournalPlanOptions options;
    options.origin = journalFile;
    const cli::JournalPlan made = cli::plan_from_journal(*read, options);
    ASSERT_TRUE(made.errors.isEmpty()) << made.errors.join(u'\n').toStdString();
    EXPECT_TRUE(made.warnings.isEmpty()) << made.warnings.join(u'\n').toStdString();
    const cli::PlanRead plan = cli::read_plan_text(made.yaml, "session.yaml", {});
    ASSERT_TRUE(plan) << plan.error().join(u'\n').toStdString();
    QStringList names;
    for (const cli::Step& s : plan->steps)
        names << s.name;
    EXPECT_EQ(names, QStringList({S("登录"), S("查询状态"), S("通电5"), S("查询定时 开关2"), S("通电3")}));
    EXPECT_FALSE(made.yaml.contains("\"pw\"")) << "no password in the plan";

    // The same module, as the session left it, on the same clock.
    ClientRun same(console.sim);
    same.options.clock = [this] { return console.clock_time; };
    const QList<cli::ModuleResult> replayed = same.run(*plan, {{plan->account, "pw"}});
    ASSERT_EQ(replayed[0].steps.size(), 5);
    for (const cli::StepResult& s : replayed[0].steps)
        EXPECT_EQ(s.outcome, cli::Outcome::Passed) << s.reasons.join(u'\n').toStdString();

    // A module whose relay 3 is stuck: only the step touching relay 3 fails,
    // saying what was expected and what came.
    RelaySimulator stuck([this] { return console.clock_time; });
    stuck.add_module("00005", "pw");
    stuck.set_stuck_relay(3);
    ClientRun other(stuck);
    const QList<cli::ModuleResult> differs = other.run(*plan, {{"00005", "pw"}});
    ASSERT_EQ(differs[0].steps.size(), 5);
    EXPECT_EQ(failed_steps(*plan, differs[0]), QStringList{S("通电3")});
    EXPECT_EQ(differs[0].steps[4].reasons,
              QStringList{"switches: expected AAZAZAAA, got AAAAZAAA (switch 3: expected Z, got A)"});
}

// The window's own export, "导出为测试计划", replayed a little later: the
// simulator's inputs and channels have moved by then, so a plan that expects
// them fails, and one whose choices leave them out passes. The choices are
// set in the export's dialog as an operator would.
TEST_F(RecordReplay, TheWindowsPlanExportWithItsChoicesReplaysPassingAfterInputsAndChannelsMoved)
{
    console.sim.add_module("00005", "pw");
    console.answering = true;
    QString file;
    console.journal_export = [&](QWidget*, journal::Format format) {
        EXPECT_EQ(format, journal::Format::Plan);
        return file;
    };
    QStringList ignore;
    console.plan_choices = [&](QWidget* parent, journal::PlanChoices& choices) {
        PlanChoicesDialog dialog(choices, parent);
        for (const QString& field : std::as_const(ignore))
            control<QCheckBox>(dialog, ("planIgnore_" + field).toUtf8().constData())->setChecked(true);
        choices = dialog.choices();
        return true;
    };
    Form1& f = record_session();
    f.open_journal();
    auto* window = f.findChild<JournalWindow*>();
    auto export_plan = [&](const QString& name, QString* yaml) {
        file = dir.filePath(name);
        QTest::mouseClick(control<QPushButton>(*window, "journalExportPlan"), Qt::LeftButton);
        return plan_in(file, yaml);
    };
    QString asIs;
    const cli::Plan everything = export_plan("everything.yaml", &asIs);
    ignore = {"inputs", "channels"};
    QString chosen;
    const cli::Plan lenient = export_plan("lenient.yaml", &chosen);
    ASSERT_EQ(lenient.steps.size(), 5);
    EXPECT_FALSE(asIs.contains("Not expected"));
    EXPECT_TRUE(chosen.contains("# Not expected: channels, inputs.\n")) << chosen.toStdString();
    EXPECT_TRUE(chosen.contains("# Requests without a reply: their steps expect none.\n")) << chosen.toStdString();

    console.clock_time = console.clock_time.addSecs(20);
    ClientRun later(console.sim);
    later.options.clock = [this] { return console.clock_time; };
    const cli::ModuleResult strict = later.run(everything, {{"00005", "pw"}}).value(0);
    ASSERT_EQ(strict.steps.size(), 5);
    EXPECT_FALSE(failed_steps(everything, strict).isEmpty()) << "the inputs and channels seen have moved";
    const cli::ModuleResult passed = later.run(lenient, {{"00005", "pw"}}).value(0);
    ASSERT_EQ(passed.steps.size(), 5);
    EXPECT_EQ(failed_steps(lenient, passed), QStringList());
}

} // namespace
