// What the verbs that use the results store read alike.
#include "cli/verbs/stored.h"

#include "cli/output.h"
#include "cli/results.h"
#include "cli/verbs/verbs.h"

#include <QFileInfo>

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

Result<QString> store_location(const Arguments& a)
{
    const bool given = a.isSet(Opt::Store);
    const QString location = given ? a.value(Opt::Store) : store::chosen_location();
    if (const Result<void> usable = store::location_refusal(location); !usable)
        return fail(
            QStringLiteral("%1 \"%2\": %3")
                .arg(given ? QStringLiteral("--store") : QStringLiteral("NORVIK_STORE"), location, usable.error()));
    return location;
}

Result<std::unique_ptr<store::Store>, int> open_store(const Arguments& a)
{
    const Result<QString> location = store_location(a);
    if (!location)
        return fail(usage(location.error()));
    // A reader never makes a store: a mistyped name is not an empty history.
    if (!store::is_postgres(*location) && !QFileInfo(*location).isFile()) {
        err() << "norvik-cli: no such store: " << *location << Qt::endl;
        return fail(static_cast<int>(kUsage));
    }
    store::OpenOptions options;
    options.access = store::Access::Read;
    Result<std::unique_ptr<store::Store>> opened = store::Store::open(*location, options);
    if (!opened) {
        err() << "norvik-cli: ";
        err().lines(opened.error()) << Qt::endl;
        return fail(static_cast<int>(kStoreFailed));
    }
    return std::move(opened).value();
}

} // namespace cli::verbs
