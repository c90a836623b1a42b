#pragma once

#include "protocol/reply.h"
#include "result/result.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QString>
#include <QStringList>

#include <array>
#include <deque>
#include <optional>

class QIODevice;

namespace journal {
class Journal;
}

// The values the module reports over time, for the trend window: from every
// reply with a status block the temperature, the humidity and the eight
// calibrated channels, and from the journal every round trip and every
// request left unanswered. QtCore only.
namespace trend {

enum Series {
    Temperature,
    Humidity,
    Channel0, // .. Channel0 + 7
    RoundTrip = Channel0 + reply::kChannels,
    SeriesCount
};

// What a series measures; each has an axis of its own.
enum class Unit { Celsius, Percent, Channel, Milliseconds };
inline constexpr int kUnits = 4;
Unit unit_of(int series);
// The axis' title: 温度(°C), 湿度(%), 模拟量, 往返(ms).
QString unit_title(Unit u);

// A value axis with round ends and a round step (1, 2 or 5 × 10^k) that
// holds lo..hi in at most `intervals` steps; a flat range gets some height.
struct Scale {
    double lo = 0;
    double hi = 1;
    double step = 0.2;
    int decimals = 1; // what a label of the step needs
};
Scale round_scale(double lo, double hi, int intervals = 6);

struct Point {
    qint64 ms = 0; // milliseconds since the epoch
    double value = 0;
};

// A series' points in time order, read as Points. They are kept in 8 bytes
// each: the time as milliseconds after the series' base, the value in single
// precision (the analog rule's own, and exact for round trips up to 4.6 hours).
class Points {
public:
    struct Kept {
        qint32 offset; // ms after the base
        float value;
    };
    class Iterator {
    public:
        Iterator(const Points& points, std::size_t i) : m_points(&points), m_i(i) { }
        Point operator*() const { return (*m_points)[m_i]; }
        Iterator& operator++()
        {
            ++m_i;
            return *this;
        }
        bool operator==(const Iterator& other) const { return m_i == other.m_i; }
        bool operator!=(const Iterator& other) const { return m_i != other.m_i; }

    private:
        const Points* m_points;
        std::size_t m_i;
    };

    Points(qint64 base, const std::deque<Kept>& kept) : m_base(base), m_kept(&kept) { }
    std::size_t size() const { return m_kept->size(); }
    bool empty() const { return m_kept->empty(); }
    Point operator[](std::size_t i) const { return point((*m_kept)[i]); }
    Point front() const { return point(m_kept->front()); }
    Point back() const { return point(m_kept->back()); }
    Iterator begin() const { return {*this, 0}; }
    Iterator end() const { return {*this, size()}; }
    Point point(const Kept& k) const { return {m_base + k.offset, static_cast<double>(k.value)}; }

private:
    qint64 m_base;
    const std::deque<Kept>* m_kept;
};

// A request without a reply within the journal's time-out: when it went out,
// and its number in the journal.
struct Mark {
    qint64 ms = 0;
    qint64 seq = 0;
};

// The offsets and ratios of the eight channels as the analog boxes hold them.
using Texts = std::array<QString, reply::kChannels>;

class Trend final : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype kMaxPoints = 100000;
    static constexpr qint64 kSpanMs = qint64(24) * 60 * 60 * 1000;

    // Each series (and the marks) keeps at most `maxPoints`, and none older
    // than `spanMs` before its newest.
    explicit Trend(qsizetype maxPoints = kMaxPoints, qint64 spanMs = kSpanMs, QObject* parent = nullptr);

    // One reply as the console handled it at `ms`, calibrated with the
    // channels' offsets and ratios at that moment. Nothing without a whole
    // status block; a value that does not read as a number is left out.
    void add_status(const reply::Reply& r, qint64 ms, const Texts& offset, const Texts& ratio);
    void add_point(int series, qint64 ms, double value);
    void add_mark(qint64 ms, qint64 seq);

    // Round trips and unanswered requests from the journal, as they come.
    void listen(const journal::Journal& j);

    Points points(int series) const
    {
        const Line& line = m_series[static_cast<std::size_t>(series)];
        return {line.base, line.points};
    }
    const std::deque<Mark>& marks() const { return m_marks; }
    // Points (and marks) that left to keep within the bounds.
    qint64 dropped(int series) const { return m_series[static_cast<std::size_t>(series)].dropped; }
    qint64 marks_dropped() const { return m_marksDropped; }
    qint64 total_points() const;
    qint64 total_dropped() const;

    // The earliest and latest time of any point or mark; none while empty.
    std::optional<std::pair<qint64, qint64>> extent() const;

    // The points of a series between from and to (ms), at most two per
    // bucket (the lowest and the highest, in time order), with the nearest
    // point outside either end so that a line reaches the edges. x is ms.
    // Where samples are missing a point with a NaN y breaks the line: two
    // points further apart than two buckets with an unanswered request
    // between them, or more than three times the series' usual step apart.
    QList<QPointF> drawn(int series, qint64 from, qint64 to, int buckets) const;
    QList<qint64> marks_between(qint64 from, qint64 to) const;
    // The point of a series nearest to ms; none for an empty series.
    std::optional<Point> nearest(int series, qint64 ms) const;

    // CSV as the journal writes it: UTF-8 with a byte-order mark, CR LF, a
    // title row (时间, the series by `names`, the unanswered request's
    // number), then one row per moment, the points of one reply side by side.
    void write_csv(const QStringList& names, QIODevice& out) const;
    // Into a file, replaced only once written through; or why not.
    Result<void> export_csv(const QStringList& names, const QString& path) const;

    // The series' titles: 温度, 湿度, the channel names given, 往返(ms).
    static QStringList titles(const QStringList& channelNames);

signals:
    // Points or marks came.
    void changed();

private:
    struct Line {
        qint64 base = 0; // the points' times are offsets from it
        std::deque<Points::Kept> points;
        qint64 dropped = 0;
        qint64 ms(const Points::Kept& k) const { return base + k.offset; }
    };
    // Makes room in the line's offsets for a point at ms: the points more
    // than the offsets' range older than the newest leave (the span keeps
    // far fewer); false when the point at ms would be one of them.
    bool fit(Line& line, qint64 ms);
    void trim(Line& line);
    void take_journal(const journal::Journal& j);

    qsizetype m_maxPoints;
    qint64 m_spanMs;
    std::array<Line, SeriesCount> m_series;
    std::deque<Mark> m_marks;
    qint64 m_marksDropped = 0;
    qint64 m_journalSeen = 0; // the journal's entries up to this number are taken
};

} // namespace trend
