// watch: the status every --interval seconds, what changed printed.
#include "cli/output.h"
#include "cli/verbs/verbs.h"
#include "plan/plan_file.h"

namespace cli::verbs {

namespace {

struct Watching {
    double intervalSeconds = 5;
    int count = 0; // 0: until interrupted
};

Result<Watching> watching_of(const Arguments& a)
{
    Watching w;
    // The default goes through the same parser as a typed value.
    const std::optional<double> interval = seconds_of(a.isSet(Opt::Interval) ? a.value(Opt::Interval) : "5");
    if (!interval)
        return fail(QStringLiteral("--interval wants seconds above 0"));
    w.intervalSeconds = *interval;
    bool ok = true;
    w.count = a.isSet(Opt::Count) ? a.value(Opt::Count).toInt(&ok) : 0;
    // n queries need n - 1 waits between them, 2n - 1 steps in all, so half of kMaxSteps keeps the
    // plan within that bound.
    if (!ok || w.count < 0 || w.count > kMaxSteps / 2)
        return fail(QStringLiteral("--count wants 0 or more"));
    return w;
}

} // namespace

int watch(const Arguments& a)
{
    if (!a.args.isEmpty())
        return usage(QStringLiteral("watch takes no arguments"));
    Result<Calibration> calibration = calibration_of(a);
    if (!calibration)
        return usage(calibration.error());
    Result<Step, int> query = command_step(a, Verb::Status, {});
    // command_step has already printed the problems, so its status is returned as it is and not
    // passed to usage.
    if (!query)
        return query.error();
    const Result<Watching> parsed = watching_of(a);
    if (!parsed)
        return usage(parsed.error());
    const Watching& w = *parsed;
    RunSetup setup;
    setup.kind = RunSetup::Kind::Watch;
    setup.options = run_options(a, *calibration);
    Step wait;
    wait.kind = Step::Kind::Wait;
    // Parts of a millisecond are cut off: 1.2345 seconds become 1234.
    wait.waitMs = static_cast<int>(w.intervalSeconds * 1000);
    wait.name = QStringLiteral("wait");
    // Waits stand between the queries and not after the last, so --count 3 makes query, wait,
    // query, wait, query and ends at once.
    for (int i = 0; i < std::max(1, w.count); ++i) {
        if (i > 0)
            setup.plan.steps << wait;
        setup.plan.steps << *query;
    }
    // Without a count the loop above added one query. The wait after it spaces the rounds, as the
    // loop would otherwise go straight from one query to the next.
    if (w.count == 0) {
        setup.plan.steps << wait;
        setup.options.loop = true;
    }
    return send(a, setup);
}

} // namespace cli::verbs
