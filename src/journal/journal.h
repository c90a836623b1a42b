#pragma once

#include "protocol/link.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>

class QTimer;

// The traffic journal: every datagram the link sends and every one it hands
// out as a reply, since the console started. It hears the link's signals
// only and changes nothing of what the window does.
namespace journal {

enum class Direction : quint8 { Sent, Received };

enum class State : quint8 {
    // Requests.
    Waiting, // no reply yet, the time-out has not passed
    Answered, // a reply came within the time-out
    Unanswered, // no reply within the time-out (so far)
    AnsweredLate, // a reply came, after the time-out
    // Replies.
    InTime, // answers a request within the time-out
    Late, // answers a request after its time-out
    Unpaired, // no request was waiting
};

// A request that had no reply within the time-out, or a reply that came
// after it.
bool timed_out(State s);

// What an entry keeps is the datagram as it came or went (a password in it
// masked), its time and its pairing; the rest is decoded when asked for.
struct Entry {
    qint64 seq = 0; // 1, 2, ... since the console started; never reused
    qint64 ms = 0; // a request: when it went out; a reply: when it arrived; since the epoch
    qint64 peer = 0; // the reply to a request, the request of a reply; 0 for none
    qint64 roundTripMs = -1; // for both of a pair; -1 while there is none
    // The datagram's bytes (GB18030), with the passwords of a frame that
    // carries them masked as the sent-data box shows them.
    QByteArray datagram;
    qint32 utcOffset = 0; // the local time's offset at ms, in seconds
    Direction direction = Direction::Sent;
    State state = State::Waiting;

    // ms as the local time it was then.
    QDateTime at() const;
    // The frame as the data boxes show it: a request with its passwords
    // masked, a reply as received.
    QString text() const;
    // The frame's SL: a request's command code, a reply's result code.
    QString code() const;
};

class Journal final : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype kBound = 100000;
    // Frames are a few hundred bytes; a flood of large datagrams from a
    // faulty peer makes older entries leave before the bound is reached.
    static constexpr qsizetype kFrameBytes = qsizetype(64) << 20;
    static constexpr int kDefaultTimeOutMs = 3000;

    using Clock = std::function<QDateTime()>;

    // `clock` tells when a waiting request's time-out has passed (empty: the
    // local clock); the entries' own times come from the link. `bound`
    // entries are kept, and at most `frameBytes` of their frames.
    explicit Journal(Clock clock = {}, qsizetype bound = kBound, qsizetype frameBytes = kFrameBytes,
                     QObject* parent = nullptr);
    ~Journal() override;

    // Hears the link: what went out, what was handed out (paired by its
    // arrival time, not by when a held queue let it go), what was refused.
    void listen(const Link& link);

    void record_sent(const QByteArray& datagram, const QDateTime& at);
    void record_received(const QByteArray& datagram, const QDateTime& arrived);
    void record_refused(Link::Refusal why);

    // Marks the requests whose time-out has passed by the clock. Runs by
    // itself when the earliest one is due, and at each new entry by its time.
    void check_time_outs();

    int time_out_ms() const { return m_timeOutMs; }
    // Applies to the requests still waiting and to the replies to come.
    void set_time_out_ms(int ms);

    qsizetype size() const { return static_cast<qsizetype>(m_entries.size()); }
    bool isEmpty() const { return m_entries.empty(); }
    const Entry& entry(qsizetype i) const { return m_entries[static_cast<std::size_t>(i)]; }
    // By number; null when it has left or was never made.
    const Entry* find(qint64 seq) const;
    // The number the next entry gets; the entries are next_seq() - size() on.
    qint64 next_seq() const { return m_nextSeq; }
    qsizetype bound() const { return m_bound; }

    // Entries that left to keep within the bound, and datagrams refused, by cause.
    qint64 left() const { return m_left; }
    qint64 refused(Link::Refusal why) const;

    // Forgets every entry and count; numbers go on from where they were.
    void clear();

signals:
    // Entries came at the end (and older ones may have left at the front).
    void appended();
    // The state, pairing or round trip of an entry changed.
    void entryChanged(qint64 seq);
    void refusedChanged();
    void cleared();

private:
    Entry* writable(qint64 seq);
    Entry entry_of(const QByteArray& datagram, const QDateTime& at, Direction direction, State state);
    void append(Entry e);
    void expire(qint64 nowMs);
    void arm();

    Clock m_clock;
    qsizetype m_bound;
    qsizetype m_frameBudget;
    int m_timeOutMs = kDefaultTimeOutMs;
    std::deque<Entry> m_entries;
    qsizetype m_frameBytes = 0;
    qint64 m_nextSeq = 1;
    qint64 m_left = 0;
    qint64 m_otherSender = 0;
    qint64 m_queueFull = 0;
    // Requests without a reply, in the order sent: the ones a reply may
    // answer (unanswered ones too, for a late reply), and the ones whose
    // time-out is still to be checked.
    std::deque<qint64> m_open;
    std::deque<qint64> m_timing;
    QTimer* m_timer;
};

// The entries, each with the request or reply it pairs with where that is
// still in the journal, once each and in journal order.
QList<const Entry*> with_peers(const Journal& journal, QList<const Entry*> entries);

} // namespace journal
