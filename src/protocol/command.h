#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What a request frame asks of a module, read back from the frame: the
// common vocabulary of the traffic journal, the command-line client and its
// test plans. Reading never fails: a frame that is none of these is Other.
namespace command {

enum class Kind {
    Login, // SL "LD"
    PasswordChange, // SL "LE" with OY
    Status, // SL "LK", every command field empty
    Switch, // SL "LK", one switch addressed in JK
    AllOn, // JK 16 × "Z"
    AllOff, // JK 16 × "A"
    ScheduleQuery, // JF "F" and a switch
    ScheduleWrite, // JF "X" and a switch, with JT
    TvKey, // TV
    AcKey, // KT
    Other,
};

// The captions of the television keys (30) and of the air-conditioner keys
// (8), by key index.
const QStringList& tv_keys();
const QStringList& ac_keys();

// The command letters of a switch vector.
enum class SwitchAction { On /* Z */, Off /* A */, Jog /* X */, Timer /* B */ };

struct Command {
    Kind kind = Kind::Other;
    QString code; // the request's SL, as sent
    QString account; // ID, as sent
    int target = -1; // Switch: the switch 0..7; schedules: the switch of JF
    SwitchAction action = SwitchAction::On; // Switch only
    int key = -1; // TvKey 0..29, AcKey 0..7
    bool learn = false; // keys: "S" (learn) rather than "K" (control)
    QString room; // RM as sent
    QString schedule; // ScheduleWrite: the 140 characters of JT
};

Command decode(const QString& requestFrame);

// A short text for the operator: "通电3", "查询状态", "电视 音量+ (学习)", ...
QString describe(const Command& c);

// The command letter of an action ("Z", "A", "X", "B") and back.
QString letter_of(SwitchAction a);
std::optional<SwitchAction> action_of(QChar letter);
// The word of an action in plans, exports and the client's command line
// ("on", "off", "jog", "timer") and back; a word is compared exactly.
QString word_of(SwitchAction a);
std::optional<SwitchAction> action_of_word(QStringView word);

} // namespace command
