// A run's record, one transaction per module.
#include "cli/plans_library.h"

#include "cli/output.h"
#include "cli/recording.h"
#include "program/stop_signals.h"
#include "store/store.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSysInfo>
#include <QUuid>

namespace cli {

Result<Calibration> read_calibration_file(const QString& path)
{
    return Calibration::from_file(path);
}

// Expects modules in the order of the runner's results, as both are read by the same index. Each
// module is recorded on its own: if the third fails, the first two stay in the store and the later
// ones are not tried.
Result<void> record_runs(const Runner& runner, const QList<accounts::Account>& modules, const RunSetup& setup,
                         qint64 startedMs)
{
    RunContext context;
    context.batch = QUuid::createUuid().toString(QUuid::WithoutBraces);
    context.plan = runner.plan().name;
    context.planSha256 = sha256_hex(setup.planBytes);
    context.planPath = setup.planPath;
    context.station = QSysInfo::machineHostName();
    context.client = QStringLiteral("norvik-cli ") + QCoreApplication::applicationVersion();
    context.startedMs = startedMs;
    // Taken before the store is opened, so a wait for a held store does not lengthen the run.
    context.endedMs = QDateTime::currentMSecsSinceEpoch();
    // A stop signal from now on ends a wait for a held store at once.
    const int stops = stop_signals::stops_so_far();
    store::OpenOptions options;
    // Compares with the count taken above, not with zero: after a run that one Ctrl-C ended, the
    // count is already 1 and the record is still written, and only a further signal gives up the
    // wait.
    options.interrupted = [stops] { return stop_signals::stops_so_far() != stops; };
    // The seconds are copied when the lambda is made, so a change to busyBudgetMs has to come
    // before this line to show in the message.
    options.onBusy = [&setup, seconds = options.busyBudgetMs / 1000](const QString& holder) {
        err() << "norvik-cli: the results store " << store::shown_location(setup.store) << " is held by " << holder
              << ": waiting for it, " << seconds << " s at most (Ctrl-C stops)" << Qt::endl;
    };
    Result<std::unique_ptr<store::Store>> opened = store::Store::open(setup.store, options);
    if (!opened)
        return fail(opened.error());
    const std::unique_ptr<store::Store> db = std::move(opened).value();
    for (qsizetype i = 0; i < runner.results().size(); ++i) {
        // The texts to hide are the module's own password and the new password of every step,
        // gathered before run_record because that hides them as it builds the record.
        QStringList own = {modules.value(i).password};
        for (const Step& step : runner.plan().steps)
            own << step.command.newPassword;
        const store::Run run =
            run_record(runner.plan(), runner.results()[i], runner.options().calibration, own, context);
        const Result<qint64> id = db->record(run);
        if (!id)
            return fail(QStringLiteral("the results store %1: %2").arg(store::shown_location(setup.store), id.error()));
    }
    return {};
}

} // namespace cli
