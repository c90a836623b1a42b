#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

#include <deque>
#include <functional>
#include <mutex>

class QTimer;

// Requests per second over all jobs: a token bucket that holds at most a
// twentieth of a second's worth of tokens (at least one), so that in any span
// of T seconds no more than rate × T + burst requests go out. Waiters are
// served in the order they asked, from whichever thread they ask.
class TokenBucket : public QObject {
    Q_OBJECT
public:
    // rate <= 0: no limit.
    explicit TokenBucket(double rate, QObject* parent = nullptr);

    // Runs `go` once a token is there: at once when one is, else from the
    // event loop. Nothing runs once `owner` is gone. From a thread other
    // than the bucket's, home is an object of that thread that outlives the
    // waits there: a waiter is served through its event loop.
    void acquire(QObject* owner, std::function<void()> go, QObject* home = nullptr);

    double rate() const { return m_rate; }
    double burst() const { return m_burst; }

private:
    void refill();
    void serve();

    struct Waiter {
        QPointer<QObject> owner;
        std::function<void()> go;
        // Null: the bucket's own thread. A home goes only once its thread
        // has ended, which the bucket's thread waits for.
        QPointer<QObject> home;
        bool local;
    };
    const double m_rate;
    const double m_burst;
    std::mutex m_lock; // the tokens and the waiters
    double m_tokens;
    QElapsedTimer m_clock;
    qint64 m_lastNs = 0;
    std::deque<Waiter> m_waiters;
    QTimer* m_timer; // the bucket's thread alone
};
