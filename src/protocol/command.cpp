/*
 * Reads a request frame back into a Command and words it for the operator. decode looks at SL
 * first and, for "LK", at JF, TV, KT and JK in that order; the first field that settles the matter
 * ends the search, so the order of the tests is part of the meaning. The caption lists serve both
 * directions: their sizes bound the key numbers decode accepts, and describe indexes them with
 * those numbers.
 */
#include "protocol/command.h"

#include "protocol/frame.h"

namespace command {

namespace {

QString field(const QString& frame, const char* tag)
{
    return frame::get_field(frame, QString::fromLatin1(tag));
}

bool has(const QString& frame, const char* tag)
{
    return frame.contains(QString::fromLatin1(tag));
}

int digit(QChar c)
{
    return c >= u'0' && c <= u'9' ? c.unicode() - u'0' : -1;
}

// "K07" / "S29": the mode letter and a key number below `keys`.
bool read_key(const QString& code, int keys, Command& c)
{
    // c is written only after every check has passed. With 30 keys, "S29" gives key 29 and learn
    // true, while "K30" is refused and leaves c as it was.
    if (code.size() != 3 || (code[0] != u'K' && code[0] != u'S'))
        return false;
    const int tens = digit(code[1]);
    const int ones = digit(code[2]);
    if (tens < 0 || ones < 0 || tens * 10 + ones >= keys)
        return false;
    c.key = tens * 10 + ones;
    c.learn = code[0] == u'S';
    return true;
}

} // namespace

const QStringList& tv_keys()
{
    // The position is the key number in the frame, so "K00" is the first caption and "K25" is
    // "OK". Reordering the list would change what every later code is called.
    static const QStringList captions = {
        QStringLiteral("电源"),  QStringLiteral("节目源"), QStringLiteral("机顶盒"), QStringLiteral("节目+"),
        QStringLiteral("音量+"), QStringLiteral("静音"),   QStringLiteral("节目-"),  QStringLiteral("音量-"),
        QStringLiteral("回看"),  QStringLiteral("1"),      QStringLiteral("2"),      QStringLiteral("3"),
        QStringLiteral("4"),     QStringLiteral("5"),      QStringLiteral("6"),      QStringLiteral("7"),
        QStringLiteral("8"),     QStringLiteral("9"),      QStringLiteral("指南"),   QStringLiteral("0"),
        QStringLiteral("喜爱"),  QStringLiteral("↖"),      QStringLiteral("↑"),      QStringLiteral("↗"),
        QStringLiteral("←"),     QStringLiteral("OK"),     QStringLiteral("→"),      QStringLiteral("↙"),
        QStringLiteral("↓"),     QStringLiteral("↘"),
    };
    return captions;
}

const QStringList& ac_keys()
{
    static const QStringList captions = {
        QStringLiteral("制冷"), QStringLiteral("微冷"), QStringLiteral("除湿"), QStringLiteral("备用1"),
        QStringLiteral("制热"), QStringLiteral("微热"), QStringLiteral("关机"), QStringLiteral("备用2"),
    };
    return captions;
}

QString letter_of(SwitchAction a)
{
    switch (a) {
    case SwitchAction::On:
        return QStringLiteral("Z");
    case SwitchAction::Off:
        return QStringLiteral("A");
    case SwitchAction::Jog:
        return QStringLiteral("X");
    case SwitchAction::Timer:
        break;
    }
    // Timer leaves the switch by its break and gets its letter here, so every path returns a
    // value.
    return QStringLiteral("B");
}

QString word_of(SwitchAction a)
{
    switch (a) {
    case SwitchAction::On:
        return QStringLiteral("on");
    case SwitchAction::Off:
        return QStringLiteral("off");
    case SwitchAction::Jog:
        return QStringLiteral("jog");
    case SwitchAction::Timer:
        break;
    }
    return QStringLiteral("timer");
}

std::optional<SwitchAction> action_of_word(QStringView word)
{
    // Searching through word_of keeps the two directions in step; a new action must be added to
    // this list as well to be found.
    for (SwitchAction a : {SwitchAction::On, SwitchAction::Off, SwitchAction::Jog, SwitchAction::Timer}) {
        if (word == word_of(a))
            return a;
    }
    return std::nullopt;
}

std::optional<SwitchAction> action_of(QChar letter)
{
    switch (letter.unicode()) {
    case u'Z':
        return SwitchAction::On;
    case u'A':
        return SwitchAction::Off;
    case u'X':
        return SwitchAction::Jog;
    case u'B':
        return SwitchAction::Timer;
    default:
        return std::nullopt;
    }
}

Command decode(const QString& requestFrame)
{
    const QString& f = requestFrame;
    Command c;
    // The bar in the tag keeps letters inside a value from matching. A missing field reads as
    // empty.
    c.code = field(f, "|SL");
    c.account = field(f, "|ID");
    c.room = field(f, "|RM");
    if (c.code == u"LD") {
        c.kind = Kind::Login;
        return c;
    }
    if (c.code == u"LE") {
        // The presence of the tag decides, not its value: an empty OY still makes this a password
        // change, which field alone could not tell from a missing one.
        if (has(f, "|OY"))
            c.kind = Kind::PasswordChange;
        return c;
    }
    if (c.code != u"LK")
        return c;

    const QString jf = field(f, "|JF");
    if (!jf.isEmpty()) {
        // "F3" gives switch 3; "F8", "F" and "F03" are all refused and the kind stays Other.
        const int sw = jf.size() == 2 ? digit(jf[1]) : -1;
        if (sw < 0 || sw > 7)
            return c;
        // Set before the letter is known, so a JF such as "A3" leaves target 3 on a command of
        // kind Other.
        c.target = sw;
        if (jf[0] == u'F') {
            c.kind = Kind::ScheduleQuery;
        } else if (jf[0] == u'X') {
            c.kind = Kind::ScheduleWrite;
            // Longer text is cut to 140 characters; shorter text is kept as it is, so its length
            // is not assured here.
            c.schedule = field(f, "|JT").left(140);
        }
        return c;
    }
    const QString tv = field(f, "|TV");
    if (!tv.isEmpty()) {
        // A TV value that is no valid key still ends the search: the frame stays Other and is not
        // tried as a switch or status request.
        if (read_key(tv, static_cast<int>(tv_keys().size()), c))
            c.kind = Kind::TvKey;
        return c;
    }
    const QString kt = field(f, "|KT");
    const QString jk = field(f, "|JK");
    // KT counts only while JK is empty; with both filled, the switch vector below decides.
    if (!kt.isEmpty() && jk.isEmpty()) {
        // A key request; a KT left behind by a reply travels with other requests too.
        if (read_key(kt, static_cast<int>(ac_keys().size()), c) && kt[1] == u'0')
            c.kind = Kind::AcKey;
        return c;
    }
    // KT is empty too by now, so no command field is left.
    if (jk.isEmpty()) {
        c.kind = Kind::Status;
        return c;
    }
    if (jk == QString(16, u'Z')) {
        c.kind = Kind::AllOn;
        return c;
    }
    if (jk == QString(16, u'A')) {
        c.kind = Kind::AllOff;
        return c;
    }
    // Must come before the loop, which indexes sixteen characters.
    if (jk.size() != 16)
        return c;
    int addressed = -1;
    // "0" marks a switch that is not addressed. "00Z0000000000000" leaves addressed at 2, giving
    // target 2 and action On; a second letter, or one past position 7, ends as Other.
    for (int i = 0; i < 16; ++i) {
        if (jk[i] == u'0')
            continue;
        if (addressed >= 0 || i > 7)
            return c; // more than one switch, or one the console does not have
        addressed = i;
    }
    if (addressed < 0)
        return c;
    // An unknown letter leaves target at -1 and the kind at Other.
    if (const std::optional<SwitchAction> a = action_of(jk[addressed])) {
        c.kind = Kind::Switch;
        c.target = addressed;
        c.action = *a;
    }
    return c;
}

QString describe(const Command& c)
{
    const QString mode = c.learn ? QStringLiteral(" (学习)") : QStringLiteral(" (遥控)");
    switch (c.kind) {
    case Kind::Login:
        return QStringLiteral("登录");
    case Kind::PasswordChange:
        return QStringLiteral("修改密码");
    case Kind::Status:
        return QStringLiteral("查询状态");
    case Kind::AllOn:
        return QStringLiteral("全部通电");
    case Kind::AllOff:
        return QStringLiteral("全部断电");
    case Kind::Switch: {
        const char* what = c.action == SwitchAction::On    ? "通电"
                           : c.action == SwitchAction::Off ? "断电"
                           : c.action == SwitchAction::Jog ? "点动"
                                                           : "定时";
        // Targets count from 0 and the operator's switches from 1, so target 2 reads "通电3".
        return QString::fromUtf8(what) + QString::number(c.target + 1);
    }
    case Kind::ScheduleQuery:
        return QStringLiteral("查询定时 开关%1").arg(c.target + 1);
    case Kind::ScheduleWrite:
        return QStringLiteral("写入定时 开关%1").arg(c.target + 1);
    case Kind::TvKey:
        // The key must be a valid index here. decode sets the key kinds only after read_key has
        // checked the range; a Command filled by hand has to keep to it too.
        return QStringLiteral("电视 ") + tv_keys()[c.key] + mode;
    case Kind::AcKey:
        return QStringLiteral("空调 ") + ac_keys()[c.key] + mode;
    case Kind::Other:
        break;
    }
    // An unrecognised request shows its code as sent, so "LE" without OY reads "LE"; "?" stands
    // for a frame with no code.
    return c.code.isEmpty() ? QStringLiteral("?") : c.code;
}

} // namespace command
