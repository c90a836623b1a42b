/*
 * Drives the console's journal window through real button clicks, menus and key presses, and
 * checks the rows, figures, bytes and files that result. The fixture's link plays frames into the
 * form, the form journals them, and the window shows the journal through a model and a filter
 * above it. Rows reach the model in batches, so a test that reads them at once calls flush()
 * first, while others poll with wait_for. Time is the fixture's clock, moved by hand, which makes
 * round trips exact. File and plan choosers are replaced by callbacks, except in the tests that
 * open the real dialogs.
 */
#include "console/journal/journal_model.h"
#include "console/journal/journal_window.h"
#include "console/journal/plan_choices_dialog.h"
#include "console/trend/trend_window.h"
#include "console/window/qt_translations.h"
#include "journal/export.h"
#include "journal/journal.h"
#include "plan/plan_file.h"
#include "protocol/text_codec.h"
#include "support/console_fixture.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHelpEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QTranslator>

#include <gtest/gtest.h>

namespace {

using journal::State;

// The console is not started here: each test calls console.start() itself, and can set its
// choosers and the simulator's modules before that.
struct JournalWindowTest : ::testing::Test {
    ConsoleFixture console;

    // Looked up anew at each call, and null until the journal has been opened for the first time.
    JournalWindow* window() { return console.form().findChild<JournalWindow*>(); }
    void click(QWidget& root, const char* name) { QTest::mouseClick(control<QPushButton>(root, name), Qt::LeftButton); }
    // Moves the fixture's clock alone, without waiting, so later(250) before a reply gives a round
    // trip of exactly 250 ms.
    void later(int ms) { console.clock_time = console.clock_time.addMSecs(ms); }
};

TEST_F(JournalWindowTest, OpensFromEitherDataBoxMenuAndWithCtrlL)
{
    Form1& f = console.start();
    // The window is made on first opening, not with the form.
    EXPECT_EQ(window(), nullptr);
    for (const char* name : {"texttx", "Textrx"}) {
        QMenu* menu = open_data_box_menu(*control<QPlainTextEdit>(f, name));
        ASSERT_NE(menu, nullptr) << name;
        const QList<QAction*> items = menu->actions();
        // Qt gives its own "select all" action this object name, so finding it shows that the
        // journal's item was added to the standard menu rather than replacing it.
        EXPECT_TRUE(std::any_of(items.begin(), items.end(), [](QAction* a) { return a->objectName() == "select-all"; }))
            << "the standard items stay";
        const auto item =
            std::find_if(items.begin(), items.end(), [](QAction* a) { return a->text() == S("通信记录"); });
        // Must stop the test here, since the next line dereferences the iterator.
        ASSERT_NE(item, items.end());
        (*item)->trigger();
        // Triggering an action from code does not close its menu as a mouse click would.
        menu->close();

        // On the second pass this finds the window the first pass closed: closing hides it and
        // does not delete it, which the isVisible() check after close() relies on too.
        JournalWindow* w = window();
        ASSERT_NE(w, nullptr) << name;
        EXPECT_TRUE(w->isVisible());
        // The window is a child of the form, yet must be a top-level window of its own, and not
        // modal, so that the console stays usable beside it.
        EXPECT_TRUE(w->isWindow());
        EXPECT_EQ(w->windowModality(), Qt::NonModal);
        EXPECT_EQ(w->windowTitle(), S("通信记录"));
        w->close();
        EXPECT_FALSE(w->isVisible());
    }

    f.show();
    f.activateWindow();
    // A shortcut is delivered only in the active window, so the key press has to wait for
    // activation.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    QTest::keyClick(&f, Qt::Key_L, Qt::ControlModifier);
    ASSERT_TRUE(wait_for([&] { return window()->isVisible(); }));
    EXPECT_EQ(f.findChildren<JournalWindow*>().size(), 1); // the same window again

    // Assistive technology reaches every control of the window by a name.
    for (QWidget* w : window()->findChildren<QWidget*>()) {
        // Takes the named controls and passes over the inner widgets Qt makes for itself, such as
        // viewports and scroll bars.
        if (!w->objectName().startsWith("journal"))
            continue;
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        ASSERT_NE(a, nullptr) << w->objectName().toStdString();
        EXPECT_FALSE(a->text(QAccessible::Name).isEmpty()) << w->objectName().toStdString();
    }
}

// The journal beside the reply steps: requests as the sent-data box shows
// them but for the password, "***" whatever its length; a reply journaled
// before the message box it opens, and a message box that still holds the
// queue.
TEST_F(JournalWindowTest, JournalsRequestsAsTheSentBoxShowsThemAndRepliesBeforeTheirBox)
{
    Form1& f = console.start();
    journal::Journal& j = f.journal();
    control<QLineEdit>(f, "idtext")->setText("00005");
    // Six characters chosen to trip a careless mask: a closing bracket, the letters of the field's
    // own name, and one character outside ASCII. The sent box shows six stars, the journal three.
    control<QLineEdit>(f, "kytext")->setText(S("Pw)KY中"));
    click(f, "commandbutton_dl");
    ASSERT_EQ(j.size(), 1);
    const QString box = control<QPlainTextEdit>(f, "Textrx")->toPlainText();
    ASSERT_TRUE(box.contains("|KY******|")) << box.toStdString(); // the box: a star per character
    EXPECT_EQ(j.entry(0).text(), QString(box).replace("|KY******|", "|KY***|"));
    // The stored bytes are checked as well as the text, since exports and the byte view read the
    // entry too.
    EXPECT_FALSE(j.entry(0).datagram.contains(text_codec::encode(S("Pw)KY中"))));
    EXPECT_EQ(j.entry(0).at(), console.clock_time);

    later(250);
    // Stays at -1 if no message box ever opens, which tells that case from a box opened over an
    // empty journal.
    qsizetype journaledInBox = -1;
    QString captionInBox;
    // Runs while the message box is open, so what it reads is the state the operator would see
    // behind the box.
    console.messages->on_show = [&](const QString&) {
        journaledInBox = j.size();
        captionInBox = control<QLabel>(f, "Label_dl")->text();
        later(5000); // the operator reads the box
        console.link().play("(|SLYK|)");
        // The condition never holds, so this waits out its 100 ms and gives the played reply every
        // chance to be handled too early.
        wait_for([] { return false; }, 100);
        EXPECT_EQ(j.size(), 2) << "a reply arriving while a box is open waits";
    };
    console.reply("(|SLLR|)");
    // The request and the reply that opened the box: the reply was journaled before the box came
    // up.
    EXPECT_EQ(journaledInBox, 2);
    EXPECT_EQ(console.messages->texts.last(), S("密码错误，请检查！"));
    EXPECT_EQ(captionInBox, S("密码错误！"));
    // Taken when the reply arrived: the 5000 ms spent in the box are not added, or this would read
    // 5250.
    EXPECT_EQ(j.entry(1).roundTripMs, 250);
    EXPECT_EQ(j.entry(1).state, State::InTime);
    ASSERT_TRUE(wait_for([&] { return j.size() == 3; }));
    EXPECT_EQ(control<QPlainTextEdit>(f, "texttx")->toPlainText(), S("(|SLYK|)"));
    // The only request was already answered by the first reply, so nothing is left for this one to
    // pair with.
    EXPECT_EQ(j.entry(2).state, State::Unpaired);
    EXPECT_EQ(j.entry(2).at(), console.clock_time); // when it arrived, in the box
}

TEST_F(JournalWindowTest, FiltersByDirectionCodeAndTimedOut)
{
    Form1& f = console.start();
    click(f, "Command_CX"); // 1
    console.reply("(|SLYK|)"); // 2
    click(f, "commandbutton_dl"); // 3
    console.reply("(|SLLO|)"); // 4
    click(f, "Command_CX"); // 5, never answered in time
    later(4000);
    // Runs the check by hand instead of waiting for it: the clock stands 4000 ms past request 5,
    // beyond the default limit of 3000 ms.
    f.journal().check_time_outs();

    f.open_journal();
    JournalWindow* w = window();
    // Puts the pending rows into the model now; without it the filter could be read before they
    // are in.
    w->model().flush();
    auto* direction = control<QComboBox>(*w, "journalDirection");
    auto* code = control<QComboBox>(*w, "journalCode");
    auto* timedOut = control<QCheckBox>(*w, "journalTimedOut");
    // Reads sequence numbers through the filter's model, so both the choice of rows and their
    // order are compared.
    auto shown = [&] {
        QList<qint64> seqs;
        for (int r = 0; r < w->filter().rowCount(); ++r)
            seqs << w->filter().index(r, journal::Seq).data().toLongLong();
        return seqs;
    };
    EXPECT_EQ(shown(), (QList<qint64>{1, 2, 3, 4, 5}));

    struct Case {
        int direction; // 0 all, 1 sent, 2 received
        QString code; // data of the code filter
        QList<qint64> seqs;
    } cases[] = {
        {1, {}, {1, 3, 5}}, {2, {}, {2, 4}}, {0, "LK", {1, 5}},
        {0, "LO", {4}},     {2, "LD", {}},   {0, JournalFilter::kOtherCodes, {}},
    };
    // The two filters must both hold: LO alone gives entry 4, while "received" with LD gives
    // nothing, as LD is the code of a request. No frame here has a code outside the list, so the
    // "other codes" case is empty.
    for (const Case& c : cases) {
        direction->setCurrentIndex(c.direction);
        code->setCurrentIndex(code->findData(c.code));
        EXPECT_EQ(shown(), c.seqs) << c.direction << " " << c.code.toStdString();
    }
    // Both boxes go back to "all" first, so that only the timed-out box decides the next result.
    direction->setCurrentIndex(0);
    code->setCurrentIndex(0);
    timedOut->click();
    EXPECT_EQ(shown(), QList<qint64>{5});

    // A late reply joins the filtered rows, its request stays among them.
    console.reply("(|SLYK|)"); // 6
    w->model().flush();
    // Entry 1 was answered long ago, so the reply pairs with 5. Changing 5 from timed out to
    // answered late must not drop it from the rows, and its reply 6 is shown with it.
    EXPECT_EQ(shown(), (QList<qint64>{5, 6}));
    EXPECT_EQ(f.journal().find(5)->state, State::AnsweredLate);
}

// Four status queries answered after 5, 10 and 20 ms, the last lost; a login
// answered after 40 ms: the figures under the table, for the rows the filter
// shows, and the bytes of the selected frame.
TEST_F(JournalWindowTest, ShowsTheFiguresOfTheRowsShownAndTheSelectedFramesBytes)
{
    Form1& f = console.start();
    for (int trip : {5, 10, 20}) {
        click(f, "Command_CX");
        // Only this step counts towards the round trip; the 1000 ms after the reply merely set the
        // queries apart.
        later(trip);
        console.reply("(|SLYK|)");
        later(1000);
    }
    click(f, "Command_CX");
    // Takes the fourth query past its limit before the login is sent, so that it counts as lost
    // and the login does not.
    later(4000);
    f.journal().check_time_outs();
    click(f, "commandbutton_dl");
    later(40);
    console.reply("(|SLLO|)");

    f.open_journal();
    JournalWindow* w = window();
    w->model().flush();
    auto* figures = control<QTableWidget>(*w, "journalFigures");
    // A cell without an item is read as an empty text, so a missing figure shows up as a
    // difference and not as a crash.
    auto rows = [&] {
        QList<QStringList> out;
        for (int r = 0; r < figures->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < figures->columnCount(); ++c)
                cells << (figures->item(r, c) ? figures->item(r, c)->text() : QString());
            out << cells;
        }
        return out;
    };
    // Five requests with four replies lose one in five, 20.0%; the status queries lose one in
    // four, 25.0%. The sorted trips are 5, 10, 20 and 40: the first trip figure is the second of
    // them, 10, not the 15 halfway between the middle two, and the other three figures are the
    // longest trip.
    const QList<QStringList> all = {
        {S("全部"), "5", "4", "20.0%", "10", "40", "40", "40"},
        {S("查询状态"), "4", "3", "25.0%", "10", "20", "20", "20"},
        {S("登录"), "1", "1", "0.0%", "40", "40", "40", "40"},
    };
    EXPECT_TRUE(wait_for([&] { return rows() == all; })) << rows().value(0).join(' ').toStdString();

    // The filters change them.
    struct Case {
        int direction; // 0 all, 1 sent, 2 received
        QString code;
        QList<QStringList> rows;
    } cases[] = {
        {2,
         {},
         {{S("全部"), "0", "4", S("—"), "10", "40", "40", "40"},
          {S("查询状态"), "0", "3", S("—"), "10", "20", "20", "20"},
          {S("登录"), "0", "1", S("—"), "40", "40", "40", "40"}}},
        {0,
         "LD",
         {{S("全部"), "1", "0", "0.0%", "40", "40", "40", "40"},
          {S("登录"), "1", "0", "0.0%", "40", "40", "40", "40"}}},
        {1, "LO", {{S("全部"), "0", "0", S("—"), S("—"), S("—"), S("—"), S("—")}}},
        {0, {}, all},
    };
    auto* direction = control<QComboBox>(*w, "journalDirection");
    auto* code = control<QComboBox>(*w, "journalCode");
    // Without requests among the rows the loss is a dash, not 0%, as there is nothing to divide
    // by. With LD alone the reply is filtered out and counts as 0, yet the loss stays 0.0% and the
    // trip 40: both follow from the request's own entry, not from its reply being shown.
    for (const Case& c : cases) {
        direction->setCurrentIndex(c.direction);
        code->setCurrentIndex(code->findData(c.code));
        EXPECT_TRUE(wait_for([&] { return rows() == c.rows; }))
            << c.direction << " " << c.code.toStdString() << ": " << rows().value(0).join(' ').toStdString();
    }

    // The selected frame's bytes, in hex and as text.
    auto* bytes = control<QPlainTextEdit>(*w, "journalBytes");
    // Nothing is selected yet, so there are no bytes to show.
    EXPECT_TRUE(bytes->toPlainText().isEmpty());
    auto* table = control<QTableView>(*w, "journalTable");
    table->selectRow(1); // the first reply
    // Each line holds an offset in hex, up to eight bytes, and the same bytes as text; this reply
    // is eight bytes long and fills exactly one line.
    EXPECT_EQ(bytes->toPlainText(), "0000  28 7C 53 4C 59 4B 7C 29  (|SLYK|)\n");
    table->selectRow(0);
    const QString request = bytes->toPlainText();
    EXPECT_TRUE(
        request.startsWith("0000  28 7C 53 4C 4C 4B 7C 49  (|SLLK|I\n0008  44 7C 4B 59 2A 2A 2A 7C  D|KY***|\n"))
        << "as journaled, the password masked: " << request.toStdString();
    // Rounds up, so a last line that is not full still counts: 17 bytes give (17 + 7) / 8 = 3
    // lines.
    EXPECT_EQ(request.count('\n'), (f.journal().entry(0).datagram.size() + 7) / 8);
}

TEST_F(JournalWindowTest, ExportsTheWholeJournalToTheChosenPathWithTheLinkHeld)
{
    QTemporaryDir dir;
    QString chosen;
    QList<journal::Format> asked;
    int handledWhileChoosing = 0;
    // Stands in for the save dialog and plays a reply while it is open. The reply must not be
    // handled until the dialog has returned, so the file holds the journal as it was when the
    // button was clicked.
    console.journal_export = [&](QWidget*, journal::Format format) {
        asked << format;
        QSignalSpy handled(&console.form(), &Form1::replyHandled);
        console.link().play("(|SLYK|)"); // a reply while the dialog is open
        wait_for([] { return false; }, 50);
        handledWhileChoosing += static_cast<int>(handled.count());
        return chosen;
    };
    Form1& f = console.start();
    click(f, "Command_CX");
    // The frame is encoded as it travels on the link, while the CSV file below must hold the same
    // text in UTF-8.
    console.reply(text_codec::encode(S("(|SLYK|JK中|)")));
    f.open_journal();
    JournalWindow* w = window();

    chosen = dir.filePath("journal.csv");
    click(*w, "journalExportCsv");
    QFile csv(chosen);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QByteArray csvBytes = csv.readAll();
    // The UTF-8 byte order mark, by which spreadsheet programs recognise the encoding.
    EXPECT_TRUE(csvBytes.startsWith("\xEF\xBB\xBF"));
    // The reply played during the dialog would make a fourth line.
    EXPECT_EQ(csvBytes.count("\r\n"), 3); // titles and both entries
    EXPECT_TRUE(csvBytes.contains(S("(|SLYK|JK中|)").toUtf8()));
    ASSERT_TRUE(wait_for([&] { return f.journal().size() == 3; })); // the reply held during the dialog

    chosen = dir.filePath("journal.jsonl");
    click(*w, "journalExportJsonl");
    QFile jsonl(chosen);
    ASSERT_TRUE(jsonl.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = jsonl.readAll().split('\n');
    ASSERT_EQ(lines.size(), 4); // three lines and the empty text after the last line end
    // The third line is the reply held during the first export; the one played during this second
    // dialog is left out in the same way.
    for (qsizetype i = 0; i < 3; ++i)
        EXPECT_EQ(QJsonDocument::fromJson(lines[i]).object().value("seq").toInteger(), i + 1);
    EXPECT_EQ(asked, (QList<journal::Format>{journal::Format::Csv, journal::Format::JsonLines}));
    EXPECT_EQ(handledWhileChoosing, 0);
    EXPECT_TRUE(control<QLabel>(*w, "journalExported")->text().contains("journal.jsonl"));

    // An empty path means a cancel, which must pass without a message; a folder that does not
    // exist must bring exactly one, naming the path, and leave no file.
    const qsizetype told = console.messages->texts.size();
    chosen.clear(); // the operator cancels
    click(*w, "journalExportCsv");
    EXPECT_EQ(console.messages->texts.size(), told);
    chosen = dir.filePath("missing/journal.csv");
    click(*w, "journalExportCsv");
    ASSERT_EQ(console.messages->texts.size(), told + 1);
    EXPECT_TRUE(console.messages->texts.last().contains("missing"));
    EXPECT_FALSE(QFile::exists(chosen));
}

TEST_F(JournalWindowTest, TheStatusLineShowsItsWholeMessageAndKeepsTheWindowsSize)
{
    QTemporaryDir dir;
    // One folder name of 120 characters makes the path too wide for the status line while staying
    // within the usual 255 for a file name.
    const QString folder = dir.filePath(QString(120, u'd'));
    ASSERT_TRUE(QDir().mkpath(folder));
    QString chosen = dir.filePath("journal-20261225-082115.csv");
    console.journal_export = [&](QWidget*, journal::Format) { return chosen; };
    Form1& f = console.start();
    f.open_journal();
    JournalWindow* w = window();
    // Sizes are settled only once the window is on screen, so the width is read after that.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    const QSize before = w->size();
    EXPECT_EQ(before.width(), 960);
    auto* status = control<QLabel>(*w, "journalExported");

    // At the window's first width a message with an ordinary path fits whole.
    click(*w, "journalExportCsv");
    ASSERT_TRUE(status->text().endsWith(chosen));
    EXPECT_LE(status->fontMetrics().horizontalAdvance(status->text()), status->contentsRect().width());

    // A longer one is drawn shortened, whole in its tooltip, and the window keeps its size.
    chosen = QDir(folder).filePath("journal-20261225-082115.csv");
    click(*w, "journalExportCsv");
    // Lets pending layout work run; a label that asked for more room would have widened the window
    // by now.
    wait_for([] { return false; }, 100);
    EXPECT_EQ(w->size(), before);
    ASSERT_TRUE(status->text().endsWith(chosen));
    // The label's text() is still the whole message though wider than the label, so the shortening
    // is in the drawing alone.
    EXPECT_GT(status->fontMetrics().horizontalAdvance(status->text()), status->contentsRect().width());
    // Sent straight to the label in place of a resting mouse; the tooltip is then read back from
    // QToolTip.
    QHelpEvent tip(QEvent::ToolTip, QPoint(5, 5), status->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(status, &tip);
    EXPECT_EQ(QToolTip::text(), status->text());
    QToolTip::hideText();
}

// Qt's own menus and dialogs speak the window's language; the save dialog
// opens where the last export went and suggests a name a shell types easily.
TEST_F(JournalWindowTest, StandardMenusAndTheSaveDialogAreChineseAndTheDialogRemembersItsFolder)
{
    // The translator applies to the whole application, so the test removes and deletes it further
    // down, before the other tests run.
    QTranslator* chinese = install_qt_translations(*QCoreApplication::instance());
    ASSERT_NE(chinese, nullptr) << "Qt's Chinese translations (qt6-translations-l10n) are missing";
    // Without its mnemonic "(&P)" and shortcut, a caption has no Latin letter.
    auto latin_free = [](QString text) {
        // For example "复制(&C)" followed by a tab and "Ctrl+C" is cut at the tab, then loses
        // "(&C)", leaving "复制". An empty result fails too, so a caption made of nothing but a
        // mnemonic does not pass.
        text = text.section(u'\t', 0, 0).remove(QRegularExpression("\\(&.\\)"));
        return !text.isEmpty() &&
               std::none_of(text.begin(), text.end(), [](QChar c) { return c.isLetter() && c.unicode() < 0x80; });
    };

    Form1& f = console.start();
    QMenu* menu = control<QPlainTextEdit>(f, "texttx")->createStandardContextMenu();
    for (QAction* a : menu->actions()) {
        if (!a->isSeparator()) {
            EXPECT_TRUE(latin_free(a->text())) << a->text().toStdString();
        }
    }
    // createStandardContextMenu() hands its menu to the caller.
    delete menu;

    QTemporaryDir dir;
    struct Seen {
        QString folder, name, accept;
    };
    // Filled while each dialog is open, with copies of its texts, as the dialogs are gone by the
    // time they are checked.
    QList<Seen> seen;
    QTimer answer;
    // The choosers block in the dialog's own event loop, so the answer has to come from a timer
    // running inside it. A tick that finds no dialog yet simply waits for the next one.
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!d)
            return;
        QAbstractButton* ok = d->findChild<QDialogButtonBox*>()->buttons().first();
        // Appended before the name is typed, so it records what the dialog suggested; the size
        // after it, 1 for the first dialog, also numbers the typed name, "chosen1".
        seen.append({d->directory().absolutePath(), QFileInfo(d->selectedFiles().value(0)).fileName(), ok->text()});
        // Typed into the name box, as an operator would.
        d->findChild<QLineEdit*>("fileNameEdit")
            ->setText(QDir(dir.path()).filePath(QStringLiteral("chosen%1").arg(seen.size())));
        ok->click();
    });
    answer.start(20);
    // The order of the three calls matters: the second dialog must open in the folder the first
    // one saved to, and the third, though for the trend window, in the same one.
    const QString first = choose_export_file(&f, journal::Format::Csv);
    const QString second = choose_export_file(&f, journal::Format::Plan);
    const QString third = choose_trend_file(&f, TrendFormat::Png); // the trend window's, by the same rules
    answer.stop();
    QCoreApplication::removeTranslator(chinese);
    delete chinese;

    EXPECT_EQ(first.toStdString(), QDir(dir.path()).filePath("chosen1.csv").toStdString()); // the suffix added
    EXPECT_EQ(second.toStdString(), QDir(dir.path()).filePath("chosen2.yaml").toStdString());
    EXPECT_EQ(third.toStdString(), QDir(dir.path()).filePath("chosen3.png").toStdString());
    ASSERT_EQ(seen.size(), 3);
    // No export went before the first dialog in this test, so its folder is known only to be
    // something better than the root.
    EXPECT_NE(seen[0].folder, QDir::rootPath());
    EXPECT_EQ(seen[1].folder.toStdString(), QDir(dir.path()).absolutePath().toStdString());
    EXPECT_TRUE(QRegularExpression("^journal-\\d{8}-\\d{6}\\.csv$").match(seen[0].name).hasMatch())
        << seen[0].name.toStdString();
    EXPECT_TRUE(QRegularExpression("^plan-\\d{8}-\\d{6}\\.yaml$").match(seen[1].name).hasMatch())
        << seen[1].name.toStdString();
    EXPECT_EQ(seen[2].folder, seen[1].folder);
    EXPECT_TRUE(QRegularExpression("^trend-\\d{8}-\\d{6}\\.png$").match(seen[2].name).hasMatch())
        << seen[2].name.toStdString();
    EXPECT_TRUE(latin_free(seen[0].accept)) << seen[0].accept.toStdString();
}

// "导出为测试计划": the selected rows, each with the request or reply it
// pairs with, or the whole journal; the file from the export's chooser, the
// channels as the console's boxes calibrate them.
TEST_F(JournalWindowTest, ExportsTheSelectedExchangesOrAllAsATestPlan)
{
    QTemporaryDir dir;
    QList<journal::Format> asked;
    QString chosen;
    console.journal_export = [&](QWidget*, journal::Format format) {
        asked << format;
        return chosen;
    };
    console.sim.add_module("00005", "pw");
    console.answering = true;
    Form1& f = console.start();
    control<QLineEdit>(f, "idtext")->setText("00005");
    control<QLineEdit>(f, "kytext")->setText("pw");
    // The calibration box of the first channel; its value must come back as the first offset in
    // the plan.
    control<QLineEdit>(f, "Textcs", 0)->setText("-100");
    for (const char* name : {"commandbutton_dl", "Command_CX"}) {
        // Each click waits for its reply, so the journal runs login, reply, status query, reply,
        // and the row picked below by its index 3 is the status reply.
        QSignalSpy handled(&f, &Form1::replyHandled);
        click(f, name);
        ASSERT_TRUE(wait_for([&] { return handled.count() == 1; }));
    }
    f.open_journal();
    JournalWindow* w = window();
    w->model().flush();
    // Reads the file back with the command line client's own plan reader, so an export it could
    // not run fails here. After a failed read an empty plan is returned, and the checks on its
    // steps then fail without a crash.
    auto plan_in = [](const QString& path) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        const cli::PlanRead r = cli::read_plan_text(QString::fromUtf8(file.readAll()), path, {});
        EXPECT_TRUE(r) << r.error().join(u'\n').toStdString();
        return r.value_or(cli::Plan{});
    };

    chosen = dir.filePath("all.yaml");
    click(*w, "journalExportPlan");
    const cli::Plan all = plan_in(chosen);
    ASSERT_EQ(all.steps.size(), 2);
    EXPECT_EQ(all.steps[0].command.verb, cli::Verb::Login);
    EXPECT_EQ(all.steps[1].command.verb, cli::Verb::Status);
    EXPECT_EQ(all.account, "00005");
    ASSERT_TRUE(all.calibration);
    EXPECT_EQ(all.calibration->offset[0], "-100");
    EXPECT_TRUE(control<QLabel>(*w, "journalExported")->text().contains("all.yaml"));

    // The reply of the status query alone: its request comes with it.
    auto* table = control<QTableView>(*w, "journalTable");
    table->selectionModel()->select(w->filter().index(3, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    chosen = dir.filePath("selected.yaml");
    click(*w, "journalExportPlan");
    const cli::Plan selected = plan_in(chosen);
    ASSERT_EQ(selected.steps.size(), 1);
    EXPECT_EQ(selected.steps[0].command.verb, cli::Verb::Status);
    // The code of the recorded reply becomes the result the step expects.
    EXPECT_EQ(selected.steps[0].expect.result, QStringList{"YK"});
    EXPECT_EQ(asked, (QList<journal::Format>{journal::Format::Plan, journal::Format::Plan}));

    const qsizetype told = console.messages->texts.size();
    chosen = dir.filePath("missing/plan.yaml");
    click(*w, "journalExportPlan");
    ASSERT_EQ(console.messages->texts.size(), told + 1);
    EXPECT_TRUE(console.messages->texts.last().startsWith(S("测试计划无法导出到")))
        << console.messages->texts.last().toStdString();

    // With the journal empty there are no requests, and the operator must be told so before any
    // file is asked for.
    click(*w, "journalClear");
    asked.clear();
    click(*w, "journalExportPlan");
    EXPECT_TRUE(asked.isEmpty()) << "no file is asked for a plan of nothing";
    EXPECT_EQ(console.messages->texts.last(), S("没有可导出为测试计划的请求"));
}

// The plan export asks for its choices each time, starting from the last
// ones taken; a cancel writes nothing.
TEST_F(JournalWindowTest, ThePlanExportAsksForItsChoicesAndRemembersThem)
{
    QTemporaryDir dir;
    QString chosen = dir.filePath("plan.yaml");
    int files = 0;
    console.journal_export = [&](QWidget*, journal::Format) {
        ++files;
        return chosen;
    };
    QList<journal::PlanChoices> offered;
    std::function<bool(journal::PlanChoices&)> answer;
    // Stands in for the choices dialog: it changes the choices in place and returns false for a
    // cancel. What was offered is copied before the answer alters it.
    console.plan_choices = [&](QWidget*, journal::PlanChoices& choices) {
        offered << choices;
        return answer(choices);
    };
    console.sim.add_module("00005", "pw");
    console.answering = true;
    Form1& f = console.start();
    control<QLineEdit>(f, "idtext")->setText("00005");
    control<QLineEdit>(f, "kytext")->setText("pw");
    QSignalSpy handled(&f, &Form1::replyHandled);
    click(f, "Command_CX");
    ASSERT_TRUE(wait_for([&] { return handled.count() == 1; }));
    f.open_journal();
    JournalWindow* w = window();
    auto read_plan = [&] {
        QFile file(chosen);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return QString::fromUtf8(file.readAll());
    };

    // Set before each export, because the callback above calls whatever this holds at that moment.
    // In a tolerance the first number is absolute and the second a percentage, so {0, 10} is
    // written as ±10%.
    answer = [](journal::PlanChoices& c) {
        c.ignore = {"inputs"};
        c.humidity = {0, 10};
        c.dropUnanswered = true;
        return true;
    };
    click(*w, "journalExportPlan");
    ASSERT_EQ(offered.size(), 1);
    EXPECT_EQ(offered[0], journal::PlanChoices{}) << "the first export offers the defaults";
    const QString plan = read_plan();
    EXPECT_TRUE(plan.contains(S("# Ranges around the values seen: temperature ±2, humidity ±10%, channels ±5%.\n")))
        << plan.toStdString();
    EXPECT_TRUE(plan.contains("# Not expected: inputs.\n"));
    EXPECT_TRUE(plan.contains("# Requests without a reply: left out.\n"));
    // The note above names "inputs" followed by a full stop, so with the colon this looks only for
    // the key of an expectation.
    EXPECT_FALSE(plan.contains("inputs:"));

    answer = [](journal::PlanChoices&) { return false; };
    // The first export's file has to go, or its presence would hide whether the cancelled export
    // wrote one.
    QFile::remove(chosen);
    click(*w, "journalExportPlan");
    ASSERT_EQ(offered.size(), 2);
    EXPECT_EQ(offered[1].ignore, QSet<QString>{"inputs"}) << "the choices last taken";
    EXPECT_EQ(offered[1].humidity, (journal::Tolerance{0, 10}));
    EXPECT_TRUE(offered[1].dropUnanswered);
    // The choices are asked for before the file, so a cancel there never reaches the file chooser.
    EXPECT_EQ(files, 1) << "a cancel asks for no file";
    EXPECT_FALSE(QFile::exists(chosen));
    EXPECT_EQ(w->plan_choices(), offered[1]) << "a cancel keeps the choices";
}

// The dialog shows the choices it is given and gives back what its controls
// say.
TEST(PlanChoicesDialog, ShowsTheChoicesAndTakesTheControls)
{
    journal::PlanChoices given;
    given.ignore = {"channels", "schedule"};
    given.temperature = {1.5, 0};
    given.channels = {0, 8};
    PlanChoicesDialog dialog(given);
    // Reading the controls back must lose nothing, including the 1.5 and which of the two units
    // each tolerance uses.
    EXPECT_EQ(dialog.choices(), given) << "nothing touched, nothing changes";
    EXPECT_TRUE(control<QCheckBox>(dialog, "planIgnore_channels")->isChecked());
    EXPECT_FALSE(control<QCheckBox>(dialog, "planIgnore_inputs")->isChecked());
    EXPECT_EQ(control<QComboBox>(dialog, "planToleranceUnit_channels")->currentText(), "%");

    control<QCheckBox>(dialog, "planIgnore_schedule")->setChecked(false);
    control<QCheckBox>(dialog, "planIgnore_switches")->setChecked(true);
    // Only the number changes here and the unit stays absolute, which gives {3, 0}.
    control<QDoubleSpinBox>(dialog, "planTolerance_humidity")->setValue(3);
    // Only the unit changes here: the 1.5 stays in its box and moves from the absolute to the
    // percentage side, {1.5, 0} to {0, 1.5}.
    control<QComboBox>(dialog, "planToleranceUnit_temperature")->setCurrentIndex(1);
    control<QCheckBox>(dialog, "planDropUnanswered")->setChecked(true);
    // Starts from the given choices, so whatever was not touched, such as the channels' 8%, must
    // come back as it was.
    journal::PlanChoices want = given;
    want.ignore = {"channels", "switches"};
    want.humidity = {3, 0};
    want.temperature = {0, 1.5};
    want.dropUnanswered = true;
    EXPECT_EQ(dialog.choices(), want);
    for (QWidget* child : dialog.findChildren<QWidget*>()) {
        if (child->objectName().startsWith("plan")) {
            EXPECT_FALSE(child->accessibleName().isEmpty()) << child->objectName().toStdString();
        }
    }
}

// A 64 KB datagram's cell holds the start of its frame, not the whole of it
// (the table would lay it out at every paint); a copy still has it all.
TEST(JournalModel, ABigFramesCellShowsItsStartAndACopyTakesItWhole)
{
    journal::Journal j;
    // 9 + 65400 + 2 = 65411 bytes, just under 64 KB.
    const QByteArray big = "(|SLYK|XD" + QByteArray(65400, 'A') + "|)";
    j.record_received("(|SLYK|)", QDateTime::currentDateTime());
    j.record_received(big, QDateTime::currentDateTime());
    // Made after both entries were recorded: a new model starts with what the journal already
    // holds, without a flush.
    JournalModel model(j);
    const QString small = model.data(model.index(0, journal::Frame)).toString();
    const QString shown = model.data(model.index(1, journal::Frame)).toString();
    EXPECT_EQ(small, "(|SLYK|)");
    // The one extra character is the ellipsis that marks the cut; the short frame above gets none.
    EXPECT_EQ(shown.size(), JournalModel::kShownChars + 1);
    EXPECT_EQ(shown, QString::fromLatin1(big.left(JournalModel::kShownChars)) + QChar(0x2026));
    // The copy is built from the journal's entry and not from the cell, so the cut does not reach
    // it.
    EXPECT_TRUE(journal::clipboard_text({&j.entry(1)}).contains(QString::fromLatin1(big)));
}

TEST_F(JournalWindowTest, CopiesTheSelectedRowsInTableOrder)
{
    Form1& f = console.start();
    click(f, "Command_CX");
    console.reply("(|SLYK|)");
    click(f, "Command_CX");
    f.open_journal();
    JournalWindow* w = window();
    w->model().flush();
    auto* table = control<QTableView>(*w, "journalTable");
    // Row 2 is selected before row 0 on purpose: the copy must follow the table's order, entries 1
    // and 3, and not the order of selection.
    table->selectionModel()->select(w->filter().index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    table->selectionModel()->select(w->filter().index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    click(*w, "journalCopy");
    const QStringList rows = QApplication::clipboard()->text().split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_TRUE(rows[0].startsWith("1\t"));
    EXPECT_TRUE(rows[1].startsWith("3\t"));
    // One field per column, parted by tabs, with the frame's text last.
    EXPECT_EQ(rows[0].split('\t').size(), journal::ColumnCount);
    EXPECT_TRUE(rows[0].endsWith(f.journal().entry(0).text()));

    // Clearing empties the journal itself and not just the view, and the rows are gone without a
    // flush.
    click(*w, "journalClear");
    EXPECT_EQ(w->filter().rowCount(), 0);
    EXPECT_TRUE(f.journal().isEmpty());
}

TEST_F(JournalWindowTest, ClosingLosesNothingAndAFloodComesInBatches)
{
    Form1& f = console.start();
    f.open_journal();
    JournalWindow* w = window();
    auto* timeOut = control<QSpinBox>(*w, "journalTimeOut");
    EXPECT_EQ(timeOut->value(), 3000);
    // The box writes straight through to the journal, and both keep the value while the window is
    // closed.
    timeOut->setValue(500);
    EXPECT_EQ(f.journal().time_out_ms(), 500);
    w->close();

    for (int i = 0; i < 300; ++i)
        console.link().play("(|SLYK|)");
    // Played as from another sender: it is refused, so the journal stops at 300 entries, and it
    // appears only in the counts at the end.
    console.link().play("(|SLYK|)", false);
    ASSERT_TRUE(wait_for([&] { return f.journal().size() == 300; }));
    f.open_journal();
    EXPECT_EQ(window(), w);
    EXPECT_EQ(timeOut->value(), 500);
    // The entries journaled while the window was closed are all in the table once it is open
    // again.
    ASSERT_TRUE(wait_for([&] { return w->model().rowCount() == 300; }));

    // Watched only from here, after the first 300 rows are in, so that it counts the insertions of
    // the flood alone.
    QSignalSpy inserted(&w->model(), &QAbstractItemModel::rowsInserted);
    for (int i = 0; i < 2000; ++i)
        console.link().play("(|SLYK|)");
    ASSERT_TRUE(wait_for([&] { return w->model().rowCount() == 2300; }, 5000));
    EXPECT_GE(inserted.count(), 1);
    // At most nine insertions for 2000 rows means over 220 rows in each on average.
    EXPECT_LT(inserted.count(), 10) << "rows go in per batch, not per datagram";
    EXPECT_EQ(control<QLabel>(*w, "journalCounts")->text(), S("共2300条，已移出0条；拒收：其他发送方1个，队列已满0个"));
}

} // namespace
