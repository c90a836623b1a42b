#pragma once

#include "protocol/request.h"
#include "result/result.h"

#include <QDateTime>
#include <QList>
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

    // A box whose text goes into the frame, named as its label names it.
    struct Box {
        QString name;
        QString text;
    };
    using Boxes = QList<Box>;

    // Whether a frame goes out first or is shown first.
    enum class Order { ShowThenSend, SendThenShow };

    Sender(FormState& state, Link& link, Hooks hooks);

    // From now on nothing goes out: each send tells `why` instead.
    void refuse_all(const QString& why) { m_refusal = why; }

    // The link test of the command handlers: false, after telling the
    // operator, when the link is not open.
    bool require_link();
    // Whether every box's text fits a field of a frame: false, after telling
    // the operator which box does not, when one holds a "|".
    bool require_fit(const Boxes& boxes);
    // A command handler: the link test, then the test of the boxes the
    // request carries, then `fields` sets the request's fields in the record,
    // then request(). When a test fails nothing changes.
    void command(const std::function<void(FormState&)>& fields, const Boxes& boxes = {});
    // data_rx: the record's request, stamped, shown and sent, between the
    // resets. No link test.
    void request();
    // A frame a room built itself, in the order its kind has; whether it
    // went out.
    bool send(const request::Frame& out, Order order);
    // Only shown, nothing sent.
    void show(const QString& text);

private:
    // Done when the datagram went out (or waits for a name's lookup), else
    // why it did not.
    Result<void> transmit(const QString& frameText);
    void report(const Result<void>& sent);

    FormState& m_state;
    Link& m_link;
    Hooks m_hooks;
    QString m_refusal;
};
