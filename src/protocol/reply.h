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

// Takes one reply apart: the whole text into Data, then the values of JK, SL,
// WB, KT and JT, in that order, empty where the reply lacks the tag.
void take_fields(FormState& s, const QString& text);

} // namespace reply
