/*
 * Shows a TrendChartSource in a Qt Charts view and lets the user zoom, pan and point at a time.
 * Nothing is pushed in: refresh() asks the source's callbacks for the points, marks and scales
 * between m_from and m_to, and lays the axes around what it got. Setters and input handlers just
 * record the new state and start m_redraw, whose timeout calls refresh(). Changes of the time
 * range by wheel, keys, drag or rubber band end in by_hand(), which stops following and tells the
 * source. While refresh() sets the axes itself, m_applying keeps that from being taken for a zoom
 * by hand.
 */
#include "console/trend/plugin/trend_chart_plugin.h"

#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QGraphicsLineItem>
#include <QKeyEvent>
#include <QLegend>
#include <QLegendMarker>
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

constexpr qint64 kDefaultWidthMs = qint64(10) * 60 * 1000;
// Without this floor on the time axis, repeated zooming in could shrink the span to nothing, and a
// lone sample while following would give a range of zero width.
constexpr qint64 kNarrowestMs = 1000;

// A colour per series that no other series or mark shares, each at least
// 90 apart from every other in RGB: temperature, humidity, the eight
// channels, round trips; then the unanswered marks.
const QColor kColours[] = {{214, 39, 40},  {31, 100, 200}, {255, 127, 14},  {44, 160, 44},
                           {120, 60, 200}, {140, 90, 20},  {247, 129, 191}, {160, 160, 160},
                           {188, 189, 34}, {0, 200, 200},  {30, 30, 30}};
const QColor kMarksColour(204, 0, 204);

// The chart owns the axes, series and cursor line, and the view owns the chart, so the raw
// pointers here last as long as the view. From the constructor on each series has at least one
// line; m_parts.front().front() relies on that and serves to map x for everything, since all lines
// share m_time. The source therefore needs at least one series, and its axisOf and marksAxis must
// be indices into axisTitles.
class ChartView final : public QChartView, public TrendChart {
public:
    // The order counts: part() attaches a line to m_time and to its value axis, so both kinds of
    // axis must exist before the first lines are made.
    ChartView(TrendChartSource source, QWidget* parent) : QChartView(parent), m_source(std::move(source))
    {
        setObjectName(QStringLiteral("trendChart"));
        auto* chart = new QChart;
        chart->legend()->setAlignment(Qt::AlignBottom);
        chart->setMargins(QMargins(4, 4, 4, 4));
        setChart(chart);
        setRenderHint(QPainter::Antialiasing, false);
        setRubberBand(QChartView::HorizontalRubberBand);
        // Without tracking, move events come only while a button is held, and the cursor line and
        // read-out would not follow the pointer.
        setMouseTracking(true);
        setFocusPolicy(Qt::StrongFocus);

        // Time in ms since the epoch, labelled at round times of the day.
        m_time = new QCategoryAxis;
        m_time->setObjectName(QStringLiteral("trendTimeAxis"));
        // A category label normally sits in the middle of its span; here it belongs at the tick,
        // because each category ends at a round time.
        m_time->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
        chart->addAxis(m_time, Qt::AlignBottom);
        // The first half of the units on the left, the rest on the right.
        const auto units = static_cast<int>(m_source.axisTitles.size());
        for (int u = 0; u < units; ++u) {
            auto* axis = new QValueAxis;
            axis->setObjectName(QStringLiteral("trendAxis%1").arg(u));
            axis->setTitleText(m_source.axisTitles[u]);
            // Ticks are counted from an anchor by an interval, which refresh() takes from the
            // source's scale, rather than being a fixed number spread over the range.
            axis->setTickType(QValueAxis::TicksDynamic);
            // With an odd number the left side gets one more: of three units, 0 and 1 go left and
            // 2 goes right.
            chart->addAxis(axis, u < (units + 1) / 2 ? Qt::AlignLeft : Qt::AlignRight);
            m_axes.push_back(axis);
        }

        m_parts.resize(static_cast<std::size_t>(m_source.seriesCount));
        // One line per series is made now, before there is data, to give the legend its entry and
        // colour.
        for (int s = 0; s < m_source.seriesCount; ++s)
            part(s, 0);
        // An axis that serves one series takes its colour.
        for (std::size_t u = 0; u < m_axes.size(); ++u) {
            const auto on = static_cast<int>(std::count(m_source.axisOf.cbegin(), m_source.axisOf.cend(), u));
            if (on == 1) {
                // With a count of one, indexOf finds the only series on this axis.
                const auto s = static_cast<std::size_t>(m_source.axisOf.indexOf(static_cast<int>(u)));
                m_axes[u]->setLabelsColor(colour(s));
                m_axes[u]->setTitleBrush(colour(s));
            }
        }
        m_marks = new QScatterSeries;
        m_marks->setObjectName(QStringLiteral("trendMarks"));
        m_marks->setMarkerShape(QScatterSeries::MarkerShapeTriangle);
        m_marks->setMarkerSize(9);
        m_marks->setColor(kMarksColour);
        m_marks->setBorderColor(kMarksColour);
        chart->addSeries(m_marks);
        m_marks->attachAxis(m_time);
        m_marks->attachAxis(m_axes[static_cast<std::size_t>(m_source.marksAxis)]);

        m_cursor = new QGraphicsLineItem(chart);
        m_cursor->setPen(QPen(QColor(90, 90, 90), 1, Qt::DashLine));
        m_cursor->setZValue(100);
        m_cursor->hide();

        // Holds until data arrives: with an empty source, following finds no extent and leaves
        // this range alone.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        m_from = now - kDefaultWidthMs;
        m_to = now;
        // Zoomed by the rubber band: the axis changed without us.
        connect(m_time, &QValueAxis::rangeChanged, this, [this](qreal from, qreal to) {
            // The signal arrives inside setRange(), so the flag is still set when refresh() causes
            // it. Without this test each redraw would switch following off.
            if (m_applying)
                return;
            m_from = static_cast<qint64>(from);
            m_to = static_cast<qint64>(to);
            // Kept apart from the range, so that following, when switched on again, keeps the
            // width zoomed to.
            m_width = m_to - m_from;
            by_hand();
        });
        // Fires once control is back in the event loop. Starting it again while it waits merely
        // restarts it, so a run of set_shown() calls costs one redraw.
        m_redraw.setSingleShot(true);
        m_redraw.setInterval(0);
        connect(&m_redraw, &QTimer::timeout, this, [this] { refresh(); });
    }

    QWidget* widget() override { return this; }

    void set_titles(const QStringList& titles, const QString& marksTitle) override
    {
        // A list shorter than the series leaves the rest with empty names. Later lines of a series
        // are named too, though only the first is in the legend.
        for (std::size_t s = 0; s < m_parts.size(); ++s) {
            for (QLineSeries* line : m_parts[s])
                line->setName(titles.value(static_cast<int>(s)));
        }
        m_marks->setName(marksTitle);
    }

    void set_shown(int series, bool shown) override
    {
        const auto s = static_cast<std::size_t>(series);
        // New places are filled with true, so a series never mentioned counts as shown:
        // set_shown(3, false) on an empty list gives true, true, true, false. The index must be
        // below seriesCount, as m_parts is not grown here.
        m_shown.resize(std::max(m_shown.size(), s + 1), true);
        m_shown[s] = shown;
        for (std::size_t k = 0; k < m_parts[s].size(); ++k)
            show_part(m_parts[s][k], shown, k == 0);
        // Visibility alone is not enough: the value axes are fitted to the shown series, and a
        // hidden one has had its points cleared.
        m_redraw.start();
    }

    void set_marks_shown(bool shown) override
    {
        // The visibility of the series is the state itself; refresh() reads it back and asks for
        // no marks while they are hidden.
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
        // An end too near or before the start is moved: 5000 to 5200 becomes 5000 to 6000. The
        // width is taken after that, so following never gets a narrower one from here.
        m_to = std::max(to, from + kNarrowestMs);
        m_width = m_to - m_from;
        by_hand();
    }

    // Goes in a fixed order: time range, points, axes, then marks and cursor, whose places depend
    // on the finished axes. It works at once, so a caller can grab the picture right after it.
    void refresh() override
    {
        if (m_follow) {
            // The span grows with what came until it reaches the width chosen.
            if (const auto extent = m_source.extent()) {
                m_to = extent->second;
                // With a width of 600000, data from 0 to 60000 shows 0 to 60000, and data from 0
                // to 900000 shows 300000 to 900000. A single time at 5000 gives 4000 to 5000, the
                // narrowest span.
                m_from = std::min(std::max(extent->first, m_to - m_width), m_to - kNarrowestMs);
            }
        }
        // About one bucket per pixel of the plot; the floor of 50 serves a chart that has not been
        // laid out yet.
        const int buckets = std::max(50, static_cast<int>(chart()->plotArea().width()));
        // Starting with lo above hi marks an axis as having no value; the tests below rely on it.
        std::vector<double> lo(m_axes.size(), std::numeric_limits<double>::max());
        std::vector<double> hi(m_axes.size(), std::numeric_limits<double>::lowest());
        std::vector<bool> used(m_axes.size(), false);
        for (int s = 0; s < m_source.seriesCount; ++s) {
            // Stays valid while part() appends to this same vector, since the reference is to the
            // vector and not to a line in it.
            std::vector<QLineSeries*>& parts = m_parts[static_cast<std::size_t>(s)];
            if (!shown(s)) {
                for (QLineSeries* p : parts) {
                    if (p->count() > 0)
                        p->clear();
                }
                continue;
            }
            const auto axis = static_cast<std::size_t>(m_source.axisOf.value(s));
            // A shown series keeps its axis visible even when it has no points in the range.
            used[axis] = true;
            const QList<QPointF> pts = m_source.points(s, m_from, m_to, buckets);
            // One line series per run between breaks.
            std::size_t run = 0;
            QList<QPointF> points;
            auto flush = [&] {
                if (points.isEmpty())
                    return;
                QLineSeries* p = part(s, run++);
                p->setPointsVisible(points.size() == 1); // a lone sample is a dot
                p->replace(points);
                points.clear();
            };
            for (const QPointF& p : pts) {
                if (std::isnan(p.y())) {
                    flush();
                    continue;
                }
                points.append(p);
                // Points beyond the range are still drawn, but they do not stretch the value axis.
                if (p.x() >= static_cast<double>(m_from) && p.x() <= static_cast<double>(m_to)) {
                    lo[axis] = std::min(lo[axis], p.y());
                    hi[axis] = std::max(hi[axis], p.y());
                }
            }
            // The last run has no break after it to end it.
            flush();
            // Lines left from a redraw with more breaks are emptied and kept for the next time, as
            // they would otherwise show old data.
            for (std::size_t k = run; k < parts.size(); ++k) {
                if (parts[k]->count() > 0)
                    parts[k]->clear();
            }
        }
        // The marks run along the top of their axis, which spans the values
        // shown on it, or up to the marks' level without any.
        const auto marksAxis = static_cast<std::size_t>(m_source.marksAxis);
        const QList<qint64> times = m_marks->isVisible() ? m_source.marks(m_from, m_to) : QList<qint64>();
        if (!times.isEmpty()) {
            used[marksAxis] = true;
            // Marks alone on the axis: with a level of 500 it runs from 0 to 500.
            if (lo[marksAxis] > hi[marksAxis]) {
                lo[marksAxis] = 0;
                hi[marksAxis] = m_source.marksLevel();
            }
        }
        // Round trips count from nothing.
        if (lo[marksAxis] <= hi[marksAxis])
            lo[marksAxis] = std::min(0.0, lo[marksAxis]);

        m_applying = true;
        label_times();
        m_time->setRange(static_cast<double>(m_from), static_cast<double>(m_to));
        for (std::size_t u = 0; u < m_axes.size(); ++u) {
            QValueAxis* axis = m_axes[u];
            axis->setVisible(used[u]);
            // A little room, so that no line runs along the plot's edge; values
            // that are not negative keep an axis that is not either.
            const bool any = lo[u] <= hi[u];
            // Values from 20 to 30 get 0.4 on either side, 19.6 to 30.4. Values from 0.1 to 10
            // would reach below zero and start at 0 instead. When all values are equal the padding
            // is 0, and the source's scale gets two equal ends. An axis without values is scaled
            // from 0 to 1.
            const double pad = any ? (hi[u] - lo[u]) * 0.04 : 0;
            const double bottom = any ? (lo[u] >= 0 ? std::max(0.0, lo[u] - pad) : lo[u] - pad) : 0;
            const TrendScale scale = m_source.scale(bottom, any ? hi[u] + pad : 1);
            // The step first: the old one over the new range could mean thousands of ticks.
            axis->setTickInterval(scale.step);
            axis->setTickAnchor(scale.lo);
            axis->setRange(scale.lo, scale.hi);
            // One decimal gives the format %.1f.
            axis->setLabelFormat(QStringLiteral("%.%1f").arg(scale.decimals));
        }
        m_applying = false;
        const QValueAxis* marksOn = m_axes[marksAxis];
        QList<QPointF> marks;
        // Placed 3% below the top, read from the axis after it was scaled: on 0 to 500 the marks
        // sit at 485.
        for (qint64 ms : times)
            marks.append(QPointF(static_cast<double>(ms), marksOn->max() - (marksOn->max() - marksOn->min()) * 0.03));
        m_marks->replace(marks);
        // The line is kept in pixels, so a new range or plot size moves it even when the pointer
        // rests.
        place_cursor();
    }

protected:
    // Zooms about the time under the pointer, which keeps its place. On 0 to 600000 with the
    // pointer at 150000, a quarter across, zooming in gives a width of 480000 and a range of 30000
    // to 510000, where 150000 is again a quarter across. The factors are inverse, so one step in
    // and one out cancel but for rounding.
    void wheelEvent(QWheelEvent* event) override
    {
        const double factor = event->angleDelta().y() > 0 ? 0.8 : 1.25;
        const double at = chart()->mapToValue(event->position(), m_parts.front().front()).x();
        const auto width = static_cast<qint64>(static_cast<double>(m_to - m_from) * factor);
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
            // Kept from the base class, which would otherwise begin a rubber band on the left
            // button.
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
            // Each move pans by the distance since the last one, because the range has already
            // shifted in between. The sign makes the curves go with the pointer: 100 pixels right
            // on a plot of 1000 moves the range a tenth earlier.
            const double dx = event->position().x() - m_panFrom;
            m_panFrom = event->position().x();
            pan(-dx / std::max(1.0, chart()->plotArea().width()));
            event->accept();
            return;
        }
        const QPointF value = chart()->mapToValue(event->position(), m_parts.front().front());
        // Outside the plot the last time stays, so the cursor line and the read-out keep their
        // place when the pointer leaves.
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
            // Same steps as the wheel, but about the middle: a span of 600000 becomes 480000 or
            // 750000. Multiplying before dividing keeps the integer arithmetic exact to the
            // millisecond.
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
        // The base class lays out the chart first; the redraw then needs the new plot width for
        // its buckets and the cursor line.
        QChartView::resizeEvent(event);
        m_redraw.start();
    }

private:
    // Ticks at round local times, at most seven over the span: every 1, 2, 5,
    // 10, 15 or 30 seconds or minutes, 1, 2, 3, 6 or 12 hours, or days.
    void label_times()
    {
        static constexpr qint64 kSteps[] = {1000,    2000,    5000,     10000,    15000,    30000,
                                            60000,   120000,  300000,   600000,   900000,   1800000,
                                            3600000, 7200000, 10800000, 21600000, 43200000, 86400000};
        const qint64 span = std::max<qint64>(1, m_to - m_from);
        qint64 step = kSteps[std::size(kSteps) - 1];
        // The steps must rise, since the first that fits is taken. At most six whole steps in the
        // span means at most seven ticks: for ten minutes, one minute gives 10 and is too fine,
        // two minutes give 5.
        for (qint64 candidate : kSteps) {
            if (span / candidate <= 6) {
                step = candidate;
                break;
            }
        }
        // Reached with a span of seven days or more: 30 days go from 1 to 2, 4 and then 8 days per
        // tick.
        while (span / step > 6)
            step *= 2;
        const QString format = span > qint64(20) * 3600000 ? QStringLiteral("MM-dd HH:mm")
                               : step < 60000              ? QStringLiteral("HH:mm:ss")
                                                           : QStringLiteral("HH:mm");
        // Category labels must be unique and their ends rising, so the old ones all go before new
        // ones are appended.
        for (const QString& label : m_time->categoriesLabels())
            m_time->remove(label);
        // Round in local time: an hour's tick falls on the hour where the zone is not whole hours off.
        const qint64 offset = qint64(QDateTime::fromMSecsSinceEpoch(m_from).offsetFromUtc()) * 1000;
        // Rounds up in local time and converts back: from 10:03:20 with steps of two minutes the
        // first tick is 10:04:00.
        const qint64 first = ((m_from + offset + step - 1) / step) * step - offset;
        m_time->setStartValue(static_cast<double>(m_from));
        for (qint64 t = first; t <= m_to; t += step)
            m_time->append(QDateTime::fromMSecsSinceEpoch(t).toString(format), static_cast<double>(t));
    }

    // The colours repeat from the start after the eleventh series.
    QColor colour(std::size_t series) const { return kColours[series % std::size(kColours)]; }
    bool shown(int series) const
    {
        const auto s = static_cast<std::size_t>(series);
        return s >= m_shown.size() || m_shown[s];
    }

    // The k-th line of a series, made when first needed: only the first is
    // in the legend.
    QLineSeries* part(int series, std::size_t k)
    {
        std::vector<QLineSeries*>& parts = m_parts[static_cast<std::size_t>(series)];
        // Lines are made in order, so none is skipped. Each joins the chart before its axes are
        // attached and its legend marker is looked up, as both need a series the chart knows.
        while (parts.size() <= k) {
            auto* line = new QLineSeries;
            line->setPen(QPen(colour(static_cast<std::size_t>(series)), 1.5));
            line->setColor(colour(static_cast<std::size_t>(series)));
            line->setMarkerSize(5);
            chart()->addSeries(line);
            line->attachAxis(m_time);
            line->attachAxis(m_axes[static_cast<std::size_t>(m_source.axisOf.value(series))]);
            if (!parts.empty())
                line->setName(parts.front()->name());
            // The list is still empty just for the first line, which is how it alone gets into the
            // legend; hence the append comes after.
            show_part(line, shown(series), parts.empty());
            parts.push_back(line);
        }
        return parts[k];
    }

    void show_part(QLineSeries* line, bool shown, bool inLegend)
    {
        // The markers come second, because a legend marker follows the visibility of its series
        // and would bring later lines back into the legend.
        line->setVisible(shown);
        for (QLegendMarker* m : chart()->legend()->markers(line))
            m->setVisible(shown && inLegend);
    }

    // Shifts the range by a share of its width, later for a positive one. The width stays the
    // same, but following ends.
    void pan(double share)
    {
        const auto by = static_cast<qint64>(share * static_cast<double>(m_to - m_from));
        set_time_range(m_from + by, m_to + by);
    }

    void by_hand()
    {
        // Cleared before the callback, which may well call set_follow(false) in turn; that changes
        // nothing more than asking for a redraw.
        m_follow = false;
        if (m_source.handled)
            m_source.handled();
        m_redraw.start();
    }

    void place_cursor()
    {
        // The time is kept while out of range, so the line comes back once the range holds it
        // again.
        if (!m_cursorMs || *m_cursorMs < m_from || *m_cursorMs > m_to) {
            m_cursor->hide();
            return;
        }
        const QRectF plot = chart()->plotArea();
        // Only x is used, so the value 0 is arbitrary.
        const double x =
            chart()->mapToPosition(QPointF(static_cast<double>(*m_cursorMs), 0), m_parts.front().front()).x();
        m_cursor->setLine(x, plot.top(), x, plot.bottom());
        m_cursor->show();
    }

    TrendChartSource m_source;
    QCategoryAxis* m_time;
    std::vector<QValueAxis*> m_axes; // by unit
    std::vector<std::vector<QLineSeries*>> m_parts; // by series
    // May be shorter than the number of series; see shown().
    std::vector<bool> m_shown;
    QScatterSeries* m_marks;
    QGraphicsLineItem* m_cursor;
    // None until the pointer has first been over the plot.
    std::optional<qint64> m_cursorMs;
    qint64 m_from = 0;
    qint64 m_to = 0;
    qint64 m_width = kDefaultWidthMs; // the width chosen
    bool m_follow = true;
    bool m_applying = false;
    bool m_panning = false;
    double m_panFrom = 0;
    QTimer m_redraw;
};

} // namespace

// The parent widget owns the result, so the caller does not delete it.
TrendChart* TrendChartPlugin::create(TrendChartSource source, QWidget* parent)
{
    return new ChartView(std::move(source), parent);
}
