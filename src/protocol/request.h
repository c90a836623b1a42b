#pragma once

#include "protocol/form_state.h"
#include "protocol/frame.h"

#include <QDateTime>
#include <QString>

// Requests as they go out. The operator's actions fill the record (each room
// has its own step for that); these join it into the frame that is sent.
namespace request {

struct Frame {
    frame::Fields fields;
    QString text; // as sent, also kept in rxdata

    // What the sent-data box shows: the same frame, passwords masked.
    QString shown() const { return frame::masked_join(fields); }
};

// The frame of data_rx: stamps tm from `now`, joins the ten request fields
// into rxdata, then empties jt, which a schedule held only until this request.
Frame stamped(FormState& s, const QDateTime& now);

// A frame built outside data_rx (the password change, the schedule write),
// kept in rxdata as it stands.
Frame own(FormState& s, frame::Fields fields);

} // namespace request
