/*
 * Draws time series and marks over one shared time axis and lets the wheel, drags, the rubber band
 * and keys change the stretch of time shown. That stretch is held as a pair of millisecond times,
 * from which each redraw sets the axis. A change made by hand ends following, is reported through
 * the source and asks for a redraw on a zero timer, so a burst of input costs one redraw. The
 * redraw fetches points afresh through the source's callbacks, scales both value axes and puts the
 * cursor line back in place.
 */
#include "console/trend/plugin/trend_chart_plugin.h"

#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QGraphicsLineItem>
#include <QKeyEvent>
#include <QLineSeries>
#include <QMouseEvent>
#include <QScatterSeries>
#include <QTimer>
#include <QValueAxis>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// The width at the start; following moves the range but keeps whatever width it has.
constexpr qint64 kDefaultWidthMs = qint64(10) * 60 * 1000;
// set_time_range() stretches a shorter or reversed range to this one second.
constexpr qint64 kNarrowestMs = 1000;

// One colour per series: temperature, humidity, the eight channels, round trips.
const QColor kColours[] = {{214, 39, 40},   {31, 119, 180}, {255, 127, 14},  {44, 160, 44},
                           {148, 103, 189}, {140, 86, 75},  {227, 119, 194}, {127, 127, 127},
                           {188, 189, 34},  {23, 190, 207}, {60, 60, 60}};

// A range of values with room around it; a flat one gets some height.
std::pair<double, double> padded(double lo, double hi)
{
    // No value was counted: the caller's start values, the highest double as low and the lowest as
    // high, arrive still crossed.
    if (lo > hi)
        return {0, 1};
    // 20 to 30 becomes 19.5 to 30.5. A flat 100 gets 95 to 105 and a flat 0 gets -1 to 1, which
    // keeps the axis from collapsing.
    const double pad = hi > lo ? (hi - lo) * 0.05 : std::max(1.0, std::fabs(hi) * 0.05);
    return {lo - pad, hi + pad};
}

class ChartView final : public QChartView, public TrendChart {
public:
    ChartView(TrendChartSource source, QWidget* parent) : QChartView(parent), m_source(std::move(source))
    {
        setObjectName(QStringLiteral("trendChart"));
        // The view takes over the chart, and the chart its axes, series and cursor item, so the
        // raw pointers kept here are not deleted by hand.
        auto* chart = new QChart;
        chart->legend()->setAlignment(Qt::AlignBottom);
        chart->setMargins(QMargins(4, 4, 4, 4));
        setChart(chart);
        setRenderHint(QPainter::Antialiasing, false);
        setRubberBand(QChartView::HorizontalRubberBand);
        // Without tracking, moves would arrive only while a button is held, and the cursor would
        // not follow a free pointer.
        setMouseTracking(true);
        setFocusPolicy(Qt::StrongFocus);

        m_time = new QDateTimeAxis;
        m_time->setFormat(QStringLiteral("HH:mm:ss"));
        m_time->setTickCount(7);
        m_left = new QValueAxis;
        m_left->setTitleText(QStringLiteral("数值"));
        m_right = new QValueAxis;
        m_right->setTitleText(QStringLiteral("毫秒"));
        chart->addAxis(m_time, Qt::AlignBottom);
        chart->addAxis(m_left, Qt::AlignLeft);
        chart->addAxis(m_right, Qt::AlignRight);

        for (int s = 0; s < m_source.seriesCount; ++s) {
            auto* line = new QLineSeries;
            // The modulo reuses colours when series outnumber them: with eleven colours, series 11
            // gets that of series 0.
            line->setPen(QPen(kColours[static_cast<std::size_t>(s) % std::size(kColours)], 1.5));
            chart->addSeries(line);
            line->attachAxis(m_time);
            line->attachAxis(s < m_source.leftSeries ? m_left : m_right);
            m_lines.push_back(line);
        }
        m_marks = new QScatterSeries;
        m_marks->setMarkerShape(QScatterSeries::MarkerShapeTriangle);
        m_marks->setMarkerSize(9);
        m_marks->setColor(QColor(220, 0, 0));
        m_marks->setBorderColor(QColor(220, 0, 0));
        chart->addSeries(m_marks);
        m_marks->attachAxis(m_time);
        m_marks->attachAxis(m_right);

        m_cursor = new QGraphicsLineItem(chart);
        m_cursor->setPen(QPen(QColor(90, 90, 90), 1, Qt::DashLine));
        m_cursor->setZValue(100);
        m_cursor->hide();

        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        m_from = now - kDefaultWidthMs;
        m_to = now;
        // Zoomed by the rubber band: the axis changed without us.
        connect(m_time, &QDateTimeAxis::rangeChanged, this, [this](const QDateTime& from, const QDateTime& to) {
            // refresh() sets this axis too. Without the guard its own change would count as one by
            // hand and end following at the first redraw.
            if (m_applying)
                return;
            m_from = from.toMSecsSinceEpoch();
            m_to = to.toMSecsSinceEpoch();
            by_hand();
        });
        m_redraw.setSingleShot(true);
        // A zero single shot fires once control is back in the event loop, so several start()
        // calls in one handler end in one refresh().
        m_redraw.setInterval(0);
        connect(&m_redraw, &QTimer::timeout, this, [this] { refresh(); });
    }

    QWidget* widget() override { return this; }

    void set_titles(const QStringList& titles, const QString& marksTitle) override
    {
        for (std::size_t s = 0; s < m_lines.size(); ++s)
            m_lines[s]->setName(titles.value(static_cast<int>(s)));
        m_marks->setName(marksTitle);
    }

    void set_shown(int series, bool shown) override
    {
        // The index is not checked: series must lie between 0 and seriesCount - 1. The redraw is
        // needed because refresh() empties hidden lines, so one shown again has no points yet.
        m_lines[static_cast<std::size_t>(series)]->setVisible(shown);
        m_redraw.start();
    }

    void set_marks_shown(bool shown) override
    {
        m_marks->setVisible(shown);
        m_redraw.start();
    }

    void set_follow(bool follow) override
    {
        m_follow = follow;
        m_redraw.start();
    }

    std::pair<qint64, qint64> time_range() const override { return {m_from, m_to}; }

    void set_time_range(qint64 from, qint64 to) override
    {
        m_from = from;
        m_to = std::max(to, from + kNarrowestMs);
        by_hand();
    }

    void refresh() override
    {
        if (m_follow) {
            // While the source is empty there is no newest time to end at, and the range stays
            // where it is.
            if (const auto extent = m_source.extent()) {
                const qint64 width = m_to - m_from;
                m_to = extent->second;
                m_from = m_to - width;
            }
        }
        // About one bucket per pixel: a plot 800 wide asks for 800 buckets, so at most 1600 points
        // a series. The floor of 50 covers a plot that has little or no width yet.
        const int buckets = std::max(50, static_cast<int>(chart()->plotArea().width()));
        // Index 0 is the left axis and 1 the right. Low starts above high, so an axis without
        // values can be told by lo > hi.
        double lo[2] = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};
        double hi[2] = {std::numeric_limits<double>::lowest(), std::numeric_limits<double>::lowest()};
        for (std::size_t s = 0; s < m_lines.size(); ++s) {
            QLineSeries* line = m_lines[s];
            if (!line->isVisible()) {
                if (line->count() > 0)
                    line->clear();
                continue;
            }
            const QList<QPointF> pts = m_source.points(static_cast<int>(s), m_from, m_to, buckets);
            const int axis = static_cast<int>(s) < m_source.leftSeries ? 0 : 1;
            for (const QPointF& p : pts) {
                // A point outside the range is still drawn, but does not stretch the value axis.
                if (p.x() >= static_cast<double>(m_from) && p.x() <= static_cast<double>(m_to)) {
                    lo[axis] = std::min(lo[axis], p.y());
                    hi[axis] = std::max(hi[axis], p.y());
                }
            }
            line->replace(pts);
        }
        // The marks run along the top of the right axis, which spans the
        // round trips shown, or up to the marks' level without any.
        const QList<qint64> times = m_marks->isVisible() ? m_source.marks(m_from, m_to) : QList<qint64>();
        if (lo[1] > hi[1] && !times.isEmpty()) {
            lo[1] = 0;
            hi[1] = m_source.marksLevel();
        }
        // The right axis reaches down to zero at least. Round trips of 50 to 200 give 0 to 200,
        // padded to -10 and 210; the marks then sit at 210 - 220 * 0.03 = 203.4, just under the
        // top edge.
        const auto [r0, r1] = padded(std::min(0.0, lo[1]), hi[1]);
        QList<QPointF> marks;
        for (qint64 ms : times)
            marks.append(QPointF(static_cast<double>(ms), r1 - (r1 - r0) * 0.03));
        m_marks->replace(marks);

        m_applying = true;
        m_time->setRange(QDateTime::fromMSecsSinceEpoch(m_from), QDateTime::fromMSecsSinceEpoch(m_to));
        const auto [l0, l1] = padded(lo[0], hi[0]);
        m_left->setRange(l0, l1);
        m_right->setRange(r0, r1);
        m_applying = false;
        // Only now, as the line's place is worked out from the ranges just set.
        place_cursor();
    }

protected:
    void wheelEvent(QWheelEvent* event) override
    {
        const double factor = event->angleDelta().y() > 0 ? 0.8 : 1.25;
        const double at = chart()->mapToValue(event->position(), m_lines.front()).x();
        const auto width = static_cast<qint64>(static_cast<double>(m_to - m_from) * factor);
        // The time under the pointer keeps its share of the width. With 600000 ms shown and the
        // pointer a quarter in, 150000 ms, zooming in gives a width of 480000 and a start 120000
        // before the pointer, so the range begins 30000 ms later.
        const double share =
            (at - static_cast<double>(m_from)) / static_cast<double>(std::max<qint64>(1, m_to - m_from));
        const auto from = static_cast<qint64>(at - share * static_cast<double>(width));
        set_time_range(from, from + width);
        event->accept();
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        // The middle button, or Shift with the left one, pans.
        if (event->button() == Qt::MiddleButton ||
            (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ShiftModifier))) {
            // The press is kept from the base class, which would otherwise start a rubber band for
            // the left button.
            m_panFrom = event->position().x();
            m_panning = true;
            event->accept();
            return;
        }
        QChartView::mousePressEvent(event);
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (m_panning) {
            const double dx = event->position().x() - m_panFrom;
            // Each move pans by the step since the last one, as the range has already shifted.
            // Dragging 80 to the right on a plot 800 wide gives -0.1, so ten minutes shown move
            // one minute back.
            m_panFrom = event->position().x();
            pan(-dx / std::max(1.0, chart()->plotArea().width()));
            event->accept();
            return;
        }
        const QPointF value = chart()->mapToValue(event->position(), m_lines.front());
        if (chart()->plotArea().contains(event->position())) {
            m_cursorMs = static_cast<qint64>(value.x());
            place_cursor();
            if (m_source.cursor)
                m_source.cursor(*m_cursorMs);
        }
        QChartView::mouseMoveEvent(event);
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (m_panning) {
            // The matching press never reached the base class, so its release is kept back too.
            m_panning = false;
            event->accept();
            return;
        }
        QChartView::mouseReleaseEvent(event);
    }

    void keyPressEvent(QKeyEvent* event) override
    {
        switch (event->key()) {
        case Qt::Key_Left:
            pan(-0.1);
            break;
        case Qt::Key_Right:
            pan(0.1);
            break;
        case Qt::Key_Plus:
        case Qt::Key_Minus: {
            // Zooms about the middle by the wheel's factors: a half of 300000 ms becomes 240000
            // with plus and 375000 with minus.
            const qint64 mid = (m_from + m_to) / 2;
            const qint64 half = (m_to - m_from) / 2;
            const qint64 width = event->key() == Qt::Key_Plus ? half * 4 / 5 : half * 5 / 4;
            set_time_range(mid - width, mid + width);
            break;
        }
        default:
            QChartView::keyPressEvent(event);
        }
    }

    void resizeEvent(QResizeEvent* event) override
    {
        QChartView::resizeEvent(event);
        // The number of buckets and the cursor line both depend on the size of the plot.
        m_redraw.start();
    }

private:
    void pan(double share)
    {
        const auto by = static_cast<qint64>(share * static_cast<double>(m_to - m_from));
        set_time_range(m_from + by, m_to + by);
    }

    void by_hand()
    {
        // Cleared before the callback, which may call set_follow(false) in turn; that then changes
        // nothing more.
        m_follow = false;
        if (m_source.handled)
            m_source.handled();
        m_redraw.start();
    }

    void place_cursor()
    {
        // The time is kept while the line is hidden, so the line comes back when the range covers
        // it again.
        if (!m_cursorMs || *m_cursorMs < m_from || *m_cursorMs > m_to) {
            m_cursor->hide();
            return;
        }
        const QRectF plot = chart()->plotArea();
        // The line series only tells which axes to map with. Just x is used, so any y would do.
        const double x = chart()->mapToPosition(QPointF(static_cast<double>(*m_cursorMs), 0), m_lines.front()).x();
        m_cursor->setLine(x, plot.top(), x, plot.bottom());
        m_cursor->show();
    }

    TrendChartSource m_source;
    QDateTimeAxis* m_time;
    QValueAxis* m_left;
    QValueAxis* m_right;
    std::vector<QLineSeries*> m_lines;
    QScatterSeries* m_marks;
    QGraphicsLineItem* m_cursor;
    // A time and not a pixel, so the line stays with its data as the range moves; none until the
    // pointer first enters the plot.
    std::optional<qint64> m_cursorMs;
    qint64 m_from = 0;
    qint64 m_to = 0;
    bool m_follow = true;
    // True only while refresh() sets the axes.
    bool m_applying = false;
    bool m_panning = false;
    double m_panFrom = 0;
    QTimer m_redraw;
};

} // namespace

TrendChart* TrendChartPlugin::create(TrendChartSource source, QWidget* parent)
{
    // A parent deletes the chart with its other children; the caller only borrows the pointer.
    return new ChartView(std::move(source), parent);
}
