#pragma once

#include "protocol/form_state.h"

#include <QString>

#include <optional>

namespace reply {

// What a result code asks of the console.
struct ResultRow {
    QString caption; // for the login status label
    QString message; // modal message, empty for none
    bool copyNewPassword = false;
};

// The row for a result code, compared exactly; none for an unknown or empty code.
std::optional<ResultRow> result_row(const QString& code);

inline constexpr qsizetype kScheduleLength = 140;
inline constexpr qsizetype kStatusBlockLength = 46;
inline constexpr int kSwitches = 8;
inline constexpr int kInputs = 8;
inline constexpr int kChannels = 8;

// One reply taken apart once: the values of the five tags the console reads
// (empty where the reply lacks a tag) and what they hold.
struct Reply {
    QString text; // the whole reply, as received
    QString jk; // switch states, one letter per switch
    QString sl; // result code
    QString wb; // status block
    QString kt; // air-conditioner state
    QString jt; // schedule of one switch

    std::optional<ResultRow> result() const { return result_row(sl); }

    // Letter i (0-based) of the switch states; empty beyond their end.
    QString switch_letter(int i) const { return jk.mid(i, 1); }

    // The status block: inputs 1-8, temperature (three characters of the
    // whole degrees and one of the tenth), humidity (two characters), then
    // four characters per analog channel. Short blocks give empty parts.
    QString input(int i) const { return wb.mid(i, 1); }
    QString temperature_whole() const { return wb.mid(8, 3); }
    QString temperature_tenth() const { return wb.mid(11, 1); }
    QString humidity() const { return wb.mid(12, 2); }
    // The analog channels are there only in a whole block.
    bool has_status_block() const { return wb.size() == kStatusBlockLength; }
    QString analog_raw(int k) const { return has_status_block() ? wb.mid(14 + 4 * k, 4) : QString(); }

    // The air-conditioner key 0 to 7 that characters 2 and 3 of KT name
    // ("00" to "07"); the first character is not looked at.
    std::optional<int> ac_key() const;

    // Only a schedule of exactly 140 characters is one.
    bool has_schedule() const { return jt.size() == kScheduleLength; }
};

// Takes a reply apart with get_field: JK, SL, WB, KT, JT.
Reply parse(const QString& text);

// The reply into the record: the whole text into Data, then the five values
// in the order JK, SL, WB, KT, JT.
void take(FormState& s, const Reply& r);

} // namespace reply
