#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

#include <deque>
#include <functional>

class QTimer;

// Requests per second over all jobs: a token bucket that holds at most a
// twentieth of a second's worth of tokens (at least one), so that in any span
// of T seconds no more than rate × T + burst requests go out. Waiters are
// served in the order they asked.
class TokenBucket : public QObject {
    Q_OBJECT
public:
    // rate <= 0: no limit.
    explicit TokenBucket(double rate, QObject* parent = nullptr);

    // Runs `go` once a token is there: at once when one is, else from the
    // event loop. Nothing runs once `owner` is gone.
    void acquire(QObject* owner, std::function<void()> go);

    double rate() const { return m_rate; }
    double burst() const { return m_burst; }

private:
    void refill();
    void serve();

    struct Waiter {
        QPointer<QObject> owner;
        std::function<void()> go;
    };
    double m_rate;
    double m_burst;
    double m_tokens;
    QElapsedTimer m_clock;
    qint64 m_lastNs = 0;
    std::deque<Waiter> m_waiters;
    QTimer* m_timer;
};
