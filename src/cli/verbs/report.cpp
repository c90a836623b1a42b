// report: the results store as one HTML page.
#include "cli/output.h"
#include "cli/results.h"
#include "cli/verbs/verbs.h"

namespace cli::verbs {

namespace {

struct ReportQuery {
    store::Filter filter;
    QString output;
    QString chartLibrary;
};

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
    const std::unique_ptr<store::Store> db = open_store(a);
    if (!db)
        return kStoreFailed;
    const Result<QString> html = html_report(*db, q.filter, q.chartLibrary, [&a] { return open_store(a); });
    if (!html) {
        err() << "norvik-cli: the results store: " << html.error() << Qt::endl;
        return kStoreFailed;
    }
    if (!save_file(q.output, html->toUtf8()))
        return kUsage;
    err() << "norvik-cli: the report is in " << q.output << Qt::endl;
    return kOk;
}

} // namespace cli::verbs
