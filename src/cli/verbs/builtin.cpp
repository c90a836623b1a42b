// builtin [NAME]: the names of the built-in plans, or one of them.
#include "cli/builtin_plans.h"
#include "cli/output.h"
#include "cli/verbs/verbs.h"

namespace cli::verbs {

// Without a name it prints one plan name a line; with one it prints that plan's text. An unknown
// name is a usage error that lists the valid names, and more than one argument is refused before
// anything is printed.
int builtin(const Arguments& a)
{
    if (a.args.size() > 1)
        return usage(QStringLiteral("builtin [NAME]"));
    if (a.args.isEmpty()) {
        for (const QString& name : builtin_plan_names())
            out() << name << '\n';
        out().flush();
        return kOk;
    }
    const std::optional<QString> text = builtin_plan_text(a.args.first());
    if (!text)
        return usage(QStringLiteral("no built-in plan \"%1\" (built in: %2)")
                         .arg(a.args.first(), builtin_plan_names().join(QStringLiteral(", "))));
    out().raw(*text);
    out().flush();
    return kOk;
}

} // namespace cli::verbs
