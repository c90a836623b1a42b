#include "protocol/frame.h"

#include <QStringList>

#include <algorithm>
#include <optional>

namespace frame {

bool fits_field(QStringView value)
{
    return !value.contains(u'|');
}

QString bar_refusal(const QString& box)
{
    return QStringLiteral("%1不能含有“|”，请检查！").arg(box);
}

namespace {

// The tags whose values are never shown.
constexpr QStringView kSecretTags[] = {u"KY", u"OY"};

// Compared in line: a frame's every field is asked.
bool is_secret(QStringView tag)
{
    return std::any_of(std::begin(kSecretTags), std::end(kSecretTags), [tag](QStringView secret) {
        return tag.size() == secret.size() && std::equal(tag.begin(), tag.end(), secret.begin());
    });
}

QString mask(qsizetype length, MaskStyle style)
{
    return style == MaskStyle::Fixed ? QStringLiteral("***") : QString(length, u'*');
}

// The frame of fields, each secret value masked when a style is given:
// measured first, then written in place.
QString joined(const Fields& fields, std::optional<MaskStyle> masking)
{
    const auto hidden = [&masking](const Field& f) { return masking && is_secret(f.tag); };
    qsizetype length = 4 + std::max<qsizetype>(fields.size() - 1, 0);
    for (const Field& f : fields)
        length += f.tag.size() + (hidden(f) && *masking == MaskStyle::Fixed ? 3 : f.value.size());
    QString out(length, Qt::Uninitialized);
    QChar* at = out.data();
    const auto put = [&at](QStringView text) { at = std::copy(text.begin(), text.end(), at); };
    put(u"(|");
    for (qsizetype i = 0; i < fields.size(); ++i) {
        const Field& f = fields[i];
        if (i > 0)
            *at++ = u'|';
        put(f.tag);
        if (!hidden(f))
            put(f.value);
        else
            at = std::fill_n(at, *masking == MaskStyle::Fixed ? 3 : f.value.size(), QChar(u'*'));
    }
    put(u"|)");
    return out;
}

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

// masked_text over a view: the masked copy, or nothing when the text holds
// no secret tag.
std::optional<QString> masked_view(QStringView text, MaskStyle style)
{
    const qsizetype ky = text.indexOf(u"|KY");
    const qsizetype oy = text.indexOf(u"|OY");
    const qsizetype first = ky < 0 ? oy : oy < 0 ? ky : std::min(ky, oy);
    if (first < 0)
        return std::nullopt;

    // The passwords run from the first secret tag to the fields that follow
    // them; without a known shape, to the end of the frame.
    const qsizetype from = first + 3;
    const bool closed = text.endsWith(u"|)");
    const QStringView body = text.first(closed ? text.size() - 2 : text.size());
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

    QString out = text.first(from).toString();
    if (tag >= 0)
        out += mask(tag - from, style) + QStringLiteral("|OY") + mask(to - tag - 3, style);
    else
        out += mask(to - from, style);
    out += text.sliced(to);
    return out;
}

} // namespace

QString masked_text(const QString& text, MaskStyle style)
{
    std::optional<QString> masked = masked_view(text, style);
    return masked ? *std::move(masked) : text;
}

QString hidden(const QString& text, const QStringList& secrets)
{
    const auto isSecret = [&secrets](QStringView t) {
        return !t.isEmpty() && std::any_of(secrets.cbegin(), secrets.cend(), [t](const QString& s) {
            return s.size() == t.size() && QStringView(s) == t;
        });
    };
    if (isSecret(text))
        return QStringLiteral("***");
    // Line by line: the store and the messages join frames with newlines,
    // and one frame's fields never reach into the next. The copy is made
    // only once a line changes.
    const QStringView all(text);
    QString out;
    bool changed = false;
    qsizetype kept = 0; // all before it is in out
    for (qsizetype from = 0; from <= all.size();) {
        qsizetype end = all.indexOf(u'\n', from);
        if (end < 0)
            end = all.size();
        const QStringView line = all.sliced(from, end - from);
        std::optional<QString> masked =
            isSecret(line) ? std::optional<QString>(QStringLiteral("***")) : masked_view(line, MaskStyle::Fixed);
        if (masked) {
            if (!changed)
                out.reserve(text.size());
            changed = true;
            out += all.sliced(kept, from - kept);
            out += *masked;
            kept = end;
        }
        from = end + 1;
    }
    if (!changed)
        return text;
    out += all.sliced(kept);
    return out;
}

QString join(const Fields& fields)
{
    return joined(fields, std::nullopt);
}

QString masked_join(const Fields& fields, MaskStyle style)
{
    return joined(fields, style);
}

Fields masked(Fields fields, MaskStyle style)
{
    for (Field& f : fields) {
        if (is_secret(f.tag))
            f.value = mask(f.value.size(), style);
    }
    return fields;
}

Fields request_fields(const FormState& s)
{
    return {
        {QStringLiteral("SL"), s.sl}, {QStringLiteral("ID"), s.id}, {QStringLiteral("KY"), s.ky},
        {QStringLiteral("JK"), s.jk}, {QStringLiteral("JT"), s.jt}, {QStringLiteral("KT"), s.kt},
        {QStringLiteral("TV"), s.tv}, {QStringLiteral("JF"), s.jf}, {QStringLiteral("RM"), s.rm},
        {QStringLiteral("TM"), s.tm},
    };
}

int weekday_number(QDate day)
{
    return day.dayOfWeek() % 7 + 1; // Qt counts Monday = 1 ... Sunday = 7
}

namespace {

QString time_stamp_slowly(QDate d, QTime t)
{
    auto two = [](int n) { return QStringLiteral("%1").arg(n % 100, 2, 10, QLatin1Char('0')); };
    return two(d.year()) + two(d.month()) + two(d.day()) + two(t.hour()) + two(t.minute()) + two(t.second()) +
           QString::number(weekday_number(d));
}

} // namespace

QString time_stamp(const QDateTime& at)
{
    const QDate d = at.date();
    const QTime t = at.time();
    // Two digits each (the year's last two), then the weekday's digit.
    const int parts[] = {d.year() % 100, d.month(), d.day(), t.hour(), t.minute(), t.second()};
    QString out(13, Qt::Uninitialized);
    QChar* c = out.data();
    for (const int n : parts) {
        if (n < 0) // before year 0: as QString::arg writes it
            return time_stamp_slowly(d, t);
        *c++ = QChar(u'0' + n / 10);
        *c++ = QChar(u'0' + n % 10);
    }
    *c = QChar(u'0' + weekday_number(d));
    return out;
}

QString get_field(const QString& reply, const QString& tag)
{
    if (tag.isEmpty())
        return {};
    const qsizetype at = reply.indexOf(tag);
    if (at < 0)
        return {};
    // The search for the closing bar starts at the tag's last character.
    const qsizetype from = at + tag.size() - 1;
    const qsizetype bar = reply.indexOf(u'|', from);
    if (bar < 0)
        return {};
    const qsizetype start = at + tag.size();
    if (bar <= start)
        return {};
    return reply.mid(start, bar - start);
}

} // namespace frame

void csrst(FormState& s)
{
    s.jk.clear();
    s.jt.clear();
    s.kt.clear();
    s.tv.clear();
    s.tm.clear();
    s.jf.clear();
}
