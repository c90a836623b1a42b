#pragma once

#include "plan/calibration.h"
#include "protocol/command.h"
#include "rules/remote/remote.h"
#include "rules/schedule/schedule.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// What the client does: a list of steps, each one command of the console
// (or a wait), with what its reply must show. A one-shot command is a plan of
// one step; a plan file is read into the same.
namespace cli {

enum class Verb { Login, Passwd, Status, Switch, All, ScheduleGet, ScheduleSet, Tv, Ac, Raw };

// The verb's name in plans and on the command line ("schedule-get" in a plan
// is "schedule get" on the command line).
QString verb_name(Verb v);
std::optional<Verb> verb_of(const QString& name);

struct Command {
    Verb verb = Verb::Status;
    int switchIndex = -1; // 0..7: switch, schedule-get, schedule-set
    command::SwitchAction action = command::SwitchAction::On; // switch
    bool on = true; // all: on or off
    int day = 0; // 1 (Sunday) .. 7 (Saturday); 0: the whole week
    schedule::Day daySlots{}; // schedule-set of one day: the four slots as the boxes would hold them
    QString week; // schedule-set of the whole week: 140 characters
    int key = -1; // tv 0..29, ac 0..7
    remote::Mode mode = remote::Mode::Control; // tv, ac
    std::optional<int> room; // 0..4: the room for this request and the ones after it
    QString frame; // raw: the frame, with {ID}, {KY} and {TM} to fill in
    QString newPassword; // passwd: read from a file or the environment, never shown
};

struct Range {
    std::optional<double> min;
    std::optional<double> max;
    bool contains(double v) const { return (!min || v >= *min) && (!max || v <= *max); }
};

// Expectations on the decoded reply. Unset parts are not checked.
struct Expect {
    QStringList result; // any of these codes; empty: the command's own success codes
    QString switches; // a letter pattern (pattern_positions) of JK from switch 1 on
    QString inputs; // a letter pattern of the inputs from input 1 on
    std::optional<Range> temperature;
    std::optional<Range> humidity;
    QMap<int, Range> channels; // calibrated value of channel 0..7
    std::optional<int> ac; // air-conditioner key 0..7 the reply reports
    std::optional<QString> day; // day record (20 characters) of the step's day
    std::optional<QString> week; // the whole schedule, 140 characters
    bool noReply = false;
};

// What a remember step keeps of the module, per module, and a restore step
// puts back: the switch states (a status query, then one switch command
// with a letter per switch), or one switch's schedule (a query, then a write
// of the whole week).
enum class Memory { None, RememberSwitches, RememberSchedule, RestoreSwitches, RestoreSchedule };

struct Step {
    enum class Kind { Command, Wait };
    Kind kind = Kind::Command;
    QString name; // as given, or made from the command
    int line = 0; // where the step stands in its plan file; 0 for the command line
    Command command;
    Expect expect;
    Memory memory = Memory::None;
    // The function it belongs to: the steps of a function are one JUnit
    // testcase. Empty for a step of its own.
    QString function;
    // A step of the plan's finally list: it runs whatever happened before,
    // also when the run is interrupted.
    bool always = false;
    int waitMs = 0;
    std::optional<int> timeoutMs;
    std::optional<int> retries;
};

struct Plan {
    QString name;
    QString file; // empty for a one-shot command
    // The module's account, for a run whose command line names none.
    QString account;
    // The offsets and ratios the channels' ranges assume, for a run whose
    // command line gives none.
    std::optional<Calibration> calibration;
    // What the plan overwrites that no step can put back; a run asks first.
    QString overwrites;
    QList<Step> steps; // repeats and functions unrolled, the finally steps last
};

// A letter pattern for switches or inputs, one position after the other: "?"
// any letter, a letter itself, "[...]" any of the letters in the brackets;
// for switches also "T" for [BY] (timer mode, off or on) and "J" for [CA] (a
// jog, still on or over). The letters each position allows ("" for any), or
// none when the pattern is malformed.
std::optional<QList<QString>> pattern_positions(const QString& pattern, bool switches);

// --verify: the step expects its command's effect too, where its own
// expectations leave the switches open: a switch command the switch's new
// state (on Z, off A, jog C, timer T), all on or off every switch's. Other
// commands and steps are left as they are.
void expect_effect(Step& step);

// A short description of a command: "switch 3 on", "tv 音量+ learn", ...
QString describe(const Command& c);

// The success codes of a verb: what the module answers when it did the job.
QStringList success_codes(Verb v);

// Whether a reply with this result code can answer a request of the verb,
// whose step expects `expected` (empty: its success): a code that is only
// another verb's success answers some other request. A failure or an
// unknown code can answer any.
bool can_answer(Verb v, const QStringList& expected, const QString& code);

// Day names: 1..7, sun/sunday .. sat/saturday (any case).
std::optional<int> day_of(const QString& text);
QString day_name(int day);

// Keys by caption ("音量+", "OK", "1") or by name ("vol+", "ok", "1").
std::optional<int> tv_key_of(const QString& text);
std::optional<int> ac_key_of(const QString& text);
// Every key by name and caption, for a message: "power (电源), source (节目源), ...".
QString tv_key_list();
QString ac_key_list();
QString tv_key_name(int key);
QString ac_key_name(int key);
// The key's name ("heat"), "?" for none.
QString ac_key_word(int key);

// A slot as "HH:MM on" or "HH:MM off": two characters of hour and of minute,
// as the boxes hold them.
std::optional<schedule::Slot> slot_of(const QString& text);
QString slot_text(const schedule::Slot& slot);

// How a step of a run ended, and its word in reports and the store: "ok",
// "FAILED", "NO REPLY", "REFUSED".
enum class Outcome {
    Passed,
    Failed, // a reply came and did not match (an error code, or an expectation)
    NoReply, // none within the time-out after the retries
    Refused, // the network refused: the link did not open, or a send failed
};

QString outcome_word(Outcome o);

} // namespace cli
