#pragma once

#include "protocol/request.h"

#include <QDateTime>
#include <QString>

#include <functional>

class Link;
struct FormState;

// How every request leaves the window: shown in the sent-data box, sent over
// the link as one datagram, and a send that failed told to the operator once
// both are done. Which of show and send comes first, and what else a request
// resets, depends on the kind of request; each kind is one call here, so no
// room strings the steps together itself.
class Sender {
public:
    struct Hooks {
        std::function<QDateTime()> clock; // stamps data_rx's frames
        std::function<void(const QString&)> show; // into the sent-data box
        std::function<void(const QString&)> message; // a modal message
        // data_rx resets what shows the last reply: some before its frame is
        // built, the rest once it is sent.
        std::function<void()> beforeRequest;
        std::function<void()> afterRequest;
    };

    // Whether a frame goes out first or is shown first.
    enum class Order { ShowThenSend, SendThenShow };

    Sender(FormState& state, Link& link, Hooks hooks);

    // From now on nothing goes out: each send tells `why` instead.
    void refuse_all(const QString& why) { m_refusal = why; }

    // The link test of the command handlers: false, after telling the
    // operator, when the link is not open.
    bool require_link();
    // A command handler: the link test, then `fields` sets the request's
    // fields in the record, then request(). Without the link nothing changes.
    void command(const std::function<void(FormState&)>& fields);
    // data_rx: the record's request, stamped, shown and sent, between the
    // resets. No link test.
    void request();
    // A frame a room built itself, in the order its kind has.
    void send(const request::Frame& out, Order order);
    // Only shown, nothing sent.
    void show(const QString& text);

private:
    // The empty text when the datagram went out, else why it did not.
    QString transmit(const QString& frameText);
    void report(const QString& error);

    FormState& m_state;
    Link& m_link;
    Hooks m_hooks;
    QString m_refusal;
};
