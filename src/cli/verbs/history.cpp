// history: the runs in the results store, or one run's steps and values.
#include "cli/output.h"
#include "cli/results.h"
#include "cli/verbs/stored.h"
#include "cli/verbs/verbs.h"

namespace cli::verbs {

namespace {

struct HistoryQuery {
    store::Filter filter;
    std::optional<qint64> run; // one run's steps and values
    bool json = false;
};

Result<HistoryQuery> query_of(const Arguments& a)
{
    if (!a.args.isEmpty())
        return fail(QStringLiteral("history takes no arguments"));
    HistoryQuery q;
    Result<store::Filter> filter = filter_of(a);
    if (!filter)
        return fail(filter.error());
    q.filter = *filter;
    q.filter.failedOnly = a.isSet(Opt::Failed);
    bool ok = true;
    q.filter.limit = a.isSet(Opt::Limit) ? a.value(Opt::Limit).toInt(&ok) : 50;
    if (!ok || q.filter.limit < 0)
        return fail(QStringLiteral("--limit wants 0 or more"));
    if (a.isSet(Opt::Run)) {
        q.run = a.value(Opt::Run).toLongLong(&ok);
        if (!ok || *q.run < 1)
            return fail(QStringLiteral("history --run N, with N a run's number"));
    }
    q.json = a.isSet(Opt::Json);
    return q;
}

int show_run(const store::Store& db, const HistoryQuery& q)
{
    const Result<store::RunDetail> d = db.run(*q.run, q.filter.module);
    if (!d) {
        err() << "norvik-cli: ";
        err().lines(d.error()) << Qt::endl;
        return kStoreFailed;
    }
    if (q.json)
        out().json(run_json(*d).toUtf8()) << '\n';
    else
        for (const QString& line : run_lines(*d))
            out() << line << '\n';
    out().flush();
    return kOk;
}

} // namespace

int history(const Arguments& a)
{
    const Result<HistoryQuery> parsed = query_of(a);
    if (!parsed)
        return usage(parsed.error());
    const HistoryQuery& q = *parsed;
    Result<std::unique_ptr<store::Store>, int> opened = open_store(a);
    if (!opened)
        return opened.error();
    const std::unique_ptr<store::Store> db = std::move(opened).value();
    if (q.run)
        return show_run(*db, q);
    const Result<QList<store::RunRow>> rows = db->runs(q.filter);
    if (!rows) {
        err() << "norvik-cli: the results store: ";
        err().lines(rows.error()) << Qt::endl;
        return kStoreFailed;
    }
    if (q.json)
        for (const store::RunRow& row : *rows)
            out().json(history_json(row).toUtf8()) << '\n';
    else
        for (const QString& line : history_lines(*rows))
            out() << line << '\n';
    out().flush();
    return kOk;
}

} // namespace cli::verbs
