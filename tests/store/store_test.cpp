// The results store over a real SQLite file: what a run records comes back
// whole, a run that fails to write leaves nothing, the queries' filters.
#include "store/store.h"

#include "support/private_mounts.h"
#include "support/side_connection.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <atomic>

namespace {

store::Run a_run(const QString& module, qint64 startedMs, const QString& outcome = QStringLiteral("passed"))
{
    store::Run r;
    r.batch = QStringLiteral("b-") + QString::number(startedMs);
    r.source = QStringLiteral("plan");
    r.plan = QStringLiteral("it's a plan'); DROP TABLE runs; --");
    r.planSha256 = QString(64, u'0');
    r.planPath = QStringLiteral("/plans/a b.yaml");
    r.station = QStringLiteral("工位-1");
    r.client = QStringLiteral("norvik-cli 0.1.0");
    r.startedMs = startedMs;
    r.endedMs = startedMs + 1234;
    r.module = module;
    r.outcome = outcome;
    store::Step login;
    login.ordinal = 1;
    login.name = QStringLiteral("login");
    login.command = QStringLiteral("login");
    login.outcome = QStringLiteral("ok");
    login.attempts = 1;
    login.roundTripUs = 812;
    login.sent = QStringLiteral("(|SLLD|ID00005|KY***|)");
    login.reply = QStringLiteral("(|SLLD|JKAAAAAAAA|)");
    store::Step status = login;
    status.ordinal = 2;
    status.function = QStringLiteral("climate");
    status.name = QStringLiteral("status");
    status.command = QStringLiteral("status");
    status.outcome = outcome == u"passed" ? QStringLiteral("ok") : QStringLiteral("FAILED");
    status.reason = outcome == u"passed" ? QString() : QStringLiteral("humidity: expected [-∞, 40], got 44\nsecond");
    status.attempts = 3;
    status.roundTripUs = -1;
    r.steps = {login, status};
    r.values = {store::Value{2, QStringLiteral("humidity"), 44.0, {}, std::nullopt, 40.0},
                store::Value{2, QStringLiteral("switch 3"), std::nullopt, QStringLiteral("Z"), {}, {}},
                store::Value{2, QStringLiteral("temperature"), 23.7, {}, 10.0, 35.0}};
    return r;
}

class ResultsStore : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("results.sqlite"));
    std::unique_ptr<store::Store> db;

    void SetUp() override { open(); }
    void open()
    {
        Result<std::unique_ptr<store::Store>> opened = store::Store::open(path);
        ASSERT_TRUE(opened) << opened.error().toStdString();
        db = std::move(opened).value();
    }
};

TEST_F(ResultsStore, RunComesBackAsRecorded)
{
    const store::Run in = a_run(QStringLiteral("00005"), 1'766'000'000'000, QStringLiteral("failed"));
    const Result<qint64> id = db->record(in);
    ASSERT_TRUE(id) << id.error().toStdString();
    db.reset();
    ASSERT_NO_FATAL_FAILURE(open()); // the schema is there: opened as it is
    const Result<store::RunDetail> out = db->run(*id, QStringLiteral("00005"));
    ASSERT_TRUE(out) << out.error().toStdString();
    const store::RunRow& r = out->run;
    EXPECT_EQ(r.plan, in.plan);
    EXPECT_EQ(r.station, in.station);
    EXPECT_EQ(r.planPath, in.planPath);
    EXPECT_EQ(r.startedMs, in.startedMs);
    EXPECT_EQ(r.endedMs, in.endedMs);
    EXPECT_EQ(r.outcome, QStringLiteral("failed"));
    EXPECT_EQ(r.passed, 1);
    EXPECT_EQ(r.failed, 1);
    EXPECT_EQ(r.firstFailure, QStringLiteral("status: humidity: expected [-∞, 40], got 44"));
    ASSERT_EQ(out->steps.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const store::Step& a = in.steps[i];
        const store::Step& b = out->steps[i];
        EXPECT_EQ(std::tie(a.ordinal, a.function, a.name, a.command, a.outcome, a.reason, a.attempts, a.roundTripUs,
                           a.sent, a.reply),
                  std::tie(b.ordinal, b.function, b.name, b.command, b.outcome, b.reason, b.attempts, b.roundTripUs,
                           b.sent, b.reply));
    }
    ASSERT_EQ(out->values.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const store::Value& a = in.values[i];
        const store::Value& b = out->values[i];
        EXPECT_EQ(std::tie(a.step, a.name, a.number, a.text, a.min, a.max),
                  std::tie(b.step, b.name, b.number, b.text, b.min, b.max))
            << a.name.toStdString();
    }
    // Another module's number is not this run.
    EXPECT_FALSE(db->run(*id, QStringLiteral("00006")));
}

TEST_F(ResultsStore, RunThatFailsToWriteLeavesNothing)
{
    ASSERT_TRUE(db->record(a_run(QStringLiteral("00001"), 1000)));
    store::Run broken = a_run(QStringLiteral("00002"), 2000);
    broken.steps[1].ordinal = 1; // the same step twice: the second insert fails
    const Result<qint64> refused = db->record(broken);
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().isEmpty());
    const auto runs = db->runs({});
    ASSERT_TRUE(runs);
    ASSERT_EQ(runs->size(), 1);
    EXPECT_EQ(runs->first().module, QStringLiteral("00001"));
    // And the next run goes in as usual.
    const Result<qint64> next = db->record(a_run(QStringLiteral("00003"), 3000));
    EXPECT_TRUE(next) << next.error().toStdString();
}

TEST_F(ResultsStore, HistoryFiltersNewestFirst)
{
    for (const auto& [module, at, outcome] :
         {std::tuple{"00001", 1000, "passed"}, std::tuple{"00002", 2000, "failed"},
          std::tuple{"00001", 3000, "no reply"}, std::tuple{"00003", 4000, "passed"}})
        ASSERT_TRUE(db->record(a_run(QString::fromLatin1(module), at, QString::fromLatin1(outcome))));
    auto modules = [&](const store::Filter& f) {
        QStringList out;
        const auto runs = db->runs(f);
        EXPECT_TRUE(runs) << runs.error().toStdString();
        for (const store::RunRow& r : runs.value_or(QList<store::RunRow>{}))
            out << r.module + u'@' + QString::number(r.startedMs);
        return out.join(u' ');
    };
    EXPECT_EQ(modules({}), "00003@4000 00001@3000 00002@2000 00001@1000");
    EXPECT_EQ(modules({QStringLiteral("00001"), {}, {}, false, 0}), "00001@3000 00001@1000");
    EXPECT_EQ(modules({{}, {}, 2000, false, 0}), "00003@4000 00001@3000 00002@2000");
    EXPECT_EQ(modules({{}, {}, {}, true, 0}), "00001@3000 00002@2000");
    EXPECT_EQ(modules({{}, {}, {}, false, 2}), "00003@4000 00001@3000");
    EXPECT_EQ(modules({{}, QStringLiteral("other"), {}, false, 0}), "");
    // The last run of each module, those that did not pass first.
    QStringList last;
    const auto lastRuns = db->last_runs({});
    ASSERT_TRUE(lastRuns) << lastRuns.error().toStdString();
    for (const store::RunRow& r : *lastRuns)
        last << r.module + u'@' + QString::number(r.startedMs);
    EXPECT_EQ(last.join(u' '), "00001@3000 00002@2000 00003@4000");
}

TEST(ResultsStoreOpen, RefusesWhatItCannotUse)
{
    QTemporaryDir dir;
    QFile other(dir.filePath("other.txt"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write(QByteArray(4096, 'x'));
    other.close();
    const auto notAStore = store::Store::open(other.fileName());
    ASSERT_FALSE(notAStore);
    EXPECT_TRUE(notAStore.error().contains(other.fileName())) << notAStore.error().toStdString();
    QFile again(other.fileName()); // left as it was
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), QByteArray(4096, 'x'));

    EXPECT_FALSE(store::Store::open(dir.filePath("no/such/folder/results.sqlite")));
    // A password never goes into a URL that is shown and kept in histories.
    const auto withPassword = store::Store::open("postgresql://me:secret@127.0.0.1:1/db");
    ASSERT_FALSE(withPassword);
    EXPECT_TRUE(withPassword.error().contains("~/.pgpass")) << withPassword.error().toStdString();
    EXPECT_FALSE(withPassword.error().contains("secret"));
}

// Locations that keep nothing are refused, by writers and readers alike.
TEST(ResultsStoreOpen, RefusesLocationsThatKeepNothing)
{
    for (const char* location : {"", ":memory:"}) {
        for (const store::Access access : {store::Access::Write, store::Access::Read}) {
            store::OpenOptions options;
            options.access = access;
            const auto opened = store::Store::open(QString::fromLatin1(location), options);
            ASSERT_FALSE(opened) << '"' << location << '"';
            EXPECT_TRUE(opened.error().contains("keeps nothing")) << opened.error().toStdString();
        }
    }
}

// Every byte of a store: the file and its write-ahead log.
QByteArray bytes_of(const QString& path)
{
    QByteArray all;
    for (const char* suffix : {"", "-wal", "-journal"}) {
        QFile f(path + QLatin1String(suffix));
        if (f.open(QIODevice::ReadOnly))
            all += f.readAll();
    }
    return all;
}

using support::SideConnection;

TEST_F(ResultsStore, ReaderNeverMakesAStore)
{
    store::OpenOptions reader;
    reader.access = store::Access::Read;
    const QString missing = dir.filePath(QStringLiteral("mistyped.sqlite"));
    const auto opened = store::Store::open(missing, reader);
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().contains("no such store")) << opened.error().toStdString();
    EXPECT_FALSE(QFile::exists(missing));
    // An empty file is no store either, and stays empty.
    QFile empty(missing);
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    EXPECT_FALSE(store::Store::open(missing, reader));
    EXPECT_EQ(QFileInfo(missing).size(), 0);
}

// A reader leaves nothing beside the store: a read-only connection to a WAL
// store would leave its -wal and -shm files behind where it could write them.
TEST_F(ResultsStore, ReaderLeavesNothingBesideTheStore)
{
    ASSERT_TRUE(db->record(a_run(QStringLiteral("00001"), 1000)));
    db.reset();
    const QStringList before = QDir(dir.path()).entryList(QDir::Files);
    store::OpenOptions reader;
    reader.access = store::Access::Read;
    {
        auto opened = store::Store::open(path, reader);
        ASSERT_TRUE(opened) << opened.error().toStdString();
        const auto runs = (*opened)->runs(store::Filter{});
        ASSERT_TRUE(runs);
        EXPECT_EQ(runs->size(), 1);
        // It reads, and writes nothing.
        EXPECT_FALSE((*opened)->record(a_run(QStringLiteral("00002"), 2000)));
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), before);
}

// A schema version that is no whole number is told as it is, by writers and
// readers, and the store is left as it was.
TEST_F(ResultsStore, UnknownSchemaVersionIsToldAndLeftAsItIs)
{
    ASSERT_TRUE(db->record(a_run(QStringLiteral("00001"), 1000)));
    db.reset();
    for (const char* version : {"1.5", "abc", "", "01", "-1"}) {
        {
            SideConnection side(path);
            ASSERT_TRUE(side.exec(
                QStringLiteral("UPDATE norvik_meta SET value = '%1' WHERE key = 'schema_version'").arg(version)));
        }
        const QByteArray before = bytes_of(path);
        for (const store::Access access : {store::Access::Write, store::Access::Read}) {
            store::OpenOptions options;
            options.access = access;
            const auto opened = store::Store::open(path, options);
            ASSERT_FALSE(opened) << version;
            const QString shown = *version ? QString::fromLatin1(version) : QStringLiteral("\"\"");
            EXPECT_TRUE(opened.error().contains(QStringLiteral("schema version is %1, not one").arg(shown)))
                << opened.error().toStdString();
        }
        EXPECT_EQ(bytes_of(path), before) << version;
    }
}

// The SQLite header's file format bytes: 1 for a rollback journal, 2 for WAL.
int journal_format(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.read(20).at(18) : -1;
}

// A reader takes the store as it is: a rollback journal stays one, and a
// store in a folder that cannot be written is read, with or without a log
// left beside it.
TEST_F(ResultsStore, ReaderReadsAStoreItCannotWrite)
{
    ASSERT_TRUE(db->record(a_run(QStringLiteral("00001"), 1000)));
    store::OpenOptions reader;
    reader.access = store::Access::Read;
    const auto runs_read = [&](const QString& at) -> qsizetype {
        const auto opened = store::Store::open(at, reader);
        EXPECT_TRUE(opened) << opened.error().toStdString();
        if (!opened)
            return -1;
        const auto runs = (*opened)->runs({});
        EXPECT_TRUE(runs) << runs.error().toStdString();
        return runs ? runs->size() : -1;
    };
    db.reset();
    {
        SideConnection side(path);
        ASSERT_TRUE(side.exec(QStringLiteral("PRAGMA journal_mode=DELETE")));
    }
    ASSERT_EQ(journal_format(path), 1);
    EXPECT_EQ(runs_read(path), 1);
    EXPECT_EQ(journal_format(path), 1);

    PrivateMounts mounts;
    if (!mounts.ok())
        GTEST_SKIP() << mounts.why_not().toStdString();
    ASSERT_NO_FATAL_FAILURE(open()); // back in WAL mode
    ASSERT_TRUE(db->record(a_run(QStringLiteral("00002"), 2000)));
    // With the writer still open, its log holds the second run.
    ASSERT_GT(QFileInfo(path + QStringLiteral("-wal")).size(), 0);
    ASSERT_TRUE(mounts.read_only(dir.path())) << mounts.error().toStdString();
    EXPECT_EQ(runs_read(path), 2);
    ASSERT_TRUE(mounts.writable_again(dir.path()));
    // A log without its index cannot be read there: refused, never read as
    // the file alone, which would leave its runs out.
    const QString copied = dir.filePath(QStringLiteral("copy"));
    ASSERT_TRUE(QDir().mkpath(copied));
    ASSERT_TRUE(QFile::copy(path, copied + QStringLiteral("/results.sqlite")));
    ASSERT_TRUE(QFile::copy(path + QStringLiteral("-wal"), copied + QStringLiteral("/results.sqlite-wal")));
    ASSERT_TRUE(mounts.read_only(copied)) << mounts.error().toStdString();
    const auto withLog = store::Store::open(copied + QStringLiteral("/results.sqlite"), reader);
    ASSERT_FALSE(withLog);
    EXPECT_TRUE(withLog.error().contains("write-ahead log holds runs")) << withLog.error().toStdString();
    // Closed, the writer leaves no log and no index; none can be made.
    db.reset();
    ASSERT_FALSE(QFile::exists(path + QStringLiteral("-shm")));
    ASSERT_TRUE(mounts.read_only(dir.path())) << mounts.error().toStdString();
    EXPECT_EQ(runs_read(path), 2);
}

// A store that another connection holds is waited for a bounded time, told
// once the wait lasts, and an interruption ends the wait at once.
TEST_F(ResultsStore, HeldStoreWaitIsBoundedAndInterruptible)
{
    SideConnection holder(path);
    ASSERT_TRUE(holder.exec(QStringLiteral("BEGIN EXCLUSIVE")));
    struct Case {
        const char* name;
        int budgetMs;
        bool interrupted;
        const char* why;
        bool told;
    };
    for (const Case& c : {Case{"budget spent", 1500, false, "longer than this program waits", true},
                          Case{"interrupted", 600000, true, "interrupted while waiting", false}}) {
        store::OpenOptions options;
        options.busyBudgetMs = c.budgetMs;
        std::atomic<int> asked{0};
        if (c.interrupted)
            options.interrupted = [&] { return ++asked > 3; };
        int told = 0;
        options.onBusy = [&](const QString&) { ++told; };
        Result<std::unique_ptr<store::Store>> opened = store::Store::open(path, options);
        ASSERT_TRUE(opened) << opened.error().toStdString(); // WAL: reading is never held
        const Result<qint64> id = (*opened)->record(a_run(QStringLiteral("00009"), 9000));
        ASSERT_FALSE(id) << c.name;
        EXPECT_TRUE(id.error().contains(c.why)) << c.name << ": " << id.error().toStdString();
        EXPECT_TRUE(id.error().contains("held by")) << id.error().toStdString();
        EXPECT_EQ(told, c.told ? 1 : 0) << c.name;
    }
    ASSERT_TRUE(holder.exec(QStringLiteral("ROLLBACK")));
    EXPECT_TRUE(db->record(a_run(QStringLiteral("00009"), 9000)));
}

// PostgreSQL holds no NUL: texts are kept so that every text comes back.
TEST(ResultsStoreTexts, PostgresFormComesBackWhole)
{
    const QChar mark(0xffff);
    const QString nul(QChar(0));
    for (const QString& text : {QString(), QStringLiteral("plain \\0 text \\\\"), nul, QStringLiteral("a") + nul + u'b',
                                QString(mark) + QStringLiteral("x\\"), QStringLiteral("\\") + nul + u'\\' + nul}) {
        const QString kept = store::Store::pg_text(text);
        EXPECT_FALSE(kept.contains(nul)) << text.toStdString();
        EXPECT_EQ(store::Store::from_pg_text(kept), text.isNull() ? QStringLiteral("") : text) << text.toStdString();
        if (!text.contains(nul) && !text.startsWith(mark)) {
            EXPECT_EQ(kept, text.isNull() ? QStringLiteral("") : text); // as it is
        }
    }
}

} // namespace
