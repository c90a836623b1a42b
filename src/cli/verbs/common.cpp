#include "cli/verbs/verbs.h"

#include "cli/output.h"
#include "cli/results.h"
#include "plan/inputs.h"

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

Result<Calibration> calibration_of(const Arguments& a)
{
    if (a.isSet(Opt::Calibration) && a.isSet(Opt::Sys))
        return fail(QStringLiteral("--calibration or --sys, not both"));
    if (a.isSet(Opt::Calibration)) {
        if (is_password_file(a.value(Opt::Calibration)))
            return fail(QStringLiteral("--calibration %1: it is named as a password file too, and is not read as "
                                       "anything else")
                            .arg(a.value(Opt::Calibration)));
        return Calibration::from_file(a.value(Opt::Calibration));
    }
    if (a.isSet(Opt::Sys))
        return Calibration::from_settings(a.value(Opt::Sys));
    return Calibration::defaults();
}

int send(const Arguments& a, RunSetup& setup, bool needsAccount, bool needsPassword)
{
    if (a.isSet(Opt::Verify)) {
        for (Step& s : setup.plan.steps)
            expect_effect(s);
    }
    Result<QList<accounts::Account>> modules = modules_of(a, setup.plan.account, needsAccount, needsPassword);
    if (!modules)
        return usage(modules.error());
    // The rate is over all jobs: at the default, more jobs are no faster.
    if (a.connection.jobs > 1 && !a.isSet(Opt::Rate))
        err() << "norvik-cli: --jobs " << a.connection.jobs << " without --rate: the default of "
              << QString::number(a.connection.rate)
              << " requests a second is shared by all jobs, so more jobs go no faster than that; give --rate N (0: "
                 "no limit)"
              << Qt::endl;
    setup.json = a.isSet(Opt::Json);
    return run_on_event_loop(setup, std::move(modules).value());
}

} // namespace cli::verbs
