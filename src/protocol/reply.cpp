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
    if (code == u"LE")
        return ResultRow{QStringLiteral("密码修改成功！请用新密码登录！"),
                         QStringLiteral("密码修改成功！请用新密码登录，并牢记！"), true};
    return std::nullopt;
}

void take_fields(FormState& s, const QString& text)
{
    s.Data = text;
    auto take = [&s](const char* tag, QString& into) {
        s.cs = QString::fromLatin1(tag);
        get_field(s);
        into = s.cs;
    };
    take("|JK", s.jk);
    take("|SL", s.sl);
    take("|WB", s.wb);
    take("|KT", s.kt);
    take("|JT", s.jt);
}

} // namespace reply
