#include "store/store.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>
#include <QVariant>

#include <algorithm>
#include <array>
#include <tuple>

namespace store {

namespace {

// Statements that bring a store from one version to the next; "%ID%" is the
// dialect's self-numbering key. Version 0 is an empty database.
const QList<QStringList>& migrations()
{
    static const QList<QStringList> steps = {
        {
            QStringLiteral("CREATE TABLE runs (id %ID%, batch TEXT NOT NULL, source TEXT NOT NULL, "
                           "started_ms BIGINT NOT NULL, ended_ms BIGINT NOT NULL, station TEXT NOT NULL, "
                           "client TEXT NOT NULL, plan TEXT NOT NULL, plan_sha256 TEXT NOT NULL, "
                           "plan_path TEXT NOT NULL, module TEXT NOT NULL, outcome TEXT NOT NULL, "
                           "passed INTEGER NOT NULL, failed INTEGER NOT NULL, first_failure TEXT NOT NULL)"),
            QStringLiteral("CREATE TABLE steps (run_id BIGINT NOT NULL REFERENCES runs (id) ON DELETE CASCADE, "
                           "ordinal INTEGER NOT NULL, function_name TEXT NOT NULL, name TEXT NOT NULL, "
                           "command TEXT NOT NULL, outcome TEXT NOT NULL, reason TEXT NOT NULL, "
                           "attempts INTEGER NOT NULL, round_trip_us BIGINT NOT NULL, sent TEXT NOT NULL, "
                           "reply TEXT NOT NULL, PRIMARY KEY (run_id, ordinal))"),
            QStringLiteral("CREATE TABLE measurements (run_id BIGINT NOT NULL REFERENCES runs (id) ON DELETE CASCADE, "
                           "step INTEGER NOT NULL, name TEXT NOT NULL, value_number DOUBLE PRECISION, "
                           "value_text TEXT NOT NULL, expected_min DOUBLE PRECISION, expected_max DOUBLE PRECISION)"),
            QStringLiteral("CREATE INDEX runs_started ON runs (started_ms)"),
            QStringLiteral("CREATE INDEX runs_module ON runs (module, started_ms)"),
            QStringLiteral("CREATE INDEX runs_plan ON runs (plan, started_ms)"),
            QStringLiteral("CREATE INDEX measurements_run ON measurements (run_id)"),
            // What the report counts, read without the frames.
            QStringLiteral(
                "CREATE INDEX steps_summary ON steps (run_id, function_name, command, outcome, round_trip_us)"),
        },
    };
    return steps;
}
static_assert(kSchemaVersion == 1, "a new version needs its migration");

const char kRunColumns[] = "r.id, r.batch, r.source, r.started_ms, r.ended_ms, r.station, r.client, r.plan, "
                           "r.plan_sha256, r.plan_path, r.module, r.outcome, r.passed, r.failed, r.first_failure";

// SQLite's "busy" and "locked" (with their extended codes): another
// program holds the file a moment longer than the busy time-out covers, as
// when two make or convert a store at once.
bool busy(const QSqlError& e)
{
    bool ok = false;
    const int code = e.nativeErrorCode().toInt(&ok);
    return ok && ((code & 0xff) == 5 || (code & 0xff) == 6);
}

QString sql_error(const QSqlError& e)
{
    QString text = e.databaseText().trimmed();
    if (text.isEmpty())
        text = e.text().trimmed();
    if (!e.driverText().isEmpty() && !text.contains(e.driverText()))
        text = e.driverText() + QStringLiteral(": ") + text;
    return text;
}

QVariant optional_number(const std::optional<double>& v)
{
    return v ? QVariant(*v) : QVariant(QMetaType::fromType<double>());
}

// Every text column holds a text, also an empty one.
QVariant text_of(const QString& s)
{
    return s.isNull() ? QVariant(QStringLiteral("")) : QVariant(s);
}

std::optional<double> number_of(const QVariant& v)
{
    return v.isNull() ? std::nullopt : std::optional<double>(v.toDouble());
}

// A WHERE clause over runs (as r) for the filter, and its values in order.
struct Where {
    QString sql;
    QVariantList values;
};

Where where_of(const Filter& f)
{
    Where w;
    QStringList parts;
    if (!f.module.isEmpty()) {
        parts << QStringLiteral("r.module = ?");
        w.values << f.module;
    }
    if (!f.plan.isEmpty()) {
        parts << QStringLiteral("r.plan = ?");
        w.values << f.plan;
    }
    if (f.sinceMs) {
        parts << QStringLiteral("r.started_ms >= ?");
        w.values << QVariant::fromValue(*f.sinceMs);
    }
    if (f.failedOnly)
        parts << QStringLiteral("r.outcome <> 'passed'");
    if (!parts.isEmpty())
        w.sql = QStringLiteral(" WHERE ") + parts.join(QStringLiteral(" AND "));
    return w;
}

RunRow run_row(const QSqlQuery& q, int at = 0)
{
    RunRow r;
    r.id = q.value(at).toLongLong();
    r.batch = q.value(at + 1).toString();
    r.source = q.value(at + 2).toString();
    r.startedMs = q.value(at + 3).toLongLong();
    r.endedMs = q.value(at + 4).toLongLong();
    r.station = q.value(at + 5).toString();
    r.client = q.value(at + 6).toString();
    r.plan = q.value(at + 7).toString();
    r.planSha256 = q.value(at + 8).toString();
    r.planPath = q.value(at + 9).toString();
    r.module = q.value(at + 10).toString();
    r.outcome = q.value(at + 11).toString();
    r.passed = q.value(at + 12).toInt();
    r.failed = q.value(at + 13).toInt();
    r.firstFailure = q.value(at + 14).toString();
    return r;
}

// The first step that did not pass, as "name: reason".
QString first_failure(const Run& run)
{
    for (const Step& s : run.steps) {
        if (s.outcome != u"ok") {
            const QString reason = s.reason.section(u'\n', 0, 0);
            return reason.isEmpty() ? s.name : s.name + QStringLiteral(": ") + reason;
        }
    }
    return {};
}

} // namespace

QString default_location()
{
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/norvik-console/results.sqlite");
}

bool is_postgres(const QString& location)
{
    return location.startsWith(QLatin1String("postgresql://")) || location.startsWith(QLatin1String("postgres://"));
}

QString shown_location(const QString& location)
{
    if (!is_postgres(location))
        return location;
    QUrl url(location);
    url.setPassword({});
    return url.toString();
}

Store::Store(QString connection, bool postgres) : m_connection(std::move(connection)), m_postgres(postgres) { }

Store::~Store()
{
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        if (db.isValid())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

Result<std::unique_ptr<Store>> Store::open(const QString& location)
{
    const bool postgres = is_postgres(location);
    const QString connection = QStringLiteral("norvik-store-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    std::unique_ptr<Store> store(new Store(connection, postgres));
    const QString shown = shown_location(location);
    const auto refuse = [&](const QString& why) {
        return fail(QStringLiteral("the results store %1: %2").arg(shown, why));
    };
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"), connection);
        if (!db.isValid())
            return refuse(QStringLiteral("the Qt %1 driver is not installed").arg(postgres ? "PostgreSQL" : "SQLite"));
        if (postgres) {
            const QUrl url(location, QUrl::StrictMode);
            if (!url.isValid() || url.path().size() < 2)
                return refuse(QStringLiteral("want postgresql://USER@HOST[:PORT]/DATABASE"));
            // A password in the URL would be shown and kept in shell histories.
            if (!url.password().isEmpty())
                return refuse(QStringLiteral("no password in the URL: put it in ~/.pgpass or PGPASSWORD"));
            db.setDatabaseName(url.path().mid(1));
            if (!url.userName().isEmpty())
                db.setUserName(url.userName());
            if (!url.host().isEmpty())
                db.setHostName(url.host());
            const QString socketFolder = QUrlQuery(url).queryItemValue(QStringLiteral("host"), QUrl::FullyDecoded);
            if (!socketFolder.isEmpty())
                db.setHostName(socketFolder);
            if (url.port() > 0)
                db.setPort(url.port());
            db.setConnectOptions(QStringLiteral("connect_timeout=10;application_name=norvik"));
        } else {
            // The default's folder is made; a store named on purpose is not.
            if (location == default_location())
                QDir().mkpath(QFileInfo(location).absolutePath());
            db.setDatabaseName(location);
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=30000"));
        }
        if (!db.open())
            return refuse(sql_error(db.lastError()));
    }
    QString why;
    for (int attempt = 0; attempt < kBusyAttempts; ++attempt) {
        if (attempt > 0)
            QThread::msleep(kBusyPauseMs);
        const Result<void, AttemptFailure> prepared = store->prepare_schema();
        if (prepared)
            return store;
        why = prepared.error().why;
        if (!prepared.error().busy)
            break;
    }
    return refuse(why);
}

Result<void, Store::AttemptFailure> Store::prepare_schema()
{
    AttemptFailure failure; // what the step that failed found
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery q(db);
    auto run = [&](const QString& sql) {
        if (!q.exec(sql)) {
            failure = {sql_error(q.lastError()), busy(q.lastError())};
            return false;
        }
        return true;
    };
    // The version, read before anything is written.
    auto version = [&]() -> std::optional<int> {
        const QStringList tables = db.tables();
        if (!tables.contains(QStringLiteral("norvik_meta")))
            return tables.contains(QStringLiteral("runs")) ? -1 : 0;
        if (!q.exec(QStringLiteral("SELECT value FROM norvik_meta WHERE key = 'schema_version'")))
            return std::nullopt;
        return q.next() ? q.value(0).toInt() : -1;
    };
    auto check = [&](std::optional<int> v) {
        if (!v) {
            failure = {sql_error(q.lastError()), busy(q.lastError())};
            return false;
        }
        if (*v < 0) {
            failure = {QStringLiteral("the database holds tables of something else"), false};
            return false;
        }
        if (*v > kSchemaVersion) {
            failure = {QStringLiteral("its schema is version %1, newer than this program's %2: left as it is; "
                                      "use a newer norvik-cli")
                           .arg(*v)
                           .arg(kSchemaVersion),
                       false};
            return false;
        }
        return true;
    };
    const auto steps = [&]() -> bool {
        const std::optional<int> seen = version();
        if (!check(seen))
            return false;
        // In WAL mode NORMAL syncs at checkpoints, not at every module's commit;
        // a power cut may lose the last runs, never the file.
        if (!m_postgres &&
            (!run(QStringLiteral("PRAGMA journal_mode=WAL")) || !run(QStringLiteral("PRAGMA synchronous=NORMAL"))))
            return false;
        if (*seen == kSchemaVersion)
            return true;

        // Made or brought forward in one transaction; a second program doing
        // the same waits for it.
        if (!run(m_postgres ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE")))
            return false;
        auto rollback = [&] {
            q.exec(QStringLiteral("ROLLBACK"));
            return false;
        };
        if (m_postgres && !run(QStringLiteral("SELECT pg_advisory_xact_lock(5992022)")))
            return rollback();
        const std::optional<int> now = version();
        if (!check(now))
            return rollback();
        if (*now == 0 && !run(QStringLiteral("CREATE TABLE norvik_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)")))
            return rollback();
        const QString id = m_postgres ? QStringLiteral("BIGSERIAL PRIMARY KEY") : QStringLiteral("INTEGER PRIMARY KEY");
        for (int v = *now; v < kSchemaVersion; ++v) {
            for (QString sql : migrations()[v]) {
                if (!run(sql.replace(QStringLiteral("%ID%"), id)))
                    return rollback();
            }
        }
        q.prepare(*now == 0 ? QStringLiteral("INSERT INTO norvik_meta (key, value) VALUES ('schema_version', ?)")
                            : QStringLiteral("UPDATE norvik_meta SET value = ? WHERE key = 'schema_version'"));
        q.addBindValue(QString::number(kSchemaVersion));
        if (!q.exec()) {
            failure = {sql_error(q.lastError()), busy(q.lastError())};
            return rollback();
        }
        return run(QStringLiteral("COMMIT")) || rollback();
    };
    if (steps())
        return {};
    return fail(std::move(failure));
}

Result<qint64> Store::record(const Run& run)
{
    QString why;
    for (int attempt = 0; attempt < kBusyAttempts; ++attempt) {
        if (attempt > 0)
            QThread::msleep(kBusyPauseMs);
        const Result<qint64, AttemptFailure> id = write_run(run);
        if (id)
            return *id;
        why = id.error().why;
        if (!id.error().busy)
            break;
    }
    return fail(why);
}

Result<qint64, Store::AttemptFailure> Store::write_run(const Run& run)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery q(db);
    auto failed = [&](const QSqlQuery& which) {
        AttemptFailure why{sql_error(which.lastError()), busy(which.lastError())};
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        return fail(std::move(why));
    };
    if (!q.exec(m_postgres ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE")))
        return fail(AttemptFailure{sql_error(q.lastError()), busy(q.lastError())});
    int passed = 0;
    for (const Step& s : run.steps)
        passed += s.outcome == u"ok" ? 1 : 0;
    q.prepare(QStringLiteral("INSERT INTO runs (batch, source, started_ms, ended_ms, station, client, plan, "
                             "plan_sha256, plan_path, module, outcome, passed, failed, first_failure) "
                             "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id"));
    for (const QVariant& v :
         QVariantList{text_of(run.batch), text_of(run.source), QVariant::fromValue(run.startedMs),
                      QVariant::fromValue(run.endedMs), text_of(run.station), text_of(run.client), text_of(run.plan),
                      text_of(run.planSha256), text_of(run.planPath), text_of(run.module), text_of(run.outcome), passed,
                      static_cast<int>(run.steps.size()) - passed, text_of(first_failure(run))})
        q.addBindValue(v);
    if (!q.exec() || !q.next())
        return failed(q);
    const qint64 id = q.value(0).toLongLong();
    q.finish();

    QSqlQuery step(db);
    step.prepare(QStringLiteral("INSERT INTO steps (run_id, ordinal, function_name, name, command, outcome, reason, "
                                "attempts, round_trip_us, sent, reply) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    for (const Step& s : run.steps) {
        step.bindValue(0, QVariant::fromValue(id));
        step.bindValue(1, s.ordinal);
        step.bindValue(2, text_of(s.function));
        step.bindValue(3, text_of(s.name));
        step.bindValue(4, text_of(s.command));
        step.bindValue(5, text_of(s.outcome));
        step.bindValue(6, text_of(s.reason));
        step.bindValue(7, s.attempts);
        step.bindValue(8, QVariant::fromValue(s.roundTripUs));
        step.bindValue(9, text_of(s.sent));
        step.bindValue(10, text_of(s.reply));
        if (!step.exec())
            return failed(step);
    }
    QSqlQuery value(db);
    value.prepare(QStringLiteral("INSERT INTO measurements (run_id, step, name, value_number, value_text, "
                                 "expected_min, expected_max) VALUES (?, ?, ?, ?, ?, ?, ?)"));
    for (const Value& v : run.values) {
        value.bindValue(0, QVariant::fromValue(id));
        value.bindValue(1, v.step);
        value.bindValue(2, text_of(v.name));
        value.bindValue(3, optional_number(v.number));
        value.bindValue(4, text_of(v.text));
        value.bindValue(5, optional_number(v.min));
        value.bindValue(6, optional_number(v.max));
        if (!value.exec())
            return failed(value);
    }
    QSqlQuery commit(db);
    if (!commit.exec(QStringLiteral("COMMIT")))
        return failed(commit);
    return id;
}

namespace {

// Runs a read with its values bound, or tells why not.
Result<void> select(QSqlQuery& q, const QString& sql, const QVariantList& values)
{
    q.setForwardOnly(true);
    if (!q.prepare(sql))
        return fail(sql_error(q.lastError()));
    for (const QVariant& v : values)
        q.addBindValue(v);
    if (!q.exec())
        return fail(sql_error(q.lastError()));
    return {};
}

} // namespace

Result<QList<RunRow>> Store::runs(const Filter& filter) const
{
    const Where w = where_of(filter);
    QVariantList values = w.values;
    QString sql = QStringLiteral("SELECT %1 FROM runs r%2 ORDER BY r.started_ms DESC, r.id DESC")
                      .arg(QLatin1String(kRunColumns), w.sql);
    if (filter.limit > 0) {
        sql += QStringLiteral(" LIMIT ?");
        values << filter.limit;
    }
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (const Result<void> done = select(q, sql, values); !done)
        return fail(done.error());
    QList<RunRow> out;
    while (q.next())
        out << run_row(q);
    return out;
}

Result<QList<Step>> Store::steps(qint64 runId) const
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (const Result<void> done =
            select(q,
                   QStringLiteral("SELECT ordinal, function_name, name, command, outcome, reason, attempts, "
                                  "round_trip_us, sent, reply FROM steps WHERE run_id = ? ORDER BY ordinal"),
                   {QVariant::fromValue(runId)});
        !done)
        return fail(done.error());
    QList<Step> out;
    while (q.next()) {
        Step s;
        s.ordinal = q.value(0).toInt();
        s.function = q.value(1).toString();
        s.name = q.value(2).toString();
        s.command = q.value(3).toString();
        s.outcome = q.value(4).toString();
        s.reason = q.value(5).toString();
        s.attempts = q.value(6).toInt();
        s.roundTripUs = q.value(7).toLongLong();
        s.sent = q.value(8).toString();
        s.reply = q.value(9).toString();
        out << s;
    }
    return out;
}

Result<RunDetail> Store::run(qint64 id, const QString& module) const
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    QVariantList values{QVariant::fromValue(id)};
    QString sql = QStringLiteral("SELECT %1 FROM runs r WHERE r.id = ?").arg(QLatin1String(kRunColumns));
    if (!module.isEmpty()) {
        sql += QStringLiteral(" AND r.module = ?");
        values << module;
    }
    if (const Result<void> done = select(q, sql, values); !done)
        return fail(done.error());
    if (!q.next())
        return fail(module.isEmpty() ? QStringLiteral("no run %1").arg(id)
                                     : QStringLiteral("no run %1 of module %2").arg(id).arg(module));
    RunDetail d;
    d.run = run_row(q);
    q.finish();
    Result<QList<Step>> s = steps(id);
    if (!s)
        return fail(s.error());
    d.steps = std::move(s).value();
    if (const Result<void> done =
            select(q,
                   QStringLiteral("SELECT step, name, value_number, value_text, expected_min, expected_max "
                                  "FROM measurements WHERE run_id = ? ORDER BY step, name"),
                   {QVariant::fromValue(id)});
        !done)
        return fail(done.error());
    while (q.next()) {
        Value v;
        v.step = q.value(0).toInt();
        v.name = q.value(1).toString();
        v.number = number_of(q.value(2));
        v.text = q.value(3).toString();
        v.min = number_of(q.value(4));
        v.max = number_of(q.value(5));
        d.values << v;
    }
    return d;
}

namespace {

// The parts of a report query: the bucket and the cell's columns, and the
// filter's WHERE clause with " AND " ready for one more condition.
struct CellSql {
    QString columns; // bucket, station, plan, module
    QString where;
    QString also; // " WHERE " or " AND "
    QVariantList values;
};

CellSql cell_sql(const Filter& filter, const Store::Buckets& b)
{
    const Where w = where_of(filter);
    return {QStringLiteral("(r.started_ms + %1) / %2, r.station, r.plan, %3")
                .arg(b.offsetMs)
                .arg(std::max<qint64>(1, b.widthMs))
                .arg(b.byModule ? QStringLiteral("r.module") : QStringLiteral("''")),
            w.sql, w.sql.isEmpty() ? QStringLiteral(" WHERE ") : QStringLiteral(" AND "), w.values};
}

Store::Cell cell_of(const QSqlQuery& q)
{
    return {q.value(0).toLongLong(), q.value(1).toString(), q.value(2).toString(), q.value(3).toString()};
}

} // namespace

Result<Store::Span> Store::span(const Filter& filter) const
{
    const Where w = where_of(filter);
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (const Result<void> done =
            select(q,
                   QStringLiteral(
                       "SELECT MIN(r.started_ms), MAX(r.started_ms), COUNT(*), COUNT(DISTINCT r.module) FROM runs r%1")
                       .arg(w.sql),
                   w.values);
        !done)
        return fail(done.error());
    Span out;
    if (q.next())
        out = {q.value(0).toLongLong(), q.value(1).toLongLong(), q.value(2).toLongLong(), q.value(3).toLongLong()};
    return out;
}

Result<QList<Store::RunCell>> Store::run_cells(const Filter& filter, const Buckets& b) const
{
    const CellSql c = cell_sql(filter, b);
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (const Result<void> done =
            select(q,
                   QStringLiteral("SELECT %1, COUNT(*), SUM(CASE WHEN r.outcome = 'passed' THEN 1 ELSE 0 END) "
                                  "FROM runs r%2 GROUP BY 1, 2, 3, 4")
                       .arg(c.columns, c.where),
                   c.values);
        !done)
        return fail(done.error());
    QList<RunCell> out;
    while (q.next())
        out << RunCell{cell_of(q), q.value(4).toLongLong(), q.value(5).toLongLong()};
    return out;
}

Result<QList<Store::StepCell>> Store::step_cells(const Filter& filter, const Buckets& b) const
{
    const CellSql c = cell_sql(filter, b);
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (const Result<void> done =
            select(q,
                   QStringLiteral("SELECT %1, s.function_name, CASE WHEN s.function_name = '' THEN s.command ELSE '' "
                                  "END, SUM(CASE WHEN s.outcome = 'ok' THEN 1 ELSE 0 END), COUNT(*) "
                                  "FROM runs r JOIN steps s ON s.run_id = r.id%2 GROUP BY 1, 2, 3, 4, 5, 6")
                       .arg(c.columns, c.where),
                   c.values);
        !done)
        return fail(done.error());
    QList<StepCell> out;
    while (q.next())
        out << StepCell{cell_of(q), q.value(4).toString(), q.value(5).toString(), q.value(6).toLongLong(),
                        q.value(7).toLongLong()};
    return out;
}

Result<QList<Store::FirstRunCell>> Store::first_run_cells(const Filter& filter, const Buckets& b) const
{
    // The first run of each module at each station with each plan; the
    // first of each module (at each station, with each plan) is the
    // earliest of those.
    const Where w = where_of(filter);
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (const Result<void> done =
            select(q,
                   QStringLiteral("SELECT r.module, r.station, r.plan, f.first, "
                                  "MAX(CASE WHEN r.outcome = 'passed' THEN 1 ELSE 0 END) FROM runs r "
                                  "JOIN (SELECT r.module AS module, r.station AS station, r.plan AS plan, "
                                  "MIN(r.started_ms) AS first FROM runs r%1 GROUP BY r.module, r.station, r.plan) f "
                                  "ON r.module = f.module AND r.station = f.station AND r.plan = f.plan "
                                  "AND r.started_ms = f.first%1 GROUP BY r.module, r.station, r.plan, f.first")
                       .arg(w.sql),
                   w.values + w.values);
        !done)
        return fail(done.error());
    struct First {
        QString module;
        QString station;
        QString plan;
        qint64 ms = 0;
        bool passed = false;
    };
    std::array<QHash<QString, First>, 4> firsts; // by kind: bit 1 station, bit 2 plan
    while (q.next()) {
        const First seen{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(), q.value(3).toLongLong(),
                         q.value(4).toInt() != 0};
        for (std::size_t kind = 0; kind < firsts.size(); ++kind) {
            First f = seen;
            if ((kind & 1) == 0)
                f.station.clear();
            if ((kind & 2) == 0)
                f.plan.clear();
            const QString key = f.module + QChar(0) + f.station + QChar(0) + f.plan;
            const auto it = firsts[kind].find(key);
            if (it == firsts[kind].end() || f.ms < it->ms)
                firsts[kind].insert(key, f);
            else if (f.ms == it->ms)
                it->passed = it->passed || f.passed;
        }
    }
    const qint64 width = std::max<qint64>(1, b.widthMs);
    QMap<std::tuple<std::size_t, qint64, QString, QString, QString>, FirstRunCell> cells;
    for (std::size_t kind = 0; kind < firsts.size(); ++kind) {
        for (const First& f : std::as_const(firsts[kind])) {
            const qint64 bucket = (f.ms + b.offsetMs) / width;
            const QString m = b.byModule ? f.module : QString();
            FirstRunCell& c = cells[{kind, bucket, f.station, f.plan, m}];
            c.byStation = (kind & 1) != 0;
            c.byPlan = (kind & 2) != 0;
            c.at = {bucket, f.station, f.plan, m};
            c.modules += 1;
            c.passed += f.passed ? 1 : 0;
        }
    }
    return cells.values();
}

Result<QStringList> Store::failing_modules(const Filter& filter, int limit) const
{
    const Where w = where_of(filter);
    QVariantList values = w.values;
    values << limit;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (const Result<void> done =
            select(q,
                   QStringLiteral("SELECT r.module, COUNT(*) AS n FROM runs r JOIN steps s ON s.run_id = r.id%1%2"
                                  "s.outcome <> 'ok' GROUP BY r.module ORDER BY n DESC, r.module LIMIT ?")
                       .arg(w.sql, w.sql.isEmpty() ? QStringLiteral(" WHERE ") : QStringLiteral(" AND ")),
                   values);
        !done)
        return fail(done.error());
    QStringList out;
    while (q.next())
        out << q.value(0).toString();
    return out;
}

Result<QList<Store::FailureCell>> Store::failure_cells(const Filter& filter, const Buckets& b,
                                                       const QStringList& modules) const
{
    Buckets byBucket = b;
    byBucket.byModule = false;
    CellSql c = cell_sql(filter, byBucket);
    QString named = QStringLiteral("''");
    QVariantList values;
    if (!modules.isEmpty()) {
        QStringList marks(modules.size(), QStringLiteral("?"));
        named = QStringLiteral("CASE WHEN r.module IN (%1) THEN r.module ELSE '' END").arg(marks.join(u','));
        for (const QString& m : modules)
            values << m;
    }
    c.columns.replace(QStringLiteral(", ''"), QStringLiteral(", ") + named);
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (const Result<void> done = select(q,
                                         QStringLiteral("SELECT %1, COUNT(*) FROM runs r JOIN steps s ON s.run_id = "
                                                        "r.id%2%3s.outcome <> 'ok' GROUP BY 1, 2, 3, 4")
                                             .arg(c.columns, c.where, c.also),
                                         values + c.values);
        !done)
        return fail(done.error());
    QList<FailureCell> out;
    while (q.next())
        out << FailureCell{cell_of(q), q.value(4).toLongLong()};
    return out;
}

Result<QList<Store::ValueCell>> Store::value_cells(const Filter& filter, const Buckets& b) const
{
    const CellSql c = cell_sql(filter, b);
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (const Result<void> done =
            select(q,
                   QStringLiteral("SELECT %1, m.name, COUNT(*), AVG(m.value_number), MIN(m.value_number), "
                                  "MAX(m.value_number), MIN(m.expected_min), MAX(m.expected_max) FROM runs r "
                                  "JOIN measurements m ON m.run_id = r.id%2%3m.value_number IS NOT NULL "
                                  "GROUP BY 1, 2, 3, 4, 5")
                       .arg(c.columns, c.where, c.also),
                   c.values);
        !done)
        return fail(done.error());
    QList<ValueCell> out;
    while (q.next())
        out << ValueCell{cell_of(q),
                         q.value(4).toString(),
                         q.value(5).toLongLong(),
                         q.value(6).toDouble(),
                         q.value(7).toDouble(),
                         q.value(8).toDouble(),
                         number_of(q.value(9)),
                         number_of(q.value(10))};
    return out;
}

Result<QList<Store::RoundTripCell>> Store::round_trip_cells(const Filter& filter) const
{
    const Where w = where_of(filter);
    QVariantList values = w.values;
    values << kRoundTripRuns;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (const Result<void> done =
            select(q,
                   QStringLiteral("SELECT r.station, r.plan, CASE WHEN s.round_trip_us >= %1 THEN %2 "
                                  "ELSE s.round_trip_us / %3 END AS b, COUNT(*) FROM steps s "
                                  "JOIN (SELECT r.id, r.station, r.plan FROM runs r%4 ORDER BY r.started_ms DESC "
                                  "LIMIT ?) r ON s.run_id = r.id WHERE s.round_trip_us >= 0 "
                                  "GROUP BY r.station, r.plan, b ORDER BY r.station, r.plan, b")
                       .arg(kRoundTripTopUs)
                       .arg(kRoundTripTopUs / kBucketUs)
                       .arg(kBucketUs)
                       .arg(w.sql),
                   values);
        !done)
        return fail(done.error());
    QList<RoundTripCell> out;
    while (q.next())
        out << RoundTripCell{q.value(0).toString(), q.value(1).toString(), q.value(2).toLongLong() * kBucketUs,
                             q.value(3).toLongLong()};
    return out;
}

Result<QList<RunRow>> Store::last_runs(const Filter& filter) const
{
    const Where w = where_of(filter);
    QVariantList values = w.values + w.values;
    QString sql =
        QStringLiteral("SELECT %1 FROM runs r JOIN (SELECT r.module AS module, MAX(r.started_ms) AS newest "
                       "FROM runs r%2 GROUP BY r.module) l ON r.module = l.module AND r.started_ms = l.newest%2 "
                       "ORDER BY CASE WHEN r.outcome = 'passed' THEN 1 ELSE 0 END, r.module, r.id DESC")
            .arg(QLatin1String(kRunColumns), w.sql);
    // Twice as many, for two runs of a module in the same millisecond.
    if (filter.limit > 0) {
        sql += QStringLiteral(" LIMIT ?");
        values << 2 * filter.limit;
    }
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (const Result<void> done = select(q, sql, values); !done)
        return fail(done.error());
    QList<RunRow> out;
    QSet<QString> seen;
    while (q.next() && (filter.limit <= 0 || out.size() < filter.limit)) {
        RunRow r = run_row(q);
        if (seen.contains(r.module))
            continue; // two runs in the same millisecond: the later one
        seen.insert(r.module);
        out << r;
    }
    return out;
}

} // namespace store
