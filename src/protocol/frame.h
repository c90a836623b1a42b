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
// The same fields with the values of KY and OY replaced by as many "*" as
// they have characters: the form in which a frame is shown to the operator.
Fields masked(Fields fields);

// The ten fields of a request: SL ID KY JK JT KT TV JF RM TM.
Fields request_fields(const FormState& s);

// The 13-digit stamp: yy MM dd hh mm ss and the weekday digit, Sunday "1"
// to Saturday "7".
QString time_stamp(const QDateTime& at);

// Sunday = 1 ... Saturday = 7.
int weekday_number(QDate day);

// Value of a tag (three characters such as "|SL") in a reply: the text
// between the tag and the next "|"; empty when the tag or the closing bar is
// missing. The first occurrence counts; case matters.
QString field_value(const QString& reply, const QString& tag);

} // namespace frame

// Looks up the tag held in s.cs in s.Data and leaves its value in s.cs.
void get_field(FormState& s);

// Empties jk, jt, kt, tv, tm and jf, in that order.
void csrst(FormState& s);
