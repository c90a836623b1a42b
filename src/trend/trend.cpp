/*
 * Keeps timed readings as one line of points per series, plus marks for requests left unanswered,
 * and prepares them for drawing and CSV. Status replies come in through add_status and journal
 * entries through take_journal; both end in add_point or add_mark, which insert in time order,
 * drop the oldest entries beyond the count or span limit and emit changed. The reading methods
 * rely on that order, since they search by bisection and take the first and last entries as the
 * extremes. Points hold a 32-bit offset from their line's base, so fit has to run before a point
 * is stored.
 */
#include "trend/trend.h"

#include "journal/export.h"
#include "journal/journal.h"
#include "rules/analog/analog.h"

#include <QDateTime>
#include <QIODevice>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace trend {

namespace {

// The number as the analog room writes its results.
QString value_text(double v)
{
    // A value that result_text cannot write becomes an empty text.
    return analog::result_text(static_cast<float>(v)).value_or(QString());
}

// The median step between the points, from at most a few thousand of them.
template <typename It, typename At>
qint64 usual_step(It begin, It end, At at)
{
    const auto count = end - begin;
    // One point has no step; drawn then gets 0, which is harmless as there is no pair to compare.
    if (count < 2)
        return 0;
    // Samples the steps evenly: 10001 points give a stride of 2 and about 5000 steps. Each step is
    // still measured between direct neighbours, so the stride does not inflate it.
    const auto stride = std::max<std::ptrdiff_t>(1, (count - 1) / 4096);
    std::vector<qint64> steps;
    steps.reserve(static_cast<std::size_t>((count - 1) / stride + 1));
    // The advance is capped at what is left, as an iterator must not move past the end.
    for (auto it = begin + 1; it < end; it += std::min(stride, end - it))
        steps.push_back(at(*it) - at(*std::prev(it)));
    const auto mid = steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2);
    // Only the middle element is needed, so a partial ordering replaces a full sort. With an even
    // count this is the upper of the two middle steps.
    std::nth_element(steps.begin(), mid, steps.end());
    return *mid;
}

} // namespace

Unit unit_of(int series)
{
    if (series == Temperature)
        return Unit::Celsius;
    if (series == Humidity)
        return Unit::Percent;
    // Whatever is not one of the three named series counts as a channel.
    return series == RoundTrip ? Unit::Milliseconds : Unit::Channel;
}

QString unit_title(Unit u)
{
    switch (u) {
    case Unit::Celsius:
        return QStringLiteral("温度(°C)");
    case Unit::Percent:
        return QStringLiteral("湿度(%)");
    case Unit::Channel:
        return QStringLiteral("模拟量");
    case Unit::Milliseconds:
        break;
    }
    return QStringLiteral("往返(ms)");
}

// Widens a range to round ticks, with a step of 1, 2 or 5 times a power of ten and no more than
// the given intervals. For 3 to 47 in 5 intervals the steps 1, 2 and 5 need too many; 10 gives 0
// to 50 in exactly 5.
Scale round_scale(double lo, double hi, int intervals)
{
    // Written as a negation so that NaN, which fails every comparison, is turned away too.
    if (!(lo <= hi) || !std::isfinite(lo) || !std::isfinite(hi))
        return {};
    // A flat line has no height to divide, and log10 of zero would follow. The pad is 5% of the
    // value but at least 1: 20 to 20 becomes 19 to 21.
    if (hi - lo < 1e-9 * std::max(1.0, std::fabs(hi))) {
        const double pad = std::max(1.0, std::fabs(hi) * 0.05);
        lo -= pad;
        hi += pad;
    }
    intervals = std::max(1, intervals);
    const double raw = (hi - lo) / intervals;
    double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    Scale s;
    for (;;) {
        for (const double m : {1.0, 2.0, 5.0}) {
            s.step = m * magnitude;
            // A hair of slack, so that a value on a tick stays on it.
            s.lo = std::floor(lo / s.step + 1e-9) * s.step;
            s.hi = std::ceil(hi / s.step - 1e-9) * s.step;
            if (std::lround((s.hi - s.lo) / s.step) <= intervals) {
                // Decimals needed to tell ticks apart: a step of 0.5 gives 1, a step of 10 gives
                // 0. The slack keeps an exact power of ten from rounding down to the next lower
                // exponent.
                s.decimals = std::max(0, static_cast<int>(-std::floor(std::log10(s.step) + 1e-9)));
                return s;
            }
        }
        magnitude *= 10;
    }
}

Trend::Trend(qsizetype maxPoints, qint64 spanMs, QObject* parent)
    : QObject(parent), m_maxPoints(std::max<qsizetype>(1, maxPoints)), m_spanMs(spanMs)
{ }

// The order must follow the series numbers, because write_csv puts series s in column s + 1 under
// these titles. A channel without a name gets an empty title.
QStringList Trend::titles(const QStringList& channelNames)
{
    QStringList t{QStringLiteral("温度"), QStringLiteral("湿度")};
    for (int k = 0; k < reply::kChannels; ++k)
        t << channelNames.value(k);
    t << QStringLiteral("往返(ms)");
    return t;
}

void Trend::add_status(const reply::Reply& r, qint64 ms, const Texts& offset, const Texts& ratio)
{
    if (!r.has_status_block())
        return;
    // Whole and tenth are joined as text before parsing, so "23" and "5" become 23.5. Each reading
    // stands alone: one that does not parse adds no point and does not hold back the others.
    if (const std::optional<float> t = analog::to_number(r.temperature_whole() + u'.' + r.temperature_tenth()))
        add_point(Temperature, ms, *t);
    if (const std::optional<float> h = analog::to_number(r.humidity()))
        add_point(Humidity, ms, *h);
    for (int k = 0; k < reply::kChannels; ++k) {
        const auto i = static_cast<std::size_t>(k);
        if (const std::optional<float> v = analog::channel_value(r.analog_raw(k), offset[i], ratio[i]))
            add_point(Channel0 + k, ms, *v);
    }
}

void Trend::add_point(int series, qint64 ms, double value)
{
    Line& line = m_series[static_cast<std::size_t>(series)];
    // A point too old to share a 32-bit range with the newest one is refused, but counted, and
    // listeners are told since the dropped total changed.
    if (!fit(line, ms)) {
        ++line.dropped;
        emit changed();
        return;
    }
    const Points::Kept kept{static_cast<qint32>(ms - line.base), static_cast<float>(value)};
    // The clock may step back: the points stay in time order.
    if (line.points.empty() || line.points.back().offset <= kept.offset)
        line.points.push_back(kept);
    else
        line.points.insert(std::upper_bound(line.points.begin(), line.points.end(), kept.offset,
                                            [](qint32 t, const Points::Kept& p) { return t < p.offset; }),
                           kept);
    // Trimming follows the insertion, so a late point already outside the span goes in at the
    // front and is dropped and counted right here.
    trim(line);
    emit changed();
}

// Makes room for a point at ms within the 32-bit offsets, about 24.8 days of milliseconds, by
// dropping old points and moving the base when needed. False means the point itself is too old.
bool Trend::fit(Line& line, qint64 ms)
{
    constexpr qint64 kRange = std::numeric_limits<qint32>::max();
    if (line.points.empty()) {
        line.base = ms;
        return true;
    }
    const qint64 newest = std::max(ms, line.ms(line.points.back()));
    if (ms < newest - kRange)
        return false;
    while (!line.points.empty() && line.ms(line.points.front()) < newest - kRange) {
        line.points.pop_front();
        ++line.dropped;
    }
    const qint64 oldest = line.points.empty() ? ms : std::min(ms, line.ms(line.points.front()));
    // With points at 0 and 2,000,000,000 and a new one at 3,000,000,000, the first is dropped and
    // the base moves to 2,000,000,000, leaving offsets 0 and 1,000,000,000. Negative offsets are
    // allowed, so a point slightly before the base does not force a move.
    if (ms - line.base > kRange || ms - line.base < std::numeric_limits<qint32>::min()) {
        // A new base, the oldest time.
        for (Points::Kept& k : line.points)
            k.offset = static_cast<qint32>(line.ms(k) - oldest);
        // The base changes only after the loop, which still needs the old one to work out each
        // point's time.
        line.base = oldest;
    }
    return true;
}

void Trend::add_mark(qint64 ms, qint64 seq)
{
    // A request is marked once, however often its state is told again.
    const auto recent = m_marks.size() > 64 ? m_marks.end() - 64 : m_marks.begin();
    // The same request can arrive through both take_journal and entryChanged. Only the 64 latest
    // marks are searched, so the cost does not grow with the history.
    if (std::any_of(recent, m_marks.end(), [seq](const Mark& m) { return m.seq == seq; }))
        return;
    if (m_marks.empty() || m_marks.back().ms <= ms)
        m_marks.push_back({ms, seq});
    else
        m_marks.insert(
            std::upper_bound(m_marks.begin(), m_marks.end(), ms, [](qint64 t, const Mark& m) { return t < m.ms; }),
            {ms, seq});
    while (static_cast<qsizetype>(m_marks.size()) > m_maxPoints || m_marks.front().ms < m_marks.back().ms - m_spanMs) {
        m_marks.pop_front();
        ++m_marksDropped;
    }
    emit changed();
}

// Expects a line with at least one point. The limit is at least 1, so with a span of zero or more
// the newest point stays and front() and back() remain valid.
void Trend::trim(Line& line)
{
    while (static_cast<qsizetype>(line.points.size()) > m_maxPoints ||
           line.ms(line.points.front()) < line.ms(line.points.back()) - m_spanMs) {
        line.points.pop_front();
        ++line.dropped;
    }
}

void Trend::listen(const journal::Journal& j)
{
    // Entries already in the journal are not read back; take_journal starts with the next one
    // appended. A later change to an older entry can still add a mark.
    m_journalSeen = j.next_seq() - 1;
    connect(&j, &journal::Journal::appended, this, [this, &j] { take_journal(j); });
    connect(&j, &journal::Journal::entryChanged, this, [this, &j](qint64 seq) {
        const journal::Entry* e = j.find(seq);
        if (e && e->direction == journal::Direction::Sent && e->state == journal::State::Unanswered)
            add_mark(e->ms, e->seq);
    });
}

void Trend::take_journal(const journal::Journal& j)
{
    // Sequence numbers are consecutive, so this is the oldest entry still held. With 10 seen, a
    // next number of 16 and 4 entries held, reading starts at 12, index 0; entry 11 is gone and is
    // passed over.
    const qint64 first = j.next_seq() - j.size();
    for (qint64 seq = std::max(m_journalSeen + 1, first); seq < j.next_seq(); ++seq) {
        const journal::Entry& e = j.entry(seq - first);
        // A negative round trip means there is none to plot.
        if (e.direction == journal::Direction::Received && e.roundTripMs >= 0)
            add_point(RoundTrip, e.ms, static_cast<double>(e.roundTripMs));
        else if (e.direction == journal::Direction::Sent && e.state == journal::State::Unanswered)
            add_mark(e.ms, e.seq);
    }
    m_journalSeen = j.next_seq() - 1;
}

qint64 Trend::total_points() const
{
    // Marks count as points here, and their drops count in total_dropped likewise.
    qint64 n = static_cast<qint64>(m_marks.size());
    for (const Line& line : m_series)
        n += static_cast<qint64>(line.points.size());
    return n;
}

qint64 Trend::total_dropped() const
{
    qint64 n = m_marksDropped;
    for (const Line& line : m_series)
        n += line.dropped;
    return n;
}

std::optional<std::pair<qint64, qint64>> Trend::extent() const
{
    // The limits start inverted, so the first time found replaces both; if they are still inverted
    // at the end, there was nothing.
    qint64 lo = std::numeric_limits<qint64>::max();
    qint64 hi = std::numeric_limits<qint64>::min();
    for (const Line& line : m_series) {
        if (!line.points.empty()) {
            lo = std::min(lo, line.ms(line.points.front()));
            hi = std::max(hi, line.ms(line.points.back()));
        }
    }
    if (!m_marks.empty()) {
        lo = std::min(lo, m_marks.front().ms);
        hi = std::max(hi, m_marks.back().ms);
    }
    if (lo > hi)
        return std::nullopt;
    return std::pair(lo, hi);
}

// Returns the points to draw between from and to, thinned to about two per bucket, with a NaN
// value halfway across each break in the line.
QList<QPointF> Trend::drawn(int series, qint64 from, qint64 to, int buckets) const
{
    const Line& line = m_series[static_cast<std::size_t>(series)];
    const auto& pts = line.points;
    QList<QPointF> out;
    if (pts.empty() || to < from)
        return out;
    const auto at = [&line](const Points::Kept& k) { return line.ms(k); };
    auto begin =
        std::lower_bound(pts.begin(), pts.end(), from, [&](const Points::Kept& p, qint64 t) { return at(p) < t; });
    auto end = std::upper_bound(pts.begin(), pts.end(), to, [&](qint64 t, const Points::Kept& p) { return t < at(p); });
    // One neighbour beyond each edge is taken in, so the line runs on to the borders of the view
    // instead of stopping at the last point inside.
    if (begin != pts.begin())
        --begin;
    if (end != pts.end())
        ++end;
    const auto count = end - begin;
    buckets = std::max(1, buckets);
    const double width = static_cast<double>(to - from + 1) / buckets;

    // A break narrower than two buckets could not be seen.
    const auto seen = static_cast<qint64>(2 * width);
    const qint64 usual = usual_step(begin, end, at);
    const auto gap = [&](const Points::Kept& a, const Points::Kept& b) {
        const qint64 step = at(b) - at(a);
        if (step <= seen)
            return false;
        // With buckets of 1000 ms and a usual step of 1000 ms, a step of 2000 is never a break,
        // 3500 always is, and 2500 only when an unanswered request lies strictly between the two
        // points.
        if (step > 3 * usual)
            return true;
        const auto mark =
            std::upper_bound(m_marks.begin(), m_marks.end(), at(a), [](qint64 t, const Mark& m) { return t < m.ms; });
        return mark != m_marks.end() && mark->ms < at(b);
    };
    const auto gap_after = [&](const std::deque<Points::Kept>::const_iterator& last) {
        const auto next = std::next(last);
        if (next != end && gap(*last, *next))
            out.append(
                QPointF(static_cast<double>(at(*last) + at(*next)) / 2, std::numeric_limits<double>::quiet_NaN()));
    };

    // Thinning could keep two points per bucket anyway, so up to that number every point is drawn
    // as it is.
    if (count <= 2 * static_cast<qint64>(buckets)) {
        out.reserve(count);
        for (auto it = begin; it != end; ++it) {
            out.append(QPointF(static_cast<double>(at(*it)), it->value));
            gap_after(it);
        }
        return out;
    }
    // The lowest and the highest of each bucket keep the line's shape.
    auto it = begin;
    while (it != end) {
        // The cast truncates toward zero, so a neighbour less than one width before from shares
        // bucket 0. That bucket thus spans just under two widths, still narrower than any break.
        const auto bucket = static_cast<qint64>(static_cast<double>(at(*it) - from) / width);
        auto lo = it;
        auto hi = it;
        auto next = it;
        // (A break is wider than a bucket: it never falls inside one.)
        while (next != end && static_cast<qint64>(static_cast<double>(at(*next) - from) / width) == bucket) {
            if (next->value < lo->value)
                lo = next;
            if (next->value > hi->value)
                hi = next;
            ++next;
        }
        // Emitted in time order, so the line does not run backwards; a bucket whose lowest and
        // highest are the same point yields it once.
        const auto first = lo->offset <= hi->offset ? lo : hi;
        const auto second = first == lo ? hi : lo;
        out.append(QPointF(static_cast<double>(at(*first)), first->value));
        if (second != first)
            out.append(QPointF(static_cast<double>(at(*second)), second->value));
        // The break is measured from the bucket's last point, which may be neither its lowest nor
        // its highest.
        gap_after(std::prev(next));
        it = next;
    }
    return out;
}

// Both ends are included.
QList<qint64> Trend::marks_between(qint64 from, qint64 to) const
{
    QList<qint64> out;
    auto it = std::lower_bound(m_marks.begin(), m_marks.end(), from, [](const Mark& m, qint64 t) { return m.ms < t; });
    for (; it != m_marks.end() && it->ms <= to; ++it)
        out.append(it->ms);
    return out;
}

std::optional<Point> Trend::nearest(int series, qint64 ms) const
{
    const Line& line = m_series[static_cast<std::size_t>(series)];
    const Points pts = points(series);
    if (pts.empty())
        return std::nullopt;
    auto it = std::lower_bound(line.points.begin(), line.points.end(), ms,
                               [&line](const Points::Kept& p, qint64 t) { return line.ms(p) < t; });
    if (it == line.points.end())
        return pts.back();
    // On a tie the earlier point wins.
    if (it != line.points.begin() && ms - line.ms(*std::prev(it)) <= line.ms(*it) - ms)
        return pts.point(*std::prev(it));
    return pts.point(*it);
}

void Trend::write_csv(const QStringList& names, QIODevice& out) const
{
    QStringList header{QStringLiteral("时间")};
    for (const QString& t : titles(names))
        header << journal::csv_text_cell(t);
    header << QStringLiteral("未应答请求(序号)");
    out.write(journal::kCsvByteOrderMark);
    out.write(journal::csv_line(header));

    // Every point and mark in time order; a row holds one moment, and a
    // second point of the same series at that moment starts a new row.
    struct Cell {
        qint64 ms;
        int column;
        QString text;
    };
    std::vector<Cell> cells;
    for (int s = 0; s < SeriesCount; ++s) {
        for (const Point& p : points(s))
            cells.push_back({p.ms, s, value_text(p.value)});
    }
    for (const Mark& m : m_marks)
        cells.push_back({m.ms, SeriesCount, QString::number(m.seq)});
    // Stability keeps cells of one moment in series order, and points of one series in their
    // stored order.
    std::stable_sort(cells.begin(), cells.end(), [](const Cell& a, const Cell& b) { return a.ms < b.ms; });

    QStringList row;
    qint64 rowMs = 0;
    auto flush = [&] {
        if (!row.isEmpty())
            out.write(journal::csv_line(row));
        row.clear();
    };
    for (const Cell& c : cells) {
        // Temperature and humidity of the same moment share a row. Two temperatures at one moment
        // make two rows, and the humidity then joins the second, as only the current row can still
        // be filled.
        if (row.isEmpty() || c.ms != rowMs || !row[c.column + 1].isEmpty()) {
            flush();
            rowMs = c.ms;
            // Column 0 is the time, then one per series, and the marks come last, hence two more
            // than the series.
            row.fill(QString(), SeriesCount + 2);
            row[0] = journal::time_text(QDateTime::fromMSecsSinceEpoch(c.ms));
        }
        row[c.column + 1] = c.text;
    }
    // The loop writes a row only when the next one begins, so the last is still pending; with no
    // cells this writes nothing.
    flush();
}

Result<void> Trend::export_csv(const QStringList& names, const QString& path) const
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    write_csv(names, file);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // export leaves an existing file as it was. Errors during the writes surface here too.
    if (!file.commit())
        return fail(file.errorString());
    return {};
}

} // namespace trend
