/*
 * Passes each sent datagram to a RelaySimulator and brings the reply back through a queue and a
 * single-shot timer. send() queues the encoded reply with its deadline; answer_due() plays what
 * has expired and rearms the timer for the new head. reopen() has to come first, since the link
 * starts closed.
 */
#include "simulator/in_process_link.h"

#include "protocol/port_text.h"
#include "protocol/text_codec.h"

#include <QTimer>

#include <cerrno>

InProcessLink::InProcessLink(RelaySimulator& simulator, Options options, QObject* parent)
    : Link(parent), m_sim(simulator), m_options(options), m_random(options.seed), m_answer(new QTimer(this))
{
    m_answer->setSingleShot(true);
    connect(m_answer, &QTimer::timeout, this, &InProcessLink::answer_due);
}

void InProcessLink::reopen(const QString& host, qint64 port)
{
    m_host = host;
    m_port = port;
    m_open = !m_portHeld;
    m_bindError = m_open ? QString() : bind_text(EADDRINUSE);
}

Result<void> InProcessLink::send(const QByteArray& datagram)
{
    if (!m_open)
        return fail(not_open_text(m_options.localPort));
    if (!port_in_range(m_port))
        return fail(bad_port_text(m_port));
    ++m_sent;
    went_out(datagram);
    const std::optional<QString> reply = m_sim.handle(text_codec::decode(datagram));
    if (!reply)
        return {};
    // The simulator has already acted on the request, so a lost reply still leaves its changes in
    // the module.
    if (m_dropping || (m_options.loss > 0 && m_random.generateDouble() < m_options.loss)) {
        ++m_lost;
        return {};
    }
    // Never inside send: a real server's reply comes after the event loop's turn.
    m_pending.enqueue({QDeadlineTimer(m_options.delayMs), text_codec::encode(*reply)});
    if (!m_answer->isActive())
        m_answer->start(std::max(0, m_options.delayMs));
    return {};
}

void InProcessLink::answer_due()
{
    // Only the head is looked at, so replies keep their order even when set_delay() shortens the
    // delay between two sends.
    while (!m_pending.isEmpty() && m_pending.head().due.hasExpired())
        play(m_pending.dequeue().reply);
    if (!m_pending.isEmpty())
        m_answer->start(static_cast<int>(std::max<qint64>(0, m_pending.head().due.remainingTime())));
}

void InProcessLink::play(const QByteArray& datagram, bool fromServer)
{
    if (!m_open)
        return; // a closed socket hears nothing
    if (fromServer)
        accept(datagram);
    else
        refuse(Refusal::OtherSender);
}
