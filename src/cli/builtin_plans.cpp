/*
 * Serves the plans compiled in as Qt resources: the names come from listing the folder, the text
 * is found by name, and read_builtin_plan puts that text through the same reader as a plan file.
 */
#include "cli/builtin_plans.h"

#include <QDir>
#include <QFile>

namespace cli {

namespace {

const QString kFolder = QStringLiteral(":/plans");

} // namespace

QStringList builtin_plan_names()
{
    QStringList names;
    // Sorted by name; chopping five characters drops ".yaml", so "demo.yaml" becomes "demo".
    for (const QString& file : QDir(kFolder).entryList({QStringLiteral("*.yaml")}, QDir::Files, QDir::Name))
        names << file.chopped(5);
    return names;
}

std::optional<QString> builtin_plan_text(const QString& name)
{
    // Only a listed name is made into a path.
    if (!builtin_plan_names().contains(name))
        return std::nullopt;
    QFile f(QStringLiteral("%1/%2.yaml").arg(kFolder, name));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return QString::fromUtf8(f.readAll());
}

PlanRead read_builtin_plan(const QString& name)
{
    const std::optional<QString> text = builtin_plan_text(name);
    if (!text) {
        return fail(QStringList{QStringLiteral("no built-in plan \"%1\" (built in: %2)")
                                    .arg(name, builtin_plan_names().join(QStringLiteral(", ")))});
    }
    return read_plan_text(*text, QStringLiteral("%1 (built in)").arg(name), QString());
}

} // namespace cli
