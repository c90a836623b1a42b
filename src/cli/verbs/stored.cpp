// What the verbs that use the results store read alike.
#include "cli/verbs/verbs.h"

#include "cli/output.h"
#include "cli/results.h"

namespace cli::verbs {

Result<store::Filter> filter_of(const Arguments& a)
{
    store::Filter filter;
    filter.module = a.value(Opt::Module);
    filter.plan = a.value(Opt::Plan);
    if (a.isSet(Opt::Since)) {
        filter.sinceMs = since_of(a.value(Opt::Since));
        if (!filter.sinceMs)
            return fail(QStringLiteral("--since wants YYYY-MM-DD or YYYY-MM-DDTHH:MM"));
    }
    return filter;
}

QString store_location(const Arguments& a)
{
    if (a.isSet(Opt::Store))
        return a.value(Opt::Store);
    const QString fromEnvironment = qEnvironmentVariable("NORVIK_STORE");
    return fromEnvironment.isEmpty() ? store::default_location() : fromEnvironment;
}

std::unique_ptr<store::Store> open_store(const Arguments& a)
{
    Result<std::unique_ptr<store::Store>> opened = store::Store::open(store_location(a));
    if (!opened) {
        err() << "norvik-cli: " << opened.error() << Qt::endl;
        return nullptr;
    }
    return std::move(opened).value();
}

} // namespace cli::verbs
