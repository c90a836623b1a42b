#include "plan/journal_plan.h"

#include "journal/export.h"
#include "plan/plan.h"
#include "plan/plan_file.h"
#include "plan/view.h"
#include "protocol/accounts.h"
#include "protocol/bounded_file.h"
#include "protocol/command.h"
#include "protocol/frame.h"
#include "protocol/printable.h"
#include "protocol/reply.h"

#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonValue>

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace cli {

namespace {

constexpr int kLongRoundTripMs = 1500; // beyond it a step waits twice as long for its reply

std::string std_of(const QString& s)
{
    return s.toStdString();
}

// A comment of the plan: each line escaped, so that no text of the journal
// ends it (a CR would, for other YAML readers) or reaches a terminal raw.
YAML::_Comment comment(const QStringList& lines)
{
    QStringList escaped;
    for (const QString& line : lines)
        escaped << printable::escaped(line);
    return YAML::Comment(std_of(escaped.join(u'\n')));
}

// A request of the journal, as its `command` tells it.
struct Request {
    int line = 0;
    qint64 seq = 0;
    QString kind;
    QString text; // what the console calls it: "通电3"
    QString account;
    QString room;
    int sw = 0; // 1..8
    QString action;
    int key = -1;
    bool learn = false;
    QString schedule;
    QString frame; // as the sent-data box showed it
    qint64 replySeq = 0;
    qint64 rttMs = -1;
};

struct Reply {
    int line = 0;
    qint64 seq = 0;
    qint64 requestSeq = 0;
    QString state;
    reply::Reply r;
};

// Reads one entry's fields, with an error per field that is not as the
// export writes it.
class EntryReader {
public:
    EntryReader(const QJsonObject& o, QString where, QStringList& errors)
        : m_o(o), m_where(std::move(where)), m_errors(errors)
    { }

    bool ok() const { return m_ok; }

    // A text that may go into the plan: a plan's text holds no NUL (it
    // would cut a frame), so neither does the journal's.
    QString text(const QJsonObject& o, const char* key, const char* path, bool nullable = false)
    {
        QString t = any_text(o, key, path, nullable);
        if (t.contains(QChar(0)))
            fail(QStringLiteral("%1 holds a NUL character").arg(QLatin1String(path)));
        return t;
    }
    QString text(const char* key, bool nullable = false) { return text(m_o, key, key, nullable); }
    // A text that stays out of the plan (a reply's frame).
    QString any_text(const QJsonObject& o, const char* key, const char* path, bool nullable = false)
    {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isString())
            return v.toString();
        if (!(nullable && v.isNull()))
            fail(QStringLiteral("%1 is not %2").arg(QLatin1String(path), nullable ? "a text or null" : "a text"));
        return {};
    }

    qint64 integer(const QJsonObject& o, const char* key, const char* path, bool nullable)
    {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isDouble() && v.toDouble() == std::floor(v.toDouble()) && std::abs(v.toDouble()) < 9e15)
            return v.toInteger();
        if (!(nullable && v.isNull()))
            fail(QStringLiteral("%1 is not %2")
                     .arg(QLatin1String(path), nullable ? "a whole number or null" : "a whole number"));
        return nullable ? 0 : -1;
    }
    qint64 integer(const char* key, bool nullable = false) { return integer(m_o, key, key, nullable); }

    QJsonObject object(const QJsonObject& o, const char* key, const char* path, bool nullable)
    {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isObject())
            return v.toObject();
        if (!(nullable && v.isNull()))
            fail(QStringLiteral("%1 is not %2").arg(QLatin1String(path), nullable ? "an object or null" : "an object"));
        return {};
    }

    void fail(const QString& why)
    {
        if (m_ok)
            m_errors << QStringLiteral("%1: %2").arg(m_where, why);
        m_ok = false;
    }

private:
    const QJsonObject& m_o;
    QString m_where;
    QStringList& m_errors;
    bool m_ok = true;
};

const QStringList& kinds()
{
    static const QStringList k = {"login",          "password_change", "status", "switch", "all_on", "all_off",
                                  "schedule_query", "schedule_write",  "tv_key", "ac_key", "other"};
    return k;
}

bool needs_switch(const QString& kind)
{
    return kind == u"switch" || kind == u"schedule_query" || kind == u"schedule_write";
}

std::optional<Request> read_request(const JournalLine& l, const QString& where, QStringList& errors)
{
    EntryReader in(l.entry, where, errors);
    Request q;
    q.line = l.line;
    q.seq = in.integer("seq");
    in.text("state");
    q.frame = in.text("frame");
    q.replySeq = in.integer("reply_seq", true);
    q.rttMs = l.entry.value(QLatin1String("rtt_ms")).isNull() ? -1 : in.integer("rtt_ms", true);
    const QJsonObject c = in.object(l.entry, "command", "command", false);
    if (!in.ok())
        return std::nullopt;
    q.kind = in.text(c, "kind", "command.kind");
    q.text = in.text(c, "text", "command.text");
    q.account = in.text(c, "account", "command.account");
    q.room = in.text(c, "room", "command.room");
    if (in.ok() && (q.account.size() > accounts::kMaxLength || !frame::fits_field(q.account)))
        in.fail(QStringLiteral("command.account is at most %1 characters without \"|\", not \"%2\"")
                    .arg(accounts::kMaxLength)
                    .arg(q.account));
    if (in.ok() && !kinds().contains(q.kind))
        in.fail(QStringLiteral("command.kind \"%1\" is none of %2").arg(q.kind, kinds().join(QStringLiteral(", "))));
    if (in.ok() && needs_switch(q.kind)) {
        q.sw = static_cast<int>(in.integer(c, "switch", "command.switch", false));
        if (in.ok() && (q.sw < 1 || q.sw > 8))
            in.fail(QStringLiteral("command.switch is 1 to 8, not %1").arg(q.sw));
    }
    if (in.ok() && q.kind == u"switch") {
        q.action = in.text(c, "action", "command.action");
        if (in.ok() && !command::action_of_word(q.action))
            in.fail(QStringLiteral("command.action is on, off, jog or timer, not \"%1\"").arg(q.action));
    }
    if (in.ok() && (q.kind == u"tv_key" || q.kind == u"ac_key")) {
        const int keys = static_cast<int>(q.kind == u"tv_key" ? command::tv_keys().size() : command::ac_keys().size());
        q.key = static_cast<int>(in.integer(c, "key", "command.key", false));
        if (in.ok() && (q.key < 0 || q.key >= keys))
            in.fail(QStringLiteral("command.key is 0 to %1, not %2").arg(keys - 1).arg(q.key));
        const QJsonValue learn = c.value(QLatin1String("learn"));
        if (in.ok() && !learn.isBool())
            in.fail(QStringLiteral("command.learn is not true or false"));
        q.learn = learn.toBool();
    }
    if (in.ok() && q.kind == u"schedule_write")
        q.schedule = in.text(c, "schedule", "command.schedule");
    if (!in.ok())
        return std::nullopt;
    return q;
}

std::optional<Reply> read_reply(const JournalLine& l, const QString& where, QStringList& errors)
{
    EntryReader in(l.entry, where, errors);
    Reply a;
    a.line = l.line;
    a.seq = in.integer("seq");
    a.state = in.text("state");
    a.requestSeq = in.integer("request_seq", true);
    a.r.text = in.any_text(l.entry, "frame", "frame");
    a.r.jk = in.text("switches");
    const QJsonObject result = in.object(l.entry, "result", "result", false);
    if (in.ok())
        a.r.sl = in.text(result, "code", "result.code");
    const QJsonObject status = in.object(l.entry, "status", "status", true);
    if (in.ok() && !status.isEmpty())
        a.r.wb = in.text(status, "block", "status.block");
    const QJsonObject ac = in.object(l.entry, "ac", "ac", true);
    if (in.ok() && !ac.isEmpty())
        a.r.kt = in.text(ac, "code", "ac.code");
    if (in.ok())
        a.r.jt = in.text("schedule", true);
    if (in.ok() && !a.r.jt.isEmpty() && !a.r.has_schedule())
        in.fail(QStringLiteral("schedule is 140 characters or null, not %1").arg(a.r.jt.size()));
    if (!in.ok())
        return std::nullopt;
    return a;
}

// What a reply reports and a step may expect: a switch's state, the week of
// a switch, the air-conditioner state of a room.
QString switch_item(int sw)
{
    return QStringLiteral("switch %1").arg(sw);
}
QString week_item(int sw)
{
    return QStringLiteral("week %1").arg(sw);
}
QString ac_item(const QString& room)
{
    return QStringLiteral("ac %1").arg(room);
}

// One step of the plan to be.
struct Item {
    Request q;
    std::optional<Reply> a;
    QStringList changes; // what this request sets: switch N, week N, ac ROOM
    std::optional<int> room; // the room to choose (0..4) with this step
};

QString range_number(double v)
{
    return QString::number(v, 'g', 12);
}

void emit_range(YAML::Emitter& y, double seen, const Tolerance& t)
{
    const double half = t.of(seen);
    y << YAML::Flow << YAML::BeginMap;
    y << YAML::Key << "min" << YAML::Value << std_of(range_number(seen - half));
    y << YAML::Key << "max" << YAML::Value << std_of(range_number(seen + half));
    y << YAML::EndMap;
}

void quoted(YAML::Emitter& y, const QString& text)
{
    y << YAML::DoubleQuoted << std_of(text);
}

// A text of the journal as a scalar: in quotes when it holds a character a
// terminal would not show, as yaml-cpp leaves NEL, LS and PS raw in a plain
// scalar, where other YAML readers end the line.
void text_scalar(YAML::Emitter& y, const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!printable::shown(text[i].unicode()) && !text[i].isSurrogate()) {
            quoted(y, text);
            return;
        }
    }
    y << std_of(text);
}

// A day record written as four slots "HH:MM on|off" reads back the same.
bool slots_read_back(const QString& record)
{
    const schedule::Day day = schedule::slots_of(record);
    if (schedule::record_of(day) != record)
        return false;
    for (const schedule::Slot& s : day) {
        const std::optional<schedule::Slot> back = slot_of(slot_text(s));
        if (!back || back->hour != s.hour || back->minute != s.minute || back->on != s.on)
            return false;
    }
    return true;
}

// The week as seven days of four slots, or as its 140 characters when a day
// does not read back the same from its slots.
void emit_week(YAML::Emitter& y, const QString& week)
{
    bool asSlots = true;
    for (int d = 1; d <= 7; ++d)
        asSlots = asSlots && slots_read_back(schedule::day_record(week, d));
    if (!asSlots) {
        quoted(y, week);
        return;
    }
    y << YAML::BeginMap;
    for (int d = 1; d <= 7; ++d) {
        y << YAML::Key << std_of(day_name(d).left(3)) << YAML::Value << YAML::Flow << YAML::BeginSeq;
        for (const schedule::Slot& s : schedule::slots_of(schedule::day_record(week, d)))
            quoted(y, slot_text(s));
        y << YAML::EndSeq;
    }
    y << YAML::EndMap;
}

// A raw frame from a request as the journal keeps it: the account, the
// password and the time stamp as placeholders. Why not when it cannot be
// sent again without a password in the plan.
Result<QString> raw_frame(const Request& q)
{
    QString f = q.frame;
    if (!f.startsWith(u"(|") || !f.endsWith(u"|)"))
        return fail(QStringLiteral("its frame is not whole"));
    if (f.contains(QStringLiteral("|OY")))
        return fail(QStringLiteral("it carries a new password"));
    auto swap = [&f](const QString& tag, const QString& placeholder, const std::function<bool(const QString&)>& ok) {
        const QString value = frame::get_field(f, tag);
        const qsizetype at = f.indexOf(tag);
        if (at < 0)
            return true;
        if (!ok(value))
            return false;
        f.replace(at + tag.size(), value.size(), placeholder);
        return true;
    };
    const QString account = q.account;
    if (!swap(QStringLiteral("|KY"), QStringLiteral("{KY}"),
              [](const QString& v) { return v == QString(v.size(), u'*'); }))
        return fail(QStringLiteral("its password is not masked"));
    swap(QStringLiteral("|ID"), QStringLiteral("{ID}"), [&account](const QString& v) { return v == account; });
    swap(QStringLiteral("|TM"), QStringLiteral("{TM}"), [](const QString&) { return true; });
    return f;
}

// The inputs of the step's command, in the plan's words.
void emit_command(YAML::Emitter& y, const Item& item)
{
    const Request& q = item.q;
    auto key = [&y](const char* k) -> YAML::Emitter& { return y << YAML::Key << k << YAML::Value; };
    if (q.kind == u"login") {
        key("command") << "login";
    } else if (q.kind == u"status") {
        key("command") << "status";
    } else if (q.kind == u"switch") {
        key("command") << "switch";
        key("switch") << q.sw;
        key("action") << std_of(q.action);
    } else if (q.kind == u"all_on" || q.kind == u"all_off") {
        key("command") << "all";
        key("action") << (q.kind == u"all_on" ? "on" : "off");
    } else if (q.kind == u"schedule_query") {
        key("command") << "schedule-get";
        key("switch") << q.sw;
        key("day") << "week";
    } else if (q.kind == u"schedule_write") {
        key("command") << "schedule-set";
        key("switch") << q.sw;
        key("week");
        quoted(y, q.schedule);
    } else if (q.kind == u"tv_key" || q.kind == u"ac_key") {
        key("command") << (q.kind == u"tv_key" ? "tv" : "ac");
        key("key") << std_of((q.kind == u"tv_key" ? command::tv_keys() : command::ac_keys())[q.key]);
        if (q.learn)
            key("learn") << "true";
    } else {
        key("command") << "raw";
        key("frame");
        quoted(y, raw_frame(q).value_or(QString()));
    }
    if (item.room)
        key("room") << *item.room + 1;
}

bool week_reads(const QString& week)
{
    for (int d = 1; d <= 7; ++d) {
        const QString record = schedule::day_record(week, d);
        if (schedule::record_of(schedule::slots_of(record)) != record)
            return false;
    }
    return week.size() == schedule::kLength;
}

// Reads a plan made here back, in parts of a few hundred steps, each under
// the plan's own head (its leading comment with the first only): time and memory stay
// linear in the plan's size, a plan from a full journal included, and the
// parts are read on a few threads. The steps made here stand alone (no
// anchors, no functions), so the parts read back as the whole does. Why the
// first part that does not fails, or nothing.
QStringList read_back(const QString& yaml, const QString& origin)
{
    constexpr int kStepsAPart = 500;
    constexpr unsigned kMaxThreads = 4;
    const QString stepsKey = QStringLiteral("\nsteps:\n");
    const QString item = QStringLiteral("\n  - ");
    qsizetype headFrom = 0;
    while (headFrom < yaml.size() && yaml[headFrom] == u'#') {
        const qsizetype end = yaml.indexOf(u'\n', headFrom);
        headFrom = end < 0 ? yaml.size() : end + 1;
    }
    const qsizetype stepsAt = yaml.indexOf(stepsKey);
    if (stepsAt < 0) {
        const PlanRead back = read_plan_text(yaml, origin, {});
        return back ? QStringList() : back.error();
    }
    const qsizetype bodyFrom = stepsAt + stepsKey.size();
    const QString head = yaml.mid(headFrom, bodyFrom - headFrom);
    const QString firstHead = yaml.left(bodyFrom);
    std::vector<std::pair<qsizetype, qsizetype>> parts; // from, to
    for (qsizetype from = bodyFrom; from < yaml.size();) {
        qsizetype to = from;
        for (int n = 0; n < kStepsAPart && to >= 0; ++n)
            to = yaml.indexOf(item, to + 1);
        to = to < 0 ? yaml.size() : to + 1;
        parts.emplace_back(from, to);
        from = to;
    }

    std::vector<QStringList> errors(parts.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i = next++; i < parts.size(); i = next++) {
            QString part = i == 0 ? firstHead : head;
            part += QStringView(yaml).mid(parts[i].first, parts[i].second - parts[i].first);
            const PlanRead back = read_plan_text(part, origin, {});
            if (!back)
                errors[i] = back.error();
        }
    };
    const std::size_t threads = std::min<std::size_t>({parts.size(), kMaxThreads, std::thread::hardware_concurrency()});
    std::vector<std::thread> helpers;
    for (std::size_t t = 1; t < threads; ++t)
        helpers.emplace_back(work);
    work();
    for (std::thread& t : helpers)
        t.join();
    for (const QStringList& e : errors) {
        if (!e.isEmpty())
            return e;
    }
    return {};
}

} // namespace

JournalRead read_journal_text(const QByteArray& text, const QString& origin)
{
    // The journal's other export: one line that says so, not one per row.
    QByteArray head = text.left(4096);
    if (head.startsWith("\xEF\xBB\xBF"))
        head.remove(0, 3);
    if (head.startsWith(journal::column_titles().value(0).toUtf8() + ',')) {
        return fail(
            QStringList{QStringLiteral("%1: this is the journal's CSV export; plan-from-journal reads its JSON Lines "
                                       "export (a .jsonl file from the journal window)")
                            .arg(origin)});
    }
    QList<JournalLine> entries;
    QStringList errors;
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (line.isEmpty())
            continue;
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        const int number = static_cast<int>(i) + 1;
        if (error.error != QJsonParseError::NoError)
            errors << QStringLiteral("%1:%2: not JSON (%3 at character %4)")
                          .arg(origin)
                          .arg(number)
                          .arg(error.errorString())
                          .arg(error.offset + 1);
        else if (!doc.isObject())
            errors << QStringLiteral("%1:%2: a journal line is one JSON object").arg(origin).arg(number);
        else
            entries.append({doc.object(), number});
    }
    if (!errors.isEmpty())
        return fail(std::move(errors));
    return entries;
}

JournalRead read_journal(const QString& path)
{
    const bounded_file::Read read = bounded_file::read(path, bounded_file::kJournal);
    if (!read)
        return fail(QStringList{read.error()});
    return read_journal_text(*read, path);
}

namespace {

// Where an entry stands, for the errors and warnings: ORIGIN:LINE, or the
// origin alone for an entry from the window.
struct Where {
    QString origin;
    QString operator()(int line) const { return line > 0 ? QStringLiteral("%1:%2").arg(origin).arg(line) : origin; }
};

// Every entry read: the requests in the order sent, the replies by number.
struct Entries {
    QList<Request> requests;
    QHash<qint64, Reply> replies;
};

Entries read_entries(const QList<JournalLine>& lines, const Where& where, QStringList& errors)
{
    Entries in;
    QHash<qint64, int> lineOf;
    for (const JournalLine& l : lines) {
        const QJsonValue direction = l.entry.value(QLatin1String("direction"));
        const QJsonValue seq = l.entry.value(QLatin1String("seq"));
        if (seq.isDouble() && lineOf.contains(seq.toInteger())) {
            errors << QStringLiteral("%1: seq %2 is there already, on line %3")
                          .arg(where(l.line))
                          .arg(seq.toInteger())
                          .arg(lineOf.value(seq.toInteger()));
            continue;
        }
        if (direction == QJsonValue(QStringLiteral("sent"))) {
            if (std::optional<Request> q = read_request(l, where(l.line), errors)) {
                lineOf.insert(q->seq, l.line);
                in.requests.append(*q);
            }
        } else if (direction == QJsonValue(QStringLiteral("received"))) {
            if (std::optional<Reply> a = read_reply(l, where(l.line), errors)) {
                lineOf.insert(a->seq, l.line);
                in.replies.insert(a->seq, *a);
            }
        } else {
            errors << QStringLiteral("%1: direction is \"sent\" or \"received\"").arg(where(l.line));
        }
    }
    return in;
}

// The requests that become steps (and the comment of a password change),
// with their replies.
struct Chosen {
    QList<Item> items;
    QString account; // the plan's: the first request's
    qsizetype unpaired = 0; // replies that answered no request
    int unanswered = 0;
};

// Pairs a request with its reply, or warns that the reply is missing.
// False when the reply answers another request (an error).
bool pair_reply(Item& item, const QHash<qint64, Reply>& replies, QSet<qint64>& paired, const Where& where,
                JournalPlan& out)
{
    const Request& q = item.q;
    if (q.replySeq <= 0)
        return true;
    const auto it = replies.constFind(q.replySeq);
    if (it == replies.cend()) {
        out.warnings << QStringLiteral("%1: the reply to %2 (seq %3) is not in the journal: its step checks the "
                                       "result code only")
                            .arg(where(q.line), q.text)
                            .arg(q.replySeq);
        return true;
    }
    if (it->requestSeq != q.seq) {
        out.errors << QStringLiteral("%1: reply_seq %2 answers request %3, not this one (seq %4)")
                          .arg(where(q.line))
                          .arg(q.replySeq)
                          .arg(it->requestSeq)
                          .arg(q.seq);
        return false;
    }
    item.a = *it;
    paired.insert(it->seq);
    if (it->r.sl.size() != 2 || it->r.sl.contains(u'|'))
        out.warnings << QStringLiteral("%1: the reply to %2 has no result code: its step expects the command's own")
                            .arg(where(it->line), q.text);
    return true;
}

// What becomes of a request: a step, a comment of the plan, or nothing
// (with a warning that says why).
enum class Take { Step, Comment, Leave };

Take take(const Request& q, Chosen& chosen, const JournalPlanOptions& options, const Where& where,
          QStringList& warnings)
{
    if (chosen.account.isNull())
        chosen.account = q.account;
    if (q.account != chosen.account) {
        warnings << QStringLiteral("%1: %2 is for account %3, not the plan's %4: left out")
                        .arg(where(q.line), q.text, q.account, chosen.account);
        return Take::Leave;
    }
    if (q.kind == u"password_change") {
        warnings << QStringLiteral("%1: 修改密码 is left out: a plan takes a new password from a file only "
                                   "(see the comment where it was)")
                        .arg(where(q.line));
        return Take::Comment;
    }
    if (q.kind == u"other") {
        if (const Result<QString> frame = raw_frame(q); !frame) {
            warnings << QStringLiteral("%1: %2 is left out: %3").arg(where(q.line), q.text, frame.error());
            return Take::Leave;
        }
    }
    if (q.kind == u"schedule_write" && !week_reads(q.schedule)) {
        warnings << QStringLiteral("%1: %2 is left out: its schedule is not seven days of slots HHMMY or HHMMB")
                        .arg(where(q.line), q.text);
        return Take::Leave;
    }
    if (q.replySeq == 0) {
        ++chosen.unanswered;
        if (options.dropUnanswered)
            return Take::Leave;
    }
    return Take::Step;
}

// The room a step chooses, where it differs from the one chosen last, and
// what the step's command sets.
void note_effects(Item& item, QString& room)
{
    const Request& q = item.q;
    if (q.kind != u"schedule_write" && q.kind != u"other") {
        bool ok = false;
        const int r = q.room.toInt(&ok);
        if (ok && q.room.size() == 2 && r >= 0 && r <= 4 && q.room != room) {
            item.room = r;
            room = q.room;
        }
    }
    if (q.kind == u"switch") {
        item.changes << switch_item(q.sw);
    } else if (q.kind == u"all_on" || q.kind == u"all_off") {
        for (int sw = 1; sw <= 8; ++sw)
            item.changes << switch_item(sw);
    } else if (q.kind == u"schedule_write") {
        item.changes << week_item(q.sw);
    } else if (q.kind == u"ac_key" && !q.learn) {
        item.changes << ac_item(q.room);
    }
}

Chosen choose(const Entries& in, const JournalPlanOptions& options, const Where& where, JournalPlan& out)
{
    Chosen chosen;
    QSet<qint64> paired;
    QString room = QStringLiteral("00");
    for (const Request& q : std::as_const(in.requests)) {
        Item item;
        item.q = q;
        if (!pair_reply(item, in.replies, paired, where, out))
            continue;
        const Take t = take(q, chosen, options, where, out.warnings);
        if (t == Take::Leave)
            continue;
        if (t == Take::Step)
            note_effects(item, room);
        chosen.items.append(item);
    }
    chosen.unpaired = in.replies.size() - paired.size();
    return chosen;
}

void warn_left_out(const Chosen& chosen, const JournalPlanOptions& options, QStringList& warnings)
{
    if (chosen.unpaired > 0)
        warnings << QStringLiteral("%1 repl%2 answered no request of the journal: left out")
                        .arg(chosen.unpaired)
                        .arg(chosen.unpaired == 1 ? "y" : "ies");
    if (options.dropUnanswered && chosen.unanswered > 0)
        warnings << QStringLiteral("%1 request%2 without a reply left out (--drop-unanswered)")
                        .arg(chosen.unanswered)
                        .arg(chosen.unanswered == 1 ? "" : "s");
}

// What the steps are written with: the options, where each state is first
// set, and the switches whose last command so far was a jog, as of the
// step at hand (kept as the steps are written, not looked back for).
struct Writing {
    const JournalPlanOptions& options;
    Where where;
    QHash<QString, int> firstChange;
    std::array<bool, reply::kSwitches> jogged{};

    Writing(const JournalPlanOptions& o, Where w, const QList<Item>& items) : options(o), where(std::move(w))
    {
        for (int i = 0; i < items.size(); ++i) {
            for (const QString& c : std::as_const(items[i].changes)) {
                if (!firstChange.contains(c))
                    firstChange.insert(c, i);
            }
        }
    }

    bool ignored(const char* field) const { return options.ignore.contains(QLatin1String(field)); }

    // A state a reply reports is expected where the plan set it before, or
    // where the plan never sets it. Before the plan sets it, the journal saw
    // the state the module was in when the session began, which the module
    // it came from no longer has once the session set it.
    bool expected(const QString& what, int i) const
    {
        return !firstChange.contains(what) || firstChange.value(what) <= i;
    }
};

int step_count(const QList<Item>& items)
{
    int steps = 0;
    for (const Item& item : items)
        steps += item.q.kind == u"password_change" ? 0 : 1;
    return steps;
}

void emit_head(YAML::Emitter& y, const JournalPlanOptions& options, const QString& origin, qsizetype requests,
               int steps, const QStringList& warnings)
{
    QStringList head;
    head << QStringLiteral("A test plan from the traffic journal %1: %2 request(s), %3 step(s).")
                .arg(origin)
                .arg(requests)
                .arg(steps);
    head << journal::choice_lines(options);
    head << QStringLiteral("norvik-cli run PLAN.yaml asks for the account's password as for any plan.");
    for (const QString& w : warnings)
        head << w;
    y << comment(head);
}

void emit_calibration(YAML::Emitter& y, const Calibration& calibration)
{
    y << YAML::Key << "calibration" << YAML::Comment("the offsets and ratios the channels' ranges assume")
      << YAML::Value << YAML::BeginMap;
    for (std::size_t k = 0; k < 8; ++k) {
        y << YAML::Key << static_cast<int>(k) + 1 << YAML::Value << YAML::Flow << YAML::BeginMap;
        y << YAML::Key << "offset" << YAML::Value;
        quoted(y, calibration.offset[k]);
        y << YAML::Key << "ratio" << YAML::Value;
        quoted(y, calibration.ratio[k]);
        y << YAML::EndMap;
    }
    y << YAML::EndMap;
}

// The plan's name, its account and, where a reply showed the channels,
// the calibration.
void emit_plan_keys(YAML::Emitter& y, const Writing& w, const QString& account, const QList<Item>& items)
{
    y << YAML::Key << "name" << YAML::Value;
    text_scalar(y, w.options.name.isEmpty() ? QStringLiteral("journal") : w.options.name);
    // An empty account (the console sends one as it is) leaves it to the
    // run's --account.
    if (!account.isEmpty()) {
        y << YAML::Key << "account" << YAML::Value;
        quoted(y, account);
    }
    bool channels = false;
    for (const Item& item : items)
        channels = channels || (item.a && item.a->r.has_status_block());
    if (channels && !w.ignored("channels"))
        emit_calibration(y, w.options.calibration);
}

void emit_password_comment(YAML::Emitter& y, const Request& q, const Where& where)
{
    y << YAML::Newline
      << comment({QStringLiteral("修改密码 (%1) is left out: a plan takes the new password from a file only. "
                                 "To change it here,")
                      .arg(where(q.line)),
                  QStringLiteral("put the new password in a file beside the plan and add:"),
                  QStringLiteral("  - command: passwd"), QStringLiteral("    new_password_file: new-password.txt")});
}

// A reply that came late waits twice its round trip.
void emit_timeout(YAML::Emitter& y, const Item& item)
{
    if (item.q.rttMs <= kLongRoundTripMs)
        return;
    const double seconds = std::min(600.0, std::ceil(static_cast<double>(item.q.rttMs) * 2 / 100.0) / 10.0);
    y << YAML::Key << "timeout" << YAML::Value << std_of(range_number(seconds))
      << YAML::Comment(std_of(QStringLiteral("the reply came after %1 ms%2")
                                  .arg(item.q.rttMs)
                                  .arg(item.a->state == u"late" ? QStringLiteral(", late") : QString())));
}

// The switches' letters a step expects: T for a timer, J for a jog (not
// the step's own, which the reply shows as C), ? where not expected.
QString switch_letters(const Writing& w, const Request& q, const reply::Reply& r, int i)
{
    QString letters;
    for (int s = 1; s <= reply::kSwitches && s <= r.jk.size(); ++s) {
        const QChar c = r.jk[s - 1];
        QChar e = u'?';
        if (w.expected(switch_item(s), i)) {
            const bool ownJog = q.kind == u"switch" && q.sw == s && q.action == u"jog";
            if (c == u'B' || c == u'Y')
                e = u'T';
            else if ((c == u'C' && !ownJog) || (c == u'A' && w.jogged[static_cast<std::size_t>(s - 1)]))
                e = u'J';
            else if (QStringLiteral("AZC0").contains(c))
                e = c;
        }
        letters += e;
    }
    while (letters.endsWith(u'?'))
        letters.chop(1);
    return letters;
}

QString input_letters(const reply::Reply& r)
{
    QString letters;
    for (QChar c : r.wb.left(reply::kInputs))
        letters += c == u'A' || c == u'Z' ? c : u'?';
    while (letters.endsWith(u'?'))
        letters.chop(1);
    return letters;
}

void emit_channels(YAML::Emitter& y, const reply::Reply& r, const JournalPlanOptions& options)
{
    bool any = false;
    for (int k = 0; k < reply::kChannels; ++k) {
        const std::optional<double> v = channel_value(r, options.calibration, k);
        if (!v)
            continue;
        if (!any)
            y << YAML::Key << "channels" << YAML::Value << YAML::BeginMap;
        any = true;
        y << YAML::Key << k + 1 << YAML::Value;
        emit_range(y, *v, options.channels);
    }
    if (any)
        y << YAML::EndMap;
}

// The expectations of step i from its reply.
void emit_expect(YAML::Emitter& y, const Writing& w, const Item& item, int i)
{
    const Request& q = item.q;
    const reply::Reply& r = item.a->r;
    y << YAML::Key << "expect" << YAML::Value << YAML::BeginMap;
    if (r.sl.size() == 2 && !r.sl.contains(u'|'))
        y << YAML::Key << "result" << YAML::Value << std_of(r.sl);
    if (const QString letters = w.ignored("switches") ? QString() : switch_letters(w, q, r, i); !letters.isEmpty()) {
        y << YAML::Key << "switches" << YAML::Value;
        quoted(y, letters);
    }
    if (const QString letters = w.ignored("inputs") ? QString() : input_letters(r); !letters.isEmpty()) {
        y << YAML::Key << "inputs" << YAML::Value;
        quoted(y, letters);
    }
    if (const std::optional<double> t = temperature_of(r); t && !w.ignored("temperature")) {
        y << YAML::Key << "temperature" << YAML::Value;
        emit_range(y, *t, w.options.temperature);
    }
    if (const std::optional<double> h = humidity_of(r); h && !w.ignored("humidity")) {
        y << YAML::Key << "humidity" << YAML::Value;
        emit_range(y, *h, w.options.humidity);
    }
    if (r.has_status_block() && !w.ignored("channels"))
        emit_channels(y, r, w.options);
    if (const std::optional<int> key = r.ac_key(); key && !w.ignored("ac") && w.expected(ac_item(q.room), i))
        y << YAML::Key << "ac" << YAML::Value << std_of(command::ac_keys()[*key]);
    const bool schedules = q.kind == u"schedule_query" || q.kind == u"schedule_write";
    if (r.has_schedule() && schedules && !w.ignored("schedule") && w.expected(week_item(q.sw), i)) {
        y << YAML::Key << "week" << YAML::Value;
        emit_week(y, r.jt);
    }
    y << YAML::EndMap;
}

void emit_step(YAML::Emitter& y, Writing& w, const Item& item, int i)
{
    const Request& q = item.q;
    if (q.kind == u"all_on" || q.kind == u"all_off")
        w.jogged.fill(false);
    else if (q.kind == u"switch")
        w.jogged[static_cast<std::size_t>(q.sw - 1)] = q.action == u"jog";
    if (q.kind == u"password_change") {
        emit_password_comment(y, q, w.where);
        return;
    }
    y << YAML::BeginMap;
    y << YAML::Key << "name" << YAML::Value;
    text_scalar(y, q.text);
    emit_command(y, item);
    if (item.a) {
        emit_timeout(y, item);
        emit_expect(y, w, item, i);
    } else if (q.replySeq == 0) {
        y << YAML::Key << "expect" << YAML::Value << YAML::BeginMap;
        y << YAML::Key << "no_reply" << YAML::Value << "true"
          << YAML::Comment("no reply within the journal's time-out");
        y << YAML::EndMap;
    }
    y << YAML::EndMap;
}

// The plan as written, which must read back: anything else is a fault here.
void finish(JournalPlan& out, const YAML::Emitter& y, int steps, const QString& origin)
{
    if (steps == 0) {
        out.errors << QStringLiteral("%1: no request in it becomes a step").arg(origin);
        return;
    }
    if (!y.good()) {
        out.errors << QStringLiteral("%1: the plan could not be written: %2")
                          .arg(origin, QString::fromStdString(y.GetLastError()));
        return;
    }
    out.yaml = QString::fromUtf8(y.c_str(), static_cast<qsizetype>(y.size())) + u'\n';
    // yaml-cpp leaves LS and PS raw in quotes; every one stands in a quoted
    // scalar here (text_scalar), where YAML's own escapes say the same.
    out.yaml.replace(QChar(0x2028), QStringLiteral("\\L")).replace(QChar(0x2029), QStringLiteral("\\P"));
    out.steps = steps;
    if (const QStringList why = read_back(out.yaml, origin); !why.isEmpty()) {
        out.errors << QStringLiteral("%1: the plan made does not read back (a fault of norvik-cli): %2")
                          .arg(origin, why.join(QStringLiteral("; ")));
        out.yaml.clear();
    }
}

} // namespace

JournalPlan plan_from_journal(const QList<JournalLine>& lines, const JournalPlanOptions& options)
{
    JournalPlan out;
    const Where where{options.origin.isEmpty() ? QStringLiteral("journal") : options.origin};
    const Entries in = read_entries(lines, where, out.errors);
    if (!out.errors.isEmpty())
        return out;
    const Chosen chosen = choose(in, options, where, out);
    if (!out.errors.isEmpty())
        return out;
    warn_left_out(chosen, options, out.warnings);

    Writing w(options, where, chosen.items);
    YAML::Emitter y;
    y.SetIndent(2);
    const int steps = step_count(chosen.items);
    emit_head(y, options, where.origin, in.requests.size(), steps, out.warnings);
    y << YAML::BeginMap;
    emit_plan_keys(y, w, chosen.account, chosen.items);
    y << YAML::Key << "steps" << YAML::Value << YAML::BeginSeq;
    for (int i = 0; i < chosen.items.size(); ++i)
        emit_step(y, w, chosen.items[i], i);
    y << YAML::EndSeq;
    y << YAML::EndMap;
    finish(out, y, steps, where.origin);
    return out;
}

} // namespace cli
