#pragma once

#include "protocol/form_state.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>
#include <cstddef>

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

// A value goes into a frame as it stands: one holding "|" would end its field
// there, and what follows would read as fields of its own. Whatever fills a
// field from an operator or a file is refused when this is false.
bool fits_field(QStringView value);

// The console's refusal of a box whose text does not fit a field, naming the
// box as its label does.
QString bar_refusal(const QString& box);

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
// What leaves the program of a text that may carry a password (the client's
// output, the results store, messages): each of its lines as masked_text
// masks it with "***", and a text or a line that is one of `secrets` whole
// as "***". Nothing else changes: a password is found by its field, never as
// a substring, so a reply, a name or a message that merely holds the same
// characters stays as it was. Linear in the text's length; the text itself
// when nothing is masked.
QString hidden(const QString& text, const QStringList& secrets = {});
// The same rule over fields, where a value's end is known even when it holds
// a "|".
Fields masked(Fields fields, MaskStyle style = MaskStyle::SameLength);
// join(masked(fields, style)), without the copy.
QString masked_join(const Fields& fields, MaskStyle style = MaskStyle::SameLength);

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

// Several tags' values from one walk of the frame, each what get_field gives
// for it; `found` tells whether the tag occurs at all, value or none. Each
// tag starts with "|".
struct FoundField {
    bool found = false;
    QStringView value;
};
template <std::size_t N>
std::array<FoundField, N> get_fields(QStringView frame, const std::array<QStringView, N>& tags)
{
    // Plain loops over the characters: this runs for every request the
    // simulator answers.
    std::array<FoundField, N> out{};
    std::size_t left = N;
    const QChar* d = frame.data();
    const qsizetype n = frame.size();
    for (qsizetype at = 0; at < n && left > 0; ++at) {
        if (d[at] != u'|')
            continue;
        for (std::size_t k = 0; k < N; ++k) {
            const QStringView tag = tags[k];
            if (out[k].found || n - at < tag.size())
                continue;
            qsizetype same = 1; // the bar itself
            while (same < tag.size() && d[at + same] == tag[same])
                ++same;
            if (same < tag.size())
                continue;
            out[k].found = true;
            --left;
            // As get_field: the closing bar is looked for from the tag's last character on.
            const qsizetype start = at + tag.size();
            qsizetype bar = start - 1;
            while (bar < n && d[bar] != u'|')
                ++bar;
            if (bar < n && bar > start)
                out[k].value = frame.sliced(start, bar - start);
        }
    }
    return out;
}

} // namespace frame

// Empties jk, jt, kt, tv, tm and jf, in that order.
void csrst(FormState& s);
