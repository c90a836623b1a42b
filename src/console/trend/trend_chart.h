#pragma once

// What the trend window asks of its chart, which lives in a plugin loaded
// when the window first opens (the charting library is not loaded before).
// Header only: the plugin shares no code with the console but this.

#include <QList>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <QtPlugin>

#include <functional>
#include <optional>
#include <utility>

class QWidget;

// A value axis' ends, its step between ticks and the decimals of a label.
struct TrendScale {
    double lo = 0;
    double hi = 1;
    double step = 0.2;
    int decimals = 1;
};

struct TrendChartSource {
    int seriesCount = 0;
    // The value axes, one per unit, by title: each fitted to the series on it
    // that are shown. Series s is drawn against axisOf[s], the marks against
    // marksAxis.
    QStringList axisTitles;
    QList<int> axisOf;
    int marksAxis = 0;
    // The round scale of an axis that holds lo..hi.
    std::function<TrendScale(double lo, double hi)> scale;
    // A series' points between two times (ms since the epoch), at most two
    // per bucket; x in ms. A point whose y is NaN breaks the line.
    std::function<QList<QPointF>(int series, qint64 from, qint64 to, int buckets)> points;
    // The times of the marks between two times, drawn along the top of their
    // axis (which reaches marksLevel() when it holds no values).
    std::function<QList<qint64>(qint64 from, qint64 to)> marks;
    std::function<double()> marksLevel;
    // The earliest and latest time of anything; none while empty.
    std::function<std::optional<std::pair<qint64, qint64>>()> extent;
    // The time under the pointer (ms), as it moves over the plot.
    std::function<void(qint64 ms)> cursor;
    // The time axis was zoomed or panned by hand.
    std::function<void()> handled;
};

class TrendChart {
public:
    virtual ~TrendChart() = default;
    virtual QWidget* widget() = 0;
    virtual void set_titles(const QStringList& titles, const QString& marksTitle) = 0;
    virtual void set_shown(int series, bool shown) = 0;
    virtual void set_marks_shown(bool shown) = 0;
    // Following, the time axis ends at the newest value and spans what came,
    // up to the width chosen (at first ten minutes, then as set by hand).
    virtual void set_follow(bool follow) = 0;
    // Draws the source again.
    virtual void refresh() = 0;
    // The time axis (ms); set by hand it stops following.
    virtual std::pair<qint64, qint64> time_range() const = 0;
    virtual void set_time_range(qint64 from, qint64 to) = 0;
};

class TrendChartFactory {
public:
    virtual ~TrendChartFactory() = default;
    virtual TrendChart* create(TrendChartSource source, QWidget* parent) = 0;
};

#define TrendChartFactory_iid "org.norvik.console.TrendChartFactory/2"
Q_DECLARE_INTERFACE(TrendChartFactory, TrendChartFactory_iid)
