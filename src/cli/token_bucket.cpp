/*
 * Spaces out requests by handing out tokens that accrue with time. A request takes a token at once
 * when nobody is queued, else it waits in one queue that is served in the bucket's thread, with a
 * single-shot timer set for the next token. Callbacks for other threads pass through their
 * TokenHome, which runs them in its own event loop.
 */
#include "cli/token_bucket.h"

#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <vector>

bool TokenHome::add(Ready ready)
{
    const std::lock_guard<std::mutex> guard(m_lock);
    // Only the first entry asks for a wake-up; later ones are taken by the run already posted.
    const bool wake = m_ready.empty();
    m_ready.push_back(std::move(ready));
    return wake;
}

void TokenHome::run_ready()
{
    std::deque<Ready> ready;
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        // Swapped out so that the callbacks run without the lock and may lead to new entries.
        ready.swap(m_ready);
    }
    for (Ready& r : ready) {
        if (r.owner)
            r.go();
    }
}

// The bucket starts full: a rate of 100 gives a burst of 5, a rate of 10 gives the minimum of 1.
TokenBucket::TokenBucket(double rate, QObject* parent)
    : QObject(parent), m_rate(rate), m_burst(std::max(1.0, rate / 20.0)), m_tokens(m_burst), m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &TokenBucket::serve);
    m_clock.start();
}

void TokenBucket::refill()
{
    const qint64 now = m_clock.nsecsElapsed();
    m_tokens = std::min(m_burst, m_tokens + static_cast<double>(now - m_lastNs) * 1e-9 * m_rate);
    m_lastNs = now;
}

// A caller in another thread must pass a home: without one its request is dropped when its turn in
// the queue comes.
void TokenBucket::acquire(QObject* owner, const std::function<void()>& go, TokenHome* home)
{
    if (m_rate <= 0) {
        go();
        return;
    }
    const bool local = QThread::currentThread() == thread();
    bool now = false;
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        // A newcomer takes a token directly only when nobody waits, so it can't overtake the
        // queue.
        if (m_waiters.empty()) {
            refill();
            now = m_tokens >= 1.0;
        }
        if (now)
            m_tokens -= 1.0;
        else
            m_waiters.push_back({owner, go, local ? nullptr : home, local});
    }
    // The callback runs after the lock is released, since it may call acquire again and the mutex
    // isn't recursive.
    if (now)
        go();
    else if (local)
        serve_unless_due();
    else
        QMetaObject::invokeMethod(this, "serve_unless_due", Qt::QueuedConnection);
}

void TokenBucket::serve_unless_due()
{
    if (!m_timer->isActive())
        serve();
}

void TokenBucket::serve()
{
    std::vector<Waiter> ready;
    double missing = 0;
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        refill();
        while (!m_waiters.empty() && m_tokens >= 1.0) {
            Waiter w = std::move(m_waiters.front());
            m_waiters.pop_front();
            // Whether another thread's owner is gone is told in its thread:
            // its token is spent.
            if (w.local ? !w.owner : w.home.isNull())
                continue; // its job is over, or its thread: the token stays
            m_tokens -= 1.0;
            ready.push_back(std::move(w));
        }
        missing = m_waiters.empty() ? 0 : 1.0 - m_tokens;
    }
    for (Waiter& w : ready) {
        if (w.local) {
            if (w.owner)
                w.go();
        } else if (w.home->add({w.owner, std::move(w.go)})) {
            QMetaObject::invokeMethod(w.home.data(), "run_ready", Qt::QueuedConnection);
        }
    }
    if (missing <= 0)
        return;
    // Rounded up so that the timer doesn't fire before the token is due: at a rate of 300 a whole
    // missing token takes 3.33 ms, so 4.
    const int ms = static_cast<int>(std::ceil(missing / m_rate * 1000.0));
    m_timer->start(std::max(1, ms));
}
