/*
 * Turns reply text into a Reply and puts its values into the form record. parse splits the text
 * once; result_row and ac_key then judge only the pieces already cut out, and take copies the
 * whole set over.
 */
#include "protocol/reply.h"

#include "protocol/frame.h"

namespace reply {

std::optional<ResultRow> result_row(const QString& code)
{
    if (code == u"YK")
        return ResultRow{QStringLiteral("控制成功"), {}, false};
    if (code == u"LD")
        return ResultRow{QStringLiteral("登录云服务成功"), {}, false};
    if (code == u"LO")
        return ResultRow{QStringLiteral("找不到模块"), QStringLiteral("找不到模块，请检查模块是否良好在线！"), false};
    if (code == u"LR")
        return ResultRow{QStringLiteral("密码错误！"), QStringLiteral("密码错误，请检查！"), false};
    // LE is the one row that sets copyNewPassword.
    if (code == u"LE")
        return ResultRow{QStringLiteral("密码修改成功！请用新密码登录！"),
                         QStringLiteral("密码修改成功！请用新密码登录，并牢记！"), true};
    return std::nullopt;
}

std::optional<int> Reply::ac_key() const
{
    // "103" gives "03" and so key 3; "108" gives none. The size test comes first because a short
    // KT leaves nothing to index.
    const QString n = kt.mid(1, 2);
    if (n.size() != 2 || n[0] != u'0' || n[1] < u'0' || n[1] > u'7')
        return std::nullopt;
    return n[1].unicode() - u'0';
}

Reply parse(const QString& text)
{
    Reply r;
    r.text = text;
    // The order of the tags fixes the indexes used below.
    const auto f = frame::get_fields(text, std::array<QStringView, 5>{u"|JK", u"|SL", u"|WB", u"|KT", u"|JT"});
    r.jk = f[0].value.toString();
    r.sl = f[1].value.toString();
    r.wb = f[2].value.toString();
    r.kt = f[3].value.toString();
    r.jt = f[4].value.toString();
    return r;
}

void take(FormState& s, const Reply& r)
{
    s.Data = r.text;
    s.jk = r.jk;
    s.sl = r.sl;
    s.wb = r.wb;
    s.kt = r.kt;
    s.jt = r.jt;
}

} // namespace reply
