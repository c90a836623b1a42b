/*
 * Keeps test runs, with their steps and measured values, in a SQLite file or a PostgreSQL
 * database, and reads them back as rows or grouped for reports. open() tells the two apart by the
 * location, connects under a name of its own, and then prepares the schema for a writer or only
 * checks it for a reader. record() passes write_run() to patiently(), which repeats the whole
 * transaction while another program holds a lock, so a failed attempt has to leave no transaction
 * open. Inserts go past Qt to libpq or SQLite's C interface, on the connection that Qt's driver
 * opened. Reads share where_of() and select(), and bind their values in the order in which the ?
 * marks stand in the text.
 */
#include "store/store.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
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

#include <libpq-fe.h>
#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <algorithm>
#include <array>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <tuple>
#include <unistd.h>

namespace store {

namespace {

// Statements that bring a store from one version to the next; "%ID%" is the
// dialect's self-numbering key. Version 0 is an empty database.
const QList<QStringList>& migrations()
{
    // Entry v takes a store from version v to v + 1: an empty database runs entry 0 and is then at
    // version 1. prepare_schema() starts at the version it finds, so a store that has passed an
    // entry does not run it again, and a later change to that entry's text would not reach it.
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
// prepare_schema() indexes migrations() up to kSchemaVersion - 1, so a raised version without its
// entry would read past the end of the list. This stops the build until someone has looked here.
static_assert(kSchemaVersion == 1, "a new version needs its migration");

// run_row() reads these by position, from 0 for the id to 14 for the first failure, so a column
// added or moved here has to change there too. A query that uses the list must name the table r.
const char kRunColumns[] = "r.id, r.batch, r.source, r.started_ms, r.ended_ms, r.station, r.client, r.plan, "
                           "r.plan_sha256, r.plan_path, r.module, r.outcome, r.passed, r.failed, r.first_failure";

// SQLite's "busy" and "locked" (with their extended codes), PostgreSQL's
// lock_not_available (a lock_timeout that ran out): another program holds
// the store a moment longer than one attempt waits.
bool busy(const QSqlError& e)
{
    // PostgreSQL's code is compared as text because its letter keeps it from being read as a
    // number.
    if (e.nativeErrorCode() == u"55P03")
        return true;
    bool ok = false;
    // The low byte is SQLite's primary code, the bytes above it the detail. Extended code 261 is
    // 0x105, whose low byte 5 is "busy"; 262 is 0x106 and gives 6, "locked".
    const int code = e.nativeErrorCode().toInt(&ok);
    return ok && ((code & 0xff) == 5 || (code & 0xff) == 6);
}

// SQLite's "unable to open": a reader's WAL index that cannot be made.
bool cannot_open(const QSqlError& e)
{
    bool ok = false;
    // The low byte again, so extended forms such as 1038 (0x40e) count as 14 too. open() answers
    // this failure by trying the file once more as immutable.
    const int code = e.nativeErrorCode().toInt(&ok);
    return ok && (code & 0xff) == 14;
}

// A statement, however long it runs or waits, ends after this; and a
// reader waits this long for a lock on PostgreSQL.
constexpr int kStatementTimeoutMs = 120000;

// Takes the database's own message, or Qt's combined text when there is none, and puts the
// driver's text in front unless it is already part of it. "Unable to fetch row" and "disk full"
// become "Unable to fetch row: disk full".
QString sql_error(const QSqlError& e)
{
    QString text = e.databaseText().trimmed();
    if (text.isEmpty())
        text = e.text().trimmed();
    if (!e.driverText().isEmpty() && !text.contains(e.driverText()))
        text = e.driverText() + QStringLiteral(": ") + text;
    return text;
}

// An absent number becomes a null of type double, which is then written as SQL NULL and not as 0.
QVariant optional_number(const std::optional<double>& v)
{
    return v ? QVariant(*v) : QVariant(QMetaType::fromType<double>());
}

// Every text column holds a text, also an empty one; PostgreSQL's as
// Store::pg_text keeps it.
QVariant text_of(const QString& s, bool postgres)
{
    // PostgreSQL cannot keep a NUL character in a text, so the text goes in escaped. Values of a
    // filter pass through here as well, or an escaped module name would not be found again.
    if (postgres)
        return QVariant(Store::pg_text(s));
    // A null QString would be bound as SQL NULL, which the NOT NULL columns refuse and which no
    // comparison matches.
    return s.isNull() ? QVariant(QStringLiteral("")) : QVariant(s);
}

// The way back from text_of(): only what PostgreSQL returns can carry the escape mark, so SQLite's
// text is handed on untouched.
QString text_at(const QSqlQuery& q, int column, bool postgres)
{
    const QString kept = q.value(column).toString();
    return postgres ? Store::from_pg_text(kept) : kept;
}

std::optional<double> number_of(const QVariant& v)
{
    return v.isNull() ? std::nullopt : std::optional<double>(v.toDouble());
}

// A WHERE clause over runs (as r) for the filter, and its values in order.
struct Where {
    // Either empty or starting with " WHERE ", so it can be put straight after "runs r".
    QString sql;
    // One value for each ? in sql. A query that holds the clause twice has to bind this list
    // twice.
    QVariantList values;
};

// Each condition adds its text and its value together, which keeps the two in step. Module "A1"
// with failedOnly gives " WHERE r.module = ? AND r.outcome <> 'passed'" and one value; a filter
// with nothing set gives an empty clause, which selects all runs.
Where where_of(const Filter& f, bool postgres)
{
    Where w;
    QStringList parts;
    if (!f.module.isEmpty()) {
        parts << QStringLiteral("r.module = ?");
        w.values << text_of(f.module, postgres);
    }
    if (!f.plan.isEmpty()) {
        parts << QStringLiteral("r.plan = ?");
        w.values << text_of(f.plan, postgres);
    }
    // The test is whether a time was given, not whether it is above 0. A run that started at
    // exactly that millisecond is included.
    if (f.sinceMs) {
        parts << QStringLiteral("r.started_ms >= ?");
        w.values << QVariant::fromValue(*f.sinceMs);
    }
    // Everything but "passed" is meant, so runs that got no reply, were refused or were
    // interrupted are selected too. The word comes from word() and needs no bound value.
    if (f.failedOnly)
        parts << QStringLiteral("r.outcome <> '%1'").arg(word(RunOutcome::Passed));
    if (!parts.isEmpty())
        w.sql = QStringLiteral(" WHERE ") + parts.join(QStringLiteral(" AND "));
    return w;
}

// The query must stand on a row and have kRunColumns as its first columns. Stored text goes
// through text_at(), numbers are read as they are.
RunRow run_row(const QSqlQuery& q, bool postgres)
{
    const auto text = [&](int column) { return text_at(q, column, postgres); };
    RunRow r;
    r.id = q.value(0).toLongLong();
    r.batch = text(1);
    r.source = text(2);
    r.startedMs = q.value(3).toLongLong();
    r.endedMs = q.value(4).toLongLong();
    r.station = text(5);
    r.client = text(6);
    r.plan = text(7);
    r.planSha256 = text(8);
    r.planPath = text(9);
    r.module = text(10);
    r.outcome = text(11);
    r.passed = q.value(12).toInt();
    r.failed = q.value(13).toInt();
    r.firstFailure = text(14);
    return r;
}

// The first step that did not pass, as "name: reason".
QString first_failure(const Run& run)
{
    // Any outcome other than "ok" ends the search, so the order of run.steps decides which step is
    // named.
    for (const Step& s : run.steps) {
        if (s.outcome != u"ok") {
            // A reason can have several lines, of which the first is kept: step "relay" with
            // "timeout", a line break and "3 tries" gives "relay: timeout".
            const QString reason = s.reason.section(u'\n', 0, 0);
            return reason.isEmpty() ? s.name : s.name + QStringLiteral(": ") + reason;
        }
    }
    // No step failed: the null text is stored as an empty one.
    return {};
}

} // namespace

// The filter and the report queries compare the stored outcome with "passed", so a changed word
// would no longer match the runs already kept.
QString word(RunOutcome outcome)
{
    switch (outcome) {
    case RunOutcome::Passed:
        return QStringLiteral("passed");
    case RunOutcome::Failed:
        return QStringLiteral("failed");
    case RunOutcome::NoReply:
        return QStringLiteral("no reply");
    case RunOutcome::Refused:
        return QStringLiteral("refused");
    case RunOutcome::Interrupted:
        return QStringLiteral("interrupted");
    }
    // Reached only with a value outside the enum. Without a default label the compiler can warn
    // about an outcome that has no case.
    return {};
}

QString default_location()
{
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    // The XDG specification has relative paths ignored. Otherwise the store's place would change
    // with the folder the program is started in.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/norvik-console/results.sqlite");
}

QString chosen_location()
{
    // An unset variable and an empty one both read as empty, and both lead to the default.
    const QString fromEnvironment = qEnvironmentVariable("NORVIK_STORE");
    return fromEnvironment.isEmpty() ? default_location() : fromEnvironment;
}

// The prefix is compared with its case, and whatever does not match is taken for a file name.
// open() and the messages rely on this one test to tell the two kinds apart.
bool is_postgres(const QString& location)
{
    return location.startsWith(QLatin1String("postgresql://")) || location.startsWith(QLatin1String("postgres://"));
}

// For messages only: the URL keeps its user, host and database but loses its password. open()
// refuses a URL with a password, yet names the location in that very refusal, so the text has to
// be stripped beforehand.
QString shown_location(const QString& location)
{
    if (!is_postgres(location))
        return location;
    QUrl url(location);
    url.setPassword({});
    return url.toString();
}

Result<void> location_refusal(const QString& location)
{
    // SQLite would accept both of these names: an empty one gives a temporary database and
    // ":memory:" one in memory, so runs would be recorded without an error and then lost.
    if (location.isEmpty())
        return fail(QStringLiteral("an empty name keeps nothing: name a file or a postgresql:// URL"));
    if (location == u":memory:")
        return fail(QStringLiteral("\":memory:\" keeps nothing once the program ends: name a file"));
    return {};
}

// Ordinary text is returned unchanged, backslashes included, so SQL can compare it directly. Only
// a text with a NUL, or one that starts with the mark U+FFFF, is escaped: a, NUL, b becomes the
// mark followed by a, \, 0, b.
QString Store::pg_text(const QString& text)
{
    constexpr QChar kMark(0xffff);
    // A text that starts with the mark by itself is escaped too. Left alone, from_pg_text() would
    // take that character for the mark and drop it.
    if (!text.contains(QChar(0)) && !text.startsWith(kMark))
        return text.isNull() ? QStringLiteral("") : text;
    QString kept;
    kept.reserve(text.size() + text.size() / 8 + 2);
    kept += kMark;
    for (const QChar c : text) {
        // Backslashes are doubled so that a backslash followed by the digit 0 in the text stays
        // different from an escaped NUL.
        if (c == u'\\')
            kept += QStringLiteral("\\\\");
        else if (c == QChar(0))
            kept += QStringLiteral("\\0");
        else
            kept += c;
    }
    return kept;
}

QString Store::from_pg_text(const QString& kept)
{
    constexpr QChar kMark(0xffff);
    // Without the mark nothing was escaped, so a backslash in such a text is just a backslash.
    if (!kept.startsWith(kMark))
        return kept;
    QString text;
    text.reserve(kept.size());
    // Starts at 1 to leave out the mark itself.
    for (qsizetype i = 1; i < kept.size(); ++i) {
        // A backslash in last place has nothing after it to read and is taken as it is; pg_text()
        // writes its escapes in pairs and does not produce one.
        if (kept[i] == u'\\' && i + 1 < kept.size()) {
            ++i;
            // The index already stands on the second character of the pair: 0 gives the NUL, and
            // any other character stands for itself, so two backslashes become one.
            text += kept[i] == u'0' ? QChar(0) : kept[i];
        } else {
            text += kept[i];
        }
    }
    return text;
}

namespace {

// A small file of /proc, read with a limit.
QByteArray proc_file(const QString& path, qint64 limit)
{
    // A file that cannot be opened gives an empty array, which the callers read as "nothing
    // known".
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.read(limit) : QByteArray();
}

// The process (not this one) that holds a write lock on the file within
// [from, to], as /proc/locks tells it; 0 when none does. The file is never
// opened: closing a descriptor of it would drop this process's own locks.
qint64 write_lock_holder(const QString& file, qint64 from, qint64 to)
{
    // stat() needs only the path, which keeps to the rule above that the file is not opened. A
    // file that is not there, such as the WAL index of a store in another journal mode, has no
    // holder.
    struct stat st = {};
    if (::stat(QFile::encodeName(file).constData(), &st) != 0)
        return 0;
    // The form in which /proc/locks names a file: major and minor number in hex with at least two
    // digits, then the inode in decimal. Major 8, minor 17 and inode 1234 give "08:11:1234".
    const QByteArray device = QByteArrayLiteral("%1:%2:%3")
                                  .replace("%1", QByteArray::number(major(st.st_dev), 16).rightJustified(2, '0'))
                                  .replace("%2", QByteArray::number(minor(st.st_dev), 16).rightJustified(2, '0'))
                                  .replace("%3", QByteArray::number(static_cast<qulonglong>(st.st_ino)));
    const QList<QByteArray> lines = proc_file(QStringLiteral("/proc/locks"), 4 << 20).split('\n');
    for (const QByteArray& line : lines) {
        // "1: POSIX  ADVISORY  WRITE 4120 00:2d:1234 120 120"; a waiter's has "->".
        const QList<QByteArray> f = line.simplified().split(' ');
        // Field 3 is the kind of lock, 4 the process, 5 the file, 6 and 7 the range. The size is
        // tested first, so that the empty piece after the last line break is passed over before
        // any field is read.
        if (f.size() < 8 || f.contains("->") || f[3] != "WRITE" || f[5] != device)
            continue;
        bool ok = false;
        const qint64 pid = f[4].toLongLong(&ok);
        const qint64 start = f[6].toLongLong();
        // "EOF" is a lock with no upper end, so it becomes the largest offset and overlaps
        // whatever lies after its start.
        const qint64 end = f[7] == "EOF" ? std::numeric_limits<qint64>::max() : f[7].toLongLong();
        // Two ranges overlap when each starts no later than the other ends: asked for 120 to 120,
        // a lock on 120 to 120 matches and one on 121 to 123 does not. A pid of 0 or below names
        // no process that could be shown.
        if (ok && pid > 0 && pid != ::getpid() && start <= to && end >= from)
            return pid;
    }
    return 0;
}

} // namespace

// Serves messages only. The lock may have passed on by the time the text is read, and when nothing
// can be found out a general phrase is returned, so the callers need no error path.
QString Store::holder() const
{
    if (m_postgres) {
        // Uses the store's own connection, so the attempt that failed must have ended its
        // transaction: PostgreSQL refuses further queries inside one that has gone wrong. The
        // false means that looking the connection up does not open it.
        QSqlQuery q(QSqlDatabase::database(m_connection, false));
        q.setForwardOnly(true);
        // The sessions whose locks stop an insert.
        if (q.exec(QStringLiteral(
                "SELECT l.pid, COALESCE(a.application_name, ''), COALESCE(a.usename::text, '') FROM pg_locks l "
                "LEFT JOIN pg_stat_activity a ON a.pid = l.pid WHERE l.granted AND l.pid <> pg_backend_pid() "
                "AND l.relation IN (to_regclass('runs'), to_regclass('steps'), to_regclass('measurements'), "
                "to_regclass('norvik_meta')) AND l.mode IN ('ShareLock', 'ShareRowExclusiveLock', 'ExclusiveLock', "
                "'AccessExclusiveLock') ORDER BY l.pid LIMIT 1")) &&
            q.next()) {
            // Either name can be empty and is then left out: "session 4120 (norvik, user ann)"
            // with both, "session 4120" with neither.
            QStringList about;
            if (!q.value(1).toString().isEmpty())
                about << q.value(1).toString();
            if (!q.value(2).toString().isEmpty())
                about << QStringLiteral("user ") + q.value(2).toString();
            // Both places are filled in one pass, so a "%1" inside another program's name stays
            // plain text.
            return QStringLiteral("session %1%2")
                .arg(QString::number(q.value(0).toLongLong()),
                     about.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(about.join(QStringLiteral(", "))));
        }
        // Also the answer when the query fails, for instance after SocketWatch has shut the
        // connection's socket down.
        return QStringLiteral("another session");
    }
    // A writer holds the WAL index's write lock (byte 120), or in a
    // rollback journal the locks at 1 GiB of the file itself.
    const qint64 lockByte = 0x40000000;
    qint64 pid = write_lock_holder(m_location + QStringLiteral("-shm"), 120, 120);
    // Nobody is writing through the WAL index, so the file itself is tried. The 512 bytes from 1
    // GiB on are SQLite's pending byte, its reserved byte and its 510 shared bytes.
    if (pid == 0)
        pid = write_lock_holder(m_location, lockByte, lockByte + 511);
    if (pid == 0)
        return QStringLiteral("another program");
    // The process may end between the two reads of /proc; its name is then empty and only the
    // number is shown.
    const QString name = QString::fromUtf8(proc_file(QStringLiteral("/proc/%1/comm").arg(pid), 64)).trimmed();
    return name.isEmpty() ? QStringLiteral("process %1").arg(pid)
                          : QStringLiteral("%1 (process %2)").arg(name, QString::number(pid));
}

namespace {

// Declared ahead of its definition because patiently() needs the socket behind the connection.
PGconn* pg_connection(const QSqlDatabase& db);

// While it lives, shuts the socket down once `interrupted` says so: a
// statement may wait on the server or the network, not only on a lock, and
// a socket shut down ends whatever libpq waits for.
class SocketWatch {
public:
    // The callback is copied and called from the watching thread, about every 20 ms, so it must be
    // fit to be called from there while the store's own thread is busy.
    SocketWatch(int socket, const std::function<bool()>& interrupted)
        : m_thread([this, socket, interrupted] {
              // The mutex is held except while wait_for() sleeps, so the destructor cannot set
              // m_done unnoticed between the test and the wait.
              std::unique_lock<std::mutex> lock(m_mutex);
              while (!m_done) {
                  // The socket is shut down but not closed: the descriptor belongs to libpq, and
                  // closing it here would free its number for some other file while libpq still
                  // uses it.
                  if (interrupted()) {
                      ::shutdown(socket, SHUT_RDWR);
                      // Once is enough: the socket cannot be used again, and the destructor only
                      // has to join a thread that has ended.
                      return;
                  }
                  // The destructor wakes this early; otherwise the callback is asked again after
                  // 20 ms, which is about the longest an interruption goes unnoticed.
                  m_wake.wait_for(lock, std::chrono::milliseconds(20));
              }
          })
    { }
    ~SocketWatch()
    {
        {
            // The lock has a scope of its own and is gone before join(). Held any longer, the
            // thread could not come out of its wait and join() would not return.
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_all();
        // Once the thread is joined, no shutdown can hit the descriptor after the watch is gone.
        m_thread.join();
    }
    SocketWatch(const SocketWatch&) = delete;
    SocketWatch& operator=(const SocketWatch&) = delete;

private:
    // Guards m_done, and is the mutex that m_wake waits with.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    std::thread m_thread; // last: starts once the rest is there
};

} // namespace

// Repeats attempt until it succeeds, fails for something other than a lock, is interrupted or has
// used up the budget. The budget is looked at only after an attempt, so there is at least one,
// even with a budget of 0, and the whole wait can run past the budget by one attempt.
Result<void> Store::patiently(const std::function<Result<void, AttemptFailure>()>& attempt) const
{
    QElapsedTimer waited;
    waited.start();
    bool told = false;
    const auto interrupted = [&] { return m_options.interrupted && m_options.interrupted(); };
    std::unique_ptr<SocketWatch> watch;
    // SQLite comes back by itself when its busy timeout runs out, so the checks between attempts
    // are enough for it. On PostgreSQL the watch lives as long as the loop and so covers the
    // queries of holder() too.
    if (m_postgres && m_options.interrupted) {
        PGconn* pg = pg_connection(QSqlDatabase::database(m_connection, false));
        // libpq gives a negative number when there is no open connection, and then there is
        // nothing to shut down.
        if (pg && PQsocket(pg) >= 0)
            watch = std::make_unique<SocketWatch>(PQsocket(pg), m_options.interrupted);
    }
    for (;;) {
        // Measures this attempt alone, whereas waited runs on over all of them.
        QElapsedTimer tried;
        tried.start();
        const Result<void, AttemptFailure> done = attempt();
        // Success is tested first: a run that was written counts as written, even if the
        // interruption came in the meantime.
        if (done)
            return {};
        // A socket that SocketWatch shut down makes the attempt fail like a lost connection and
        // not as busy. Asking here gives the real cause in place of libpq's message.
        if (!done.error().busy && interrupted())
            return fail(QStringLiteral("interrupted while waiting for it"));
        // Only a lock is worth another attempt; a refused value or a schema of the wrong version
        // would fail the same way again.
        if (!done.error().busy)
            return fail(done.error().why);
        // An attempt that came back at once waits out its turn, watching
        // for an interruption.
        while (tried.elapsed() < kBusyAttemptMs && !interrupted())
            QThread::msleep(10);
        if (interrupted())
            return fail(QStringLiteral("interrupted while waiting for it: held by %1").arg(holder()));
        // The message gives the budget in whole seconds, so 15000 ms reads as 15 s. The last
        // attempt's own reason is added in brackets.
        if (waited.elapsed() >= m_options.busyBudgetMs)
            // One pass: what the holder's name holds is never taken for a place.
            return fail(QStringLiteral("held by %1 for %2 s, longer than this program waits (%3)")
                            .arg(holder(), QString::number(m_options.busyBudgetMs / 1000), done.error().why));
        // Told once per call, and only after kBusyNoticeMs, so short waits pass without a notice.
        if (!told && waited.elapsed() >= kBusyNoticeMs) {
            told = true;
            if (m_options.onBusy)
                m_options.onBusy(holder());
        }
    }
}

// Does no work with the database: open() adds the Qt connection of this name, and the destructor
// takes it away again.
Store::Store(QString connection, bool postgres, QString location, OpenOptions options)
    : m_connection(std::move(connection)), m_postgres(postgres), m_location(std::move(location)),
      m_options(std::move(options))
{ }

Store::~Store()
{
    m_inserts.reset(); // its statements end before the connection does
    {
        // This handle has to be gone before removeDatabase(), which complains when a copy of the
        // connection is still in use. Hence the block around it.
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        // The connection is not valid when open() gave up before it was added.
        if (db.isValid())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

namespace {

// A reader's SQLite file as a URI: read-only, and immutable where its WAL
// index cannot be made (a folder that cannot be written).
QString reader_uri(const QString& location, bool immutable)
{
    // Going through QUrl escapes what a URI would read as its own: a file called a?b.sqlite
    // becomes a%3Fb.sqlite, where a bare ? would start the query. The path is made absolute
    // because a file: URI needs that.
    QUrl url = QUrl::fromLocalFile(QFileInfo(location).absoluteFilePath());
    // With immutable=1 SQLite takes the file as unchanging: it uses no locks and does not look at
    // a write-ahead log. open() therefore makes sure first that no log with content lies beside
    // it.
    url.setQuery(immutable ? QStringLiteral("mode=ro&immutable=1") : QStringLiteral("mode=ro"));
    return url.toString(QUrl::FullyEncoded);
}

} // namespace

// The order is: refuse names that cannot work, connect, then bring the schema forward for a writer
// or check it for a reader. Failures leave through refuse(), which names the location without its
// password, and the half-made Store is destroyed on the way out.
Result<std::unique_ptr<Store>> Store::open(const QString& location, const OpenOptions& options)
{
    const bool postgres = is_postgres(location);
    const bool reader = options.access == Access::Read;
    const QString shown = shown_location(location);
    const auto refuse = [&](const QString& why) {
        return fail(QStringLiteral("the results store %1: %2").arg(shown, why));
    };
    if (const Result<void> usable = location_refusal(location); !usable)
        return refuse(usable.error());
    // A reader that has write access opens the file the way a writer does, and SQLite would then
    // create an empty one. An absent store is therefore found out before connecting.
    if (reader && !postgres && !QFileInfo(location).isFile())
        return refuse(QStringLiteral("no such store"));
    // Qt keeps connections by name for the whole program, and adding a name twice replaces the
    // earlier one. A random name lets several stores be open side by side.
    const QString connection = QStringLiteral("norvik-store-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Made before its connection exists, so that its destructor clears the connection up on each
    // early return below.
    std::unique_ptr<Store> store(new Store(connection, postgres, location, options));
    const QFileInfo file(location);
    // The folder counts as well as the file, since SQLite creates and removes the -wal and -shm
    // files beside the store.
    const bool readsInPlace = !postgres && file.isWritable() && QFileInfo(file.absolutePath()).isWritable();
    const auto connect = [&](bool immutable) -> Result<void> {
        // A reader may come through here twice, the second time with immutable set. The connection
        // is then already there, and is closed and set up anew rather than added again.
        QSqlDatabase db = QSqlDatabase::database(connection, false);
        if (!db.isValid())
            db = QSqlDatabase::addDatabase(postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"), connection);
        if (!db.isValid())
            return fail(QStringLiteral("the Qt %1 driver is not installed").arg(postgres ? "PostgreSQL" : "SQLite"));
        // The settings below take effect at the next open(), so a connection left open would keep
        // the old ones.
        db.close();
        if (postgres) {
            const QUrl url(location, QUrl::StrictMode);
            // The path is a slash and the database's name: "/" alone is too short and is refused,
            // while "/results" gives "results" once the slash is cut off.
            if (!url.isValid() || url.path().size() < 2)
                return fail(QStringLiteral("want postgresql://USER@HOST[:PORT]/DATABASE"));
            // A password in the URL would be shown and kept in shell histories.
            if (!url.password().isEmpty())
                return fail(QStringLiteral("no password in the URL: put it in ~/.pgpass or PGPASSWORD"));
            db.setDatabaseName(url.path().mid(1));
            if (!url.userName().isEmpty())
                db.setUserName(url.userName());
            if (!url.host().isEmpty())
                db.setHostName(url.host());
            const QString socketFolder = QUrlQuery(url).queryItemValue(QStringLiteral("host"), QUrl::FullyDecoded);
            if (!socketFolder.isEmpty())
                db.setHostName(socketFolder);
            // port() is -1 when the URL has none, and the driver's default is then left in place.
            if (url.port() > 0)
                db.setPort(url.port());
            // A server that goes silent is found out by the socket's
            // keep-alives and by data left unacknowledged.
            db.setConnectOptions(QStringLiteral("connect_timeout=10;application_name=norvik;keepalives_idle=10;"
                                                "keepalives_interval=5;keepalives_count=3;tcp_user_timeout=60000"));
        } else if (reader && !readsInPlace) {
            db.setDatabaseName(reader_uri(location, immutable));
            // A reader's queries do not go through patiently(), so SQLite itself waits the whole
            // budget for a lock. A writer's timeout further down covers one attempt, which
            // patiently() then repeats.
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=%1")
                                     .arg(options.busyBudgetMs));
        } else if (reader) {
            // Where the reader could write, it opens as SQLite opens to
            // write, and queries only: the last to close takes the WAL's
            // files away, which a read-only connection leaves beside it.
            db.setDatabaseName(location);
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(options.busyBudgetMs));
        } else {
            // The default's folder is made; a store named on purpose is not.
            if (location == default_location())
                QDir().mkpath(QFileInfo(location).absolutePath());
            db.setDatabaseName(location);
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyAttemptMs));
        }
        if (!db.open())
            return fail(sql_error(db.lastError()));
        // The file was opened for writing, only so that SQLite can clear up its log files. This
        // makes SQLite refuse any statement that would change the data.
        if (reader && readsInPlace && !postgres) {
            QSqlQuery q(db);
            if (!q.exec(QStringLiteral("PRAGMA query_only = ON")))
                return fail(sql_error(q.lastError()));
        }
        if (postgres) {
            // A writer's attempt waits a moment for a lock and tries again;
            // a reader waits the budget; no statement runs for ever.
            QSqlQuery q(db);
            // PostgreSQL reads a number without a unit as milliseconds. The statement's limit is
            // thus two minutes, and it ends a reader's wait for a lock as well if the budget is
            // longer than that.
            QStringList settings{
                QStringLiteral("SET lock_timeout = %1").arg(reader ? options.busyBudgetMs : kBusyAttemptMs),
                QStringLiteral("SET statement_timeout = %1").arg(kStatementTimeoutMs)};
            // Transactions on this connection are then read-only unless they ask otherwise, as
            // query_only does for SQLite.
            if (reader)
                settings << QStringLiteral("SET default_transaction_read_only = on");
            for (const QString& sql : settings) {
                if (!q.exec(sql))
                    return fail(sql_error(q.lastError()));
            }
        }
        return {};
    };
    if (const Result<void> connected = connect(false); !connected)
        return refuse(connected.error());
    if (!reader) {
        // Another program may be creating or upgrading the same store right now, so the schema is
        // prepared with the same patience as a run is recorded.
        const Result<void> prepared = store->patiently([&] { return store->prepare_schema(); });
        if (!prepared)
            return refuse(prepared.error());
        return store;
    }
    Result<void, AttemptFailure> checked = store->check_schema();
    // Read-only, a WAL store needs its index beside it; where the folder
    // cannot be written and no log is left over, the file alone is the store.
    const QFileInfo wal(location + QStringLiteral("-wal"));
    // Only SQLite's "unable to open" leads here. A log with content is refused, because an
    // immutable connection would leave its runs out without saying so. With an empty log or none,
    // the file holds everything, and connection and schema check are done once more.
    if (!checked && checked.error().cannot && !postgres) {
        if (wal.exists() && wal.size() > 0)
            return refuse(QStringLiteral("its write-ahead log holds runs that are not in the file yet, and they "
                                         "cannot be read where the folder cannot be written (%1)")
                              .arg(checked.error().why));
        if (const Result<void> connected = connect(true); !connected)
            return refuse(connected.error());
        checked = store->check_schema();
    }
    if (!checked)
        return refuse(checked.error().why);
    return store;
}

// The tables there are, and the version: read, never written.
Result<Store::Version, Store::AttemptFailure> Store::read_version() const
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    // The rows are read once, from first to last, so Qt need not keep the ones already passed.
    q.setForwardOnly(true);
    const auto failed = [&] {
        return fail(AttemptFailure{sql_error(q.lastError()), busy(q.lastError()), cannot_open(q.lastError())});
    };
    if (!q.exec(m_postgres ? QStringLiteral("SELECT table_name FROM information_schema.tables WHERE table_schema = "
                                            "current_schema() AND table_name IN ('norvik_meta', 'runs')")
                           : QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name IN "
                                            "('norvik_meta', 'runs')")))
        return failed();
    QStringList tables;
    while (q.next())
        tables << q.value(0).toString();
    // Without norvik_meta, a table called runs must belong to something else (-1), while neither
    // table means that the database is free to be filled (0).
    if (!tables.contains(QStringLiteral("norvik_meta")))
        return Version{tables.contains(QStringLiteral("runs")) ? -1 : 0, {}};
    if (!q.exec(QStringLiteral("SELECT value FROM norvik_meta WHERE key = 'schema_version'")))
        return failed();
    // A norvik_meta without its version row is not taken for a store of this program either.
    if (!q.next())
        return Version{-1, {}};
    const QString value = q.value(0).toString();
    bool ok = false;
    const int number = value.toInt(&ok);
    // Only the plain spelling of a number from 1 up is accepted. "1" is version 1; "0", "01" and
    // "+1" go into unknown, and a writer then leaves the store alone. An empty value is shown as
    // two quotes, because an empty unknown would mean that all is well.
    if (!ok || number < 1 || value != QString::number(number))
        return Version{0, value.isEmpty() ? QStringLiteral("\"\"") : value};
    return Version{number, {}};
}

// Sorts a version for both kinds of caller. A writer passes with 0 or an older version, since
// prepare_schema() goes on from there; a reader needs exactly kSchemaVersion. Newer versions are
// refused to both.
Result<void, Store::AttemptFailure> Store::usable(const Result<Version, AttemptFailure>& v, bool reader)
{
    // Passed on whole, with its busy flag, so that patiently() can still try again.
    if (!v)
        return fail(v.error());
    // Has to come before the tests of the number: read_version() puts 0 beside an unknown version,
    // which a writer would take for an empty database.
    if (!v->unknown.isEmpty())
        return fail(AttemptFailure{
            QStringLiteral("its schema version is %1, not one this program knows: left as it is").arg(v->unknown)});
    if (v->number < 0)
        return fail(AttemptFailure{QStringLiteral("the database holds tables of something else")});
    if (v->number > kSchemaVersion)
        return fail(AttemptFailure{QStringLiteral("its schema is version %1, newer than this program's %2: left as it "
                                                  "is; use a newer norvik-cli")
                                       .arg(v->number)
                                       .arg(kSchemaVersion)});
    if (reader && v->number == 0)
        return fail(AttemptFailure{QStringLiteral("not a results store: it holds no runs table")});
    if (reader && v->number < kSchemaVersion)
        return fail(AttemptFailure{QStringLiteral("its schema is version %1, older than this program's %2: a run "
                                                  "brings it forward")
                                       .arg(v->number)
                                       .arg(kSchemaVersion)});
    return {};
}

Result<void, Store::AttemptFailure> Store::check_schema() const
{
    return usable(read_version(), true);
}

// Reads the version twice. The first look is outside a transaction, so an up-to-date store needs
// no migration lock; the second is under the lock, as another program may have made the tables in
// between. A failure leaves no transaction behind, so patiently() can run all of it again.
Result<void, Store::AttemptFailure> Store::prepare_schema()
{
    AttemptFailure failure; // what the step that failed found
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery q(db);
    // Remembers the error of the statement that failed, for the return at the end; the steps
    // themselves only pass true or false.
    auto run = [&](const QString& sql) {
        if (!q.exec(sql)) {
            failure = {sql_error(q.lastError()), busy(q.lastError())};
            return false;
        }
        return true;
    };
    const auto steps = [&]() -> bool {
        const Result<Version, AttemptFailure> seen = read_version();
        if (const auto ok = usable(seen, false); !ok) {
            failure = ok.error();
            return false;
        }
        // In WAL mode NORMAL syncs at checkpoints, not at every module's commit;
        // a power cut may lose the last runs, never the file.
        if (!m_postgres &&
            (!run(QStringLiteral("PRAGMA journal_mode=WAL")) || !run(QStringLiteral("PRAGMA synchronous=NORMAL"))))
            return false;
        if (seen->number == kSchemaVersion)
            return true;

        // Made or brought forward in one transaction; a second program doing
        // the same waits for it.
        if (!run(m_postgres ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE")))
            return false;
        // Calls q.exec() directly and not run(), so that the outcome of ROLLBACK does not
        // overwrite the failure that led here. It returns false so that a step can end with it.
        auto rollback = [&] {
            q.exec(QStringLiteral("ROLLBACK"));
            return false;
        };
        // BEGIN IMMEDIATE takes SQLite's write lock at once, but PostgreSQL's BEGIN locks nothing,
        // and two programs could both find version 0. This lock lets one through at a time, as
        // each asks for the same number, and ends with the transaction.
        if (m_postgres && !run(QStringLiteral("SELECT pg_advisory_xact_lock(5992022)")))
            return rollback();
        // If the other program has finished meanwhile, this finds the current version: the loop
        // below has nothing to do and the version is written again unchanged.
        const Result<Version, AttemptFailure> now = read_version();
        if (const auto ok = usable(now, false); !ok) {
            failure = ok.error();
            return rollback();
        }
        if (now->number == 0 &&
            !run(QStringLiteral("CREATE TABLE norvik_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)")))
            return rollback();
        // In SQLite an INTEGER PRIMARY KEY is the row's own id, which write_sqlite_run() asks for
        // after its insert. In PostgreSQL the number comes from a sequence and is fetched with
        // RETURNING id.
        const QString id = m_postgres ? QStringLiteral("BIGSERIAL PRIMARY KEY") : QStringLiteral("INTEGER PRIMARY KEY");
        for (int v = now->number; v < kSchemaVersion; ++v) {
            // Taken by value because replace() changes the text in place, and the shared list must
            // keep its %ID%.
            for (QString sql : migrations()[v]) {
                if (!run(sql.replace(QStringLiteral("%ID%"), id)))
                    return rollback();
            }
        }
        // The new version is written in the same transaction as the tables, so other programs see
        // both or neither.
        q.prepare(now->number == 0 ? QStringLiteral("INSERT INTO norvik_meta (key, value) VALUES ('schema_version', ?)")
                                   : QStringLiteral("UPDATE norvik_meta SET value = ? WHERE key = 'schema_version'"));
        q.addBindValue(QString::number(kSchemaVersion));
        if (!q.exec()) {
            failure = {sql_error(q.lastError()), busy(q.lastError())};
            return rollback();
        }
        // A COMMIT can fail as well. The rollback then ends the transaction, so that the next
        // attempt can begin one.
        return run(QStringLiteral("COMMIT")) || rollback();
    };
    if (steps())
        return {};
    return fail(std::move(failure));
}

Result<qint64> Store::record(const Run& run)
{
    // Set by the attempt that succeeds. Each attempt is a whole transaction, undone when it meets
    // a lock, so repeating it does not leave a second copy of the run.
    qint64 id = 0;
    const Result<void> written = patiently([&]() -> Result<void, AttemptFailure> {
        const Result<qint64, AttemptFailure> got = write_run(run);
        if (!got)
            return fail(got.error());
        id = *got;
        return {};
    });
    if (!written)
        return fail(written.error());
    return id;
}

namespace {

// libpq's connection under Qt's PostgreSQL driver.
PGconn* pg_connection(const QSqlDatabase& db)
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    // Named by the typedef or by the struct behind it, as Qt's build made it.
    if (!handle.isValid() ||
        (qstrcmp(handle.typeName(), "PGconn*") != 0 && qstrcmp(handle.typeName(), "pg_conn*") != 0))
        return nullptr;
    // The variant holds the pointer itself, so constData() points to that pointer and has to be
    // followed once more. The connection stays Qt's and must not be closed by whoever gets it.
    return *static_cast<PGconn* const*>(handle.constData());
}

// One statement of a run's record, its values bound. Qt's PostgreSQL driver
// writes the values into the statement's text; libpq sends them apart.
class Statement {
public:
    using Failure = Store::AttemptFailure;

    // Without pg everything goes through m_query; with it, everything goes through libpq. Either
    // way the connection must outlive this object.
    Statement(const QSqlDatabase& db, PGconn* pg) : m_query(db), m_pg(pg) { }
    // A copy would hand the same result to PQclear() twice.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { clear(); }

    // A statement with ? for each value.
    Result<void, Failure> prepare(const QString& sql)
    {
        if (!m_pg) {
            if (!m_query.prepare(sql))
                return fail(failure());
            return {};
        }
        // libpq numbers its parameters, so "VALUES (?, ?)" becomes "VALUES ($1, $2)". A ? inside
        // quotes would be numbered as well, and characters beyond Latin-1 would be lost: the
        // statement has to be plain text, with all data in its values.
        QByteArray text;
        int n = 0;
        for (const QChar c : sql)
            text += c == u'?' ? QByteArrayLiteral("$") + QByteArray::number(++n) : QByteArray(1, c.toLatin1());
        m_count = n;
        clear();
        // The empty name is PostgreSQL's unnamed statement, which the next one prepared on the
        // connection replaces. A statement must therefore have done its work before another
        // Statement prepares its own.
        m_result = PQprepare(m_pg, "", text.constData(), n, nullptr);
        if (PQresultStatus(m_result) != PGRES_COMMAND_OK)
            return fail(failure());
        return {};
    }

    // Runs it with these values; the first column of its first row, if any.
    Result<std::optional<qint64>, Failure> run(const QVariantList& values)
    {
        if (!m_pg) {
            for (int i = 0; i < values.size(); ++i)
                m_query.bindValue(i, values[i]);
            if (!m_query.exec())
                return fail(failure());
            std::optional<qint64> first;
            if (m_query.isSelect() && m_query.next())
                first = m_query.value(0).toLongLong();
            // Lets go of the result set but keeps the statement prepared for further values.
            m_query.finish();
            return first;
        }
        std::vector<QByteArray> texts;
        std::vector<const char*> pointers;
        pg_params(values, texts, pointers);
        // PQexecPrepared() reads m_count pointers whatever the list's size, so a list that is too
        // short would be read past its end.
        if (values.size() != m_count)
            return fail(Failure{QStringLiteral("%1 values for %2 parameters").arg(values.size()).arg(m_count)});
        clear();
        // With no lengths and no formats given, the values are zero-ended texts, and a null
        // pointer is SQL NULL. The last 0 asks for the result as text too.
        m_result = PQexecPrepared(m_pg, "", m_count, pointers.data(), nullptr, nullptr, 0);
        const ExecStatusType status = PQresultStatus(m_result);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            return fail(failure());
        std::optional<qint64> first;
        // An insert with RETURNING id answers with one row, whose text "42" is read as 42. A
        // statement that returns no row leaves the optional empty, which write_run() reports as an
        // error.
        if (status == PGRES_TUPLES_OK && PQntuples(m_result) > 0)
            first = QByteArray(PQgetvalue(m_result, 0, 0)).toLongLong();
        return first;
    }

    // On PostgreSQL, the statement once for each row, in libpq's pipeline
    // mode: the rows go out in batches, each batch one round trip to the
    // server. The first failure, if any; the rest of its batch is skipped.
    Result<void, Failure> run_rows(const QString& sql, const QList<QVariantList>& rows)
    {
        if (rows.isEmpty())
            return {};
        // Prepared before pipeline mode starts, because libpq does not allow PQprepare() within
        // it.
        if (auto prepared = prepare(sql); !prepared)
            return prepared;
        // With no older result kept, failure() takes its text from the connection, which is where
        // the sending calls leave theirs.
        clear();
        if (PQenterPipelineMode(m_pg) != 1)
            return fail(failure());
        std::optional<Failure> why;
        std::vector<QByteArray> texts;
        std::vector<const char*> pointers;
        // With 256 rows to a batch, 600 rows go out as 0 to 255, 256 to 511 and 512 to 599. A
        // failure in one batch keeps the next from being sent.
        for (qsizetype from = 0; from < rows.size() && !why; from += kPipelineBatch) {
            const qsizetype to = std::min(rows.size(), from + kPipelineBatch);
            qsizetype sent = 0;
            for (qsizetype i = from; i < to; ++i, ++sent) {
                // The break leaves only the loop that sends. The rows already on their way still
                // need their sync and their results read, or the connection could not leave
                // pipeline mode.
                if (rows[i].size() != m_count) {
                    why = Failure{QStringLiteral("%1 values for %2 parameters").arg(rows[i].size()).arg(m_count)};
                    break;
                }
                pg_params(rows[i], texts, pointers);
                if (PQsendQueryPrepared(m_pg, "", m_count, pointers.data(), nullptr, nullptr, 0) != 1) {
                    why = failure();
                    break;
                }
            }
            // Marks the end of the batch and sends what is still queued. After a row that failed,
            // the server skips all up to this mark, so both sides are in step again there.
            if (PQpipelineSync(m_pg) != 1) {
                why = why ? why : failure();
                break;
            }
            // Each row's result, then the batch's end.
            for (qsizetype i = 0; i < sent; ++i) {
                PGresult* r = PQgetResult(m_pg);
                if (!r)
                    break;
                const ExecStatusType status = PQresultStatus(r);
                // Only the first failure is kept: the rows after it come back as skipped and do
                // not tell the cause.
                if (!why && status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
                    why = failure_of(r);
                PQclear(r);
                if (PGresult* more = PQgetResult(m_pg)) { // a row's results end with a null
                    PQclear(more);
                    break;
                }
            }
            if (!drain_to_sync() && !why)
                why = failure();
        }
        // Done after a failure too, because the ROLLBACK that follows goes through PQexec(), which
        // does not work in pipeline mode. The earlier reason is not replaced by one from here.
        if (PQexitPipelineMode(m_pg) != 1 && !why)
            why = failure();
        if (why)
            return fail(*why);
        return {};
    }

    // A statement without values: BEGIN, COMMIT, ROLLBACK.
    Result<void, Failure> exec(const QString& sql)
    {
        if (!m_pg) {
            if (!m_query.exec(sql))
                return fail(failure());
            return {};
        }
        clear();
        m_result = PQexec(m_pg, sql.toUtf8().constData());
        if (PQresultStatus(m_result) != PGRES_COMMAND_OK)
            return fail(failure());
        return {};
    }

private:
    // Rows in flight at once: a batch's results must fit the socket's
    // buffers while the next batch is not yet sent.
    static constexpr qsizetype kPipelineBatch = 256;

    // The values as libpq's texts, null for none.
    static void pg_params(const QVariantList& values, std::vector<QByteArray>& texts,
                          std::vector<const char*>& pointers)
    {
        // Both vectors are filled afresh, so nothing of the row before remains. The pointers lead
        // into texts, which therefore must stay unchanged until the values have been sent.
        texts.assign(static_cast<std::size_t>(values.size()), QByteArray());
        pointers.assign(static_cast<std::size_t>(values.size()), nullptr);
        for (qsizetype i = 0; i < values.size(); ++i) {
            const QVariant& v = values[i];
            const auto at = static_cast<std::size_t>(i);
            if (v.isNull())
                continue;
            // 17 significant digits bring back exactly the same double: 0.1 goes out as
            // 0.10000000000000001. Infinity and "not a number" are written out in PostgreSQL's
            // spelling.
            if (v.typeId() == QMetaType::Double) {
                const double d = v.toDouble();
                texts[at] = std::isnan(d)   ? QByteArrayLiteral("NaN")
                            : std::isinf(d) ? (d > 0 ? QByteArrayLiteral("Infinity") : QByteArrayLiteral("-Infinity"))
                                            : QByteArray::number(d, 'g', 17);
            } else {
                texts[at] = v.toString().toUtf8();
            }
            // Even an empty text has a pointer, to its closing zero byte, so it arrives as an
            // empty text and not as NULL.
            pointers[at] = texts[at].constData();
        }
    }

    // Reads what is left of a batch up to its end; false when the
    // connection ended first.
    bool drain_to_sync()
    {
        // A null ends one row's results, and after it comes the next row's result or the sync.
        // ended is set by a null and cleared by a result, so it takes two nulls in a row to
        // conclude that no sync will come.
        for (bool ended = false;;) {
            PGresult* r = PQgetResult(m_pg);
            if (!r) {
                // A null ends one row's results; two in a row: nothing is left.
                if (ended || PQstatus(m_pg) == CONNECTION_BAD)
                    return false;
                ended = true;
                continue;
            }
            ended = false;
            // The status is read before PQclear() frees the result.
            const bool end = PQresultStatus(r) == PGRES_PIPELINE_SYNC;
            PQclear(r);
            if (end)
                return true;
        }
    }

    Failure failure_of(const PGresult* r) const
    {
        const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
        QString why = QString::fromUtf8(PQresultErrorMessage(r)).trimmed();
        if (why.isEmpty())
            why = QString::fromUtf8(PQerrorMessage(m_pg)).trimmed();
        // Only a lock_timeout that ran out is marked busy and tried again by patiently(). A broken
        // constraint or the statement timeout is final.
        return Failure{why, state && qstrcmp(state, "55P03") == 0};
    }

    Failure failure() const
    {
        if (!m_pg)
            return Failure{sql_error(m_query.lastError()), busy(m_query.lastError())};
        // There is no result when a call only sends, or when the connection is gone; the message
        // then comes from the connection, and without an SQLSTATE the failure does not count as
        // busy.
        const char* state = m_result ? PQresultErrorField(m_result, PG_DIAG_SQLSTATE) : nullptr;
        QString why = QString::fromUtf8(m_result ? PQresultErrorMessage(m_result) : PQerrorMessage(m_pg)).trimmed();
        if (why.isEmpty())
            why = QString::fromUtf8(PQerrorMessage(m_pg)).trimmed();
        return Failure{why, state && qstrcmp(state, "55P03") == 0};
    }

    void clear()
    {
        if (m_result)
            PQclear(m_result);
        // Set to null so that the next clear(), in another call or in the destructor, finds
        // nothing to free.
        m_result = nullptr;
    }

    QSqlQuery m_query;
    // Borrowed from Qt's driver; null selects the Qt path.
    PGconn* m_pg;
    PGresult* m_result = nullptr;
    // The number of parameters in the statement prepared last.
    int m_count = 0;
};

} // namespace

namespace {

// SQLite's handle under Qt's SQLite driver.
sqlite3* sqlite_connection(const QSqlDatabase& db)
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    // As in pg_connection(), the variant holds the pointer, and the handle stays with Qt's driver.
    return *static_cast<sqlite3* const*>(handle.constData());
}

} // namespace

// The three inserts, prepared at the first recorded run and then used again for each later one.
// They belong to the connection db, which SQLite does not close while one of them is left, so
// ~Store() drops them first. db itself stays Qt's.
struct Store::SqliteInserts {
    sqlite3* db = nullptr;
    sqlite3_stmt* run = nullptr;
    sqlite3_stmt* step = nullptr;
    sqlite3_stmt* value = nullptr;

    SqliteInserts() = default;
    SqliteInserts(const SqliteInserts&) = delete;
    SqliteInserts& operator=(const SqliteInserts&) = delete;
    ~SqliteInserts()
    {
        // sqlite3_finalize() does nothing with a null, so a set of which only the first statements
        // were prepared can be destroyed as well.
        sqlite3_finalize(run);
        sqlite3_finalize(step);
        sqlite3_finalize(value);
    }

    AttemptFailure failure() const
    {
        // Both calls tell about the latest call on the connection, so this has to be asked before
        // anything else is done with it.
        const int code = sqlite3_extended_errcode(db);
        return AttemptFailure{QString::fromUtf8(sqlite3_errmsg(db)),
                              (code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED};
    }

    Result<void, AttemptFailure> prepare(sqlite3_stmt** statement, const char* sql) const
    {
        // The persistent flag tells SQLite that the statement will be kept and used many times.
        if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, statement, nullptr) != SQLITE_OK)
            return fail(failure());
        return {};
    }

    // The text as it is, an empty one for a null QString; it must outlive the step.
    static void text(sqlite3_stmt* statement, int at, const QString& t)
    {
        // The length is in bytes, two for each UTF-16 unit: 5 characters are given as 10. As the
        // length is given, a NUL within the text does not end it, which is why SQLite needs no
        // escaping like pg_text().
        sqlite3_bind_text16(statement, at, t.utf16(), static_cast<int>(t.size() * 2), SQLITE_STATIC);
    }
    static void number(sqlite3_stmt* statement, int at, const std::optional<double>& v)
    {
        // No value is kept as NULL, which number_of() turns back into "none" on reading.
        if (v)
            sqlite3_bind_double(statement, at, *v);
        else
            sqlite3_bind_null(statement, at);
    }

    Result<void, AttemptFailure> step_once(sqlite3_stmt* statement) const
    {
        // An insert that returns no rows is finished after a single step, so anything but
        // SQLITE_DONE is a failure.
        const int done = sqlite3_step(statement);
        // The failure is read before the reset, which would clear it.
        std::optional<AttemptFailure> why;
        if (done != SQLITE_DONE)
            why = failure();
        // Done after a failure as well: the reset makes the statement ready for the next row or
        // attempt. Clearing drops the pointers to texts that were bound without a copy and may be
        // gone by then.
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        if (why)
            return fail(std::move(*why));
        return {};
    }
};

Result<qint64, Store::AttemptFailure> Store::write_sqlite_run(const Run& run)
{
    if (!m_inserts) {
        // Handed to m_inserts only when all three are prepared. If one meets a lock, this set is
        // dropped and the next attempt starts with a new one.
        auto inserts = std::make_unique<SqliteInserts>();
        inserts->db = sqlite_connection(QSqlDatabase::database(m_connection, false));
        if (!inserts->db)
            return fail(AttemptFailure{QStringLiteral("Qt's SQLite driver gave no connection to write with")});
        if (const auto p = inserts->prepare(
                &inserts->run, "INSERT INTO runs (batch, source, started_ms, ended_ms, station, client, plan, "
                               "plan_sha256, plan_path, module, outcome, passed, failed, first_failure) "
                               "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
            !p)
            return fail(p.error());
        if (const auto p =
                inserts->prepare(&inserts->step, "INSERT INTO steps (run_id, ordinal, function_name, name, command, "
                                                 "outcome, reason, attempts, round_trip_us, sent, reply) "
                                                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
            !p)
            return fail(p.error());
        if (const auto p = inserts->prepare(&inserts->value,
                                            "INSERT INTO measurements (run_id, step, name, value_number, "
                                            "value_text, expected_min, expected_max) VALUES (?, ?, ?, ?, ?, ?, ?)");
            !p)
            return fail(p.error());
        m_inserts = std::move(inserts);
    }
    SqliteInserts& in = *m_inserts;
    const auto exec = [&](const char* sql) -> Result<void, AttemptFailure> {
        if (sqlite3_exec(in.db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            return fail(in.failure());
        return {};
    };
    const auto failed = [&](const AttemptFailure& why) {
        // Some errors make SQLite roll back by itself. Autocommit is then on again, and a second
        // ROLLBACK would only fail. The reason was read beforehand, so this does not change it.
        if (!sqlite3_get_autocommit(in.db)) [[maybe_unused]]
            const auto undone = exec("ROLLBACK");
        return fail(why);
    };
    // The write lock is taken here, before any row, so a wait for another writer falls on this
    // statement. When it fails no transaction has begun, and there is nothing to undo.
    if (const auto begun = exec("BEGIN IMMEDIATE"); !begun)
        return fail(begun.error());
    int passed = 0;
    for (const Step& s : run.steps)
        passed += s.outcome == u"ok" ? 1 : 0;
    // Has a variable of its own because the text is bound without a copy and must live until the
    // statement has run.
    const QString firstFailure = first_failure(run);
    sqlite3_stmt* r = in.run;
    // SQLite counts parameters from 1. The numbers follow the order of the columns in the INSERT
    // above, so the two have to be changed together.
    SqliteInserts::text(r, 1, run.batch);
    SqliteInserts::text(r, 2, run.source);
    sqlite3_bind_int64(r, 3, run.startedMs);
    sqlite3_bind_int64(r, 4, run.endedMs);
    SqliteInserts::text(r, 5, run.station);
    SqliteInserts::text(r, 6, run.client);
    SqliteInserts::text(r, 7, run.plan);
    SqliteInserts::text(r, 8, run.planSha256);
    SqliteInserts::text(r, 9, run.planPath);
    SqliteInserts::text(r, 10, run.module);
    SqliteInserts::text(r, 11, run.outcome);
    sqlite3_bind_int(r, 12, passed);
    // All steps that are not "ok" count as failed: with 10 steps of which 8 are ok, 8 and 2 are
    // stored.
    sqlite3_bind_int(r, 13, static_cast<int>(run.steps.size()) - passed);
    SqliteInserts::text(r, 14, firstFailure);
    if (const auto done = in.step_once(r); !done)
        return failed(done.error());
    // Read before the steps and values go in, because their inserts change the last row id too.
    const qint64 id = sqlite3_last_insert_rowid(in.db);
    for (const Step& s : run.steps) {
        sqlite3_stmt* q = in.step;
        sqlite3_bind_int64(q, 1, id);
        sqlite3_bind_int(q, 2, s.ordinal);
        SqliteInserts::text(q, 3, s.function);
        SqliteInserts::text(q, 4, s.name);
        SqliteInserts::text(q, 5, s.command);
        SqliteInserts::text(q, 6, s.outcome);
        SqliteInserts::text(q, 7, s.reason);
        sqlite3_bind_int(q, 8, s.attempts);
        sqlite3_bind_int64(q, 9, s.roundTripUs);
        SqliteInserts::text(q, 10, s.sent);
        SqliteInserts::text(q, 11, s.reply);
        if (const auto done = in.step_once(q); !done)
            return failed(done.error());
    }
    for (const Value& v : run.values) {
        sqlite3_stmt* q = in.value;
        sqlite3_bind_int64(q, 1, id);
        sqlite3_bind_int(q, 2, v.step);
        SqliteInserts::text(q, 3, v.name);
        SqliteInserts::number(q, 4, v.number);
        SqliteInserts::text(q, 5, v.text);
        SqliteInserts::number(q, 6, v.min);
        SqliteInserts::number(q, 7, v.max);
        if (const auto done = in.step_once(q); !done)
            return failed(done.error());
    }
    // A COMMIT that fails can leave the transaction open; failed() then undoes it, so the next
    // attempt can begin.
    if (const auto committed = exec("COMMIT"); !committed)
        return failed(committed.error());
    return id;
}

Result<qint64, Store::AttemptFailure> Store::write_run(const Run& run)
{
    // SQLite has its own path with statements that are kept; from here on the store is PostgreSQL.
    if (!m_postgres)
        return write_sqlite_run(run);
    const QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    PGconn* pg = m_postgres ? pg_connection(db) : nullptr;
    if (m_postgres && !pg)
        return fail(AttemptFailure{QStringLiteral("Qt's PostgreSQL driver gave no connection to write with")});
    // Only for BEGIN, COMMIT and ROLLBACK, so that the inserts' results and parameter counts stay
    // apart from it.
    Statement control(db, pg);
    const auto failed = [&](const AttemptFailure& why) {
        // Whether the ROLLBACK worked is not reported: the caller needs the reason that came
        // first.
        [[maybe_unused]] const auto undone = control.exec(QStringLiteral("ROLLBACK"));
        return fail(why);
    };
    if (const auto begun = control.exec(m_postgres ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE"));
        !begun)
        return fail(begun.error());
    int passed = 0;
    for (const Step& s : run.steps)
        passed += s.outcome == u"ok" ? 1 : 0;
    const auto text = [&](const QString& t) { return text_of(t, m_postgres); };
    qint64 id = 0;
    {
        Statement insert(db, pg);
        // On PostgreSQL a prepare waits for the table's lock too.
        if (const auto prepared = insert.prepare(QStringLiteral(
                "INSERT INTO runs (batch, source, started_ms, ended_ms, station, client, plan, plan_sha256, "
                "plan_path, module, outcome, passed, failed, first_failure) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id"));
            !prepared)
            return failed(prepared.error());
        const auto got =
            insert.run({text(run.batch), text(run.source), QVariant::fromValue(run.startedMs),
                        QVariant::fromValue(run.endedMs), text(run.station), text(run.client), text(run.plan),
                        text(run.planSha256), text(run.planPath), text(run.module), text(run.outcome), passed,
                        static_cast<int>(run.steps.size()) - passed, text(first_failure(run))});
        if (!got)
            return failed(got.error());
        // got is a Result around an optional: *got asks whether a row came back, **got is the
        // number in it.
        if (!*got)
            return failed(AttemptFailure{QStringLiteral("the new run got no number")});
        id = **got;
    }
    Statement step(db, pg);
    QList<QVariantList> steps;
    steps.reserve(run.steps.size());
    // The rows are gathered first so that run_rows() can send them in batches, where one insert at
    // a time would cost a round trip for each step.
    for (const Step& s : run.steps)
        steps << QVariantList{QVariant::fromValue(id),
                              s.ordinal,
                              text(s.function),
                              text(s.name),
                              text(s.command),
                              text(s.outcome),
                              text(s.reason),
                              s.attempts,
                              QVariant::fromValue(s.roundTripUs),
                              text(s.sent),
                              text(s.reply)};
    if (const auto done = step.run_rows(QStringLiteral("INSERT INTO steps (run_id, ordinal, function_name, name, "
                                                       "command, outcome, reason, attempts, round_trip_us, sent, "
                                                       "reply) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                                        steps);
        !done)
        return failed(done.error());
    QList<QVariantList> values;
    values.reserve(run.values.size());
    for (const Value& v : run.values)
        values << QVariantList{QVariant::fromValue(id),   v.step,       text(v.name),
                               optional_number(v.number), text(v.text), optional_number(v.min),
                               optional_number(v.max)};
    // The same Statement serves again, since run_rows() prepares the text it is given each time. A
    // run without values sends nothing.
    if (const auto done = step.run_rows(QStringLiteral("INSERT INTO measurements (run_id, step, name, value_number, "
                                                       "value_text, expected_min, expected_max) VALUES (?, ?, ?, "
                                                       "?, ?, ?, ?)"),
                                        values);
        !done)
        return failed(done.error());
    // Until this succeeds, other programs see neither the run nor any part of it.
    if (const auto committed = control.exec(QStringLiteral("COMMIT")); !committed)
        return failed(committed.error());
    return id;
}

namespace {

// Runs a read with its values bound, or tells why not.
Result<void> select(QSqlQuery& q, const QString& sql, const QVariantList& values)
{
    // Has to be set before the query runs. The results can then be read only from first to last,
    // which is how the callers use them.
    q.setForwardOnly(true);
    if (!q.prepare(sql))
        return fail(sql_error(q.lastError()));
    // Bound by position, so the list must follow the order of the ? marks over the whole text,
    // those in the SELECT list and in subqueries included.
    for (const QVariant& v : values)
        q.addBindValue(v);
    if (!q.exec())
        return fail(sql_error(q.lastError()));
    return {};
}

} // namespace

Result<QList<RunRow>> Store::runs(const Filter& filter) const
{
    const Where w = where_of(filter, m_postgres);
    QVariantList values = w.values;
    QString sql = QStringLiteral("SELECT %1 FROM runs r%2 ORDER BY r.started_ms DESC, r.id DESC")
                      .arg(QLatin1String(kRunColumns), w.sql);
    // A limit of 0 or less means all runs. The LIMIT stands last in the text, so its value goes
    // last in the list.
    if (filter.limit > 0) {
        sql += QStringLiteral(" LIMIT ?");
        values << filter.limit;
    }
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (const Result<void> done = select(q, sql, values); !done)
        return fail(done.error());
    QList<RunRow> out;
    while (q.next())
        out << run_row(q, m_postgres);
    return out;
}

// A run that does not exist gives an empty list and no error; run() looks for the run itself
// first.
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
        s.function = text_at(q, 1, m_postgres);
        s.name = text_at(q, 2, m_postgres);
        s.command = text_at(q, 3, m_postgres);
        s.outcome = text_at(q, 4, m_postgres);
        s.reason = text_at(q, 5, m_postgres);
        s.attempts = q.value(6).toInt();
        s.roundTripUs = q.value(7).toLongLong();
        s.sent = text_at(q, 8, m_postgres);
        s.reply = text_at(q, 9, m_postgres);
        out << s;
    }
    return out;
}

Result<RunDetail> Store::run(qint64 id, const QString& module) const
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    QVariantList values{QVariant::fromValue(id)};
    QString sql = QStringLiteral("SELECT %1 FROM runs r WHERE r.id = ?").arg(QLatin1String(kRunColumns));
    // With a module given, both must match, so the number of another module's run is reported as
    // not found.
    if (!module.isEmpty()) {
        sql += QStringLiteral(" AND r.module = ?");
        values << text_of(module, m_postgres);
    }
    if (const Result<void> done = select(q, sql, values); !done)
        return fail(done.error());
    if (!q.next())
        return fail(module.isEmpty() ? QStringLiteral("no run %1").arg(id)
                                     : QStringLiteral("no run %1 of module %2").arg(id).arg(module));
    RunDetail d;
    d.run = run_row(q, m_postgres);
    // The query object is used again for the measurements below, and the run's row has been copied
    // by now.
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
        v.name = text_at(q, 1, m_postgres);
        v.number = number_of(q.value(2));
        v.text = text_at(q, 3, m_postgres);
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

// The bucket is a whole-number division. With an offset of one hour (3600000) and a width of one
// day (86400000), a run started at 82800000, which is 23:00 UTC, gives 86400000 / 86400000 = 1 and
// so counts for the next day, as it would one hour east of UTC.
CellSql cell_sql(const Filter& filter, const Store::Buckets& b, bool postgres)
{
    const Where w = where_of(filter, postgres);
    // A width below 1 is raised to 1, so the division cannot be by zero. Without byModule an empty
    // text takes the module's place, so there are still four columns and the GROUP BY numbers and
    // cell_of() keep fitting.
    return {QStringLiteral("(r.started_ms + %1) / %2, r.station, r.plan, %3")
                .arg(b.offsetMs)
                .arg(std::max<qint64>(1, b.widthMs))
                .arg(b.byModule ? QStringLiteral("r.module") : QStringLiteral("''")),
            w.sql, w.sql.isEmpty() ? QStringLiteral(" WHERE ") : QStringLiteral(" AND "), w.values};
}

Store::Cell cell_of(const QSqlQuery& q, bool postgres)
{
    // Takes columns 0 to 3, so whatever a query adds of its own starts at column 4.
    return {q.value(0).toLongLong(), text_at(q, 1, postgres), text_at(q, 2, postgres), text_at(q, 3, postgres)};
}

} // namespace

Result<Store::Span> Store::span(const Filter& filter) const
{
    const Where w = where_of(filter, m_postgres);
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
    // With no matching run the query still gives one row, whose MIN and MAX are NULL and read as 0
    // beside a count of 0.
    if (q.next())
        out = {q.value(0).toLongLong(), q.value(1).toLongLong(), q.value(2).toLongLong(), q.value(3).toLongLong()};
    return out;
}

Result<QList<Store::RunCell>> Store::run_cells(const Filter& filter, const Buckets& b) const
{
    // The grouping below names the columns by their position, so the bucket's expression need not
    // be written a second time.
    const CellSql c = cell_sql(filter, b, m_postgres);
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
        out << RunCell{cell_of(q, m_postgres), q.value(4).toLongLong(), q.value(5).toLongLong()};
    return out;
}

Result<QList<Store::StepCell>> Store::step_cells(const Filter& filter, const Buckets& b) const
{
    const CellSql c = cell_sql(filter, b, m_postgres);
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    // Steps of a function are grouped under its name with an empty command. Steps without a
    // function are kept apart by their command instead. Column 6 holds the steps that were ok,
    // column 7 all of them.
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
        out << StepCell{cell_of(q, m_postgres), text_at(q, 4, m_postgres), text_at(q, 5, m_postgres),
                        q.value(6).toLongLong(), q.value(7).toLongLong()};
    return out;
}

Result<QList<Store::FirstRunCell>> Store::first_run_cells(const Filter& filter, const Buckets& b) const
{
    // The first run of each module at each station with each plan; the
    // first of each module (at each station, with each plan) is the
    // earliest of those.
    const Where w = where_of(filter, m_postgres);
    // The inner query finds each group's earliest start and the join fetches the runs that began
    // then. If several began in the same millisecond, MAX counts the group as passed when one of
    // them passed. The filter's clause stands in both queries, so its values are bound twice.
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
    // Kind 0 looks at the module alone, 1 at module and station, 2 at module and plan, 3 at all
    // three. Each row from the database is entered in all four.
    std::array<QHash<QString, First>, 4> firsts; // by kind: bit 1 station, bit 2 plan
    while (q.next()) {
        const First seen{text_at(q, 0, m_postgres), text_at(q, 1, m_postgres), text_at(q, 2, m_postgres),
                         q.value(3).toLongLong(), q.value(4).toInt() != 0};
        for (std::size_t kind = 0; kind < firsts.size(); ++kind) {
            First f = seen;
            if ((kind & 1) == 0)
                f.station.clear();
            if ((kind & 2) == 0)
                f.plan.clear();
            // The NUL between the parts keeps "ab" with "c" apart from "a" with "bc".
            const QString key = f.module + QChar(0) + f.station + QChar(0) + f.plan;
            const auto it = firsts[kind].find(key);
            // The earlier run wins. If a module first failed at one station at 100 and passed at
            // another at 200, kind 0 keeps only the failure at 100, while kind 1 keeps both.
            if (it == firsts[kind].end() || f.ms < it->ms)
                firsts[kind].insert(key, f);
            else if (f.ms == it->ms)
                it->passed = it->passed || f.passed;
        }
    }
    const qint64 width = std::max<qint64>(1, b.widthMs);
    // The map is sorted by its key, so the result comes in the order of kind, bucket, station,
    // plan and module.
    QMap<std::tuple<std::size_t, qint64, QString, QString, QString>, FirstRunCell> cells;
    for (std::size_t kind = 0; kind < firsts.size(); ++kind) {
        for (const First& f : std::as_const(firsts[kind])) {
            // The same offset and width as in cell_sql(), so these buckets line up with those
            // computed in SQL.
            const qint64 bucket = (f.ms + b.offsetMs) / width;
            const QString m = b.byModule ? f.module : QString();
            FirstRunCell& c = cells[{kind, bucket, f.station, f.plan, m}];
            c.byStation = (kind & 1) != 0;
            c.byPlan = (kind & 2) != 0;
            c.at = {bucket, f.station, f.plan, m};
            // Each entry of firsts stands for one module, so this counts modules and not runs.
            c.modules += 1;
            c.passed += f.passed ? 1 : 0;
        }
    }
    return cells.values();
}

Result<QStringList> Store::failing_modules(const Filter& filter, int limit) const
{
    const Where w = where_of(filter, m_postgres);
    QVariantList values = w.values;
    // The LIMIT is the last ? in the text, after those of the filter.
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
        out << text_at(q, 0, m_postgres);
    return out;
}

Result<QList<Store::FailureCell>> Store::failure_cells(const Filter& filter, const Buckets& b,
                                                       const QStringList& modules) const
{
    Buckets byBucket = b;
    // Makes cell_sql() put an empty text in the module's place, which is what the replacement
    // further down looks for.
    byBucket.byModule = false;
    CellSql c = cell_sql(filter, byBucket, m_postgres);
    QString named = QStringLiteral("''");
    QVariantList values;
    // The listed modules keep their name and all others fall together under an empty one. Two
    // modules give "CASE WHEN r.module IN (?,?) THEN r.module ELSE '' END". An empty list skips
    // this, since PostgreSQL does not accept IN ().
    if (!modules.isEmpty()) {
        QStringList marks(modules.size(), QStringLiteral("?"));
        named = QStringLiteral("CASE WHEN r.module IN (%1) THEN r.module ELSE '' END").arg(marks.join(u','));
        for (const QString& m : modules)
            values << text_of(m, m_postgres);
    }
    c.columns.replace(QStringLiteral(", ''"), QStringLiteral(", ") + named);
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    // The marks of the CASE stand in the SELECT list, ahead of the filter's, so the module names
    // are bound first.
    if (const Result<void> done = select(q,
                                         QStringLiteral("SELECT %1, COUNT(*) FROM runs r JOIN steps s ON s.run_id = "
                                                        "r.id%2%3s.outcome <> 'ok' GROUP BY 1, 2, 3, 4")
                                             .arg(c.columns, c.where, c.also),
                                         values + c.values);
        !done)
        return fail(done.error());
    QList<FailureCell> out;
    while (q.next())
        out << FailureCell{cell_of(q, m_postgres), q.value(4).toLongLong()};
    return out;
}

Result<QList<Store::ValueCell>> Store::value_cells(const Filter& filter, const Buckets& b) const
{
    const CellSql c = cell_sql(filter, b, m_postgres);
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    // Only values with a number take part, so average, minimum and maximum have at least one to
    // work on. The limits are the widest found in the cell, the lowest minimum and the highest
    // maximum, and are absent when no row has one.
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
        out << ValueCell{cell_of(q, m_postgres), text_at(q, 4, m_postgres), q.value(5).toLongLong(),
                         q.value(6).toDouble(),  q.value(7).toDouble(),     q.value(8).toDouble(),
                         number_of(q.value(9)),  number_of(q.value(10))};
    return out;
}

Result<QList<Store::RoundTripCell>> Store::round_trip_cells(const Filter& filter) const
{
    const Where w = where_of(filter, m_postgres);
    QVariantList values = w.values;
    // Bound after the filter's values, since the LIMIT follows the WHERE within the subquery. It
    // takes the newest runs over all stations and plans together, not so many for each.
    values << kRoundTripRuns;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    // Builds a histogram. With a bucket of 500 us, say, a round trip of 1270 us would give 1270 /
    // 500 = 2. Everything from kRoundTripTopUs up shares one last bucket, and negative times are
    // left out.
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
    // The bucket's number is turned back into microseconds, so a cell carries the lower edge of
    // its bucket.
    while (q.next())
        out << RoundTripCell{text_at(q, 0, m_postgres), text_at(q, 1, m_postgres), q.value(2).toLongLong() * kBucketUs,
                             q.value(3).toLongLong()};
    return out;
}

Result<QList<RunRow>> Store::last_runs(const Filter& filter) const
{
    const Where w = where_of(filter, m_postgres);
    // The filter stands in the subquery and in the join's condition, where its " WHERE " is
    // replaced by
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
        RunRow r = run_row(q, m_postgres);
        if (seen.contains(r.module))
            continue; // two runs in the same millisecond: the later one
        seen.insert(r.module);
        out << r;
    }
    return out;
}

} // namespace store
