/*
 * Joins request fields into the outgoing frame; stamped reads them after setting tm and before
 * emptying jt.
 */
#include "protocol/request.h"

namespace request {

Frame stamped(FormState& s, const QDateTime& now)
{
    s.tm = frame::time_stamp(now);
    Frame out = own(s, frame::request_fields(s));
    s.jt.clear();
    return out;
}

Frame own(FormState& s, frame::Fields fields)
{
    Frame out{std::move(fields), {}};
    out.text = frame::join(out.fields);
    s.rxdata = out.text;
    return out;
}

} // namespace request
