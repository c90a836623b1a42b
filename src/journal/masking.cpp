#include "journal/masking.h"

#include <QStringList>

#include <algorithm>

namespace journal {

namespace {

// The fields that follow KY in the frame of data_rx and in the schedule
// write, last field first. Their values never hold "|": codes, digits,
// letters, and fields taken from replies, which end at a bar.
const QStringList& after_password_request()
{
    static const QStringList tags = {QStringLiteral("TM"), QStringLiteral("RM"), QStringLiteral("JF"),
                                     QStringLiteral("TV"), QStringLiteral("KT"), QStringLiteral("JT"),
                                     QStringLiteral("JK")};
    return tags;
}

const QStringList& after_password_write()
{
    static const QStringList tags = {QStringLiteral("RM"), QStringLiteral("JF"), QStringLiteral("JT")};
    return tags;
}

// Where the fields `fromTheEnd` begin when `body` (a frame without its
// closing "|)") ends in exactly these fields, each value free of "|"; else -1.
qsizetype tail_start(QStringView body, const QStringList& fromTheEnd)
{
    qsizetype end = body.size();
    for (const QString& tag : fromTheEnd) {
        if (end <= 0)
            return -1;
        const qsizetype bar = body.first(end).lastIndexOf(u'|');
        if (bar < 0 || !body.sliced(bar + 1, end - bar - 1).startsWith(tag))
            return -1;
        end = bar;
    }
    return end;
}

} // namespace

QString masked_frame(const QString& text)
{
    const qsizetype ky = text.indexOf(u"|KY");
    const qsizetype oy = text.indexOf(u"|OY");
    const qsizetype first = ky < 0 ? oy : oy < 0 ? ky : std::min(ky, oy);
    if (first < 0)
        return text;

    // The passwords run from the first secret tag to the fields that follow
    // them; without a known shape, to the end of the frame.
    const qsizetype from = first + 3;
    const bool closed = text.endsWith(u"|)");
    const QStringView body = QStringView(text).first(closed ? text.size() - 2 : text.size());
    qsizetype to = body.size();
    bool oneSecret = false; // KY alone, no OY field to keep
    if (closed && first == ky) {
        for (const QStringList* tags : {&after_password_request(), &after_password_write()}) {
            const qsizetype at = tail_start(body, *tags);
            if (at >= from) {
                to = at;
                oneSecret = true;
                break;
            }
        }
    }
    // A password change: KY, then OY. The last "|OY" is taken as the tag, as
    // the box shows it unless the new password itself holds "|OY".
    qsizetype tag = -1;
    if (!oneSecret && to - from >= 3) {
        tag = body.first(to).lastIndexOf(u"|OY");
        if (tag < from)
            tag = -1;
    }

    QString out = text;
    for (qsizetype i = from; i < to; ++i) {
        if (tag >= 0 && i >= tag && i < tag + 3)
            continue;
        out[i] = u'*';
    }
    return out;
}

} // namespace journal
