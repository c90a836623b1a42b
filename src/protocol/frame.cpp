#include "protocol/frame.h"

namespace frame {

QString join(const Fields& fields)
{
    QString out = QStringLiteral("(|");
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            out += u'|';
        out += fields[i].tag;
        out += fields[i].value;
    }
    out += QStringLiteral("|)");
    return out;
}

namespace {

// The tags whose values are never shown.
constexpr QStringView kSecretTags[] = {u"KY", u"OY"};

bool is_secret(QStringView tag)
{
    for (QStringView secret : kSecretTags) {
        if (tag == secret)
            return true;
    }
    return false;
}

QString mask(qsizetype length, MaskStyle style)
{
    return style == MaskStyle::Fixed ? QStringLiteral("***") : QString(length, u'*');
}

} // namespace

QString masked_text(const QString& text, MaskStyle style)
{
    QString out;
    out.reserve(text.size());
    qsizetype from = 0; // text[from..] is not copied yet
    qsizetype bar = text.indexOf(u'|');
    while (bar >= 0) {
        const qsizetype start = bar + 3; // after "|" and the tag
        if (start > text.size() || !is_secret(QStringView(text).mid(bar + 1, 2))) {
            bar = text.indexOf(u'|', bar + 1);
            continue;
        }
        qsizetype end = text.indexOf(u'|', start);
        if (end < 0)
            end = text.size();
        out += QStringView(text).mid(from, start - from);
        out += mask(end - start, style);
        from = end;
        bar = end < text.size() ? end : -1;
    }
    out += QStringView(text).mid(from);
    return out;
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

QString time_stamp(const QDateTime& at)
{
    const QDate d = at.date();
    const QTime t = at.time();
    auto two = [](int n) { return QStringLiteral("%1").arg(n % 100, 2, 10, QLatin1Char('0')); };
    return two(d.year()) + two(d.month()) + two(d.day()) + two(t.hour()) + two(t.minute()) + two(t.second()) +
           QString::number(weekday_number(d));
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
