#include "cli/verbs/verbs.h"

#include "cli/output.h"
#include "cli/plans_library.h"
#include "plan/inputs.h"

namespace cli::verbs {

Result<Calibration> calibration_of(const Arguments& a)
{
    if (a.isSet(Opt::Calibration) && a.isSet(Opt::Sys))
        return fail(QStringLiteral("--calibration or --sys, not both"));
    if (a.isSet(Opt::Calibration)) {
        if (is_password_file(a.value(Opt::Calibration)))
            return fail(QStringLiteral("--calibration %1: it is named as a password file too, and is not read as "
                                       "anything else")
                            .arg(a.value(Opt::Calibration)));
        return read_calibration_file(a.value(Opt::Calibration));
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
