/*
 * Turns journal entries into text, for a reader and for a program. For a reader the path runs cell
 * by cell: cell() gives one column's text, outgoing_cell() may put an apostrophe before it, and
 * quoted() wraps it for CSV or the clipboard. For a program, json_line() decodes the entry's frame
 * again and writes one object. Nothing is carried from one call to the next, so the order of calls
 * is free; export_to() picks a path and puts a file under it.
 */
#include "journal/export.h"

#include "protocol/command.h"
#include "protocol/json_writer.h"
#include "protocol/reply.h"
#include "protocol/reply_json.h"

#include <QIODevice>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace journal {

namespace {

// The pattern holds no zone, so the offset is appended by hand: 19800 seconds are 330 minutes and
// give "+05:30".
QString iso_time(const QDateTime& at)
{
    const int offset = at.offsetFromUtc();
    // The sign is taken off first, because / and % would otherwise both yield negative parts:
    // -12600 gives 210 minutes, written "-03:30".
    const int minutes = std::abs(offset) / 60;
    return at.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz")) + (offset < 0 ? u'-' : u'+') +
           QStringLiteral("%1:%2")
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

// These words are part of the JSON format, apart from the captions in state_text(). Without a
// default label a compiler can warn about a State that has no case; Unpaired shares the last
// return with any value outside the enum.
const char* state_name(State s)
{
    switch (s) {
    case State::Waiting:
        return "waiting";
    case State::Answered:
        return "answered";
    case State::Unanswered:
        return "unanswered";
    case State::AnsweredLate:
        return "answered_late";
    case State::InTime:
        return "in_time";
    case State::Late:
        return "late";
    case State::Unpaired:
        break;
    }
    return "unpaired";
}

const char* kind_name(command::Kind k)
{
    using command::Kind;
    switch (k) {
    case Kind::Login:
        return "login";
    case Kind::PasswordChange:
        return "password_change";
    case Kind::Status:
        return "status";
    case Kind::Switch:
        return "switch";
    case Kind::AllOn:
        return "all_on";
    case Kind::AllOff:
        return "all_off";
    case Kind::ScheduleQuery:
        return "schedule_query";
    case Kind::ScheduleWrite:
        return "schedule_write";
    case Kind::TvKey:
        return "tv_key";
    case Kind::AcKey:
        return "ac_key";
    case Kind::Other:
        break;
    }
    return "other";
}

// Names the same members for every kind of command and passes no value where one does not apply,
// so the conditions here decide which kinds carry a switch, a key or a schedule.
void write_command(JsonWriter& w, const command::Command& c)
{
    using command::Kind;
    const bool hasSwitch = c.kind == Kind::Switch || c.kind == Kind::ScheduleQuery || c.kind == Kind::ScheduleWrite;
    const bool hasKey = c.kind == Kind::TvKey || c.kind == Kind::AcKey;
    w.begin_object(true);
    w.member("kind", kind_name(c.kind));
    w.member("text", command::describe(c));
    w.member("account", c.account);
    w.member("room", c.room);
    // The target counts from 0 and the output from 1: target 2 is written as switch 3.
    w.member("switch", hasSwitch ? std::optional<int>(c.target + 1) : std::nullopt);
    w.member("action", c.kind == Kind::Switch ? std::optional<QString>(command::word_of(c.action)) : std::nullopt);
    w.member("key", hasKey ? std::optional<int>(c.key) : std::nullopt);
    // The key is an index into the table of its own kind, so a table may be read only under the
    // matching kind.
    if (c.kind == Kind::TvKey)
        w.member("key_name", command::tv_keys()[c.key]);
    else if (c.kind == Kind::AcKey)
        w.member("key_name", command::ac_keys()[c.key]);
    else
        w.key("key_name").null();
    w.member("learn", hasKey ? std::optional<bool>(c.learn) : std::nullopt);
    w.member("schedule", c.kind == Kind::ScheduleWrite ? std::optional<QString>(c.schedule) : std::nullopt);
    w.end_object();
}

// RFC 4180: quoted when it holds the separator, a quote or a line end;
// quotes doubled.
QString quoted(const QString& field, QChar separator)
{
    if (!field.contains(separator) && !field.contains(u'"') && !field.contains(u'\n') && !field.contains(u'\r'))
        return field;
    QString out = field;
    // Doubled before the outer quotes are added, or those would be doubled too: a"b becomes
    // "a""b".
    out.replace(u'"', QStringLiteral("\"\""));
    return u'"' + out + u'"';
}

// A spreadsheet runs a cell that starts like a formula; a reply from the
// network may be made to.
QString inert(const QString& text)
{
    static const QString starts = QStringLiteral("=+-@\t\r");
    // The test for empty text must come first, since text[0] needs a character. Only the first
    // character counts: "=1+2" becomes "'=1+2", while "1=2" stays as it is.
    return !text.isEmpty() && starts.contains(text[0]) ? u'\'' + text : text;
}

// The columns whose text depends on the frame's content. The others are built here from numbers,
// times and fixed words and go out unchanged.
bool is_text_column(int column)
{
    return column == Code || column == Meaning || column == Frame;
}

// A cell as it leaves for a spreadsheet, through a file or the clipboard.
QString outgoing_cell(const Entry& e, int column)
{
    return is_text_column(column) ? inert(cell(e, column)) : cell(e, column);
}

} // namespace

QString time_text(const QDateTime& at)
{
    return at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

QString direction_text(Direction d)
{
    return d == Direction::Sent ? QStringLiteral("发送") : QStringLiteral("收到");
}

QString state_text(State s)
{
    switch (s) {
    case State::Waiting:
        return QStringLiteral("等待应答");
    case State::Answered:
        return QStringLiteral("已应答");
    case State::Unanswered:
        return QStringLiteral("未应答");
    case State::AnsweredLate:
        return QStringLiteral("超时后应答");
    case State::InTime:
        return QStringLiteral("按时");
    case State::Late:
        return QStringLiteral("迟到");
    case State::Unpaired:
        break;
    }
    return QStringLiteral("无对应请求");
}

// Decodes a request's frame anew at each call; a reply needs only a table lookup by its code.
QString meaning(const Entry& e)
{
    if (e.direction == Direction::Sent)
        return command::describe(command::decode(e.text()));
    const std::optional<reply::ResultRow> row = reply::result_row(e.code());
    return row ? row->caption : QString();
}

QString hex_view(const QByteArray& bytes)
{
    constexpr int kRow = 8;
    QString out;
    // A full row takes 40 characters: 4 of offset, 2 blanks, 24 of hex, 1 blank, 8 of text and the
    // line end. 10 bytes reserve two rows, 80 characters.
    out.reserve(static_cast<qsizetype>((bytes.size() / kRow + 1) * 40));
    for (qsizetype at = 0; at < bytes.size(); at += kRow) {
        const QByteArray row = bytes.mid(at, kRow);
        QString hex;
        QString text;
        for (qsizetype i = 0; i < kRow; ++i) {
            if (i < row.size()) {
                // Where char is signed, a byte from 0x80 up would be negative and come out as
                // neither two hex digits nor a correct comparison below.
                const auto b = static_cast<unsigned char>(row[i]);
                hex += QStringLiteral("%1 ").arg(b, 2, 16, QLatin1Char('0')).toUpper();
                text += b >= 0x20 && b < 0x7F ? QChar(b) : QChar(u'.');
            } else {
                // Blanks as wide as one byte's hex keep the text column aligned in a short last
                // row.
                hex += QStringLiteral("   ");
            }
        }
        // The three strings go in with one arg() call: in a chain of calls, a "%3" among the
        // datagram's own characters would be taken for a place marker.
        out += QStringLiteral("%1  %2 %3\n").arg(QString::number(at, 16).rightJustified(4, u'0').toUpper(), hex, text);
    }
    return out;
}

// The order must follow enum Column, because write_csv() puts these titles above cells numbered
// from 0 to ColumnCount - 1.
QStringList column_titles()
{
    return {QStringLiteral("序号"),     QStringLiteral("时间"), QStringLiteral("方向"),
            QStringLiteral("代码"),     QStringLiteral("含义"), QStringLiteral("对应序号"),
            QStringLiteral("往返(ms)"), QStringLiteral("状态"), QStringLiteral("数据帧")};
}

QString cell(const Entry& e, int column)
{
    switch (column) {
    case Seq:
        return QString::number(e.seq);
    case Time:
        return time_text(e.at());
    case Dir:
        return direction_text(e.direction);
    case Code:
        return e.code();
    case Meaning:
        return meaning(e);
    case Peer:
        return e.peer > 0 ? QString::number(e.peer) : QString();
    case RoundTrip:
        // Only a negative value means that there is no round trip; 0 ms is a measurement and is
        // shown.
        return e.roundTripMs >= 0 ? QString::number(e.roundTripMs) : QString();
    case Status:
        return state_text(e.state);
    case Frame:
        return e.text();
    default:
        return {};
    }
}

QByteArray json_line(const Entry& e)
{
    const bool sent = e.direction == Direction::Sent;
    const QString text = e.text();
    QByteArray out;
    JsonWriter w(out);
    w.begin_object(true);
    w.member("seq", e.seq);
    w.member("time", iso_time(e.at()));
    w.member("direction", sent ? "sent" : "received");
    w.member("state", state_name(e.state));
    w.member("frame", text);
    w.member("code", e.code());
    w.member("rtt_ms", e.roundTripMs >= 0 ? std::optional<qint64>(e.roundTripMs) : std::nullopt);
    // The same field points either way, so its name follows the direction: a request names its
    // reply, a reply names its request.
    const std::optional<qint64> peer = e.peer > 0 ? std::optional<qint64>(e.peer) : std::nullopt;
    if (sent) {
        w.member("reply_seq", peer);
        w.key("command");
        write_command(w, command::decode(text));
    } else {
        w.member("request_seq", peer);
        // A reply's members go straight into this object, not into a nested one like "command", so
        // their names must differ from those written above.
        reply::write_json_members(w, reply::parse(text));
    }
    w.end_object();
    return out;
}

// Parses the finished line instead of building a second object, so both forms keep the same
// content. QJsonObject sorts its keys, so the line's member order is lost.
QJsonObject json_object(const Entry& e)
{
    return QJsonDocument::fromJson(json_line(e)).object();
}

// Only quotes and joins. A caller with text that may start like a formula passes it through
// csv_text_cell() first.
QByteArray csv_line(const QStringList& cells)
{
    QString row;
    for (qsizetype c = 0; c < cells.size(); ++c) {
        if (c > 0)
            row += u',';
        row += quoted(cells[c], u',');
    }
    row += QStringLiteral("\r\n");
    return row.toUtf8();
}

QString csv_text_cell(const QString& text)
{
    return inert(text);
}

void write_csv(const Journal& j, QIODevice& out)
{
    auto line = [&out](const QStringList& cells) { out.write(csv_line(cells)); };
    // The mark counts as one only at the very start, so it goes out before the titles.
    out.write(kCsvByteOrderMark);
    line(column_titles());
    for (qsizetype i = 0; i < j.size(); ++i) {
        const Entry& e = j.entry(i);
        QStringList cells;
        for (int c = 0; c < ColumnCount; ++c)
            cells << outgoing_cell(e, c);
        line(cells);
    }
}

void write_json_lines(const Journal& j, QIODevice& out)
{
    for (qsizetype i = 0; i < j.size(); ++i) {
        out.write(json_line(j.entry(i)));
        out.write("\n");
    }
}

Result<void> export_to(const Journal& j, Format format, const QString& path)
{
    // Refused before the file is opened. Below, whatever is not Csv is written as JSON Lines, so a
    // new Format needs a branch of its own.
    if (format == Format::Plan)
        return fail(QStringLiteral("a test plan is not an export of the journal"));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    if (format == Format::Csv)
        write_csv(j, file);
    else
        write_json_lines(j, file);
    // The writers ignore what write() returns; QSaveFile remembers a failed write and reports it
    // here. Until commit() succeeds, a file already at the path keeps its content.
    if (!file.commit())
        return fail(file.errorString());
    return {};
}

QString clipboard_text(const QList<const Entry*>& entries)
{
    QString out;
    for (const Entry* e : entries) {
        for (int c = 0; c < ColumnCount; ++c) {
            if (c > 0)
                out += u'\t';
            // The apostrophe is added before the quoting and so lands inside the quotes. With a
            // tab as separator, a comma alone does not cause quoting.
            out += quoted(outgoing_cell(*e, c), u'\t');
        }
        out += u'\n';
    }
    return out;
}

} // namespace journal
