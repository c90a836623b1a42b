#pragma once

#include "protocol/form_state.h"

#include <QString>

class Sender;

// What every room shares by nature: the record that travels between requests
// and replies, the way a request leaves the window, and the operator's
// message boxes. The window implements it. What a room needs of another room
// (the account, the selected switch, the air-conditioner caption) the window
// hands it when it makes the room; rooms never reach each other's controls.
class Services {
public:
    virtual ~Services() = default;

    virtual FormState& state() = 0;
    virtual Sender& sender() = 0;
    // A modal message; no reply is handled while it is open.
    virtual void message(const QString& text) = 0;
};
