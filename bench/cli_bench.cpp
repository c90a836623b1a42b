// norvik-cli's round trips against norvik-sim on loopback: requests per
// second and the p50/p99 round trip for 1, 10 and 50 jobs at once, each job
// one module on its own socket, through the client's own runner.
#include "cli/runner.h"
#include "protocol/accounts.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

// The simulator is given this many accounts, and the largest Arg of the benchmark is also 50, so
// raise both together.
constexpr int kModules = 50;
constexpr int kRequestsPerJob = 200;
// Zero means the simulator's port is not yet known. main sets it from the simulator's log before
// any benchmark runs, and BM_RoundTrip only reads it.
quint16 g_port = 0;

// Picks one measured value by rank, without interpolation: the index p * (n - 1) is cut down to a
// whole number. For 200 trips, p = 0.99 gives 197.01 and so v[197], p = 0.50 gives 99.5 and so
// v[99]. nth_element reorders the caller's vector, which does not disturb a second call with
// another p. An empty vector gives 0.
double percentile(std::vector<qint64>& v, double p)
{
    if (v.empty())
        return 0;
    const auto k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return static_cast<double>(v[k]);
}

void BM_RoundTrip(benchmark::State& state)
{
    const int jobs = static_cast<int>(state.range(0));
    cli::Plan plan;
    cli::Step status;
    status.command.verb = cli::Verb::Status;
    status.name = QStringLiteral("status");
    for (int i = 0; i < kRequestsPerJob; ++i)
        plan.steps << status;
    const QList<accounts::Account> modules = accounts::generated(jobs);
    cli::RunOptions options;
    options.port = g_port;
    options.jobs = jobs;
    options.rate = 0;
    options.retries = 0;
    std::vector<qint64> trips;
    qint64 requests = 0;
    qint64 lost = 0;
    // Each iteration builds a new runner and plays the whole plan on every module: with 50 jobs
    // that is 50 * 200 = 10000 requests. Walking the results below is inside the timed part too.
    for (auto _ : state) {
        cli::Runner runner(plan, modules, options);
        QEventLoop loop;
        // The runner works through this thread's event loop, so the callback that ends exec() is
        // set before start().
        runner.onFinished = [&loop] { loop.quit(); };
        runner.start();
        loop.exec();
        for (const cli::ModuleResult& m : runner.results()) {
            for (const cli::StepResult& s : m.steps) {
                ++requests;
                // Only passed steps have their last exchange read, so the percentiles leave
                // failures out, while the request rate counts them.
                if (s.outcome != cli::Outcome::Passed)
                    ++lost;
                else
                    trips.push_back(s.exchanges.last().roundTripUs);
            }
        }
    }
    state.counters["requests_per_s"] = benchmark::Counter(static_cast<double>(requests), benchmark::Counter::kIsRate);
    state.counters["p50_us"] = percentile(trips, 0.50);
    state.counters["p99_us"] = percentile(trips, 0.99);
    state.counters["failed"] = static_cast<double>(lost);
}
// The thread mostly waits for datagrams, so the rate has to be taken over wall-clock time and not
// over CPU time.
BENCHMARK(BM_RoundTrip)->Arg(1)->Arg(10)->Arg(50)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Declared before sim and so destroyed after it: the folder with the account file and the log
    // outlives the process that uses them.
    QTemporaryDir dir;
    const QString modules = dir.filePath(QStringLiteral("modules.txt"));
    QFile f(modules);
    if (!f.open(QIODevice::WriteOnly))
        return 1;
    f.write(accounts::to_text(accounts::generated(kModules)).toUtf8());
    // Closing flushes the accounts to disk before the simulator is started and reads them.
    f.close();
    // The simulator logs each request: into a file, never a pipe nobody reads.
    QProcess sim;
    sim.setStandardOutputFile(dir.filePath(QStringLiteral("sim.log")));
    // Port 0 lets the system choose a free port, which is then known only from the line the
    // simulator logs.
    sim.start(QStringLiteral(NORVIK_SIM_PATH),
              {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--modules"), modules,
               QStringLiteral("--delay"), QStringLiteral("0")});
    if (!sim.waitForStarted())
        return 1;
    const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
    // Up to 100 tries of 20 ms, about two seconds in all. The log is opened afresh and read whole
    // each time, and the loop ends as soon as a port is found.
    for (int i = 0; i < 100 && g_port == 0; ++i) {
        QThread::msleep(20);
        QFile log(dir.filePath(QStringLiteral("sim.log")));
        if (log.open(QIODevice::ReadOnly)) {
            const QRegularExpressionMatch m = listening.match(QString::fromUtf8(log.readAll()));
            if (m.hasMatch())
                g_port = static_cast<quint16>(m.captured(1).toUInt());
        }
    }
    if (g_port == 0)
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Asks the simulator to end and gives it three seconds; if it is still running then,
    // QProcess's destructor kills it.
    sim.terminate();
    sim.waitForFinished(3000);
    return 0;
}
