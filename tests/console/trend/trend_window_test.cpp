/*
 * Feeds encoded status replies to a running console and checks what becomes of them: the points
 * and marks stored in the trend, the axes and lines the chart plugin draws, the auto query and the
 * exported files. The console's clock is moved by hand, so sample times are exact, while redraws
 * and the auto query run in real time and have to be polled or waited for. Tests start the console
 * before opening the trend window. Window, trend and journal belong to one console, so steps
 * within a test build on each other.
 */
#include "console/trend/trend_chart.h"
#include "console/trend/trend_window.h"
#include "journal/journal.h"
#include "support/console_fixture.h"
#include "trend/trend.h"

#include <QApplication>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineEdit>
#include <QLineSeries>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScatterSeries>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QValueAxis>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The head is eight letters followed by temperature and humidity: "023545" at its end is read as
// 23.5 and 45. The raws are eight groups of four digits, one per channel, so "05120300..." gives
// channel 0 the value 512 and channel 1 the value 300.
QByteArray status_reply(const QByteArray& head, const QByteArray& raws)
{
    return "(|SLYK|JKAZAAAAAA|WB" + head + raws + "|)";
}

struct TrendWindowTest : ::testing::Test {
    ConsoleFixture console;
    QTemporaryDir exports;
    // Set this before clicking an export button; it is where the next export is written.
    QString exportPath;

    TrendWindowTest()
    {
        // Done in the constructor so that the options are in place before a test body calls
        // console.start().
        console.configure = [this](Form1Options& o) {
            o.trendChartPlugin = QStringLiteral(NORVIK_TREND_CHART);
            // Stands in for the file prompt. It captures this and reads exportPath on each call,
            // so one test can export to several files in turn.
            o.trendExportFile = [this](QWidget*, TrendFormat) { return exportPath; };
        };
    }

    // Goes the way of the console's own open_trend(). EXPECT_NE is used because gtest's ASSERT
    // macros need a function that returns void.
    TrendWindow& open()
    {
        console.form().open_trend();
        TrendWindow* w = console.form().trend_window();
        EXPECT_NE(w, nullptr);
        return *w;
    }
    // Moves only the fixture's clock; no real time passes and no events are processed here.
    void later(int ms) { console.clock_time = console.clock_time.addMSecs(ms); }
    qint64 now_ms() const { return console.clock_time.toMSecsSinceEpoch(); }
    const trend::Trend& trend() { return console.form().trend(); }
    // The status query's frame, as 查询状态 sends it.
    QByteArray status_frame()
    {
        // Clicking also makes a request that waits for an answer, which is why tests call this for
        // its effect alone: a reply after it yields a round trip, and none at all yields a mark.
        QTest::mouseClick(control<QPushButton>(console.form(), "Command_CX"), Qt::LeftButton);
        return console.sent();
    }
};

TEST_F(TrendWindowTest, OpensFromEitherDataBoxMenuAfterTheJournalAndWithCtrlT)
{
    Form1& f = console.start();
    EXPECT_EQ(f.trend_window(), nullptr) << "nothing of it is made at start-up";
    for (const char* name : {"texttx", "Textrx"}) {
        QMenu* menu = open_data_box_menu(*control<QPlainTextEdit>(f, name));
        ASSERT_NE(menu, nullptr) << name;
        const QList<QAction*> items = menu->actions();
        // Guards the index size() - 2 below.
        ASSERT_GE(items.size(), 2);
        EXPECT_EQ(items[items.size() - 2]->text(), S("通信记录"));
        ASSERT_EQ(items.last()->text(), S("曲线"));
        // Each entry shows the shortcut that opens its window.
        for (const auto& [item, key] :
             {std::pair(items[items.size() - 2], "Ctrl+L"), std::pair(items.last(), "Ctrl+T")}) {
            EXPECT_EQ(item->shortcut(), QKeySequence(QString::fromLatin1(key))) << name;
            EXPECT_TRUE(item->isShortcutVisibleInContextMenu()) << name;
        }
        items.last()->trigger();
        menu->close();
        TrendWindow* w = f.trend_window();
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->isVisible());
        EXPECT_TRUE(w->isWindow());
        EXPECT_EQ(w->windowModality(), Qt::NonModal);
        EXPECT_EQ(w->windowTitle(), S("曲线"));
        ASSERT_NE(w->chart(), nullptr) << "the chart plugin loads";
        w->close();
        EXPECT_FALSE(w->isVisible());
    }
    f.show();
    f.activateWindow();
    // A window's shortcut is only triggered while that window is active, so the key press has to
    // wait for it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    QTest::keyClick(&f, Qt::Key_T, Qt::ControlModifier);
    ASSERT_TRUE(wait_for([&] { return f.trend_window()->isVisible(); }));
    // The window has been opened three times by now, twice from a menu and once by key, and it
    // must be the same one throughout.
    EXPECT_EQ(f.findChildren<TrendWindow*>().size(), 1);
}

TEST_F(TrendWindowTest, StatusRepliesGivePointsAtTheirTimesCalibratedAsTheAnalogRoomDoes)
{
    Form1& f = console.start();
    control<QLineEdit>(f, "Textadname", 1)->setText(S("压力"));
    console.reply(status_reply("ZAZAZAZA023545", "05120300010000010010000800000020"));
    const qint64 first = now_ms();
    later(1500);
    // The offset changes between the replies: the next point has it, the
    // one before keeps what it was.
    control<QLineEdit>(f, "Textcs", 1)->setText("-100");
    // The offset is applied before the factor: (300 - 100) * 0.5 = 100. Scaling first would give
    // 50.
    control<QLineEdit>(f, "Textbl", 1)->setText("0.5");
    console.reply(status_reply("ZAZAZAZA024146", "05120300010000010010000800000020"));
    const qint64 second = now_ms();
    later(500);
    console.reply("(|SLYK|JKAAAAAAAA|)"); // no status block: no point

    const auto& temperature = trend().points(trend::Temperature);
    ASSERT_EQ(temperature.size(), 2u);
    EXPECT_EQ(temperature[0].ms, first);
    EXPECT_EQ(temperature[1].ms, second);
    // The literal is a float because 24.1 has no exact binary form, and the double nearest to it
    // is a different number.
    EXPECT_EQ(temperature[1].value, 24.1f);
    EXPECT_EQ(trend().points(trend::Humidity)[1].value, 46);
    const auto& channel = trend().points(trend::Channel0 + 1);
    ASSERT_EQ(channel.size(), 2u);
    EXPECT_EQ(channel[0].value, 300);
    EXPECT_EQ(channel[1].value, 100);
    EXPECT_EQ(control<QLineEdit>(f, "Textjg", 1)->text(), "100") << "as the analog room shows it";

    // Opened later, the window has them all, and the cursor reads them out
    // under the channel's name.
    TrendWindow& w = open();
    // Temperature, humidity and round trip are read out without being switched on, but a channel
    // has to be shown first; the seven others are missing from the text below.
    w.show_series(trend::Channel0 + 1, true);
    w.read_out(second);
    // The round trip is a dash because these replies came without a query before them, so there
    // was nothing to time.
    EXPECT_EQ(w.readout(), S("2025-03-09 08:05:04.500  温度 24.1  湿度 46  压力 100  往返(ms) —"));
    w.read_out(second + 3600 * 1000); // far from any value
    EXPECT_EQ(w.readout(), S("2025-03-09 09:05:04.500  温度 —  湿度 —  压力 —  往返(ms) —"));
    // The check boxes are numbered by series, and channel 1 is series 3 after temperature,
    // humidity and channel 0.
    EXPECT_EQ(control<QCheckBox>(w, "trendShow3")->text(), S("压力"));
}

TEST_F(TrendWindowTest, TimeAxisGrowsWithTheDataAndFollowsTheNewestUntilSetByHand)
{
    console.start();
    TrendWindow& w = open();
    ASSERT_NE(w.chart(), nullptr);
    auto* follow = control<QCheckBox>(w, "trendFollow");
    EXPECT_TRUE(follow->isChecked());
    auto reply = [&] { console.reply(status_reply("ZAZAZAZA023545", "05120300010000010010000800000020")); };
    // Polls, since the axis need not have moved yet when the reply has been handled.
    auto spans = [&](qint64 from, qint64 to) {
        return wait_for([&] { return w.chart()->time_range() == std::pair(from, to); });
    };
    reply();
    const qint64 first = now_ms();
    EXPECT_TRUE(spans(first - 1000, first)) << "a lone value ends the narrowest span";
    // The span grows with what came, up to ten minutes.
    later(60000);
    reply();
    EXPECT_TRUE(spans(first, now_ms()));
    later(10 * 60000);
    reply();
    // The values now cover eleven minutes, so the first one falls off the left end.
    EXPECT_TRUE(spans(now_ms() - 10 * 60000, now_ms()));

    // Zoomed by hand, it stays where it was set while replies come.
    const qint64 from = now_ms() - 60000;
    w.chart()->set_time_range(from, now_ms() - 30000);
    // Setting a range is what turns following off; the box is not touched here.
    EXPECT_FALSE(follow->isChecked());
    later(5000);
    reply();
    // A fixed wait, not a poll: the range is already right, so a poll would succeed at once and
    // miss a late move.
    QTest::qWait(400);
    // The clock went on by 5000 ms, so now - 35000 is the same instant as the now - 30000 set
    // above.
    EXPECT_EQ(w.chart()->time_range(), std::pair(from, now_ms() - 35000));

    // Following again, the axis ends at the newest value with the width set by hand.
    follow->setChecked(true);
    // The range set by hand ran from 60 to 30 seconds back, hence a width of 30 seconds.
    EXPECT_TRUE(spans(now_ms() - 30000, now_ms()));
}

// The chart as the plugin draws it: its line series by title (the first
// part of each, which the legend shows), and their value axes.
struct DrawnChart {
    QChart* chart;

    // Needs a loaded chart plugin whose widget is a QChartView; tests assert that w.chart() is not
    // null first.
    explicit DrawnChart(TrendWindow& w) : chart(qobject_cast<QChartView*>(w.chart()->widget())->chart()) { }

    // One series may be drawn as several lines of the same name, one for each unbroken run, so
    // this returns a list.
    QList<QLineSeries*> parts(const QString& title) const
    {
        QList<QLineSeries*> out;
        for (QAbstractSeries* s : chart->series()) {
            if (auto* line = qobject_cast<QLineSeries*>(s); line && line->name() == title)
                out << line;
        }
        return out;
    }
    // The title must belong to a drawn series. Its first part is enough to find the axis, and the
    // vertical one is picked because the time axis is attached too.
    QValueAxis* axis(const QString& title) const
    {
        for (QAbstractAxis* a : parts(title).value(0)->attachedAxes()) {
            if (a->orientation() == Qt::Vertical)
                return qobject_cast<QValueAxis*>(a);
        }
        return nullptr;
    }
};

// True for 1, 2 or 5 times a power of ten. For 0.5 the magnitude is 0.1 and m is 5, which passes;
// 25 gives 2.5 and fails. The small term keeps a logarithm just under a whole number from being
// floored to the next lower power. The step must be positive.
bool round_step(double step)
{
    const double magnitude = std::pow(10.0, std::floor(std::log10(step) + 1e-9));
    const double m = step / magnitude;
    return std::fabs(m - 1) < 1e-9 || std::fabs(m - 2) < 1e-9 || std::fabs(m - 5) < 1e-9;
}

bool on_step(double value, double step)
{
    const double n = value / step;
    return std::fabs(n - std::round(n)) < 1e-6;
}

TEST_F(TrendWindowTest, EachUnitHasAnAxisFittedWithRoundTicksAndEachSeriesAColourOfItsOwn)
{
    console.start();
    TrendWindow& w = open();
    ASSERT_NE(w.chart(), nullptr);
    w.show_series(trend::Channel0, true);
    // Two status queries answered after 7 and 12 ms: 23.5 and 24.1 °C, 45 and 46 %, channel 0 at 512 and 513.
    const std::pair<int, QByteArray> replies[] = {{7, "ZAZAZAZA023545"}, {12, "ZAZAZAZA024146"}};
    for (const auto& [trip, head] : replies) {
        // Without a query before the reply there would be no round trip to plot.
        status_frame();
        later(trip);
        console.reply(
            status_reply(head, trip == 7 ? "05120300010000010010000800000020" : "05130300010000010010000800000020"));
        later(1000);
    }
    ASSERT_EQ(trend().points(trend::RoundTrip).size(), 2u);
    DrawnChart drawn(w);

    struct Case {
        const char* series;
        const char* axis;
        // The round trip row asks for 0 although its values are 7 and 12, so that axis has to
        // reach down to zero and not merely enclose its data.
        double lo, hi; // the values shown
        double widest; // the axis spans no more
    } cases[] = {
        {"温度", "温度(°C)", 23.5, 24.1, 2},
        {"湿度", "湿度(%)", 45, 46, 5},
        {"模拟量0", "模拟量", 512, 513, 5},
        {"往返(ms)", "往返(ms)", 0, 12, 20},
    };
    QSet<QValueAxis*> axes;
    for (const Case& c : cases) {
        const QString series = QString::fromUtf8(c.series);
        QValueAxis* axis = drawn.axis(series);
        ASSERT_NE(axis, nullptr) << c.series;
        axes << axis;
        EXPECT_EQ(axis->titleText(), QString::fromUtf8(c.axis));
        EXPECT_TRUE(axis->isVisible()) << c.series;
        EXPECT_TRUE(wait_for([&] { return axis->min() <= c.lo && axis->max() >= c.hi; }))
            << c.series << ": " << axis->min() << ".." << axis->max();
        EXPECT_LE(axis->max() - axis->min(), c.widest) << c.series << " fitted to its values";
        EXPECT_EQ(axis->tickType(), QValueAxis::TicksDynamic);
        EXPECT_TRUE(round_step(axis->tickInterval())) << c.series << ": " << axis->tickInterval();
        // Both ends must lie on a tick, so that the axis starts and finishes with a labelled
        // value.
        EXPECT_TRUE(on_step(axis->min(), axis->tickInterval()) && on_step(axis->max(), axis->tickInterval()))
            << c.series << ": " << axis->min() << ".." << axis->max() << " by " << axis->tickInterval();
    }
    EXPECT_EQ(axes.size(), 4) << "an axis per unit";
    // An axis with none of its series shown is hidden: only channel 0 shows of the channels.
    w.show_series(trend::Channel0, false);
    QValueAxis* channels = drawn.axis(S("模拟量0"));
    EXPECT_TRUE(wait_for([&] { return !channels->isVisible(); }));

    // Every series and the marks in a colour of its own, far from every other.
    QList<QColor> colours;
    for (int series = 0; series < trend::SeriesCount; ++series) {
        // The check box supplies the title, so the loop also reaches channels that are not shown;
        // their lines exist and have a colour all the same.
        const QString title =
            control<QCheckBox>(w, QStringLiteral("trendShow%1").arg(series).toUtf8().constData())->text();
        const QList<QLineSeries*> parts = drawn.parts(title);
        ASSERT_FALSE(parts.isEmpty()) << title.toStdString();
        colours << parts[0]->pen().color();
    }
    auto* marks = drawn.chart->findChild<QScatterSeries*>();
    ASSERT_NE(marks, nullptr);
    colours << marks->color();
    ASSERT_EQ(colours.size(), trend::SeriesCount + 1);
    for (qsizetype i = 0; i < colours.size(); ++i) {
        for (qsizetype j = i + 1; j < colours.size(); ++j) {
            const QColor& a = colours[i];
            const QColor& b = colours[j];
            // Straight-line distance in RGB. Pure red and (255, 90, 0) are exactly 90 apart and
            // would fail.
            const double distance = std::hypot(a.red() - b.red(), a.green() - b.green(), a.blue() - b.blue());
            EXPECT_GT(distance, 90) << i << " and " << j;
        }
    }
}

TEST_F(TrendWindowTest, TheTimeAxisIsLabelledAtRoundTimesOfTheDay)
{
    console.start();
    TrendWindow& w = open();
    ASSERT_NE(w.chart(), nullptr);
    auto* axis = qobject_cast<QChartView*>(w.chart()->widget())->chart()->findChild<QCategoryAxis*>("trendTimeAxis");
    ASSERT_NE(axis, nullptr);
    // The extra 123 ms keep both ends of the range off a tick.
    const qint64 now = now_ms() + 123; // not on a round time
    // Each step divides its span into 6, 5 or 4 parts, which fits the bounds of 4 to 7 labels
    // checked below.
    struct Case {
        qint64 span;
        qint64 step;
        QString format;
    } cases[] = {
        {60000, 10000, "HH:mm:ss"},
        {10 * 60000, 2 * 60000, "HH:mm"},
        {24 * 3600000LL, 6 * 3600000LL, "MM-dd HH:mm"},
    };
    for (const Case& c : cases) {
        w.chart()->set_time_range(now - c.span, now);
        // Redraws at once, so the labels can be read without polling.
        w.chart()->refresh();
        const QStringList labels = axis->categoriesLabels();
        ASSERT_GE(labels.size(), 4) << c.span;
        EXPECT_LE(labels.size(), 7) << c.span;
        for (qsizetype i = 0; i < labels.size(); ++i) {
            // The axis looks a position up by its label, and the position is in milliseconds since
            // the epoch.
            const auto t = static_cast<qint64>(axis->endValue(labels[i]));
            const QDateTime at = QDateTime::fromMSecsSinceEpoch(t);
            EXPECT_EQ(labels[i], at.toString(c.format)) << c.span;
            // Round means round in local time, so the UTC offset is added before the remainder is
            // taken. At UTC+8 local midnight is 16:00 UTC, which is no multiple of six hours, but
            // 16 + 8 = 24 is.
            EXPECT_EQ((t + at.offsetFromUtc() * 1000LL) % c.step, 0) << labels[i].toStdString();
            EXPECT_GE(t, now - c.span);
            EXPECT_LE(t, now);
            if (i > 0) {
                EXPECT_EQ(t - static_cast<qint64>(axis->endValue(labels[i - 1])), c.step);
            }
        }
    }
}

TEST_F(TrendWindowTest, ALineBreaksWhereSamplesAreMissing)
{
    Form1& f = console.start();
    TrendWindow& w = open();
    ASSERT_NE(w.chart(), nullptr);
    auto reply = [&] {
        console.reply(status_reply("ZAZAZAZA023545", "05120300010000010010000800000020"));
        later(1000);
    };
    for (int k = 0; k < 10; ++k)
        reply();
    later(60000); // nothing came for a minute
    for (int k = 0; k < 10; ++k)
        reply();
    status_frame(); // a query never answered
    // One millisecond past the limit; the clock is moved by hand, so the check for overdue
    // requests is called by hand as well.
    later(f.journal().time_out_ms() + 1);
    f.journal().check_time_outs();
    for (int k = 0; k < 10; ++k)
        reply();

    DrawnChart drawn(w);
    auto drawnRuns = [&] {
        QList<QList<QPointF>> runs;
        for (QLineSeries* part : drawn.parts(S("温度"))) {
            // Parts without points draw nothing and are not counted as runs.
            if (part->count() > 0)
                runs << part->points();
        }
        return runs;
    };
    // Two interruptions split the thirty replies into three runs of ten.
    ASSERT_TRUE(wait_for([&] { return drawnRuns().size() == 3; })) << drawnRuns().size();
    for (const QList<QPointF>& run : drawnRuns()) {
        EXPECT_EQ(run.size(), 10);
        for (qsizetype i = 1; i < run.size(); ++i)
            EXPECT_LE(run[i].x() - run[i - 1].x(), 1000) << "no line bridges a gap";
    }
    // Counts empty parts too, so no unused line may be left in the chart.
    EXPECT_EQ(drawn.parts(S("温度")).size(), 3);
    EXPECT_EQ(drawn.chart->legend()->markers(drawn.parts(S("温度"))[1])[0]->isVisible(), false)
        << "one legend entry a series";
}

TEST_F(TrendWindowTest, UnansweredRequestsAreMarkedAtTheirSendingTime)
{
    Form1& f = console.start();
    TrendWindow& w = open();
    status_frame();
    const qint64 asked = now_ms();
    later(f.journal().time_out_ms() + 1);
    f.journal().check_time_outs();
    ASSERT_EQ(trend().marks().size(), 1u);
    // The time-out is noticed later than this, but the mark belongs to the moment the query was
    // sent.
    EXPECT_EQ(trend().marks()[0].ms, asked);
    EXPECT_TRUE(wait_for([&] { return control<QLabel>(w, "trendCounts")->text().contains(S("未应答1次")); }));
}

TEST_F(TrendWindowTest, AutoQuerySendsTheStatusFrameEachPeriodAndStopsOnABoxAndOnClose)
{
    Form1& f = console.start();
    // A frame from a click on the button serves as the reference, and is also the first journal
    // entry.
    const QByteArray expected = status_frame();
    ASSERT_FALSE(expected.isEmpty());
    TrendWindow& w = open();
    EXPECT_FALSE(w.auto_query()) << "off at first";
    w.set_interval(1);
    w.set_auto_query(true);
    // Measures real time, since the auto query's timer does not follow the fixture's clock.
    QElapsedTimer clock;
    clock.start();
    for (int period = 1; period <= 2; ++period) {
        QByteArray got;
        ASSERT_TRUE(wait_for(
            [&] {
                got = console.sent();
                return !got.isEmpty();
            },
            2500))
            << "period " << period;
        EXPECT_EQ(got, expected) << "the console's own status frame";
        // With an interval of 1 the second frame may come no sooner than 1800 ms; the tenth taken
        // off each second leaves room for an early timer.
        EXPECT_GE(clock.elapsed(), period * 900) << "not before its period";
    }
    // One clicked query and two automatic ones.
    EXPECT_EQ(f.journal().size(), 3) << "journaled like any request";

    // A message box stops it before it opens.
    bool queryingInBox = true;
    // Samples the state while the box is being shown. The flag starts out true, so the test also
    // fails if this hook never runs.
    console.messages->on_show = [&](const QString&) { queryingInBox = w.auto_query(); };
    console.reply("(|SLLR|)");
    ASSERT_EQ(console.messages->texts.size(), 1);
    EXPECT_FALSE(queryingInBox);
    EXPECT_FALSE(w.auto_query());
    // Longer than one period, so a query still running would have sent something.
    QTest::qWait(1300);
    EXPECT_TRUE(console.quiet());

    // Closing the window stops it too.
    w.set_auto_query(true);
    w.close();
    EXPECT_FALSE(w.auto_query());
    QTest::qWait(1300);
    EXPECT_TRUE(console.quiet());
}

TEST_F(TrendWindowTest, AutoQueryStopsWhenTheLinkIsDown)
{
    // Has to be set before start() for the link to be down from the beginning.
    console.local_port_held = true;
    Form1& f = console.start();
    ASSERT_FALSE(f.link_ready());
    TrendWindow& w = open();
    w.set_interval(1);
    w.set_auto_query(true);
    // Switching on is not refused here; the query must turn itself off within the time allowed,
    // with nothing sent.
    EXPECT_TRUE(wait_for([&] { return !w.auto_query(); }, 2500));
    EXPECT_TRUE(console.quiet());
}

TEST_F(TrendWindowTest, ExportsCsvBytesAndAPngOfTheChartAsShown)
{
    Form1& f = console.start();
    console.reply(status_reply("ZAZAZAZA023545", "05120300010000010010000800000020"));
    later(1000);
    // An offset of 1 on channel 0 turns the second raw 512 into 513, while the first row keeps
    // 512: the export holds calibrated values as they were when received.
    control<QLineEdit>(f, "Textcs", 0)->setText("1");
    console.reply(status_reply("ZAZAZAZA-01045", "05120300010000010010000800000020"));
    TrendWindow& w = open();

    exportPath = exports.filePath("trend.csv");
    QTest::mouseClick(control<QPushButton>(w, "trendExportCsv"), Qt::LeftButton);
    QFile csv(exportPath);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    // Compared byte for byte, including the UTF-8 byte order mark and the CRLF line ends. "-010"
    // comes out as -1 without a decimal. The last two fields are empty because no query was sent,
    // so there is neither a round trip nor an unanswered request.
    EXPECT_EQ(
        csv.readAll().toStdString(),
        "\xEF\xBB\xBF"
        "时间,温度,湿度,模拟量0,模拟量1,模拟量2,模拟量3,模拟量4,模拟量5,模拟量6,模拟量7,往返(ms),未应答请求(序号)\r\n"
        "2025-03-09 08:05:03.000,23.5,45,512,300,100,1,10,8,0,20,,\r\n"
        "2025-03-09 08:05:04.000,-1,45,513,300,100,1,10,8,0,20,,\r\n");

    w.resize(800, 500);
    // The window needs its final layout before the picture is compared with the chart's size.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    exportPath = exports.filePath("trend.png");
    QTest::mouseClick(control<QPushButton>(w, "trendExportPng"), Qt::LeftButton);
    const QImage png(exportPath, "PNG");
    ASSERT_FALSE(png.isNull());
    const QWidget* chart = w.chart()->widget();
    // The picture is in device pixels, so a chart 700 wide at a ratio of 2 gives 1400.
    EXPECT_EQ(png.size(), chart->size() * chart->devicePixelRatio());
    EXPECT_GT(chart->width(), 600);

    // A file that cannot be written is told.
    exportPath = exports.filePath("missing/trend.csv");
    QTest::mouseClick(control<QPushButton>(w, "trendExportCsv"), Qt::LeftButton);
    ASSERT_EQ(console.messages->texts.size(), 1);
    EXPECT_TRUE(console.messages->texts[0].startsWith(S("曲线数据无法导出到")));
}

} // namespace
