/*
 * Turns the link's signals into numbered entries, held in a deque that drops its oldest once an
 * entry or byte limit is passed. A datagram is first stamped and masked, which also marks overdue
 * requests by its time; a reply is then paired with an open request, and the entry is appended.
 * Two queues of request numbers run beside the deque: m_open for pairing and m_timing for
 * time-outs, the latter served by a single timer.
 */
#include "journal/journal.h"

#include "protocol/frame.h"
#include "protocol/local_clock.h"
#include "protocol/text_codec.h"

#include <QSet>
#include <QTimer>

#include <algorithm>

namespace journal {

bool timed_out(State s)
{
    return s == State::Unanswered || s == State::AnsweredLate || s == State::Late;
}

QDateTime Entry::at() const
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::OffsetFromUTC, utcOffset);
}

QString Entry::text() const
{
    return text_codec::decode(datagram);
}

QString Entry::code() const
{
    return frame::get_field(text(), QStringLiteral("|SL"));
}

Journal::Journal(Clock clock, qsizetype bound, qsizetype frameBytes, QObject* parent)
    : QObject(parent), m_clock(std::move(clock)), m_bound(std::max<qsizetype>(1, bound)), m_frameBudget(frameBytes),
      m_timer(new QTimer(this))
{
    if (!m_clock)
        m_clock = [] { return local_clock::now(); };
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &Journal::check_time_outs);
}

Journal::~Journal() = default;

void Journal::listen(const Link& link)
{
    connect(&link, &Link::datagramSent, this, &Journal::record_sent);
    connect(&link, &Link::datagramReceived, this, &Journal::record_received);
    connect(&link, &Link::datagramRefused, this, &Journal::record_refused);
}

const Entry* Journal::find(qint64 seq) const
{
    if (m_entries.empty() || seq < m_entries.front().seq || seq >= m_nextSeq)
        return nullptr;
    // Numbers in the deque are consecutive, so the distance from the front is the index: with 41
    // in front, 43 is at index 2.
    return &m_entries[static_cast<std::size_t>(seq - m_entries.front().seq)];
}

Entry* Journal::writable(qint64 seq)
{
    return const_cast<Entry*>(std::as_const(*this).find(seq));
}

// The entry of a datagram, its passwords masked as "***" whatever their
// length (the sent-data box alone shows one star per character): a reply too, since a
// datagram of the console's own coming back (a relay aimed at the console
// itself) carries its password. Time-outs up to its time are marked first.
Entry Journal::entry_of(const QByteArray& datagram, const QDateTime& at, Direction direction, State state)
{
    Entry e;
    e.seq = m_nextSeq;
    e.ms = at.toMSecsSinceEpoch();
    e.utcOffset = at.offsetFromUtc();
    // Runs before the new entry joins a queue, so only earlier requests are marked, and their
    // entryChanged goes out before appended.
    expire(e.ms);
    e.direction = direction;
    e.state = state;
    // A secret tag in the text is those very bytes in the datagram: no
    // multibyte sequence decodes to ASCII. Without one it is kept as it came.
    if (datagram.contains("KY") || datagram.contains("OY")) {
        e.datagram = text_codec::encode(frame::masked_text(text_codec::decode(datagram), frame::MaskStyle::Fixed));
        e.datagram.squeeze(); // the encoder's room for four bytes a character
    } else {
        e.datagram = datagram;
    }
    return e;
}

void Journal::record_sent(const QByteArray& datagram, const QDateTime& at)
{
    Entry e = entry_of(datagram, at, Direction::Sent, State::Waiting);
    m_open.push_back(e.seq);
    m_timing.push_back(e.seq);
    append(std::move(e));
    if (!m_timer->isActive())
        arm();
}

void Journal::record_received(const QByteArray& datagram, const QDateTime& arrived)
{
    Entry e = entry_of(datagram, arrived, Direction::Received, State::Unpaired);

    // The latest request still waiting that went out before this arrived.
    for (auto it = m_open.rbegin(); it != m_open.rend(); ++it) {
        Entry* request = writable(*it);
        if (!request || request->ms > e.ms)
            continue;
        const qint64 rtt = e.ms - request->ms;
        // Judged by the arrival, not by a mark the timer made while the
        // reply waited behind a message box.
        const bool late = rtt > m_timeOutMs;
        // Overwrites an Unanswered mark too: with 3000 ms allowed, a round trip of 3000 gives
        // Answered and 3001 gives AnsweredLate.
        request->state = late ? State::AnsweredLate : State::Answered;
        request->peer = e.seq;
        request->roundTripMs = rtt;
        e.state = late ? State::Late : State::InTime;
        e.peer = request->seq;
        e.roundTripMs = rtt;
        const qint64 answered = request->seq;
        // std::next(it).base() is the forward iterator to the element that it stands on; it.base()
        // would be the one after. The number stays in m_timing until expire() drops it, its state
        // being no longer Waiting.
        m_open.erase(std::next(it).base());
        emit entryChanged(answered);
        break;
    }
    append(std::move(e));
}

void Journal::record_refused(Link::Refusal why)
{
    ++(why == Link::Refusal::OtherSender ? m_otherSender : m_queueFull);
    emit refusedChanged();
}

qint64 Journal::refused(Link::Refusal why) const
{
    return why == Link::Refusal::OtherSender ? m_otherSender : m_queueFull;
}

void Journal::append(Entry e)
{
    m_frameBytes += e.datagram.size();
    m_entries.push_back(std::move(e));
    m_nextSeq = m_entries.back().seq + 1;
    // The byte budget never removes the last entry, so a single datagram larger than the whole
    // budget is still kept.
    while (size() > m_bound || (m_frameBytes > m_frameBudget && size() > 1)) {
        const qint64 gone = m_entries.front().seq;
        m_frameBytes -= m_entries.front().datagram.size();
        m_entries.pop_front();
        ++m_left;
        // Both queues hold rising numbers, so trimming their fronts is enough to forget a request
        // that has left.
        while (!m_open.empty() && m_open.front() <= gone)
            m_open.pop_front();
        while (!m_timing.empty() && m_timing.front() <= gone)
            m_timing.pop_front();
    }
    emit appended();
}

void Journal::check_time_outs()
{
    if (!m_timing.empty())
        expire(m_clock().toMSecsSinceEpoch());
}

// Works from the front of m_timing and stops at the first waiting request still within its time.
// Answered ones are removed without a signal. An overdue one becomes Unanswered but stays in
// m_open, where a late reply can still find it.
void Journal::expire(qint64 nowMs)
{
    bool popped = false;
    while (!m_timing.empty()) {
        Entry* request = writable(m_timing.front());
        if (request && request->state == State::Waiting) {
            if (nowMs - request->ms <= m_timeOutMs)
                break;
            request->state = State::Unanswered;
            emit entryChanged(request->seq);
        }
        m_timing.pop_front();
        popped = true;
    }
    // A pop changes which request is due next, and a single-shot timer that has fired is idle;
    // otherwise the running timer is left as set.
    if (popped || !m_timer->isActive())
        arm();
}

void Journal::arm()
{
    if (m_timing.empty()) {
        m_timer->stop();
        return;
    }
    const Entry* request = find(m_timing.front());
    // The extra millisecond matches expire(), which wants more than the time-out to have passed:
    // sent at 10000 with 3000 allowed, a request is due at 13001.
    const qint64 due = request ? request->ms + m_timeOutMs + 1 - m_clock().toMSecsSinceEpoch() : 0;
    m_timer->start(static_cast<int>(std::clamp<qint64>(due, 1, m_timeOutMs + 1)));
}

void Journal::set_time_out_ms(int ms)
{
    m_timeOutMs = std::max(1, ms);
    check_time_outs();
    // Needed even when nothing expired, since expire() then leaves a running timer at its old
    // interval.
    arm();
}

// m_nextSeq is left alone, so a number held from before the clear finds nothing instead of a newer
// entry.
void Journal::clear()
{
    m_entries.clear();
    m_frameBytes = 0;
    m_left = 0;
    m_otherSender = 0;
    m_queueFull = 0;
    m_open.clear();
    m_timing.clear();
    m_timer->stop();
    emit cleared();
}

QList<const Entry*> with_peers(const Journal& journal, QList<const Entry*> entries)
{
    QSet<qint64> seqs;
    for (const Entry* e : std::as_const(entries))
        seqs.insert(e->seq);
    const qsizetype given = entries.size();
    // The count is fixed beforehand because peers are appended during the loop, and those are not
    // followed in turn.
    for (qsizetype i = 0; i < given; ++i) {
        if (const Entry* peer = entries[i]->peer > 0 ? journal.find(entries[i]->peer) : nullptr;
            peer && !seqs.contains(peer->seq)) {
            seqs.insert(peer->seq);
            entries << peer;
        }
    }
    std::sort(entries.begin(), entries.end(), [](const Entry* a, const Entry* b) { return a->seq < b->seq; });
    return entries;
}

} // namespace journal
