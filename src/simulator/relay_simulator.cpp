/*
 * Plays the controller modules: takes a request as text, changes the module it names and builds
 * the reply text. handle() checks the frame and the code, reads the clock into m_now, finds the
 * module and compares the password before it does a password change, a status query or a schedule,
 * infrared or switch command. Replies that carry a status are built by status_reply() from
 * switch_states() and status_block(). Both depend on m_now, so handle() has to set it first. A
 * result of nullopt means that the request gets no answer.
 */
#include "simulator/relay_simulator.h"

#include "protocol/frame.h"
#include "protocol/local_clock.h"

#include <QtMath>

namespace {

bool is_digit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// The switch index 0..7 in "F3" or "X3"; -1 otherwise.
int target_switch(QStringView jf)
{
    if (jf.size() != 2 || !is_digit(jf[1]) || jf[1] > u'7')
        return -1;
    return jf[1].unicode() - u'0';
}

// Minutes since Sunday 00:00 for a slot of day d (0 = Sunday), or -1 when
// the slot's hour and minute are not a time.
int slot_minute(const QString& schedule, int day, int slot)
{
    // A schedule is 7 days of 4 slots of 5 characters: hour, minute and flag. Day 1, slot 2 starts
    // at 20 + 10 = 30; "1300Y" there gives 1440 + 780 = 2220.
    const QString rec = schedule.mid(20 * day + 5 * slot, 5);
    bool okH = false;
    bool okM = false;
    const int h = rec.left(2).toInt(&okH);
    const int m = rec.mid(2, 2).toInt(&okM);
    if (!okH || !okM || h < 0 || h > 23 || m < 0 || m > 59)
        return -1;
    return day * 24 * 60 + h * 60 + m;
}

} // namespace

RelaySimulator::RelaySimulator(Clock clock) : m_clock(std::move(clock))
{
    if (!m_clock)
        m_clock = [] { return local_clock::now(); };
}

void RelaySimulator::add_module(const QString& id, const QString& password)
{
    Module m;
    m.password = password;
    for (Relay& r : m.relays)
        r.schedule = QStringLiteral("0700Y1200B1300Y2200B").repeated(7);
    // An id added again replaces the earlier module, with its password, schedules and learned
    // keys.
    m_modules.insert(id, m);
}

std::optional<QString> RelaySimulator::password_of(const QString& id) const
{
    const auto it = m_modules.constFind(id);
    if (it == m_modules.cend())
        return std::nullopt;
    return it->password;
}

std::optional<RelaySimulator::ModuleState> RelaySimulator::state_of(const QString& id) const
{
    const auto it = m_modules.constFind(id);
    if (it == m_modules.cend())
        return std::nullopt;
    ModuleState state;
    for (std::size_t i = 0; i < it->relays.size(); ++i) {
        // This is the stored mode: a jog that has run out still shows as Jog here, while
        // relay_state() reports it as 'A'.
        state.modes[i] = it->relays[i].mode;
        state.schedules[i] = it->relays[i].schedule;
    }
    state.learned = it->learned;
    return state;
}

// relay counts from 1, other numbers are ignored, and the setting holds for that relay in every
// module. It blocks only switch commands; a stuck relay in timer mode still follows its schedule.
void RelaySimulator::set_stuck_relay(int relay, bool stuck)
{
    if (relay >= 1 && relay <= 8)
        m_stuck[static_cast<std::size_t>(relay - 1)] = stuck;
}

std::optional<QString> RelaySimulator::handle(const QString& request)
{
    if (!request.startsWith(u"(|") || !request.endsWith(u"|)"))
        return std::nullopt;
    // Every tag the module reads, in one walk of the request.
    enum { SL, ID, KY, OY, RM, JF, JT, TV, KT, JK };
    // The enum above indexes this array, so both lists have to stay in the same order.
    const auto fields = frame::get_fields(request, std::array<QStringView, 10>{u"|SL", u"|ID", u"|KY", u"|OY", u"|RM",
                                                                               u"|JF", u"|JT", u"|TV", u"|KT", u"|JK"});
    if (!fields[SL].found)
        return std::nullopt;
    const QStringView sl = fields[SL].value;
    if (sl != u"LD" && sl != u"LK" && sl != u"LE")
        return std::nullopt;
    m_now = m_clock(); // one reading for the whole reply

    auto it = m_modules.find(fields[ID].value.toString());
    if (it == m_modules.end())
        return QStringLiteral("(|SLLO|)");
    Module& m = *it;
    if (fields[KY].value != m.password)
        return QStringLiteral("(|SLLR|)");

    if (sl == u"LE") {
        const QStringView oy = fields[OY].value;
        if (oy.isEmpty())
            return std::nullopt;
        m.password = oy.toString();
        return QStringLiteral("(|SLLE|)");
    }

    const QString room = fields[RM].value.toString();
    if (sl == u"LD")
        return status_reply(m, room, QStringLiteral("LD"));

    // Schedules: "F" and a switch asks, "X" and a switch writes.
    const QStringView jf = fields[JF].value;
    // The first kind of command found wins: a request with JF ignores TV, KT and JK, and one with
    // TV or KT ignores JK.
    if (!jf.isEmpty()) {
        const int sw = target_switch(jf);
        if (sw < 0 || (jf[0] != u'F' && jf[0] != u'X'))
            return std::nullopt;
        Relay& r = m.relays[static_cast<std::size_t>(sw)];
        if (jf[0] == u'X') {
            const QStringView jt = fields[JT].value;
            // relay_state() reads flags up to index 20 * 6 + 5 * 3 + 4 = 139 without a length
            // check of its own, so a shorter schedule must not be stored.
            if (jt.size() < 140)
                return std::nullopt;
            r.schedule = jt.first(140).toString(); // days 2 to 7 carry "0" and the switch after it
        }
        return status_reply(m, room, QStringLiteral("YK"), QStringLiteral("JT") + r.schedule + u'|');
    }

    // Infrared keys: "K" operates, "S" learns.
    const QStringView tv = fields[TV].value;
    const QStringView kt = fields[KT].value;
    if (!tv.isEmpty() || !kt.isEmpty()) {
        const QStringView key = tv.isEmpty() ? kt : tv;
        if (key.size() != 3 || (key[0] != u'K' && key[0] != u'S'))
            return std::nullopt;
        if (key[0] == u'S')
            ++m.learned[room + (tv.isEmpty() ? QStringLiteral("KT") : QStringLiteral("TV")) + key.toString()];
        else if (!kt.isEmpty() && kt[1] == u'0' && kt[2] >= u'0' && kt[2] <= u'7')
            m.acKey.insert(room, kt[2].unicode() - u'0');
        return status_reply(m, room, QStringLiteral("YK"));
    }

    // Switches: one command letter per position, "0" leaves a switch alone.
    const QStringView jk = fields[JK].value;
    if (!jk.isEmpty()) {
        // Tested before any relay is touched, so a command of the wrong length changes nothing.
        // Only the first 8 of the 16 positions are read.
        if (jk.size() != 16)
            return std::nullopt;
        const QDateTime& now = m_now;
        for (int i = 0; i < 8; ++i) {
            Relay& r = m.relays[static_cast<std::size_t>(i)];
            if (m_stuck[static_cast<std::size_t>(i)])
                continue;
            switch (jk[i].unicode()) {
            case u'Z':
                r.mode = Mode::On;
                break;
            case u'A':
                r.mode = Mode::Off;
                break;
            case u'X':
                r.mode = Mode::Jog;
                r.jogUntil = now.addSecs(2);
                break;
            case u'B':
                r.mode = Mode::Timer;
                break;
            default:
                break;
            }
        }
    }
    return status_reply(m, room, QStringLiteral("YK"));
}

QChar RelaySimulator::relay_state(const Relay& r) const
{
    switch (r.mode) {
    case Mode::On:
        return u'Z';
    case Mode::Off:
        return u'A';
    case Mode::Jog:
        return m_now < r.jogUntil ? u'C' : u'A'; // a jog is a short pulse
    case Mode::Timer:
        break;
    }
    // In timer mode the switch follows the last slot that has passed this week.
    const QDateTime& now = m_now;
    // Qt counts Monday as 1 and Sunday as 7; % 7 makes Sunday 0, as in the schedule. Tuesday 12:30
    // is 2 * 1440 + 750 = 3630.
    const int nowMinute = (now.date().dayOfWeek() % 7) * 24 * 60 + now.time().hour() * 60 + now.time().minute();
    int best = -1;
    QChar flag = u'B';
    int latest = -1;
    QChar latestFlag = u'B';
    for (int day = 0; day < 7; ++day) {
        for (int slot = 0; slot < 4; ++slot) {
            const int at = slot_minute(r.schedule, day, slot);
            if (at < 0)
                continue;
            const QChar f = r.schedule[20 * day + 5 * slot + 4] == u'Y' ? u'Y' : u'B';
            // The slots need not be in time order, and of two at the same minute the later one in
            // the text wins. With the default schedule, Monday 12:30 is 2190, so best ends at 2160
            // (12:00) and the flag is 'B'.
            if (at <= nowMinute && at >= best) {
                best = at;
                flag = f;
            }
            if (at >= latest) {
                latest = at;
                latestFlag = f;
            }
        }
    }
    // A schedule without one valid slot gives 'B'.
    return best >= 0 ? flag : latestFlag; // before the week's first slot, last week's last one holds
}

QString RelaySimulator::switch_states(const Module& m) const
{
    QString jk(16, u'0');
    QChar* at = jk.data();
    for (const Relay& r : m.relays)
        *at++ = relay_state(r);
    return jk;
}

QString RelaySimulator::status_block() const
{
    // Inputs, temperature, humidity and analog values that drift slowly.
    const QDateTime& now = m_now;
    const double t = static_cast<double>(now.toSecsSinceEpoch() % 86400) + now.time().msec() / 1000.0;
    // 8 inputs, 4 temperature digits, 2 humidity digits and 8 values of 4 digits, 46 in all; a
    // field added below needs room here.
    char16_t wb[8 + 4 + 2 + 8 * 4];
    char16_t* at = wb;
    // value in `digits` decimal digits, leading zeros
    const auto put = [&at](int value, int digits) {
        // Filled from the right, so value must not be negative, and digits beyond the width are
        // dropped.
        for (int d = digits - 1; d >= 0; --d) {
            at[d] = static_cast<char16_t>(u'0' + value % 10);
            value /= 10;
        }
        at += digits;
    };
    // The pattern moves on by one every 10 seconds: at t = 20 the inputs 1, 4 and 7 are 'Z'.
    for (int i = 0; i < 8; ++i)
        *at++ = ((static_cast<qint64>(t) / 10 + i) % 3 == 0) ? u'Z' : u'A';
    // Swings between 200 and 260 tenths; 245 is written as "024" and "5".
    const int tenths = 230 + static_cast<int>(std::lround(30 * std::sin(t / 600.0)));
    put(tenths / 10, 3);
    put(tenths % 10, 1);
    const int humidity = 50 + static_cast<int>(std::lround(8 * std::sin(t / 900.0)));
    put(humidity, 2);
    for (int k = 0; k < 8; ++k) {
        const int raw = 500 + 1000 * k + static_cast<int>(std::lround(200 * std::sin(t / 60.0 + k)));
        put(std::clamp(raw, 0, 9999), 4);
    }
    return QString(reinterpret_cast<const QChar*>(wb), at - wb);
}

QString RelaySimulator::status_reply(const Module& m, const QString& room, const QString& code,
                                     const QString& extra) const
{
    const int ac = m.acKey.value(room, 6); // off until a key says otherwise
    const QString jk = switch_states(m);
    const QString wb = status_block();
    const QString acText = QString::number(ac);
    QString out;
    out.reserve(24 + code.size() + jk.size() + wb.size() + acText.size() + extra.size());
    out += u"(|SL";
    out += code;
    out += u"|JK";
    out += jk;
    out += u"|WB";
    out += wb;
    out += u"|KTK0";
    out += acText;
    out += u'|';
    // extra has to bring its own closing '|', as only ')' follows it.
    out += extra;
    out += u')';
    return out;
}
