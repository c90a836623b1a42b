// The results store over a real SQLite file: what a run records comes back
// whole, a run that fails to write leaves nothing, the queries' filters.
#include "store/store.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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

} // namespace
