#include "cli/token_bucket.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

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

void TokenBucket::acquire(QObject* owner, std::function<void()> go)
{
    if (m_rate <= 0) {
        go();
        return;
    }
    if (m_waiters.empty()) {
        refill();
        if (m_tokens >= 1.0) {
            m_tokens -= 1.0;
            go();
            return;
        }
    }
    m_waiters.push_back({owner, std::move(go)});
    if (!m_timer->isActive())
        serve();
}

void TokenBucket::serve()
{
    refill();
    while (!m_waiters.empty() && m_tokens >= 1.0) {
        Waiter w = std::move(m_waiters.front());
        m_waiters.pop_front();
        if (!w.owner)
            continue; // its job is over: the token stays
        m_tokens -= 1.0;
        w.go();
        refill();
    }
    if (m_waiters.empty())
        return;
    const double missing = 1.0 - m_tokens;
    const int ms = static_cast<int>(std::ceil(missing / m_rate * 1000.0));
    m_timer->start(std::max(1, ms));
}
