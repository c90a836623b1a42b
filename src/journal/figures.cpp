/*
 * Counts the given entries in one pass, each into a total and into the tally of its request's
 * command, and ranks the round trips once all are gathered. The commands are remembered by request
 * number between calls, which is the only state kept.
 */
#include "journal/figures.h"

#include "journal/export.h"

#include <QSet>

#include <algorithm>
#include <map>

namespace journal {

std::optional<double> Figures::loss_rate() const
{
    if (settled == 0)
        return std::nullopt;
    return static_cast<double>(lost) / static_cast<double>(settled);
}

qint64 percentile(QList<qint64>& values, int p)
{
    if (values.isEmpty())
        return -1;
    const qint64 n = values.size();
    // Rounds the rank up: for p = 50 and 5 values, (250 + 99) / 100 is 3, the third smallest.
    const qint64 rank = std::clamp<qint64>((p * n + 99) / 100, 1, n);
    const auto at = values.begin() + (rank - 1);
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

const QString FigureCounter::kUnpaired = QStringLiteral("未配对");

// The reference points into the hash and holds only until the next insertion.
const QString& FigureCounter::command_of(const Entry& request)
{
    auto it = m_commands.find(request.seq);
    if (it == m_commands.end())
        it = m_commands.insert(request.seq, meaning(request));
    return *it;
}

QList<Figures> FigureCounter::count(const Journal& j, const QList<const Entry*>& shown)
{
    // Entries that left are forgotten once they are most of what is kept.
    if (m_commands.size() > 2 * j.size() + 1024) {
        // Numbers run without gaps: with next_seq() 501 and 100 entries, keys below 401 go.
        const qint64 first = j.next_seq() - j.size();
        m_commands.removeIf([first](const auto& kept) { return kept.key() < first; });
    }

    struct Tally {
        Figures figures;
        QList<qint64> trips;
    };
    Tally all;
    std::map<QString, Tally> by;
    QSet<qint64> tripsCounted; // by the request's number
    for (const Entry* e : shown) {
        // A reply whose request has left the journal also ends up under kUnpaired.
        const Entry* request = e->direction == Direction::Sent ? e : (e->peer ? j.find(e->peer) : nullptr);
        Tally& one = by[request ? command_of(*request) : kUnpaired];
        for (Tally* t : {&all, &one}) {
            Figures& f = t->figures;
            if (e->direction == Direction::Sent) {
                ++f.requests;
                // AnsweredLate counts as settled but not as lost.
                f.settled += e->state == State::Waiting ? 0 : 1;
                f.lost += e->state == State::Unanswered ? 1 : 0;
            } else {
                ++f.replies;
            }
        }
        // Request 7 and its reply 8 both give 7, so their shared round trip is added once.
        const qint64 pair = e->direction == Direction::Sent ? e->seq : e->peer;
        if (e->roundTripMs >= 0 && pair != 0 && !tripsCounted.contains(pair)) {
            tripsCounted.insert(pair);
            all.trips << e->roundTripMs;
            one.trips << e->roundTripMs;
        }
    }

    auto done = [](Tally& t, const QString& command) {
        Figures f = t.figures;
        f.command = command;
        f.p50 = percentile(t.trips, 50);
        f.p95 = percentile(t.trips, 95);
        f.p99 = percentile(t.trips, 99);
        f.slowest = t.trips.isEmpty() ? -1 : *std::max_element(t.trips.cbegin(), t.trips.cend());
        return f;
    };
    QList<Figures> out{done(all, QString())};
    for (auto& [command, t] : by)
        out << done(t, command);
    // Starts after the total, which stays first; full ties keep the map's order by command.
    std::stable_sort(out.begin() + 1, out.end(), [](const Figures& a, const Figures& b) {
        return a.requests != b.requests ? a.requests > b.requests : a.replies > b.replies;
    });
    return out;
}

} // namespace journal
