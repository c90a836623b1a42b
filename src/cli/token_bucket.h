#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

#include <deque>
#include <functional>
#include <mutex>

class QTimer;

// A thread's end of a token bucket that lives in another thread: the
// waiters of its thread are served through its event loop. It must outlive
// its thread's waits, and go only once its thread has ended.
class TokenHome : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

private:
    friend class TokenBucket;
    struct Ready {
        QPointer<QObject> owner;
        std::function<void()> go;
    };
    // From the bucket's thread; true when the home must be woken.
    bool add(Ready ready);
    Q_INVOKABLE void run_ready();

    std::mutex m_lock;
    std::deque<Ready> m_ready;
};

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
    // than the bucket's, home is that thread's end, through which it waits.
    void acquire(QObject* owner, const std::function<void()>& go, TokenHome* home = nullptr);

    double rate() const { return m_rate; }
    double burst() const { return m_burst; }

private:
    void refill();
    void serve();
    // Serves the waiters now, unless the timer is set for the next token.
    Q_INVOKABLE void serve_unless_due();

    struct Waiter {
        QPointer<QObject> owner; // read in the bucket's thread for its own waiters only
        std::function<void()> go;
        QPointer<TokenHome> home; // another thread's, while it lives
        bool local; // a waiter of the bucket's own thread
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
