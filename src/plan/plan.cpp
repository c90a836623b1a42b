/*
 * Turns the data of a plan into the words people read and write, and back: verbs, days, keys,
 * slots, letter patterns and outcomes. Lookups from text return nothing for a text they don't
 * know, while lookups to text fall back to a fixed word or an empty string. The name tables are
 * read in both directions, so the position of an entry matters as much as its text.
 * pattern_positions reads the letter patterns, and expect_effect uses it to take a step's pattern
 * apart before writing it again with the command's effect filled in. No function keeps state
 * between calls.
 */
#include "plan/plan.h"

#include <array>

namespace cli {

namespace {

struct VerbName {
    Verb verb;
    const char* name;
};
// verb_name and verb_of both walk this table. A new enumerator needs a row here and a larger array
// size; without the row its name is empty and no text leads to it.
constexpr std::array<VerbName, 10> kVerbs = {{
    {Verb::Login, "login"},
    {Verb::Passwd, "passwd"},
    {Verb::Status, "status"},
    {Verb::Switch, "switch"},
    {Verb::All, "all"},
    {Verb::ScheduleGet, "schedule-get"},
    {Verb::ScheduleSet, "schedule-set"},
    {Verb::Tv, "tv"},
    {Verb::Ac, "ac"},
    {Verb::Raw, "raw"},
}};

// Shell-friendly names of the keys, by key index.
constexpr std::array<const char*, remote::kTvKeys> kTvNames = {
    "power", "source",  "stb", "ch+",      "vol+", "mute", "ch-",   "vol-",      "replay", "1",
    "2",     "3",       "4",   "5",        "6",    "7",    "8",     "9",         "guide",  "0",
    "fav",   "up-left", "up",  "up-right", "left", "ok",   "right", "down-left", "down",   "down-right",
};
constexpr std::array<const char*, remote::kAcKeys> kAcNames = {
    "cool", "light-cool", "dry", "spare1", "heat", "light-heat", "off", "spare2",
};

// Sunday sits at index 0 while days count from 1, hence the + 1 in day_of and the - 1 in day_name.
constexpr std::array<const char*, 7> kDays = {"sunday",   "monday", "tuesday", "wednesday",
                                              "thursday", "friday", "saturday"};

// Captions are compared first and exactly, then the names in lower case, so "VOL+" matches the
// name "vol+" and gives key 4. Both lists must stand in key order, or a caption and its name would
// lead to different keys.
template <std::size_t N>
std::optional<int> key_of(const QString& text, const QStringList& captions, const std::array<const char*, N>& names)
{
    for (qsizetype k = 0; k < captions.size(); ++k) {
        if (captions[k] == text)
            return static_cast<int>(k);
    }
    const QString lower = text.toLower();
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (lower == QLatin1String(names[k]))
            return static_cast<int>(k);
    }
    return std::nullopt;
}

// "power (电源), ..., 1, ...": each name, and its caption where that is
// another text.
template <std::size_t N>
QString listed_keys(const QStringList& captions, const std::array<const char*, N>& names)
{
    QStringList out;
    for (std::size_t k = 0; k < names.size(); ++k) {
        const QString name = QString::fromLatin1(names[k]);
        // value() gives an empty string past the end, so a caption list shorter than the names
        // does no harm here.
        const QString caption = captions.value(static_cast<qsizetype>(k));
        out << (caption == name ? name : QStringLiteral("%1 (%2)").arg(name, caption));
    }
    return out.join(QStringLiteral(", "));
}

} // namespace

QString verb_name(Verb v)
{
    for (const VerbName& n : kVerbs) {
        if (n.verb == v)
            return QString::fromLatin1(n.name);
    }
    return {};
}

std::optional<Verb> verb_of(const QString& name)
{
    for (const VerbName& n : kVerbs) {
        if (name == QLatin1String(n.name))
            return n.verb;
    }
    return std::nullopt;
}

QStringList success_codes(Verb v)
{
    switch (v) {
    case Verb::Login:
        return {QStringLiteral("LD")};
    case Verb::Passwd:
        return {QStringLiteral("LE")};
    case Verb::Raw:
        // can_answer takes this list as the set of all success codes. A success code added for
        // another verb must be added here too, or can_answer would let it answer any request.
        return {QStringLiteral("YK"), QStringLiteral("LD"), QStringLiteral("LE")};
    default:
        break;
    }
    return {QStringLiteral("YK")};
}

bool can_answer(Verb v, const QStringList& expected, const QString& code)
{
    // A raw frame takes the success of every verb.
    if (!success_codes(Verb::Raw).contains(code))
        return true;
    // A switch step that gets LD is refused here, because LD is the success of login alone, unless
    // the step itself expects LD.
    return success_codes(v).contains(code) || expected.contains(code);
}

std::optional<int> day_of(const QString& text)
{
    const QString t = text.trimmed().toLower();
    // The size is tested so that "12" is not read as day 1; it then matches no name and gives
    // nothing.
    if (t.size() == 1 && t[0] >= u'1' && t[0] <= u'7')
        return t[0].unicode() - u'0';
    for (std::size_t d = 0; d < kDays.size(); ++d) {
        const QString full = QString::fromLatin1(kDays[d]);
        // Only the full name or its first three letters count: "tue" gives 3, "tues" gives
        // nothing.
        if (t == full || t == full.left(3))
            return static_cast<int>(d) + 1;
    }
    return std::nullopt;
}

QString day_name(int day)
{
    // Day 0 is the whole week; other values outside 1 to 7 get the same word.
    if (day < 1 || day > 7)
        return QStringLiteral("week");
    return QString::fromLatin1(kDays[static_cast<std::size_t>(day - 1)]);
}

std::optional<int> tv_key_of(const QString& text)
{
    return key_of(text, command::tv_keys(), kTvNames);
}

std::optional<int> ac_key_of(const QString& text)
{
    return key_of(text, command::ac_keys(), kAcNames);
}

QString tv_key_list()
{
    return listed_keys(command::tv_keys(), kTvNames);
}

QString ac_key_list()
{
    return listed_keys(command::ac_keys(), kAcNames);
}

QString tv_key_name(int key)
{
    return key >= 0 && key < remote::kTvKeys ? command::tv_keys()[key] : QStringLiteral("?");
}

QString ac_key_word(int key)
{
    return key >= 0 && key < remote::kAcKeys ? QString::fromLatin1(kAcNames[static_cast<std::size_t>(key)])
                                             : QStringLiteral("?");
}

QString ac_key_name(int key)
{
    return key >= 0 && key < remote::kAcKeys ? command::ac_keys()[key] : QStringLiteral("?");
}

// "07:30 on" has its first colon at 2 and its last space at 5, which gives hour "07", minute "30"
// and the flag "on". Only the shape and the flag are checked; the hour and minute are passed on as
// written.
std::optional<schedule::Slot> slot_of(const QString& text)
{
    const QString t = text.trimmed();
    const qsizetype space = t.lastIndexOf(u' ');
    const qsizetype colon = t.indexOf(u':');
    if (space < 0 || colon < 0 || colon > space)
        return std::nullopt;
    const QString flag = t.mid(space + 1).toLower();
    schedule::Slot slot;
    if (flag == u"on" || flag == schedule::caption(true))
        slot.on = true;
    else if (flag == u"off" || flag == schedule::caption(false))
        slot.on = false;
    else
        return std::nullopt;
    slot.hour = t.left(colon);
    slot.minute = t.mid(colon + 1, space - colon - 1).trimmed();
    return slot;
}

QString slot_text(const schedule::Slot& slot)
{
    return slot.hour + u':' + slot.minute + (slot.on ? QStringLiteral(" on") : QStringLiteral(" off"));
}

// With switches set, "T?[AZ]" gives "BY", "" and "AZ". T and J are shorthand only outside
// brackets; inside them each character stands for itself.
std::optional<QList<QString>> pattern_positions(const QString& pattern, bool switches)
{
    QList<QString> out;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        if (c == u'[') {
            const qsizetype close = pattern.indexOf(u']', i + 1);
            // close is -1 when no bracket follows and i + 1 for "[]", so this one test refuses
            // both.
            if (close <= i + 1)
                return std::nullopt;
            const QString set = pattern.mid(i + 1, close - i - 1);
            if (set.contains(u'[') || set.contains(u'?'))
                return std::nullopt;
            out << set;
            i = close;
        } else if (c == u']') {
            return std::nullopt;
        } else if (c == u'?') {
            out << QString();
        } else if (switches && c == u'T') {
            out << QStringLiteral("BY");
        } else if (switches && c == u'J') {
            out << QStringLiteral("CA");
        } else {
            out << QString(c);
        }
    }
    return out;
}

// Works on lists of allowed letters, one per position, and writes them back as a pattern. "switch
// 3 on" with its own pattern "A" wants "", "", "Z" and ends as "A?Z".
void expect_effect(Step& step)
{
    const Command& c = step.command;
    if (step.kind != Step::Kind::Command || step.memory != Memory::None || step.expect.noReply)
        return;
    QList<QString> want;
    if (c.verb == Verb::Switch && c.switchIndex >= 0) {
        // Indexed by the value of the action, so the order must follow the enumerators of
        // SwitchAction: on, off, jog, timer.
        static const QString letters[] = {QStringLiteral("Z"), QStringLiteral("A"), QStringLiteral("C"),
                                          QStringLiteral("BY")};
        // The positions before the switch stay empty, which means any letter: index 2 makes two
        // empty ones before the switch's own.
        want = QList<QString>(c.switchIndex);
        want << letters[static_cast<int>(c.action)];
    } else if (c.verb == Verb::All) {
        want = QList<QString>(8, c.on ? QStringLiteral("Z") : QStringLiteral("A"));
    } else {
        return;
    }
    QList<QString> have = pattern_positions(step.expect.switches, true).value_or(QList<QString>());
    if (have.size() < want.size())
        have.resize(want.size());
    QString pattern;
    for (qsizetype i = 0; i < have.size(); ++i) {
        // What the step already says about a position wins; the effect fills only the open ones.
        // Positions beyond the effect are kept as they are.
        const QString& allowed = have[i].isEmpty() && i < want.size() ? want[i] : have[i];
        pattern += allowed.isEmpty()    ? QStringLiteral("?")
                   : allowed == u"BY"   ? QStringLiteral("T")
                   : allowed == u"CA"   ? QStringLiteral("J")
                   : allowed.size() > 1 ? QStringLiteral("[%1]").arg(allowed)
                                        : allowed;
    }
    step.expect.switches = pattern;
}

// This text becomes the name of a step that has none, so the new password and the raw frame stay
// out of it.
QString describe(const Command& c)
{
    const QString sw = QString::number(c.switchIndex + 1);
    const QString learn = c.mode == remote::Mode::Learn ? QStringLiteral(" learn") : QString();
    switch (c.verb) {
    case Verb::Login:
        return QStringLiteral("login");
    case Verb::Passwd:
        return QStringLiteral("passwd");
    case Verb::Status:
        return QStringLiteral("status");
    case Verb::Switch:
        return QStringLiteral("switch %1 %2").arg(sw, command::word_of(c.action));
    case Verb::All:
        return c.on ? QStringLiteral("all on") : QStringLiteral("all off");
    case Verb::ScheduleGet:
        return QStringLiteral("schedule get %1 --switch %2").arg(day_name(c.day), sw);
    case Verb::ScheduleSet:
        return QStringLiteral("schedule set %1 --switch %2").arg(day_name(c.day), sw);
    case Verb::Tv:
        return QStringLiteral("tv %1%2").arg(tv_key_name(c.key), learn);
    case Verb::Ac:
        return QStringLiteral("ac %1%2").arg(ac_key_name(c.key), learn);
    case Verb::Raw:
        return QStringLiteral("raw");
    }
    return {};
}

QString outcome_word(Outcome o)
{
    switch (o) {
    case Outcome::Passed:
        return QStringLiteral("ok");
    case Outcome::Failed:
        return QStringLiteral("FAILED");
    case Outcome::NoReply:
        return QStringLiteral("NO REPLY");
    case Outcome::Refused:
        return QStringLiteral("REFUSED");
    }
    return {};
}

} // namespace cli
