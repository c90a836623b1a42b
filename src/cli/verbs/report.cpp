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

std::variant<ReportQuery, QString> query_of(const Arguments& a)
{
    if (!a.args.isEmpty())
        return QStringLiteral("report takes no arguments");
    ReportQuery q;
    std::variant<store::Filter, QString> filter = filter_of(a);
    if (const QString* e = std::get_if<QString>(&filter))
        return *e;
    q.filter = std::get<store::Filter>(filter);
    q.filter.limit = 50; // as many runs as history shows by default
    q.output = a.value(Opt::Output);
    if (q.output.isEmpty())
        return QStringLiteral("report -o REPORT.html");
    QString why;
    const std::optional<QString> library = chart_library(&why);
    if (!library)
        return why;
    q.chartLibrary = *library;
    return q;
}

} // namespace

int report(const Arguments& a)
{
    const std::variant<ReportQuery, QString> parsed = query_of(a);
    if (const QString* e = std::get_if<QString>(&parsed))
        return usage(*e);
    const ReportQuery& q = std::get<ReportQuery>(parsed);
    QString why;
    const std::unique_ptr<store::Store> db = store::Store::open(store_location(a), &why);
    if (!db) {
        err() << "norvik-cli: " << why << Qt::endl;
        return kStoreFailed;
    }
    const std::optional<QString> html = html_report(*db, q.filter, q.chartLibrary, &why);
    if (!html) {
        err() << "norvik-cli: the results store: " << why << Qt::endl;
        return kStoreFailed;
    }
    if (!save_file(q.output, html->toUtf8()))
        return kUsage;
    err() << "norvik-cli: the report is in " << q.output << Qt::endl;
    return kOk;
}

} // namespace cli::verbs
