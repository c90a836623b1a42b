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

std::variant<Watching, QString> watching_of(const Arguments& a)
{
    Watching w;
    const std::optional<double> interval = seconds_of(a.isSet(Opt::Interval) ? a.value(Opt::Interval) : "5");
    if (!interval)
        return QStringLiteral("--interval wants seconds above 0");
    w.intervalSeconds = *interval;
    bool ok = true;
    w.count = a.isSet(Opt::Count) ? a.value(Opt::Count).toInt(&ok) : 0;
    if (!ok || w.count < 0 || w.count > kMaxSteps / 2)
        return QStringLiteral("--count wants 0 or more");
    return w;
}

} // namespace

int watch(const Arguments& a)
{
    if (!a.args.isEmpty())
        return usage(QStringLiteral("watch takes no arguments"));
    std::variant<Calibration, QString> calibration = calibration_of(a);
    if (const QString* e = std::get_if<QString>(&calibration))
        return usage(*e);
    std::variant<Step, int> query = command_step(a, Verb::Status, {});
    if (const int* status = std::get_if<int>(&query))
        return *status;
    const std::variant<Watching, QString> parsed = watching_of(a);
    if (const QString* e = std::get_if<QString>(&parsed))
        return usage(*e);
    const Watching& w = std::get<Watching>(parsed);
    RunSetup setup;
    setup.kind = RunSetup::Kind::Watch;
    setup.options = run_options(a, std::get<Calibration>(calibration));
    Step wait;
    wait.kind = Step::Kind::Wait;
    wait.waitMs = static_cast<int>(w.intervalSeconds * 1000);
    wait.name = QStringLiteral("wait");
    for (int i = 0; i < std::max(1, w.count); ++i) {
        if (i > 0)
            setup.plan.steps << wait;
        setup.plan.steps << std::get<Step>(query);
    }
    if (w.count == 0) {
        setup.plan.steps << wait;
        setup.options.loop = true;
    }
    return send(a, setup);
}

} // namespace cli::verbs
