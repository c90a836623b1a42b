// report: the results store as one HTML page.
#include "cli/output.h"
#include "cli/results.h"
#include "cli/verbs/stored.h"
#include "cli/verbs/verbs.h"

#include <QFile>
#include <QFileInfo>

namespace cli::verbs {

namespace {

struct ReportQuery {
    store::Filter filter;
    QString output;
    QString chartLibrary;
};

// An existing file is written over only when it is an earlier report:
// never the store itself, nor anything else a mistyped -o would destroy.
Result<void> may_write_over(const QString& output)
{
    const QFileInfo info(output);
    if (!info.exists())
        return {};
    QFile file(output);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly) || !is_report(file.read(kReportHeadBytes)))
        return fail(
            QStringLiteral("-o %1: that file is there and is not a report: it is not written over").arg(output));
    return {};
}

Result<ReportQuery> query_of(const Arguments& a)
{
    if (!a.args.isEmpty())
        return fail(QStringLiteral("report takes no arguments"));
    ReportQuery q;
    Result<store::Filter> filter = filter_of(a);
    if (!filter)
        return fail(filter.error());
    q.filter = *filter;
    q.filter.limit = 50; // as many runs as history shows by default
    q.output = a.value(Opt::Output);
    if (q.output.isEmpty())
        return fail(QStringLiteral("report -o REPORT.html"));
    if (const Result<void> over = may_write_over(q.output); !over)
        return fail(over.error());
    const Result<QString> library = chart_library();
    if (!library)
        return fail(library.error());
    q.chartLibrary = *library;
    return q;
}

} // namespace

int report(const Arguments& a)
{
    const Result<ReportQuery> parsed = query_of(a);
    if (!parsed)
        return usage(parsed.error());
    const ReportQuery& q = *parsed;
    Result<std::unique_ptr<store::Store>, int> opened = open_store(a);
    if (!opened)
        return opened.error();
    const std::unique_ptr<store::Store> db = std::move(opened).value();
    // The costliest counts each on a connection of its own, where one opens.
    const auto another = [&a]() -> std::unique_ptr<store::Store> {
        Result<std::unique_ptr<store::Store>, int> more = open_store(a);
        return more ? std::move(more).value() : nullptr;
    };
    const Result<QString> html = html_report(*db, q.filter, q.chartLibrary, another);
    if (!html) {
        err() << "norvik-cli: the results store: ";
        err().lines(html.error()) << Qt::endl;
        return kStoreFailed;
    }
    if (!save_file(q.output, html->toUtf8()))
        return kUsage;
    err() << "norvik-cli: the report is in " << q.output << Qt::endl;
    return kOk;
}

} // namespace cli::verbs
