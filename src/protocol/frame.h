#pragma once

#include "protocol/form_state.h"

#include <QDateTime>
#include <QList>
#include <QString>

// Frames are "(|", fields of a two-letter tag followed by its value separated
// by "|", then "|)". Values are neither quoted nor escaped.
namespace frame {

struct Field {
    QString tag;
    QString value;
};
using Fields = QList<Field>;

// Joins fields into one frame.
QString join(const Fields& fields);

// How the values of KY and OY, the passwords, are hidden: one "*" per
// character, the form in which a frame is shown to the operator; or a fixed
// "***" that does not tell the length, for logs.
enum class MaskStyle { SameLength, Fixed };

// A frame worked out from its text alone, with its passwords masked: the
// values of KY and OY, as the sent-data box shows them (SameLength: one "*"
// per character) or without their length (Fixed: "***"). A password may
// itself hold "|" or a tag, so the fields after it are found from the end of
// the frame, by the shape of the request (the frame of data_rx, the schedule
// write, the password change). In a frame of none of these shapes everything
// from its first KY or OY on is masked: no character of a password stays
// readable, at the price of masking more than the box would.
QString masked_text(const QString& text, MaskStyle style);
// The same rule over fields, where a value's end is known even when it holds
// a "|".
Fields masked(Fields fields, MaskStyle style = MaskStyle::SameLength);

// The ten fields of a request built by data_rx: SL ID KY JK JT KT TV JF RM TM.
Fields request_fields(const FormState& s);

// The 13-digit stamp: yy MM dd hh mm ss and the weekday digit, Sunday "1"
// to Saturday "7".
QString time_stamp(const QDateTime& at);

// Sunday = 1 ... Saturday = 7.
int weekday_number(QDate day);

// Value of a tag (three characters such as "|SL") in a reply: the text
// between the tag and the next "|"; empty when the tag or the closing bar is
// missing. The first occurrence counts; case matters. Positions are not
// limited to 16 bits: a tag far into a long reply is found too.
QString get_field(const QString& reply, const QString& tag);

} // namespace frame

// Empties jk, jt, kt, tv, tm and jf, in that order.
void csrst(FormState& s);
