// "保存到结果库": a session of the console lands in the results store as one
// run, with the account, the station, its steps and values, and no password.
#include "console/journal/journal_model.h"
#include "console/journal/journal_window.h"
#include "store/store.h"
#include "support/console_fixture.h"

#include <QFile>
#include <QHostInfo>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

// Distinctive, so that a match in the bytes of the store file means the password was written
// there.
const char kPassword[] = "Console-pw-5Hq";

// An environment variable set for a test, as it was afterwards.
class Variable {
public:
    Variable(const char* name, const QString& value)
        : m_name(name), m_was(qEnvironmentVariable(name)), m_set(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, value.toLocal8Bit());
    }
    ~Variable()
    {
        if (m_set)
            qputenv(m_name, m_was.toLocal8Bit());
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    QString m_was;
    bool m_set;
};

// Another program in a write transaction on the store, until released.
class HeldStore {
public:
    explicit HeldStore(const QString& path)
    {
        // The store made first, so that the lock is on a store of ours.
        EXPECT_TRUE(store::Store::open(path));
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", m_name);
        db.setDatabaseName(path);
        EXPECT_TRUE(db.open());
        EXPECT_TRUE(QSqlQuery(db).exec("BEGIN EXCLUSIVE"));
    }
    ~HeldStore() { release(); }
    void release()
    {
        if (!QSqlDatabase::contains(m_name))
            return;
        {
            QSqlDatabase db = QSqlDatabase::database(m_name);
            QSqlQuery(db).exec("ROLLBACK");
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }

private:
    QString m_name = QUuid::createUuid().toString();
};

struct SaveToStore : ::testing::Test {
    ConsoleFixture console;
    QTemporaryDir dir;
    QString storePath = dir.filePath("results.sqlite");
    std::function<void(Form1Options&)> options = [this](Form1Options& o) { o.resultsStore = storePath; };

    ~SaveToStore() override
    {
        // A save given up at close runs on: the test ends after it.
        EXPECT_TRUE(wait_for([] { return JournalWindow::saves_running() == 0; }, 60000));
    }

    // A login and a status query.
    JournalWindow& session(const QString& password = kPassword)
    {
        console.configure = options;
        console.sim.add_module("00005", password);
        console.answering = true;
        Form1& f = console.start();
        control<QLineEdit>(f, "idtext")->setText("00005");
        control<QLineEdit>(f, "kytext")->setText(password);
        for (const char* name : {"commandbutton_dl", "Command_CX"}) {
            QSignalSpy handled(&f, &Form1::replyHandled);
            QTest::mouseClick(control<QPushButton>(f, name), Qt::LeftButton);
            EXPECT_TRUE(wait_for([&] { return handled.count() == 1; }));
        }
        f.open_journal();
        JournalWindow* w = f.findChild<JournalWindow*>();
        w->model().flush();
        return *w;
    }

    // Clicks save and returns the first argument of the saved signal. A timeout fails the test and
    // returns false, without reading from an empty spy.
    bool save(JournalWindow& w)
    {
        QSignalSpy saved(&w, &JournalWindow::saved);
        QTest::mouseClick(control<QPushButton>(w, "journalSaveToStore"), Qt::LeftButton);
        EXPECT_TRUE(wait_for([&] { return saved.count() == 1; }, 10000));
        return !saved.isEmpty() && saved.first().first().toBool();
    }

    // Opens the store by its path, so the tests see what was written rather than what the window
    // holds. A store that does not open fails the test and gives an empty list; a run that cannot
    // be read still counts, as an empty detail.
    QList<store::RunDetail> runs()
    {
        const Result<std::unique_ptr<store::Store>> db = store::Store::open(storePath);
        EXPECT_TRUE(db) << db.error().toStdString();
        QList<store::RunDetail> out;
        if (!db)
            return out;
        for (const store::RunRow& r : (*db)->runs({}).value_or(QList<store::RunRow>{}))
            out << (*db)->run(r.id, {}).value_or(store::RunDetail{});
        return out;
    }
};

TEST_F(SaveToStore, TheWholeJournalOrTheSelectedExchanges)
{
    JournalWindow& w = session();
    ASSERT_TRUE(save(w));
    EXPECT_TRUE(control<QLabel>(w, "journalExported")->text().contains(QStringLiteral("已保存2步到结果库")));

    // The status reply alone: its request comes with it.
    auto* table = control<QTableView>(w, "journalTable");
    // Two exchanges make four rows: login request and reply in 0 and 1, status request and reply
    // in 2 and 3.
    table->selectionModel()->select(w.filter().index(3, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    ASSERT_TRUE(save(w));

    const QList<store::RunDetail> all = runs();
    // Newest first: all[0] is the selection, all[1] the whole journal. The test stops here on
    // another count, since both are indexed below.
    ASSERT_EQ(all.size(), 2);
    const store::RunDetail& whole = all[1]; // older
    EXPECT_EQ(whole.run.source, "console");
    EXPECT_EQ(whole.run.module, "00005");
    EXPECT_EQ(whole.run.station, QHostInfo::localHostName());
    EXPECT_EQ(whole.run.outcome, "passed");
    ASSERT_EQ(whole.steps.size(), 2);
    EXPECT_EQ(whole.steps[0].outcome, "ok");
    EXPECT_TRUE(whole.steps[0].sent.contains("|KY***|")) << whole.steps[0].sent.toStdString();
    EXPECT_GE(whole.steps[1].roundTripUs, 0);
    EXPECT_TRUE(std::any_of(whole.values.cbegin(), whole.values.cend(),
                            [](const store::Value& v) { return v.name == "temperature" && v.number; }));
    ASSERT_EQ(all[0].steps.size(), 1);
    EXPECT_EQ(all[0].steps[0].command, whole.steps[1].command);

    QFile file(storePath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Searching the raw file covers all its tables and columns at once. The three-star mask
    // checked above passes; a run of four stars or more fails.
    const QByteArray bytes = file.readAll();
    EXPECT_FALSE(bytes.contains(kPassword));
    EXPECT_FALSE(bytes.contains("****"));
}

// A password of one letter that every switch state holds: the frames keep
// it out by its field, the replies and values keep their letters.
TEST_F(SaveToStore, ThePasswordIsMaskedByItsFieldAlone)
{
    JournalWindow& w = session(QStringLiteral("A"));
    ASSERT_TRUE(save(w));
    const QList<store::RunDetail> all = runs();
    ASSERT_EQ(all.size(), 1);
    const store::RunDetail& run = all[0];
    ASSERT_EQ(run.steps.size(), 2);
    for (const store::Step& s : run.steps) {
        EXPECT_TRUE(s.sent.contains("|KY***|")) << s.sent.toStdString();
        EXPECT_TRUE(s.reply.contains("|JKAAAAAAAA00000000|")) << s.reply.toStdString();
        EXPECT_FALSE(s.reply.contains("***")) << s.reply.toStdString();
    }
    QString letters;
    for (const store::Value& v : run.values) {
        if (v.step == 2 && v.name.startsWith("switch "))
            letters += v.text;
    }
    EXPECT_EQ(letters, "AAAAAAAA");
}

// The window saves where norvik-cli looks, NORVIK_STORE when it is set, and
// names the store it wrote.
TEST_F(SaveToStore, GoesWhereNorvikStoreSaysAndNamesIt)
{
    storePath = dir.filePath("chosen.sqlite");
    const Variable chosen("NORVIK_STORE", storePath);
    const Variable data("XDG_DATA_HOME", dir.filePath("data")); // the default's folder, were it taken
    options = [](Form1Options& o) { o.resultsStore = Form1Options().resultsStore; };
    JournalWindow& w = session();
    ASSERT_TRUE(save(w));
    EXPECT_EQ(runs().size(), 1);
    EXPECT_FALSE(QFile::exists(dir.filePath("data/norvik-console/results.sqlite")));
    EXPECT_EQ(control<QLabel>(w, "journalExported")->text(), QStringLiteral("已保存2步到结果库%1").arg(storePath));
}

// Closing the console while a save waits for a held store: the window stays
// until the save has landed, then closes.
TEST_F(SaveToStore, ClosingWaitsForTheSave)
{
    JournalWindow& w = session();
    HeldStore held(storePath);
    QSignalSpy saved(&w, &JournalWindow::saved);
    QTest::mouseClick(control<QPushButton>(w, "journalSaveToStore"), Qt::LeftButton);
    Form1& f = console.form();
    f.show();
    f.close();
    QTest::qWait(300);
    EXPECT_TRUE(f.isVisible());
    EXPECT_TRUE(saved.isEmpty());
    held.release();
    EXPECT_TRUE(wait_for([&] { return !f.isVisible(); }, 30000));
    ASSERT_EQ(saved.size(), 1);
    EXPECT_TRUE(saved.first().first().toBool());
    EXPECT_EQ(runs().size(), 1);
}

// A save that outlasts the bound: the operator is told, and the console closes.
TEST_F(SaveToStore, ClosingTellsOfASaveThatOutlastsTheBound)
{
    options = [this](Form1Options& o) {
        o.resultsStore = storePath;
        o.saveAtClose = std::chrono::milliseconds(200);
    };
    JournalWindow& w = session();
    HeldStore held(storePath);
    QTest::mouseClick(control<QPushButton>(w, "journalSaveToStore"), Qt::LeftButton);
    const qsizetype told = console.messages->texts.size();
    Form1& f = console.form();
    f.show();
    f.close();
    EXPECT_TRUE(wait_for([&] { return !f.isVisible(); }, 10000));
    ASSERT_EQ(console.messages->texts.size(), told + 1);
    EXPECT_EQ(console.messages->texts.last(),
              QStringLiteral("保存到结果库%1在0.2秒内没有完成：关闭控制台后，这次会话可能没有保存").arg(storePath));
    EXPECT_TRUE(JournalWindow::saves_running() > 0);
    // The save goes on after the window: it ends before the test's folder goes.
    held.release();
    EXPECT_TRUE(wait_for([] { return JournalWindow::saves_running() == 0; }, 30000));
}

TEST_F(SaveToStore, AStoreThatFailsIsToldOnce)
{
    // The parent folders do not exist, and the path is set before session() because the console
    // takes it at start.
    storePath = dir.filePath("no/such/folder/results.sqlite");
    JournalWindow& w = session();
    // Counted after the session, so that messages shown during it do not add to the one expected
    // from the save.
    const qsizetype told = console.messages->texts.size();
    EXPECT_FALSE(save(w));
    ASSERT_EQ(console.messages->texts.size(), told + 1);
    EXPECT_TRUE(console.messages->texts.last().startsWith(QStringLiteral("无法保存到结果库：")))
        << console.messages->texts.last().toStdString();
}

} // namespace
