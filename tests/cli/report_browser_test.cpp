// norvik-cli report: the page opened in headless Chromium draws every chart
// without a script error, and shows what the store holds as text.
#include "cli_fixtures.h"
#include "support/child_process.h"

#include "store/store.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

const char kHostile[] = "<img src=x onerror=alert(1)></script><script>document.title='owned'</script>";

// Three modules over four days at two stations, one module failing now and
// then, another's last run cut short after its login.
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
            run.station = d % 2 ? QString::fromUtf8(kHostile) : QStringLiteral("bench-1");
            run.client = "norvik-cli test";
            run.startedMs = start + d * day + ++n * 1000;
            run.endedMs = run.startedMs + 500;
            run.module = module;
            const bool cut = module == u"00002" && d == 3;
            run.outcome = fails ? "failed" : cut ? "interrupted" : "passed";
            const QStringList functions = {"login", "relay 1", "relay 1", "status"};
            for (int i = 0; i < (cut ? 1 : functions.size()); ++i) {
                store::Step s;
                s.ordinal = i + 1;
                s.function = functions[i];
                s.name = QStringLiteral("step %1").arg(i + 1);
                s.command = i == 0 ? "login" : "status";
                const bool bad = fails && i == 2;
                s.outcome = bad ? "FAILED" : "ok";
                s.reason = bad ? QString::fromUtf8(kHostile) : QString();
                s.attempts = 1;
                s.roundTripUs = 200 + 150 * ((n + i) % 7);
                s.sent = "(|SLLD|ID" + module + "|KY***|)";
                s.reply = "(|SLLD|JKAAAAAAAA|)";
                run.steps << s;
            }
            if (!cut)
                run.values << store::Value{4, "temperature", 20.0 + d + n % 3, {}, 10.0, 35.0}
                           << store::Value{4, "humidity", 40.0 + n % 5, {}, {}, 80.0}
                           << store::Value{4, "switch 1", {}, "A", {}, {}};
            const Result<qint64> id = db.record(run);
            ASSERT_TRUE(id) << id.error().toStdString();
        }
    }
}

TEST(ReportInBrowser, DrawsEveryChartWithoutScriptErrors)
{
    const QString chromium = QStandardPaths::findExecutable("chromium");
    if (chromium.isEmpty())
        GTEST_SKIP() << "chromium is not installed (apt-get install chromium)";
    if (!QFile::exists("/usr/share/javascript/d3/d3.min.js"))
        GTEST_SKIP() << "libjs-d3 is not installed";
    QTemporaryDir dir;
    const QString storePath = dir.filePath("results.sqlite");
    {
        const Result<std::unique_ptr<store::Store>> db = store::Store::open(storePath);
        ASSERT_TRUE(db) << db.error().toStdString();
        fill(**db);
    }
    const QString report = dir.filePath("report.html");
    QProcess cli;
    support::end_with_test(cli);
    cli.start(QStringLiteral(NORVIK_CLI_PATH), {"report", "--store", storePath, "-o", report});
    ASSERT_TRUE(cli.waitForFinished(60000));
    ASSERT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
    QFile page(report);
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(page.readAll());
    // Self-contained: nothing to fetch.
    EXPECT_FALSE(html.contains(QRegularExpression("(src|href)\\s*=\\s*[\"']?(https?:|//)")));

    auto browse = [&](const QStringList& what, QByteArray* dom) {
        QStringList args = {"--headless",
                            "--disable-gpu",
                            "--no-first-run",
                            "--disable-background-networking",
                            "--disable-component-update",
                            "--disable-sync",
                            "--disable-crash-reporter",
                            "--user-data-dir=" + dir.filePath("chromium-profile"),
                            "--virtual-time-budget=10000"};
        if (geteuid() == 0)
            args << "--no-sandbox"; // Chromium's sandbox does not run as root
        args << what << QUrl::fromLocalFile(report).toString();
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", dir.path());
        env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
        env.insert("XDG_CACHE_HOME", dir.filePath("cache"));
        p.setProcessEnvironment(env);
        support::end_with_test(p);
        p.start(chromium, args);
        if (!p.waitForFinished(90000)) {
            p.kill();
            p.waitForFinished();
            return false;
        }
        if (dom)
            *dom = p.readAllStandardOutput();
        return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    };

    QByteArray bytes;
    ASSERT_TRUE(browse({"--dump-dom"}, &bytes));
    const QString dom = QString::fromUtf8(bytes);
    EXPECT_TRUE(dom.contains("data-drawn=\"yes\"")) << "the page's script did not run to its end";
    const QRegularExpression errors("<pre id=\"errors\">([^<]*)</pre>");
    const QRegularExpressionMatch e = errors.match(dom);
    ASSERT_TRUE(e.hasMatch());
    EXPECT_TRUE(e.captured(1).isEmpty()) << e.captured(1).toStdString();

    // Every chart is there and has its marks.
    QMap<QString, int> charts;
    const QRegularExpression svg("<svg class=\"chart\" data-chart=\"([a-z-]+)\"(.*?)</svg>",
                                 QRegularExpression::DotMatchesEverythingOption);
    for (auto it = svg.globalMatch(dom); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const int marks = static_cast<int>(m.captured(2).count(QRegularExpression("class=\"mark[ \"]")));
        EXPECT_GT(marks, 0) << m.captured(1).toStdString();
        charts[m.captured(1)] += 1;
    }
    EXPECT_EQ(charts.value("passrate"), 1);
    EXPECT_EQ(charts.value("failures-function"), 1);
    EXPECT_EQ(charts.value("failures-module"), 1);
    EXPECT_EQ(charts.value("rtt"), 2); // one per station
    EXPECT_EQ(charts.value("trend"), 2); // temperature and humidity
    // The expected band of the temperature.
    EXPECT_TRUE(dom.contains("class=\"mark band\""));

    // What the store holds is shown as text, never run as markup.
    EXPECT_FALSE(dom.contains("<img"));
    EXPECT_TRUE(dom.contains("<title>Norvik test results</title>"));
    EXPECT_TRUE(dom.contains("&lt;img src=x onerror=alert(1)&gt;")) << "the hostile reason is not shown";
    // The table of last runs, failures first, links to their steps.
    const qsizetype failedRow = dom.indexOf("<tr class=\"failed\">");
    const qsizetype passedRow = dom.indexOf("<tr class=\"passed\">");
    EXPECT_TRUE(failedRow >= 0 && passedRow > failedRow);
    // An interrupted run is neither: a row of its own, before the passed
    // ones, drawn in a colour that is neither the passed one nor the failed.
    const qsizetype interruptedRow = dom.indexOf("<tr class=\"interrupted\">");
    EXPECT_TRUE(interruptedRow >= 0 && passedRow > interruptedRow);
    const QRegularExpression background("tr\\.(passed|failed|interrupted)[^{]*\\{ background: (#[0-9a-f]+); \\}");
    QMap<QString, QString> colours;
    for (auto it = background.globalMatch(dom); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        colours.insert(m.captured(1), m.captured(2));
    }
    ASSERT_EQ(colours.size(), 3) << dom.left(3000).toStdString();
    EXPECT_NE(colours["interrupted"], colours["passed"]);
    EXPECT_NE(colours["interrupted"], colours["failed"]);
    EXPECT_TRUE(dom.contains(QRegularExpression("<a href=\"#run-(\\d+)\">00003</a>")));
    EXPECT_TRUE(dom.contains(QRegularExpression("<details id=\"run-\\d+\">")));

    // A picture of it, for the README.
    const QString shot = QStringLiteral(NORVIK_REPORT_SCREENSHOT);
    QFile::remove(shot);
    EXPECT_TRUE(browse({"--hide-scrollbars", "--window-size=1280,1700", "--screenshot=" + shot}, nullptr));
    EXPECT_TRUE(QFileInfo(shot).size() > 10000);
}

} // namespace
