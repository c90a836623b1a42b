#pragma once

#include "journal/journal.h"
#include "result/result.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

class QIODevice;

// The journal as the operator reads it (the window's table, the clipboard,
// CSV) and as a program reads it (JSON Lines, one object per entry).
namespace journal {

// What the window writes: the journal as CSV or JSON Lines, or a test plan
// made from it (by the client's converter, not by export_to).
enum class Format { Csv, JsonLines, Plan };

// 2025-03-09 08:05:03.120, in the time's own zone (the local time).
QString time_text(const QDateTime& at);
QString direction_text(Direction d);
QString state_text(State s);
// A request's command ("通电3"), a reply's result caption ("控制成功"); empty
// for a result code the console does not know.
QString meaning(const Entry& e);

// A frame's bytes as rows of 8 (narrow enough to sit beside the journal's
// figures): the offset, the bytes in hex, and the bytes as text, "." for
// every byte that is not printable ASCII.
QString hex_view(const QByteArray& bytes);

// The columns of the table and of the CSV, and one entry's cells.
enum Column { Seq, Time, Dir, Code, Meaning, Peer, RoundTrip, Status, Frame, ColumnCount };
QStringList column_titles();
QString cell(const Entry& e, int column);

// One entry as the JSON Lines export writes it, as an object and as its
// line (UTF-8, no line end).
QJsonObject json_object(const Entry& e);
QByteArray json_line(const Entry& e);

// CSV: UTF-8 with a byte-order mark, a title row, CR LF line ends, fields
// quoted where they hold a comma, a quote or a line end (RFC 4180). A text
// cell that a spreadsheet would take for a formula gets a leading "'".
void write_csv(const Journal& j, QIODevice& out);
// The same rules for other tables: the byte-order mark, one row (UTF-8, CR
// LF), and a text cell made inert.
inline constexpr char kCsvByteOrderMark[] = "\xEF\xBB\xBF";
QByteArray csv_line(const QStringList& cells);
QString csv_text_cell(const QString& text);
// JSON Lines: one object per entry, each line ending in LF, no byte-order mark.
void write_json_lines(const Journal& j, QIODevice& out);

// The whole journal into a file, replaced only once written through; or
// why it failed.
Result<void> export_to(const Journal& j, Format format, const QString& path);

// Rows for the clipboard: cells separated by tabs, quoted like CSV fields
// where they hold a tab, a quote or a line end; one row per line. A text
// cell that a spreadsheet would take for a formula gets a leading "'", as in
// the CSV.
QString clipboard_text(const QList<const Entry*>& entries);

} // namespace journal
