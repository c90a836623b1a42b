/*
 * Builds the trend window around a chart from a plugin and feeds that chart from m_trend through
 * callbacks. New data just sets m_dirty; a timer that runs while the window is visible turns it
 * into a redraw. The check boxes hold the state of what is shown, followed and queried: the public
 * setters and the chart's own callback change a box, and its toggled signal does the work. When
 * the plugin cannot be loaded, a label takes the chart's place, and the rest, CSV export included,
 * goes on without it.
 */
#include "console/trend/trend_window.h"

#include "console/tool_window/export_folder.h"
#include "console/tool_window/tool_button.h"
#include "console/trend/trend_chart.h"
#include "journal/export.h"
#include "journal/journal.h"
#include "protocol/local_clock.h"
#include "rules/analog/analog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPluginLoader>
#include <QPushButton>
#include <QSaveFile>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdlib>

namespace {

// However fast data comes, the window redraws for it at most about four times a second.
constexpr int kRefreshMs = 250;
const char* const kPluginFile = "libnorvik_trend_chart.so";

QCheckBox* check(const QString& name, const QString& text, bool on, QWidget* parent)
{
    auto* c = new QCheckBox(text, parent);
    c->setObjectName(name);
    c->setAccessibleName(text);
    // Set before the caller connects anything, so the first state reaches no handler; the
    // constructor passes it to the chart itself.
    c->setChecked(on);
    return c;
}

// The factory of a plugin, loaded once and kept for the program's life; or
// why it cannot be loaded.
Result<TrendChartFactory*> load_factory(const QString& path)
{
    static QPluginLoader* loader = nullptr;
    // The loader reports the canonical path of its file, so the path asked for is brought to the
    // same form; one with .. in it still matches.
    if (loader && loader->fileName() == QFileInfo(path).canonicalFilePath()) {
        if (auto* kept = qobject_cast<TrendChartFactory*>(loader->instance()))
            return kept;
        return fail(QStringLiteral("%1 不是曲线组件").arg(QDir::toNativeSeparators(path)));
    }
    // The application is the parent, so the loader outlives the window, and a later window finds
    // it through the static pointer. A different path gets a loader of its own, which then becomes
    // the kept one.
    auto* l = new QPluginLoader(path, QCoreApplication::instance());
    QObject* instance = l->instance();
    // Null both when nothing was loaded and when the plugin's object does not declare this
    // interface identifier; the message below tells the two apart.
    auto* factory = qobject_cast<TrendChartFactory*>(instance);
    if (!factory) {
        // The reason has to be copied out before the loader is deleted.
        const QString why =
            instance ? QStringLiteral("%1 不是曲线组件").arg(QDir::toNativeSeparators(path)) : l->errorString();
        delete l;
        return fail(why);
    }
    loader = l;
    return factory;
}

} // namespace

QString choose_trend_file(QWidget* parent, TrendFormat format)
{
    const bool png = format == TrendFormat::Png;
    const QString suffix = png ? QStringLiteral(".png") : QStringLiteral(".csv");
    const QString suggested =
        QDir(export_folder())
            .filePath(QStringLiteral("trend-%1%2")
                          .arg(local_clock::now().toString(QStringLiteral("yyyyMMdd-HHmmss")), suffix));
    QString path =
        QFileDialog::getSaveFileName(parent, png ? QStringLiteral("导出曲线图") : QStringLiteral("导出曲线数据"),
                                     suggested, png ? QStringLiteral("PNG (*.png)") : QStringLiteral("CSV (*.csv)"));
    // A name typed without the ending gets it: for a picture, a becomes a.png and a.csv becomes
    // a.csv.png, while a.PNG stays.
    if (!path.isEmpty() && !path.endsWith(suffix, Qt::CaseInsensitive))
        path += suffix;
    // A cancelled dialog gives an empty path, which leaves the remembered folder as it was.
    if (!path.isEmpty())
        export_folder(path);
    return path;
}

QString default_trend_chart_plugin()
{
    const QDir program(QCoreApplication::applicationDirPath());
    QString beside = program.filePath(QString::fromLatin1(kPluginFile));
    // A plugin next to the program wins over the one in the library folder. The second path is
    // returned unchecked, so a missing file shows up as a load error in load_factory().
    if (QFileInfo::exists(beside))
        return beside;
    return program.filePath(QStringLiteral("../lib/norvik-console/") + QString::fromLatin1(kPluginFile));
}

// The trend is observed and not owned, so it must outlive the window. Of the hooks, link_ready,
// held and choose must be callable when they are needed; channel_names, query_status and message
// may be left empty.
TrendWindow::TrendWindow(const trend::Trend& trend, const journal::Journal& journal, Hooks hooks, QWidget* parent)
    : QWidget(parent, Qt::Window), m_trend(trend), m_journal(journal), m_hooks(std::move(hooks))
{
    setObjectName(QStringLiteral("trendWindow"));
    setWindowTitle(QStringLiteral("曲线"));
    setAccessibleName(QStringLiteral("曲线"));
    resize(1000, 600);

    m_titles = titles();
    auto* series = new QHBoxLayout;
    for (int s = 0; s < trend::SeriesCount; ++s) {
        // The temperature, the humidity and the round trips are shown at first.
        const bool on = s == trend::Temperature || s == trend::Humidity || s == trend::RoundTrip;
        QCheckBox* c = check(QStringLiteral("trendShow%1").arg(s), m_titles[s], on, this);
        m_shown[static_cast<std::size_t>(s)] = c;
        series->addWidget(c);
        // The chart does not exist yet at this point, and never will if its plugin fails, hence
        // the test at each toggle.
        connect(c, &QCheckBox::toggled, this, [this, s](bool shown) {
            if (m_chart)
                m_chart->set_shown(s, shown);
        });
    }
    m_marksShown = check(QStringLiteral("trendShowMarks"), QStringLiteral("未应答"), true, this);
    series->addWidget(m_marksShown);
    series->addStretch(1);

    m_follow = check(QStringLiteral("trendFollow"), QStringLiteral("跟随最新"), true, this);
    m_autoQuery = check(QStringLiteral("trendAutoQuery"), QStringLiteral("自动查询"), false, this);
    auto* intervalLabel = new QLabel(QStringLiteral("间隔"), this);
    m_interval = new QSpinBox(this);
    m_interval->setObjectName(QStringLiteral("trendInterval"));
    m_interval->setAccessibleName(QStringLiteral("自动查询间隔（秒）"));
    m_interval->setRange(1, 3600);
    m_interval->setSuffix(QStringLiteral(" 秒"));
    m_interval->setValue(kDefaultIntervalS);
    // The value changes when typing is finished, not at each digit: on the way to 15 the timer is
    // not restarted with 1 second.
    m_interval->setKeyboardTracking(false);
    intervalLabel->setBuddy(m_interval);
    QPushButton* png = tool_button(QStringLiteral("trendExportPng"), QStringLiteral("导出PNG…"), this);
    QPushButton* csv = tool_button(QStringLiteral("trendExportCsv"), QStringLiteral("导出CSV…"), this);

    auto* controls = new QHBoxLayout;
    controls->addWidget(m_follow);
    controls->addSpacing(12);
    controls->addWidget(m_autoQuery);
    controls->addWidget(intervalLabel);
    controls->addWidget(m_interval);
    controls->addStretch(1);
    controls->addWidget(png);
    controls->addWidget(csv);

    m_readout = new QLabel(QStringLiteral("把指针移到曲线上读数"), this);
    m_readout->setObjectName(QStringLiteral("trendReadout"));
    m_readout->setAccessibleName(QStringLiteral("读数"));
    m_readout->setTextFormat(Qt::PlainText);
    m_counts = new QLabel(this);
    m_counts->setObjectName(QStringLiteral("trendCounts"));
    m_counts->setAccessibleName(QStringLiteral("点数"));
    m_note = new QLabel(this);
    m_note->setObjectName(QStringLiteral("trendNote"));
    m_note->setAccessibleName(QStringLiteral("提示"));
    m_note->setTextFormat(Qt::PlainText);

    // The chart, from its plugin.
    const QString plugin = m_hooks.chartPlugin.isEmpty() ? default_trend_chart_plugin() : m_hooks.chartPlugin;
    const Result<TrendChartFactory*> loaded = load_factory(plugin);
    // A failed load yields null here, and the else branch shows the reason.
    if (TrendChartFactory* factory = loaded.value_or(nullptr)) {
        TrendChartSource source;
        source.seriesCount = trend::SeriesCount;
        for (int u = 0; u < trend::kUnits; ++u)
            source.axisTitles << trend::unit_title(static_cast<trend::Unit>(u));
        for (int s = 0; s < trend::SeriesCount; ++s)
            source.axisOf << static_cast<int>(trend::unit_of(s));
        source.marksAxis = static_cast<int>(trend::Unit::Milliseconds);
        // Copied field by field, because the chart interface has its own scale type and knows
        // nothing of the trend's.
        source.scale = [](double lo, double hi) {
            const trend::Scale s = trend::round_scale(lo, hi);
            return TrendScale{s.lo, s.hi, s.step, s.decimals};
        };
        source.points = [this](int s, qint64 from, qint64 to, int buckets) {
            return m_trend.drawn(s, from, to, buckets);
        };
        source.marks = [this](qint64 from, qint64 to) { return m_trend.marks_between(from, to); };
        // Asked again at redraws that need it, so a changed time-out moves the marks without a new
        // chart.
        source.marksLevel = [this] { return static_cast<double>(m_journal.time_out_ms()); };
        source.extent = [this] { return m_trend.extent(); };
        source.cursor = [this](qint64 ms) { read_out(ms); };
        // Unticking calls set_follow(false) on the chart through the box's signal, so box and
        // chart agree after a zoom by hand.
        source.handled = [this] { m_follow->setChecked(false); };
        m_chart = factory->create(std::move(source), this);
        m_chartWidget = m_chart->widget();
        m_chart->set_titles(m_titles, m_marksShown->text());
        // The chart shows each series until told otherwise, so the boxes that start unticked must
        // be passed on. The marks and following start on in both and need no such step.
        for (int s = 0; s < trend::SeriesCount; ++s)
            m_chart->set_shown(s, m_shown[static_cast<std::size_t>(s)]->isChecked());
        // Connected just where a chart was made, so these two handlers need no null test.
        connect(m_marksShown, &QCheckBox::toggled, this, [this](bool on) { m_chart->set_marks_shown(on); });
        connect(m_follow, &QCheckBox::toggled, this, [this](bool on) { m_chart->set_follow(on); });
    } else {
        auto* missing = new QLabel(QStringLiteral("曲线组件无法加载：%1").arg(loaded.error()), this);
        missing->setObjectName(QStringLiteral("trendMissing"));
        missing->setTextFormat(Qt::PlainText);
        missing->setWordWrap(true);
        missing->setAlignment(Qt::AlignCenter);
        m_chartWidget = missing;
        // A picture needs the chart; the CSV comes from the trend and stays available.
        png->setEnabled(false);
    }

    auto* status = new QHBoxLayout;
    status->addWidget(m_readout, 1);
    status->addWidget(m_counts);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(series);
    layout->addLayout(controls);
    layout->addWidget(m_chartWidget, 1);
    layout->addLayout(status);
    layout->addWidget(m_note);

    // Not started here: showEvent() starts it and hideEvent() stops it.
    m_refresh = new QTimer(this);
    m_refresh->setInterval(kRefreshMs);
    connect(m_refresh, &QTimer::timeout, this, &TrendWindow::refresh);
    // Drawing here would cost a redraw per value; the flag lets the timer gather them.
    connect(&m_trend, &trend::Trend::changed, this, [this] { m_dirty = true; });

    m_query = new QTimer(this);
    m_query->setObjectName(QStringLiteral("trendQueryTimer"));
    connect(m_query, &QTimer::timeout, this, &TrendWindow::query_tick);
    // The one place that starts and stops queries for the box. The first goes out after a full
    // interval, not at once, and ticking the box clears an old reason for stopping.
    connect(m_autoQuery, &QCheckBox::toggled, this, [this](bool on) {
        if (on) {
            m_note->clear();
            m_query->start(m_interval->value() * 1000);
        } else {
            m_query->stop();
        }
    });
    connect(m_interval, &QSpinBox::valueChanged, this, [this](int seconds) {
        // An idle timer stays idle: the new interval is read from the box when queries next start,
        // also after a dialog that paused them.
        if (m_query->isActive())
            m_query->start(seconds * 1000);
    });
    connect(png, &QPushButton::clicked, this, &TrendWindow::export_png);
    connect(csv, &QPushButton::clicked, this, &TrendWindow::export_csv);
    refresh();
}

TrendWindow::~TrendWindow() = default;

QStringList TrendWindow::titles() const
{
    return trend::Trend::titles(m_hooks.channel_names ? m_hooks.channel_names() : QStringList());
}

void TrendWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Forces a redraw at once, so the window does not open with an old picture until the first
    // tick of the timer.
    m_dirty = true;
    refresh();
    m_refresh->start();
}

void TrendWindow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Just the drawing stops. Queries go on, and changes meanwhile leave m_dirty set for the next
    // showing.
    m_refresh->stop();
}

void TrendWindow::closeEvent(QCloseEvent* event)
{
    // Closed, not only minimised: the queries end.
    stop_auto_query(QStringLiteral("窗口已关闭，自动查询已停止"));
    QWidget::closeEvent(event);
}

// Runs at each tick but returns early when nothing changed. The names are compared first, since a
// renamed channel does not set m_dirty by itself.
void TrendWindow::refresh()
{
    // Channel names follow their boxes.
    const QStringList now = titles();
    if (now != m_titles) {
        m_titles = now;
        for (int s = 0; s < trend::SeriesCount; ++s)
            m_shown[static_cast<std::size_t>(s)]->setText(m_titles[s]);
        if (m_chart)
            m_chart->set_titles(m_titles, m_marksShown->text());
        m_dirty = true;
    }
    if (!m_dirty)
        return;
    // Cleared before drawing, so a change that comes in during the redraw is kept for the next
    // tick.
    m_dirty = false;
    if (m_chart)
        m_chart->refresh();
    // The unanswered marks are taken out of the total and given on their own: a total of 120 with
    // 5 marks reads 115 points and 5 unanswered.
    m_counts->setText(QStringLiteral("共%1点，未应答%2次；每条曲线保留24小时、至多%3点，已移出%4点")
                          .arg(m_trend.total_points() - static_cast<qint64>(m_trend.marks().size()))
                          .arg(m_trend.marks().size())
                          .arg(trend::Trend::kMaxPoints)
                          .arg(m_trend.total_dropped()));
}

bool TrendWindow::auto_query() const
{
    return m_autoQuery->isChecked();
}

void TrendWindow::set_auto_query(bool on)
{
    // Goes through the box, whose signal starts or stops the timer. Setting the state it already
    // has sends no signal, so running queries keep their rhythm.
    m_autoQuery->setChecked(on);
}

void TrendWindow::set_interval(int seconds)
{
    // The box limits the value to 1 to 3600 seconds: 0 becomes 1 and 5000 becomes 3600.
    m_interval->setValue(seconds);
}

void TrendWindow::stop_auto_query(const QString& why)
{
    // With queries already off the note is left alone, so closing the window does not replace,
    // say, the result of an export.
    if (!auto_query())
        return;
    m_autoQuery->setChecked(false);
    m_note->setText(why);
}

void TrendWindow::query_tick()
{
    // Tested at each tick, as the link can close between two. Since this unticks the box, queries
    // do not resume by themselves when the link is back.
    if (!m_hooks.link_ready()) {
        stop_auto_query(QStringLiteral("链接没有打开，自动查询已停止"));
        return;
    }
    if (m_hooks.query_status)
        m_hooks.query_status();
}

void TrendWindow::show_series(int series, bool shown)
{
    // The box carries the change to the chart, so both stay in step.
    m_shown[static_cast<std::size_t>(series)]->setChecked(shown);
}

// Lists the time and then, for each ticked series, the value nearest to it, or a dash where none
// is near enough.
void TrendWindow::read_out(qint64 ms)
{
    QStringList parts{journal::time_text(QDateTime::fromMSecsSinceEpoch(ms))};
    // A value farther than a fiftieth of the time axis is not read out.
    qint64 near = 0;
    if (m_chart) {
        const auto [from, to] = m_chart->time_range();
        // Over ten minutes this allows 12 seconds on either side, so the reach grows and shrinks
        // with the zoom. Without a chart it stays 0, and only a value at exactly that time counts.
        near = (to - from) / 50;
    }
    for (int s = 0; s < trend::SeriesCount; ++s) {
        if (!m_shown[static_cast<std::size_t>(s)]->isChecked())
            continue;
        std::optional<trend::Point> p = m_trend.nearest(s, ms);
        if (p && std::abs(p->ms - ms) > near)
            p.reset();
        parts << QStringLiteral("%1 %2").arg(m_titles[s],
                                             p ? analog::result_text(static_cast<float>(p->value)).value_or(QString())
                                               : QStringLiteral("—"));
    }
    m_readout->setText(parts.join(QStringLiteral("  ")));
}

QString TrendWindow::readout() const
{
    return m_readout->text();
}

QString TrendWindow::choose(TrendFormat format)
{
    // No query goes out while a dialog is open.
    const bool querying = m_query->isActive();
    m_query->stop();
    QString path;
    // The path is filled in by reference, so held must have run the function by the time it
    // returns. An empty path means nothing was chosen.
    m_hooks.held([&] { path = m_hooks.choose(this, format); });
    // The box is asked again because queries may have been switched off during the dialog. The
    // interval starts afresh, so no query follows right on its closing.
    if (querying && auto_query())
        m_query->start(m_interval->value() * 1000);
    return path;
}

void TrendWindow::export_png()
{
    if (!m_chart)
        return;
    const QString path = choose(TrendFormat::Png);
    if (path.isEmpty())
        return;
    // Takes in what arrived while the dialog was open, without waiting for the timer, so the
    // picture is up to date when grabbed.
    m_chart->refresh();
    // The widget as it is on screen, with legend and cursor line, at its present size.
    const QPixmap picture = m_chartWidget->grab();
    QSaveFile file(path);
    // The data goes to a temporary file that replaces the target on commit. When any step fails
    // the later ones are skipped, and a file already there is left as it was.
    if (!file.open(QIODevice::WriteOnly) || !picture.save(&file, "PNG") || !file.commit()) {
        if (m_hooks.message)
            m_hooks.message(
                QStringLiteral("曲线图无法导出到%1：%2").arg(QDir::toNativeSeparators(path), file.errorString()));
        return;
    }
    // The size is that of the pixmap in device pixels, which on a scaled screen is larger than the
    // widget's own.
    m_note->setText(QStringLiteral("已导出%1×%2的曲线图到%3")
                        .arg(picture.width())
                        .arg(picture.height())
                        .arg(QDir::toNativeSeparators(path)));
}

void TrendWindow::export_csv()
{
    const QString path = choose(TrendFormat::Csv);
    if (path.isEmpty())
        return;
    // Cuts the channel names out of the titles, kChannels of them from Channel0 on; the fixed
    // titles around them are not passed.
    const Result<void> exported = m_trend.export_csv(m_titles.mid(trend::Channel0, reply::kChannels), path);
    if (!exported) {
        if (m_hooks.message)
            m_hooks.message(
                QStringLiteral("曲线数据无法导出到%1：%2").arg(QDir::toNativeSeparators(path), exported.error()));
        return;
    }
    // Here the total is given whole, unanswered marks included, unlike the count in refresh().
    m_note->setText(QStringLiteral("已导出%1点到%2").arg(m_trend.total_points()).arg(QDir::toNativeSeparators(path)));
}
