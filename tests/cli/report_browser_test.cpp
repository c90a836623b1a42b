// norvik-cli report: the page opened in headless Chromium shows the store's
// figures first, redraws every chart for a filter, cuts no legend, shows
// what the store holds as text, and stays small over a large store.
#include "cli_fixtures.h"
#include "support/child_process.h"

#include "cli/results.h"
#include "store/store.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QUuid>

#include <algorithm>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// The text closes a script element, would change the page's title if its script ran, and ends with
// an ESC colour sequence. It is stored as a station and as a failure's reason, so it reaches the
// report through two fields.
const char kHostile[] = "<img src=x onerror=alert(1)></script><script>document.title='owned'</script>\x1b[31mred";

// Three modules over four days at two stations, module 00003 failing its
// relay now and then; the temperature's limits change after two days. One
// more run is the console's, whose status step names its command as the
// console does. Module 00002's last run is cut short after its login.
void fill(store::Store& db)
{
    const qint64 day = 86400000;
    const qint64 start = QDateTime(QDate(2026, 12, 1), QTime(9, 0)).toMSecsSinceEpoch();
    int n = 0;
    for (int d = 0; d < 4; ++d) {
        for (const QString module : {"00001", "00002", "00003"}) {
            const bool fails = module == u"00003" && d % 2 == 1;
            store::Run run;
            run.batch = QStringLiteral("batch-%1").arg(d);
            run.source = "plan";
            run.plan = "acceptance";
            run.planSha256 = QString(64, u'a');
            run.planPath = "builtin:acceptance";
            // Odd days carry the hostile station, and both failures and the cut run fall on odd
            // days. Filtered to bench-1, the store therefore holds passed runs alone: six of the
            // plan and the console's one.
            run.station = d % 2 ? QString::fromUtf8(kHostile) : QStringLiteral("bench-1");
            run.client = "norvik-cli test";
            run.startedMs = start + d * day + ++n * 1000;
            run.endedMs = run.startedMs + 500;
            run.module = module;
            const bool cut = module == u"00002" && d == 3;
            run.outcome = fails ? "failed" : cut ? "interrupted" : "passed";
            // Steps 2 and 3 share one function, so a failure of the status query in step 3 counts
            // against relay 1. Step 4 has no function and can be named by its command alone.
            const QStringList functions = {"login", "relay 1", "relay 1", ""};
            const QStringList commands = {"login", "switch 1 on", "status", "status"};
            // A cut run keeps the login step alone. It gets no values below either, since those
            // belong to step 4.
            for (int i = 0; i < (cut ? 1 : functions.size()); ++i) {
                store::Step s;
                s.ordinal = i + 1;
                s.function = functions[i];
                s.name = QStringLiteral("step %1").arg(i + 1);
                s.command = commands[i];
                const bool bad = fails && i == 2;
                s.outcome = bad ? "FAILED" : "ok";
                s.reason = bad ? QString::fromUtf8(kHostile) : QString();
                s.attempts = 1;
                s.roundTripUs = 200 + 150 * ((n + i) % 7);
                s.sent = "(|SLLD|ID" + module + "|KY***|)";
                s.reply = "(|SLLD|JKAAAAAAAA|)";
                run.steps << s;
            }
            // The limits narrow from 10 to 35 down to 15 to 30 on the third day, which gives the
            // trend a limit that steps. The temperatures made, 20 to 24, lie inside both.
            const double low = d < 2 ? 10.0 : 15.0;
            const double high = d < 2 ? 35.0 : 30.0;
            if (!cut)
                run.values << store::Value{4, "temperature", 20.0 + d + n % 3, {}, low, high}
                           << store::Value{4, "humidity", 40.0 + n % 5, {}, {}, 80.0}
                           << store::Value{4, "channel 1", 300.0 + n, {}, {}, {}}
                           << store::Value{4, "switch 1", {}, "A", {}, {}};
            const Result<qint64> id = db.record(run);
            ASSERT_TRUE(id) << id.error().toStdString();
        }
    }
    store::Run console;
    console.batch = "console-1";
    console.source = "console";
    console.plan = "console";
    console.station = "bench-1";
    console.client = "norvik-console test";
    // Later than every run of the plan, so this passed run is module 00001's last one; the order
    // checked in the list of last runs depends on that.
    console.startedMs = start + 4 * day;
    console.endedMs = console.startedMs + 100;
    console.module = "00001";
    console.outcome = "passed";
    console.steps << store::Step{1, "", "查询状态", "查询状态", "ok", "", 1, 300, "(|SLLK|)", "(|SLYK|)"};
    const Result<qint64> id = db.record(console);
    ASSERT_TRUE(id) << id.error().toStdString();
}

QString chromium_or_skip()
{
    const QString chromium = QStandardPaths::findExecutable("chromium");
    // Both are asked for: the browser on the PATH and D3 in this place. The skip is left to the
    // test, because GTEST_SKIP returns from just the function it stands in.
    if (chromium.isEmpty() || !QFile::exists("/usr/share/javascript/d3/d3.min.js"))
        return {};
    return chromium;
}

// The page of the store, or an empty text when norvik-cli failed.
QByteArray write_report(const QString& storePath, const QString& report)
{
    QProcess cli;
    support::end_with_test(cli);
    cli.start(QStringLiteral(NORVIK_CLI_PATH), {"report", "--store", storePath, "-o", report});
    // These are EXPECTs because an ASSERT cannot stand in a function that returns a value. After a
    // failure the page is still read; one that cannot be opened gives an empty array, which both
    // tests assert against.
    EXPECT_TRUE(cli.waitForFinished(60000));
    EXPECT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
    QFile page(report);
    return page.open(QIODevice::ReadOnly) ? page.readAll() : QByteArray();
}

// Chromium on a page; the DOM it dumped when asked.
bool browse(const QString& chromium, const QTemporaryDir& dir, const QString& page, const QStringList& what,
            QByteArray* dom)
{
    // The window's size fixes the layout in which the check measures cut text. The virtual time
    // budget lets the page's timers run ahead instead of being waited for in real time.
    QStringList args = {"--headless",
                        "--disable-gpu",
                        "--no-first-run",
                        "--disable-background-networking",
                        "--disable-component-update",
                        "--disable-sync",
                        "--disable-crash-reporter",
                        "--window-size=1280,1700",
                        "--user-data-dir=" + dir.filePath("chromium-profile"),
                        "--virtual-time-budget=10000"};
    if (geteuid() == 0)
        args << "--no-sandbox"; // Chromium's sandbox does not run as root
    args << what << QUrl::fromLocalFile(page).toString();
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Home, settings and cache all point into the temporary directory, which keeps the browser
    // apart from the user's own profile and settings.
    env.insert("HOME", dir.path());
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    env.insert("XDG_CACHE_HOME", dir.filePath("cache"));
    p.setProcessEnvironment(env);
    support::end_with_test(p);
    p.start(chromium, args);
    if (!p.waitForFinished(90000)) {
        // After kill the process still has to be waited for, so that it has ended before p is
        // destroyed.
        p.kill();
        p.waitForFinished();
        return false;
    }
    if (dom)
        *dom = p.readAllStandardOutput();
    // The exit code means nothing after a crash, so the exit status is asked as well.
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Run after the page has drawn: the headline's figures, any text that does
// not fit its box, and the charts a station filter changed, with the
// figures then. Written as JSON into <pre id="check">.
const char kCheck[] = R"(<script>
(function () {
  var out = {cut: [], changed: [], unchanged: []};
  function figures() {
    var f = {};
    document.querySelectorAll('[data-figure]').forEach(function (e) { f[e.getAttribute('data-figure')] = e.textContent; });
    return f;
  }
  out.before = figures();
  document.querySelectorAll('table.legend td, td.label, figcaption, .figure .label, th').forEach(function (e) {
    var box = e.closest('figure') || e.closest('table') || document.body;
    var r = e.getBoundingClientRect(), b = box.getBoundingClientRect();
    if (e.scrollWidth > e.clientWidth + 1 || r.right > b.right + 1) out.cut.push(e.textContent);
  });
  document.querySelectorAll('svg.chart text').forEach(function (e) {
    var r = e.getBoundingClientRect(), b = e.closest('svg').getBoundingClientRect();
    if (r.left < b.left - 1 || r.right > b.right + 1) out.cut.push(e.textContent);
  });
  out.rows = Array.prototype.map.call(document.querySelectorAll('#last tr'), function (e) { return e.className; });
  out.outcomeColours = Array.prototype.map.call(document.querySelectorAll('#last tr'), function (e) {
    var c = e.querySelector('td.outcome');
    return c ? getComputedStyle(c).backgroundColor : '';
  });
  out.details = document.querySelectorAll('#steps details[id^="run-"]').length;
  var charts = ['#headline', '#stations', '#passrate', '#failures', '#trends', '#roundtrips', '#last'];
  var html = charts.map(function (id) { return document.querySelector(id).innerHTML; });
  var select = document.querySelector('select[data-filter=s]');
  var options = Array.prototype.filter.call(select.options, function (o) { return o.text === 'bench-1'; });
  select.value = options[0].value;
  select.dispatchEvent(new Event('change'));
  charts.forEach(function (id, i) {
    (document.querySelector(id).innerHTML === html[i] ? out.unchanged : out.changed).push(id);
  });
  out.after = figures();
  // The temperature's limits: only level and upright strokes.
  out.limits = Array.prototype.map.call(document.querySelectorAll('path.limit'), function (p) { return p.getAttribute('d'); });
  out.grid = Array.prototype.map.call(document.querySelectorAll('table.grid td.label'), function (e) { return e.textContent; });
  out.values = Array.prototype.map.call(document.querySelectorAll('#trends figcaption'), function (e) { return e.textContent; });
  document.getElementById('check').textContent = JSON.stringify(out);
})();
</script>)";

// The figures as the page writes them, counted here with SQL.
struct Expected {
    // These are texts and not numbers, so that the rounding, the space before the percent sign and
    // the word "none" are compared as well.
    QString runs, modules, stations, passRate, firstPass, worst;
};

// d must not be 0, or the result is no percentage. The callers pass the count of runs or of
// modules, which is above 0 as soon as one run matches. For example, 10 of 13 gives "76.9 %".
QString percent(qint64 n, qint64 d)
{
    return QString::number(100.0 * static_cast<double>(n) / static_cast<double>(d), 'f', 1) + " %";
}

// An empty station counts the whole store. Otherwise each query is narrowed to that station, which
// is bound as a value because its text may hold quotes.
Expected counted(const QString& storePath, const QString& station)
{
    // Qt keeps connections by name for the whole process, so a fresh name keeps calls apart. The
    // inner block ends the handle and its queries before removeDatabase, which must not be called
    // while they still use the connection.
    const QString name = QUuid::createUuid().toString();
    Expected e;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
        db.setDatabaseName(storePath);
        EXPECT_TRUE(db.open());
        const QString where = station.isEmpty() ? QString() : QStringLiteral(" WHERE station = :st");
        auto one = [&](const QString& sql) {
            QSqlQuery q(db);
            EXPECT_TRUE(q.prepare(sql));
            if (!station.isEmpty())
                q.bindValue(":st", station);
            EXPECT_TRUE(q.exec());
            EXPECT_TRUE(q.next());
            return q.value(0).toLongLong();
        };
        const qint64 runs = one("SELECT COUNT(*) FROM runs" + where);
        const qint64 modules = one("SELECT COUNT(DISTINCT module) FROM runs" + where);
        e.runs = QString::number(runs);
        e.modules = QString::number(modules);
        e.stations = QString::number(one("SELECT COUNT(DISTINCT station) FROM runs" + where));
        // With a station the filter has already opened the WHERE clause, so the condition on the
        // outcome joins it with AND; without one it has to open the clause itself.
        e.passRate = percent(
            one("SELECT COUNT(*) FROM runs" + where + (where.isEmpty() ? " WHERE" : " AND") + " outcome = 'passed'"),
            runs);
        // A run is a first pass when it passed and no run of its module started earlier; with a
        // station given, earlier runs elsewhere do not matter. Two runs of a module sharing the
        // earliest start would both count, so starts must differ, as they do in fill.
        const QString same = station.isEmpty() ? QString() : QStringLiteral(" AND f.station = r.station");
        e.firstPass = percent(one("SELECT COUNT(*) FROM runs r" + QString(where).replace("station", "r.station") +
                                  (where.isEmpty() ? " WHERE" : " AND") +
                                  " r.outcome = 'passed' AND r.started_ms = (SELECT MIN(f.started_ms) FROM runs f "
                                  "WHERE f.module = r.module" +
                                  same + ")"),
                              modules);
        // The station is a column of runs, hence the join. Functions with equal counts come in no
        // set order; in fill every failure falls on one function, giving "relay 1 (2)" for the
        // whole store.
        QSqlQuery q(db);
        EXPECT_TRUE(q.prepare("SELECT s.function_name, COUNT(*) AS n FROM steps s JOIN runs r ON r.id = s.run_id "
                              "WHERE s.outcome <> 'ok'" +
                              QString(station.isEmpty() ? "" : " AND r.station = :st") +
                              " GROUP BY s.function_name ORDER BY n DESC LIMIT 3"));
        if (!station.isEmpty())
            q.bindValue(":st", station);
        EXPECT_TRUE(q.exec());
        QStringList worst;
        while (q.next())
            worst << QStringLiteral("%1 (%2)").arg(q.value(0).toString()).arg(q.value(1).toLongLong());
        e.worst = worst.isEmpty() ? "none" : worst.join(", ");
    }
    QSqlDatabase::removeDatabase(name);
    return e;
}

void expect_figures(const QJsonObject& shown, const Expected& e)
{
    EXPECT_EQ(shown["runs"].toString(), e.runs);
    EXPECT_EQ(shown["modules"].toString(), e.modules);
    EXPECT_EQ(shown["stations"].toString(), e.stations);
    EXPECT_EQ(shown["passrate"].toString(), e.passRate);
    EXPECT_EQ(shown["fpy"].toString(), e.firstPass);
    EXPECT_EQ(shown["worst"].toString(), e.worst);
}

// The client reports on a filled store, and a copy of the page is opened with a script added that
// notes figures and layout, picks a station and notes the figures again. The JSON it leaves in the
// DOM is then held against SQL counts from the same store.
TEST(ReportInBrowser, AnswersFirstFiltersEveryChartAndShowsStoredTextAsText)
{
    const QString chromium = chromium_or_skip();
    if (chromium.isEmpty())
        GTEST_SKIP() << "chromium or libjs-d3 is not installed (apt-get install chromium libjs-d3)";
    QTemporaryDir dir;
    const QString storePath = dir.filePath("results.sqlite");
    {
        // The block closes the store before the client's process opens the file.
        const Result<std::unique_ptr<store::Store>> db = store::Store::open(storePath);
        ASSERT_TRUE(db) << db.error().toStdString();
        fill(**db);
    }
    const QString report = dir.filePath("report.html");
    const QByteArray html = write_report(storePath, report);
    ASSERT_FALSE(html.isEmpty());
    // Self-contained: nothing to fetch.
    EXPECT_FALSE(QString::fromUtf8(html).contains(QRegularExpression("(src|href)\\s*=\\s*[\"']?(https?:|//)")));

    // The page with the check run after its own script.
    QByteArray checked = html;
    // The pre element has to stand before the script that fills it, and both after the page's own
    // content, which the script reads. They go into a copy; report.html stays as the client wrote
    // it for the picture at the end.
    checked.replace("</body>", QByteArray("<pre id=\"check\"></pre>") + kCheck + "</body>");
    const QString checkPage = dir.filePath("check.html");
    {
        QFile f(checkPage);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(checked);
    }
    QByteArray bytes;
    ASSERT_TRUE(browse(chromium, dir, checkPage, {"--dump-dom"}, &bytes));
    const QString dom = QString::fromUtf8(bytes);
    EXPECT_TRUE(dom.contains("data-drawn=\"yes\"")) << "the page's script did not run to its end";
    // The dumped DOM writes a less-than sign within text as an entity, so the pattern takes the
    // whole text of the element up to its closing tag.
    const QRegularExpressionMatch errors = QRegularExpression("<pre id=\"errors\">([^<]*)</pre>").match(dom);
    ASSERT_TRUE(errors.hasMatch());
    EXPECT_TRUE(errors.captured(1).isEmpty()) << errors.captured(1).toStdString();
    const QRegularExpressionMatch check = QRegularExpression("<pre id=\"check\">([^<]*)</pre>").match(dom);
    ASSERT_TRUE(check.hasMatch() && !check.captured(1).isEmpty()) << "the check did not run";
    QString json = check.captured(1);
    // The ampersand comes last. Replaced first, it would turn a text that itself spells out an
    // entity into one, and the later replacements would decode it a second time.
    json.replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", "\"").replace("&amp;", "&");
    const QJsonObject out = QJsonDocument::fromJson(json.toUtf8()).object();
    ASSERT_FALSE(out.isEmpty()) << json.toStdString();

    // The headline's figures are the store's, in all and for one station.
    expect_figures(out["before"].toObject(), counted(storePath, {}));
    // By fill's data the whole store has 13 runs, "76.9 %" passed and "relay 1 (2)" as worst;
    // bench-1 has 7 runs, "100.0 %" and "none". First pass is "100.0 %" both times, as each module
    // passed on its first day.
    expect_figures(out["after"].toObject(), counted(storePath, "bench-1"));
    // The station filter redraws every chart.
    EXPECT_TRUE(out["unchanged"].toArray().isEmpty())
        << QJsonDocument(out["unchanged"].toArray()).toJson().toStdString();
    // No text is wider than its box.
    EXPECT_TRUE(out["cut"].toArray().isEmpty()) << QJsonDocument(out["cut"].toArray()).toJson().toStdString();

    // One vocabulary: the client's "status" and the console's 查询状态 are one row.
    QStringList grid;
    for (const QJsonValue& v : out["grid"].toArray())
        grid << v.toString();
    EXPECT_TRUE(grid.contains("查询状态")) << grid.join(" | ").toStdString();
    EXPECT_FALSE(grid.contains("status"));
    // Values named as the console names them.
    QStringList values;
    for (const QJsonValue& v : out["values"].toArray())
        values << v.toString();
    EXPECT_TRUE(values.contains("模拟量0") && values.contains("温度") && values.contains("湿度"))
        << values.join(" | ").toStdString();
    EXPECT_FALSE(values.contains("channel 1"));

    // The limits change as the plan did: a step, never a slope.
    const QJsonArray limits = out["limits"].toArray();
    // Without a limit drawn, the loop below would check nothing and pass.
    ASSERT_FALSE(limits.isEmpty());
    for (const QJsonValue& d : limits) {
        // M starts a stroke and L goes on to the next point, each written as x,y. In
        // M0,5L10,5L10,8L20,8 every two neighbours share x or y; a direct M0,5L20,8 shares neither
        // and fails.
        for (const QString& stroke : d.toString().split('M', Qt::SkipEmptyParts)) {
            const QStringList points = stroke.split('L');
            for (qsizetype i = 1; i < points.size(); ++i) {
                const QStringList a = points[i - 1].split(',');
                const QStringList b = points[i].split(',');
                ASSERT_EQ(a.size(), 2);
                ASSERT_EQ(b.size(), 2);
                EXPECT_TRUE(a[0].toDouble() == b[0].toDouble() || a[1].toDouble() == b[1].toDouble())
                    << "a sloped limit: " << d.toString().toStdString();
            }
        }
    }
    // Where the plan changed its limits, they step: one stroke holds both.
    EXPECT_TRUE(std::any_of(limits.cbegin(), limits.cend(), [](const QJsonValue& d) {
        // Collects the heights of the path's points. M0,5L10,5L10,8L20,8 has the levels 5 and 8
        // under one M and counts as a step; a limit broken into two strokes has two. The paths
        // were read with bench-1 chosen, which has runs on both sides of the change.
        QSet<QString> levels;
        for (const QString& point : d.toString().split(QRegularExpression("[ML]"), Qt::SkipEmptyParts))
            levels << point.section(',', 1);
        return levels.size() > 1 && d.toString().count('M') == 1;
    })) << "no limit steps where the plan changed";

    // What the store holds is shown as text, never run as markup, its
    // control characters as escapes.
    EXPECT_FALSE(dom.contains("<img"));
    EXPECT_FALSE(dom.contains(QChar(0x1b)));
    EXPECT_TRUE(dom.contains("<title>Norvik test results</title>"));
    EXPECT_TRUE(dom.contains("&lt;img src=x onerror=alert(1)&gt;")) << "the hostile text is not shown";
    EXPECT_TRUE(dom.contains("\\e[31mred"));
    // The last runs, those that did not pass first; an interrupted run is
    // neither passed nor failed, and drawn in a colour of its own.
    const QJsonArray rows = out["rows"].toArray();
    // The rows were read before the station was chosen. The last runs are then the cut one of
    // 00002, the failed one of 00003 and the console's for 00001; under bench-1 all three would
    // have passed.
    ASSERT_EQ(rows.size(), 4); // the heading and three modules
    EXPECT_EQ(rows[1].toString(), "interrupted");
    EXPECT_EQ(rows[2].toString(), "failed");
    EXPECT_EQ(rows[3].toString(), "passed");
    const QJsonArray colours = out["outcomeColours"].toArray();
    ASSERT_EQ(colours.size(), 4);
    EXPECT_NE(colours[1].toString(), colours[2].toString());
    EXPECT_NE(colours[1].toString(), colours[3].toString());
    // The earlier failure of 00003 adds no third entry, because it is not that module's last run.
    EXPECT_EQ(out["details"].toInt(), 2); // the failed and the interrupted run's steps

    // A picture of it, for the README.
    const QString shot = QStringLiteral(NORVIK_REPORT_SCREENSHOT);
    // A picture left from before would otherwise meet the size check although none was taken.
    QFile::remove(shot);
    EXPECT_TRUE(browse(chromium, dir, report, {"--hide-scrollbars", "--screenshot=" + shot}, nullptr));
    EXPECT_TRUE(QFileInfo(shot).size() > 10000);
}

// A store of 100,000 runs of 10 steps, over 10 modules and over 100,000,
// gives a page of at most 2 MB that draws without a script error.
class ReportSize : public ::testing::TestWithParam<int> { };

TEST_P(ReportSize, PageOfAHundredThousandRunsStaysSmall)
{
    const int modules = GetParam();
    QTemporaryDir dir;
    const QString storePath = dir.filePath("results.sqlite");
    // Opened for its tables alone: the returned store is a temporary that ends with this
    // statement, and the rows are then written through a connection of the test's own.
    ASSERT_TRUE(store::Store::open(storePath));
    {
        const QString name = QUuid::createUuid().toString();
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
            db.setDatabaseName(storePath);
            ASSERT_TRUE(db.open());
            // Each run takes 12 inserts, 1.2 million in all. One transaction writes them out
            // together instead of committing each by itself.
            ASSERT_TRUE(db.transaction());
            QSqlQuery run(db);
            // addBindValue fills the question marks from left to right and starts over after exec,
            // so the calls in the loop must keep the order of this list. The two inserts below
            // name no columns and so depend on the number and order of columns in their tables.
            ASSERT_TRUE(run.prepare(
                "INSERT INTO runs (id, batch, source, started_ms, ended_ms, station, client, plan, plan_sha256, "
                "plan_path, module, outcome, passed, failed, first_failure) VALUES (?, 'b', 'plan', ?, ?, ?, 'c', "
                "'acceptance', '', 'builtin:acceptance', ?, ?, ?, ?, '')"));
            QSqlQuery step(db);
            ASSERT_TRUE(step.prepare("INSERT INTO steps VALUES (?, ?, ?, ?, 'status', ?, '', 1, ?, '(|SLLK|)', "
                                     "'(|SLYK|)')"));
            QSqlQuery value(db);
            ASSERT_TRUE(value.prepare("INSERT INTO measurements VALUES (?, 10, 'temperature', ?, '', 10, 35)"));
            const qint64 start = QDateTime(QDate(2026, 9, 1), QTime(0, 0)).toMSecsSinceEpoch();
            for (int i = 1; i <= 100000; ++i) {
                const bool fails = i % 20 == 0;
                // The cast comes before the multiplication, because 100000 * 77000 is 7.7 billion
                // and does not fit a 32-bit int. The runs spread over about 89 days.
                const qint64 at = start + static_cast<qint64>(i) * 77000;
                run.addBindValue(i);
                run.addBindValue(at);
                run.addBindValue(at + 2000);
                run.addBindValue(QStringLiteral("station-%1").arg(i % 3));
                // The number stays between 1 and modules and is padded to six digits: with 10
                // modules, run 10 belongs to 000001 and run 19 to 000010. With 100,000 modules
                // each has a single run.
                run.addBindValue(QStringLiteral("%1").arg(i % modules + 1, 6, 10, QChar(u'0')));
                run.addBindValue(fails ? "failed" : "passed");
                run.addBindValue(fails ? 9 : 10);
                run.addBindValue(fails ? 1 : 0);
                ASSERT_TRUE(run.exec());
                for (int k = 1; k <= 10; ++k) {
                    step.addBindValue(i);
                    step.addBindValue(k);
                    // Two steps share a function: 1 and 2 give function 1, 9 and 10 give function
                    // 5. The failing step 7 therefore counts against function 4.
                    step.addBindValue(QStringLiteral("function %1").arg((k + 1) / 2));
                    step.addBindValue(QStringLiteral("step %1").arg(k));
                    step.addBindValue(fails && k == 7 ? "FAILED" : "ok");
                    step.addBindValue(300 + (i * k) % 900);
                    ASSERT_TRUE(step.exec());
                }
                value.addBindValue(i);
                value.addBindValue(20.0 + (i % 50) / 10.0);
                ASSERT_TRUE(value.exec());
            }
            ASSERT_TRUE(db.commit());
        }
        QSqlDatabase::removeDatabase(name);
    }
    const QString report = dir.filePath("report.html");
    const QByteArray html = write_report(storePath, report);
    ASSERT_FALSE(html.isEmpty());
    // The size is checked before the browser is looked for, so this limit is tested even where the
    // rest is skipped.
    EXPECT_LE(html.size(), 2 * 1024 * 1024);

    const QString chromium = chromium_or_skip();
    if (chromium.isEmpty())
        GTEST_SKIP() << "chromium is not installed: the page's size is checked, its drawing is not";
    QByteArray bytes;
    ASSERT_TRUE(browse(chromium, dir, report, {"--dump-dom"}, &bytes));
    const QString dom = QString::fromUtf8(bytes);
    EXPECT_TRUE(dom.contains("data-drawn=\"yes\""));
    EXPECT_TRUE(dom.contains("<pre id=\"errors\"></pre>"));
    // The page groups thousands with a comma, and the figure shows that all runs were counted
    // although the page is small.
    EXPECT_TRUE(dom.contains("data-figure=\"runs\">100,000<"));
}

// With 10 modules each has a history of 10,000 runs; with 100,000 each has one run and the modules
// themselves are many. The limit on the page's size has to hold for both shapes.
INSTANTIATE_TEST_SUITE_P(Modules, ReportSize, ::testing::Values(10, 100000));

} // namespace
