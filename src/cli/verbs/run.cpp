// run PLAN.yaml, run --builtin NAME: a test plan over the modules.
#include "cli/builtin_plans.h"
#include "cli/output.h"
#include "cli/secrets.h"
#include "cli/verbs/stored.h"
#include "cli/verbs/verbs.h"
#include "plan/inputs.h"
#include "plan/plan_file.h"
#include "protocol/bounded_file.h"
#include "protocol/printable.h"

#include <QFileInfo>

namespace cli::verbs {

namespace {

// The plan file or the built-in plan, read and checked whole; the exit
// status when it is wrong (the reasons printed).
Result<RunSetup, int> plan_of(const Arguments& a)
{
    const bool builtin = a.isSet(Opt::Builtin);
    if (a.args.size() != (builtin ? 0 : 1))
        return fail(usage(QStringLiteral("run PLAN.yaml, or run --builtin NAME")));
    if (!builtin && is_password_file(a.args.first()))
        return fail(usage(QStringLiteral("run %1: it is named as a password file too, and is not read as anything else")
                              .arg(a.args.first())));
    const PlanRead read = builtin ? read_builtin_plan(a.value(Opt::Builtin)) : read_plan(a.args.first());
    if (!read) {
        for (const QString& e : read.error())
            err() << e << '\n';
        err() << "norvik-cli: the plan was not run: nothing was sent" << Qt::endl;
        return fail(static_cast<int>(kUsage));
    }
    RunSetup setup;
    setup.plan = *read;
    if (builtin) {
        setup.planBytes = builtin_plan_text(a.value(Opt::Builtin)).value_or(QString()).toUtf8();
        setup.planPath = QStringLiteral("builtin:") + a.value(Opt::Builtin);
    } else {
        setup.planPath = QFileInfo(a.args.first()).absoluteFilePath();
        setup.planBytes = bounded_file::read(a.args.first(), bounded_file::kPlan).value_or(QByteArray());
    }
    return setup;
}

// A plan that overwrites what the module keeps runs with --yes, or when the
// operator types yes on a terminal; the exit status otherwise.
Result<void, int> confirmed(const Arguments& a, const Plan& plan)
{
    if (plan.overwrites.isEmpty() || a.isSet(Opt::Yes))
        return {};
    if (!stdin_is_terminal())
        return fail(usage(QStringLiteral("the plan overwrites %1; nothing was sent: run it with --yes, or on a "
                                         "terminal to be asked")
                              .arg(plan.overwrites)));
    const std::optional<QString> answer =
        ask(QStringLiteral("norvik-cli: the plan overwrites %1.\nType yes to run it: ")
                .arg(printable::escaped(plan.overwrites)));
    if (!answer || answer->trimmed() != u"yes") {
        err() << "norvik-cli: not confirmed: nothing was sent" << Qt::endl;
        return fail(static_cast<int>(kUsage));
    }
    return {};
}

// The channels' ranges of a plan hold for the calibration it names.
Calibration calibration_for(const Arguments& a, const Plan& plan, const Calibration& given)
{
    const bool named = a.isSet(Opt::Calibration) || a.isSet(Opt::Sys);
    if (plan.calibration && !named)
        return *plan.calibration;
    if (plan.calibration && !plan.calibration->same_values(given))
        err() << "norvik-cli: warning: the plan's channel ranges assume the offsets and ratios of its "
                 "calibration, not those of --"
              << (a.isSet(Opt::Sys) ? "sys" : "calibration") << Qt::endl;
    return given;
}

} // namespace

int run(const Arguments& a)
{
    Result<Calibration> calibration = calibration_of(a);
    if (!calibration)
        return usage(calibration.error());
    Result<RunSetup, int> setup = plan_of(a);
    if (!setup)
        return setup.error();
    if (!a.isSet(Opt::NoStore)) {
        const Result<QString> location = store_location(a);
        if (!location)
            return usage(location.error());
        setup->store = *location;
    }
    if (const Result<void, int> asked = confirmed(a, setup->plan); !asked)
        return asked.error();
    setup->kind = RunSetup::Kind::Plan;
    setup->options = run_options(a, calibration_for(a, setup->plan, *calibration));
    setup->quiet = a.isSet(Opt::Quiet);
    setup->verbose = a.isSet(Opt::Verbose);
    setup->junit = a.value(Opt::Junit);
    setup->record = !a.isSet(Opt::NoStore);
    return send(a, *setup);
}

} // namespace cli::verbs
