#pragma once

#include "protocol/form_state.h"

#include <QDateTime>
#include <QString>

// What a room asks of the window: the shared record, the shared procedures
// of the handlers, and the few effects that reach into another room. The
// window implements it; rooms never reach each other's controls.
class Services {
public:
    virtual ~Services() = default;

    virtual FormState& state() = 0;
    virtual QDateTime now() const = 0;

    // The link test of the command handlers: false, after telling the
    // operator, when the link is not open.
    virtual bool require_link() = 0;
    // Builds the request frame from the record, shows it, sends it, and
    // resets what shows the last reply.
    virtual void data_rx() = 0;
    // For frames a room builds itself: shows one in the sent-data box,
    // sends one (the empty text, or why it did not go out), reports that.
    virtual void show_sent(const QString& text) = 0;
    virtual QString transmit(const QString& frameText) = 0;
    virtual void report_send(const QString& error) = 0;
    // A modal message; no reply is handled while it is open.
    virtual void message(const QString& text) = 0;

    // The account and password as the account boxes hold them.
    virtual QString account() const = 0;
    virtual QString password() const = 0;
    // The switch selected in the timer group, "0" to "7".
    virtual QString selected_switch() const = 0;
    // The air-conditioner group's caption back to "空调遥控" (the schedule
    // write does this without sending through data_rx).
    virtual void reset_ac_caption() = 0;
};
