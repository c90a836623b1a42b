/*
 * Writes one reply as JSON members into an object the caller has already begun and will end.
 * Absent or unusable parts become null instead of being left out, so the set of top-level keys
 * stays the same for every reply. Members must be written in alphabetical order, inside the nested
 * objects too.
 */
#include "protocol/reply_json.h"

#include "protocol/command.h"

namespace reply {

void write_json_members(JsonWriter& w, const Reply& r)
{
    if (r.kt.isEmpty()) {
        w.key("ac").null();
    } else {
        const std::optional<int> key = r.ac_key();
        w.key("ac").begin_object().member("code", r.kt).member("key", key);
        // A KT that names no key still gets an object, with its raw code and a null name.
        if (key)
            w.member("name", command::ac_keys()[*key]);
        else
            w.key("name").null();
        w.end_object();
    }

    const std::optional<ResultRow> row = r.result();
    w.key("result").begin_object();
    if (row)
        w.member("caption", row->caption).member("code", r.sl).text_or_null("message", row->message);
    else
        w.key("caption").null().member("code", r.sl).key("message").null();
    w.end_object();

    if (r.has_schedule())
        w.member("schedule", r.jt);
    else
        w.key("schedule").null();

    if (r.wb.isEmpty()) {
        w.key("status").null();
    } else {
        w.key("status").begin_object();
        if (r.has_status_block()) {
            w.key("analog").begin_array();
            // The last channel, k = 7, starts at 14 + 28 = 42 and ends the 46 characters.
            for (int k = 0; k < kChannels; ++k)
                w.value(r.analog_raw(k));
            w.end_array();
        } else {
            w.key("analog").null();
        }
        const QString whole = r.temperature_whole();
        w.member("block", r.wb).text_or_null("humidity", r.humidity()).member("inputs", r.wb.left(kInputs));
        if (whole.isEmpty())
            w.key("temperature").null();
        else
            w.member("temperature", whole + u'.' + r.temperature_tenth());
        w.end_object();
    }

    w.member("switches", r.jk);
}

} // namespace reply
