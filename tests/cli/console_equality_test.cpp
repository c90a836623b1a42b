// The client sends the bytes the console sends: each case runs the same
// inputs through the console's window (its buttons and boxes, found by their
// object names) and through the client, each against its own simulator on a
// fixed clock, and compares every datagram that went out.
#include "cli_fixtures.h"

#include "console/window/form1.h"
#include "console/window/message_box.h"
#include "plan/calibration.h"
#include "settings/settings_store.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLineEdit>

#include <gtest/gtest.h>

using namespace clitest;
using cli::Verb;

namespace {

const QString kAccount = QStringLiteral("00042");
const QString kPassword = QStringLiteral("s3cret");
// Seven days of 20 characters, 140 in all: three alike, one different, three alike. Each day has
// four groups of four digits and a letter. The odd day in the middle would show days that were
// swapped or shifted.
const QString kWeek = QStringLiteral("0600Y0700B1900Y2300B").repeated(3) + QStringLiteral("0515Y0630B1745Y2210B") +
                      QStringLiteral("0000B0000B0000B0000B").repeated(3);

// Records the texts instead of opening a box, so a test runs on with nobody to click and can look
// at them afterwards.
class SilentMessages final : public MessageSink {
public:
    void show(QWidget*, const QString&, const QString& text) override { shown.append(text); }
    QStringList shown;
};

// The console's window on a temporary settings folder holding the account
// and password, linked to a simulator in the same process.
struct Console {
    QTemporaryDir dir;
    // Declared before the link, which is built on it; members are made in this order and destroyed
    // in reverse.
    RelaySimulator sim{fixed_time};
    std::shared_ptr<InProcessLink> link = std::make_shared<InProcessLink>(sim);
    std::shared_ptr<SilentMessages> messages = std::make_shared<SilentMessages>();
    std::unique_ptr<Form1> form;
    QList<QByteArray> sent;
    int replies = 0;

    explicit Console(const QList<std::pair<QString, QString>>& settingsFiles = {})
    {
        sim.add_module(kAccount, kPassword);
        // The files must be saved before Form1 is made, since the window reads its settings at
        // start-up.
        settings::SettingsStore store(dir.path());
        EXPECT_TRUE(store.folder_step().ok());
        EXPECT_TRUE(store.save(QString::fromLatin1(settings::kAccountFile), kAccount).ok());
        EXPECT_TRUE(store.save(QString::fromLatin1(settings::kPasswordFile), kPassword).ok());
        for (const auto& [file, text] : settingsFiles)
            EXPECT_TRUE(store.save(file, text).ok());
        Form1Options o;
        o.settingsBase = dir.path();
        // The same fixed clock as the simulator and the client use; with the real time, frames
        // that depend on it could differ between the two runs.
        o.clock = fixed_time;
        o.messages = messages;
        o.localAddress = [] { return QStringLiteral("127.0.0.1"); };
        o.link = link;
        form = std::make_unique<Form1>(o);
        // Connected after the window is built, so sent holds only what goes out from here on.
        QObject::connect(link.get(), &Link::datagramSent, [this](const QByteArray& d) { sent.append(d); });
        QObject::connect(form.get(), &Form1::replyHandled, [this] { ++replies; });
    }

    template <class W>
    W* find(const QString& name)
    {
        // A missing control is recorded as a failure and gives null; click, type and tick then do
        // nothing, and the test goes on to its other checks.
        W* w = form->findChild<W*>(name);
        if (!w)
            ADD_FAILURE() << "no control " << name.toStdString();
        return w;
    }
    void click(const QString& name)
    {
        if (auto* b = find<QAbstractButton>(name))
            b->click();
    }
    // A button that sends: wait for its reply, as the operator would.
    void press(const QString& name)
    {
        // Read before the click, so a reply that arrives during the click still counts as a new
        // one.
        const int before = replies;
        click(name);
        EXPECT_TRUE(wait_until([&] { return replies > before; })) << "no reply after " << name.toStdString();
    }
    void type(const QString& name, const QString& text)
    {
        if (auto* e = find<QLineEdit>(name))
            e->setText(text);
    }
    void tick(const QString& name, bool on)
    {
        if (auto* c = find<QCheckBox>(name))
            c->setChecked(on);
    }
    // Query switch `index`, show day `day` (the clock says Sunday), fill the
    // boxes and write.
    void write_day(int index, int day, const QStringList& daySlots)
    {
        // The controls count from 0, so index 1 is switch 2.
        click(QStringLiteral("Optionkg(%1)").arg(index));
        press(QStringLiteral("Commandcx"));
        // The query leaves day 1, Sunday, on show, so day 7 takes six clicks.
        for (int d = 1; d < day; ++d)
            click(QStringLiteral("Commanddn"));
        for (int i = 0; i < 4; ++i) {
            // The client's own parser splits the text, so both sides start from the same hour,
            // minute and state.
            const std::optional<schedule::Slot> s = cli::slot_of(daySlots[i]);
            // ASSERT leaves only this method: the write is not sent, and the comparison in the
            // test then fails as well.
            ASSERT_TRUE(s);
            type(QStringLiteral("Texth(%1)").arg(i), s->hour);
            type(QStringLiteral("Textm(%1)").arg(i), s->minute);
            tick(QStringLiteral("Checkkg(%1)").arg(i), s->on);
        }
        press(QStringLiteral("Commandws"));
    }
};

// One operation told twice: as the operator's clicks and as the client's steps, which must produce
// the same datagrams in the same order.
struct Case {
    const char* name;
    std::function<void(Console&)> console;
    QList<cli::Step> client;
};

QList<Case> cases()
{
    // The third slot is no time of day, yet slot_of has to accept it, as write_day asserts; both
    // sides must put it into the frame alike.
    const QStringList daySlots = {QStringLiteral("06:45 on"), QStringLiteral("08:00 off"), QStringLiteral("ab:61 on"),
                                  QStringLiteral("23:59 off")};
    auto newPassword = [](const QString& dir) {
        QFile f(dir + QStringLiteral("/new.txt"));
        f.open(QIODevice::WriteOnly);
        // The line end belongs to the file only. The console's boxes get "n3w-pass" without it, so
        // equal frames also mean that the client strips it.
        f.write("n3w-pass\n");
        return dir;
    };
    // Static, because the steps name new.txt in this folder and run after cases() has returned; a
    // local folder would be deleted by then.
    static QTemporaryDir files;
    const QString dir = newPassword(files.path());
    return {
        {"login", [](Console& c) { c.press("commandbutton_dl"); }, {step(Verb::Login, {})}},
        {"status", [](Console& c) { c.press("Command_CX"); }, {step(Verb::Status, {})}},
        {"switch 3 on",
         [](Console& c) { c.press("Command_n(2)"); },
         {step(Verb::Switch, {{"switch", {"3"}}, {"action", {"on"}}})}},
        {"switch 8 off",
         [](Console& c) { c.press("Command_off(7)"); },
         {step(Verb::Switch, {{"switch", {"8"}}, {"action", {"off"}}})}},
        {"switch 1 jog",
         [](Console& c) { c.press("Command_F(0)"); },
         {step(Verb::Switch, {{"switch", {"1"}}, {"action", {"jog"}}})}},
        {"switch 6 timer",
         [](Console& c) {
             // Picking a switch sends nothing, so it is a click; press would wait for a reply and
             // fail.
             c.click("Optionkg(5)");
             c.press("Commandds");
         },
         {step(Verb::Switch, {{"switch", {"6"}}, {"action", {"timer"}}})}},
        {"all on", [](Console& c) { c.press("Command_ONALL"); }, {step(Verb::All, {{"action", {"on"}}})}},
        {"all off", [](Console& c) { c.press("Command_OFFALL"); }, {step(Verb::All, {{"action", {"off"}}})}},
        {"schedule get",
         [](Console& c) {
             // The console picks no day while the client names Tuesday; equal bytes mean that the
             // day is not part of the query.
             c.click("Optionkg(2)");
             c.press("Commandcx");
         },
         {step(Verb::ScheduleGet, {{"switch", {"3"}}, {"day", {"tue"}}})}},
        {"schedule set Sunday (140 characters)",
         [daySlots](Console& c) { c.write_day(1, 1, daySlots); },
         {step(Verb::ScheduleSet, {{"switch", {"2"}}, {"day", {"sun"}}, {"slots", daySlots}})}},
        {"schedule set Saturday (142 characters)",
         [daySlots](Console& c) { c.write_day(7, 7, daySlots); },
         {step(Verb::ScheduleSet, {{"switch", {"8"}}, {"day", {"7"}}, {"slots", daySlots}})}},
        {"schedule set week",
         [](Console& c) {
             // The week is in the module; queried and written back on the Sunday.
             c.sim.handle(QStringLiteral("(|SLLK|ID%1|KY%2|JT%3|JFX4|RM04|)").arg(kAccount, kPassword, kWeek));
             // The week was handed to the simulator directly, not over the link. From here sent
             // gets the query first and the write second, which the removal below relies on.
             c.sent.clear();
             c.click("Optionkg(4)");
             // Fills the window with the week just stored; the write then sends back what the
             // window holds.
             c.press("Commandcx");
             c.press("Commandws");
             c.sent.removeFirst(); // the query: the client writes a week without one
         },
         {step(Verb::ScheduleSet, {{"switch", {"5"}}, {"week", {kWeek}}})}},
        {"tv key 1", [](Console& c) { c.press("Commandtv(9)"); }, {step(Verb::Tv, {{"key", {"1"}}})}},
        {"tv key learnt in room 3",
         [](Console& c) {
             // Mode and room are chosen before the key, as the key's button sends at once. Room 3
             // is index 2.
             c.click("Option_tv(1)");
             c.click("Optionrm(2)");
             c.press("Commandtv(29)");
         },
         {step(Verb::Tv, {{"key", {S("↘")}}, {"learn", {"true"}}, {"room", {"3"}}})}},
        {"ac key", [](Console& c) { c.press("command_ac(0)"); }, {step(Verb::Ac, {{"key", {"cool"}}})}},
        {"ac key learnt",
         [](Console& c) {
             c.click("Option_kt(1)");
             c.press("command_ac(6)");
         },
         {step(Verb::Ac, {{"key", {S("关机")}}, {"learn", {"true"}}})}},
        {"passwd",
         [](Console& c) {
             // The console wants the new password in both boxes; the client reads it once from the
             // file.
             c.type("nkytext", "n3w-pass");
             c.type("nkytext2", "n3w-pass");
             c.press("command_gm");
         },
         {step(Verb::Passwd, {{"new_password_file", {"new.txt"}}}, dir)}},
        // What one request leaves in the record travels with the next ones.
        {"a room stays chosen",
         [](Console& c) {
             // The client's status step names no room, so its second frame matches only if room 5
             // was carried over from the first.
             c.click("Optionrm(4)");
             c.press("Commandtv(0)");
             c.press("Command_CX");
         },
         {step(Verb::Tv, {{"key", {"power"}}, {"room", {"5"}}}), step(Verb::Status, {})}},
        {"the schedule query carries the last reply's KT",
         [](Console& c) {
             c.press("command_ac(4)");
             c.press("Commandcx");
         },
         {step(Verb::Ac, {{"key", {"heat"}}}), step(Verb::ScheduleGet, {{"switch", {"1"}}, {"day", {"1"}}})}},
        {"after a password change the query keeps the old password until a login",
         [](Console& c) {
             // Four frames: change, query, login, query. Both queries are needed, one on each side
             // of the login, to show when the new password starts to be used. Each press waits for
             // its reply, so no step overtakes another.
             c.type("nkytext", "n3w-pass");
             c.type("nkytext2", "n3w-pass");
             c.press("command_gm");
             c.press("Commandcx");
             c.press("commandbutton_dl");
             c.press("Commandcx");
         },
         {step(Verb::Passwd, {{"new_password_file", {"new.txt"}}}, dir),
          step(Verb::ScheduleGet, {{"switch", {"1"}}, {"day", {"1"}}}), step(Verb::Login, {}),
          step(Verb::ScheduleGet, {{"switch", {"1"}}, {"day", {"1"}}})}},
    };
}

// As text, a failed comparison prints frames that can be read.
QStringList texts(const QList<QByteArray>& frames)
{
    QStringList out;
    for (const QByteArray& f : frames)
        out << QString::fromUtf8(f);
    return out;
}

TEST(ConsoleEquality, EveryCommandSendsTheConsolesBytes)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // A step whose parameters were refused has a name starting with "invalid"; comparing its
        // bytes would say nothing about the command.
        for (const cli::Step& s : c.client)
            ASSERT_FALSE(s.name.startsWith(u"invalid")) << s.name.toStdString();
        // A new window and module for each case, since rooms, schedules and passwords left by one
        // case would change the frames of the next.
        Console console;
        c.console(console);
        // Without this, two empty lists would pass as equal.
        ASSERT_FALSE(console.sent.isEmpty());

        // The client gets a module of its own in the starting state; the console's may by now have
        // a new password or schedule.
        RelaySimulator sim(fixed_time);
        sim.add_module(kAccount, kPassword);
        ClientRun client(sim);
        const QList<cli::ModuleResult> results = client.run(c.client, kAccount, kPassword);
        ASSERT_EQ(results.size(), 1);
        // Compares number, order and content, so an extra or repeated datagram on either side
        // fails too.
        EXPECT_EQ(texts(client.sent), texts(console.sent));
        // Nothing the console refused to send.
        for (const QString& m : {schedule::kBadTime, schedule::kNoValidSchedule, schedule::kNoSchedule})
            EXPECT_FALSE(console.messages->shown.contains(m)) << m.toStdString();
    }
}

// The calibrated values are the console's: the same settings folder read
// by the console at start-up and by the client, the same status block.
TEST(ConsoleEquality, CalibratedChannelsAreTheConsoles)
{
    // Spellings that test the reading of numbers: signs, exponents, blanks around the digits and a
    // fraction that is none. Channels with only one of the two files, or with neither, test the
    // defaults.
    const QList<std::pair<QString, QString>> files = {
        {settings::offset_file(0), "-100"}, {settings::ratio_file(0), "0.5"},    {settings::ratio_file(1), "0.1"},
        {settings::offset_file(2), "1.50"}, {settings::ratio_file(2), "3"},      {settings::offset_file(3), "0.001"},
        {settings::ratio_file(3), "1e-3"},  {settings::ratio_file(4), "-2.75"},  {settings::offset_file(5), " 12 "},
        {settings::ratio_file(6), "1/3"},   {settings::name_file(7), S("压力")},
    };
    Console console(files);
    // One status reply fills the raw and the calibrated boxes compared below.
    console.press("Command_CX");

    const Result<cli::Calibration> fromSys =
        cli::Calibration::from_settings(console.dir.path() + QStringLiteral("/sys"));
    // Must stop on failure, as the result is dereferenced in the loop.
    ASSERT_TRUE(fromSys) << fromSys.error().toStdString();
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        const QString raw = console.find<QLineEdit>(QStringLiteral("Textadda(%1)").arg(k))->text();
        const QString shown = console.find<QLineEdit>(QStringLiteral("Textjg(%1)").arg(k))->text();
        ASSERT_EQ(raw.size(), 4);
        // Worked out from the raw text the console shows, so a difference can come only from the
        // calibration, not from the reply.
        const std::optional<QString> mine = cli::calibrated(*fromSys, k, raw);
        if (k == 6) {
            EXPECT_FALSE(mine); // "1/3" is no number: the console keeps its old result
            EXPECT_EQ(shown, "0");
        } else {
            // With no value, "none" is compared and printed as a mismatch instead of an empty
            // optional being read.
            EXPECT_EQ(mine.value_or("none"), shown);
        }
        // Checked for all eight channels, though only channel 7 has a name file, so the default
        // names must agree as well.
        EXPECT_EQ(fromSys->name[static_cast<std::size_t>(k)],
                  console.find<QLineEdit>(QStringLiteral("Textadname(%1)").arg(k))->text());
    }
}

} // namespace
