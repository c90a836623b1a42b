/*
 * Takes requests to the link and to the sent-data box. command() tests the link, fills the record
 * and runs request(), which stamps the record into a frame; send() takes a finished frame. Both
 * keep the error text that transmit() returns and hand it to report() last, so that the modal
 * message does not hold up the showing or the resets.
 */
#include "console/window/sender.h"

#include "protocol/form_state.h"
#include "protocol/link.h"
#include "protocol/text_codec.h"

Sender::Sender(FormState& state, Link& link, Hooks hooks) : m_state(state), m_link(link), m_hooks(std::move(hooks)) { }

bool Sender::require_link()
{
    if (m_link.ready())
        return true;
    m_hooks.message(QStringLiteral("链接不小心丢了，重启软件试试吧"));
    return false;
}

void Sender::command(const std::function<void(FormState&)>& fields)
{
    if (!require_link())
        return;
    fields(m_state);
    request();
}

void Sender::request()
{
    m_hooks.beforeRequest();
    const request::Frame out = request::stamped(m_state, m_hooks.clock());
    m_hooks.show(out.shown());
    const QString error = transmit(out.text);
    m_hooks.afterRequest();
    report(error);
}

void Sender::send(const request::Frame& out, Order order)
{
    QString error;
    if (order == Order::SendThenShow)
        error = transmit(out.text);
    m_hooks.show(out.shown());
    if (order == Order::ShowThenSend)
        error = transmit(out.text);
    report(error);
}

void Sender::show(const QString& text)
{
    m_hooks.show(text);
}

QString Sender::transmit(const QString& frameText)
{
    // A refusal replaces only the sending: the frame is still shown, and report() tells the
    // reason.
    if (!m_refusal.isEmpty())
        return m_refusal;
    return m_link.send(text_codec::encode(frameText));
}

void Sender::report(const QString& error)
{
    if (!error.isEmpty())
        m_hooks.message(error);
}
