#pragma once

#include <QString>

namespace journal {

// A frame as the sent-data box shows it, worked out from the frame's text
// alone: the values of KY and OY replaced by as many "*" as they have
// characters. A password may itself hold "|" or a tag, so the fields after
// the passwords are found from the end of the frame, by the shape of the
// request (the frame of data_rx, the schedule write, the password change).
// A frame of none of these shapes has everything from its first KY or OY on
// masked: no character of a password ever stays readable, at the price of
// masking more than the box would.
QString masked_frame(const QString& text);

} // namespace journal
