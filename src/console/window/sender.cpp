#include "console/window/sender.h"

#include "protocol/form_state.h"
#include "protocol/frame.h"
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

bool Sender::require_fit(const Boxes& boxes)
{
    for (const Box& b : boxes) {
        if (!frame::fits_field(b.text)) {
            m_hooks.message(frame::bar_refusal(b.name));
            return false;
        }
    }
    return true;
}

void Sender::command(const std::function<void(FormState&)>& fields, const Boxes& boxes)
{
    if (!require_link() || !require_fit(boxes))
        return;
    fields(m_state);
    request();
}

void Sender::request()
{
    m_hooks.beforeRequest();
    const request::Frame out = request::stamped(m_state, m_hooks.clock());
    m_hooks.show(out.shown());
    const Result<void> sent = transmit(out.text);
    m_hooks.afterRequest();
    report(sent);
}

bool Sender::send(const request::Frame& out, Order order)
{
    Result<void> sent;
    if (order == Order::SendThenShow)
        sent = transmit(out.text);
    m_hooks.show(out.shown());
    if (order == Order::ShowThenSend)
        sent = transmit(out.text);
    report(sent);
    return sent.ok();
}

void Sender::show(const QString& text)
{
    m_hooks.show(text);
}

Result<void> Sender::transmit(const QString& frameText)
{
    if (!m_refusal.isEmpty())
        return fail(m_refusal);
    return m_link.send(text_codec::encode(frameText));
}

void Sender::report(const Result<void>& sent)
{
    if (!sent)
        m_hooks.message(sent.error());
}
