#pragma once

#include "result/result.h"
#include "store/store.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// What norvik-cli shows of the results store: the history of runs, one
// run's steps and values (to be printed through a Terminal, which escapes
// them), and the report's HTML.
namespace cli {

// DATE as YYYY-MM-DD (local midnight) or YYYY-MM-DDTHH:MM[:SS] local time;
// none when it reads as neither.
std::optional<qint64> since_of(const QString& text);

QStringList history_lines(const QList<store::RunRow>& runs);
QString history_json(const store::RunRow& run);
QStringList run_lines(const store::RunDetail& d);
QString run_json(const store::RunDetail& d);

// Another connection to the same store (none when it cannot be opened).
using StoreOpener = std::function<std::unique_ptr<store::Store>()>;

// The report: one HTML page holding its script and style, with the charting
// library's source inlined; or why the store failed. With `another`, the
// costliest counts run at once, each on a connection of its own.
Result<QString> html_report(const store::Store& store, const store::Filter& filter, const QString& chartLibrary,
                            const StoreOpener& another = {});

// A command as the console names it ("通电3" for the client's "switch 3
// on"), so that a run of either front end counts alike; else as it is.
QString command_caption(const QString& command);
// A value as the console names it: 温度, 湿度, 模拟量0 … 模拟量7.
QString value_caption(const QString& name);

// Whether a file's first kReportHeadBytes are those of a report this
// program wrote: the only file that report -o writes over.
inline constexpr qsizetype kReportHeadBytes = 512;
bool is_report(QByteArrayView head);

// The charting library's script from its Debian package, or why it is missing.
Result<QString> chart_library();

} // namespace cli
