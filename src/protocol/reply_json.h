#pragma once

#include "protocol/json_writer.h"
#include "protocol/reply.h"

// A reply as JSON, the one shape the journal's export and the client's
// --json share (docs/journal-format.md, "A reply"): the members result,
// switches, status, ac and schedule, written into the object `w` is in, in
// the order of their keys.
namespace reply {

void write_json_members(JsonWriter& w, const Reply& r);

} // namespace reply
