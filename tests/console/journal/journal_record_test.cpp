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
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

const char kPassword[] = "Console-pw-5Hq";

struct SaveToStore : ::testing::Test {
    ConsoleFixture console;
    QTemporaryDir dir;
    QString storePath = dir.filePath("results.sqlite");

    // A login and a status query.
    JournalWindow& session(const QString& password = kPassword)
    {
        console.configure = [this](Form1Options& o) { o.resultsStore = storePath; };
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

    bool save(JournalWindow& w)
    {
        QSignalSpy saved(&w, &JournalWindow::saved);
        QTest::mouseClick(control<QPushButton>(w, "journalSaveToStore"), Qt::LeftButton);
        EXPECT_TRUE(wait_for([&] { return saved.count() == 1; }, 10000));
        return !saved.isEmpty() && saved.first().first().toBool();
    }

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
    table->selectionModel()->select(w.filter().index(3, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    ASSERT_TRUE(save(w));

    const QList<store::RunDetail> all = runs();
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

TEST_F(SaveToStore, AStoreThatFailsIsToldOnce)
{
    storePath = dir.filePath("no/such/folder/results.sqlite");
    JournalWindow& w = session();
    const qsizetype told = console.messages->texts.size();
    EXPECT_FALSE(save(w));
    ASSERT_EQ(console.messages->texts.size(), told + 1);
    EXPECT_TRUE(console.messages->texts.last().startsWith(QStringLiteral("无法保存到结果库：")))
        << console.messages->texts.last().toStdString();
}

} // namespace
