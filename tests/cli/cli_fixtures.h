#pragma once

// Small helpers of the client's tests: run a plan in process against the
// simulator, and start the programs on ephemeral ports.
#include "cli/runner.h"
#include "simulator/in_process_link.h"
#include "simulator/relay_simulator.h"
#include "support/plan_support.h"
#include "support/window_support.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace clitest {

using namespace plantest;

// Writes a file of the test's, readable by its owner only, as a password
// file must be; gives its path.
inline QString owner_file(const QString& path, const QByteArray& content)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(content);
    f.close();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return path;
}

// What a program run as a process ended with.
struct Ran {
    int exit = -1;
    QString out;
    QString err;
};

inline bool wait_until(const std::function<bool()>& done, int ms = 5000)
{
    return wait_for(done, ms);
}

// The client in process: the plan over the modules, each job on an
// InProcessLink to `sim`; what every link sent is kept in order.
struct ClientRun {
    RelaySimulator& sim;
    InProcessOptions link;
    cli::RunOptions options;
    QList<QByteArray> sent;
    std::function<void(InProcessLink&)> on_link;

    explicit ClientRun(RelaySimulator& s) : sim(s)
    {
        options.clock = fixed_time;
        options.timeoutMs = 500;
        options.retries = 0;
    }

    QList<cli::ModuleResult> run(const cli::Plan& plan, const QList<accounts::Account>& modules)
    {
        cli::RunOptions o = options;
        o.links = [this](int) -> std::unique_ptr<Link> {
            auto l = std::make_unique<InProcessLink>(sim, link);
            QObject::connect(l.get(), &Link::datagramSent, [this](const QByteArray& d) { sent.append(d); });
            if (on_link)
                on_link(*l);
            return l;
        };
        cli::Runner runner(plan, modules, o);
        // An event loop of its own: a long plan runs at its own pace, not at
        // the pace of a loop that sleeps between its looks.
        QEventLoop loop;
        bool finished = false;
        runner.onFinished = [&] {
            finished = true;
            loop.quit();
        };
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        runner.start();
        if (!finished)
            loop.exec();
        EXPECT_TRUE(finished) << "the run did not end within 120 s";
        return runner.results();
    }

    QList<cli::ModuleResult> run(const QList<cli::Step>& steps, const QString& account, const QString& password)
    {
        cli::Plan plan;
        plan.steps = steps;
        return run(plan, {{account, password}});
    }
};

// A program of the build, started on its own; stopped at the end.
struct Program {
    QProcess process;

    ~Program() { stop(); }

    void stop()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(3000)) {
                process.kill();
                process.waitForFinished(3000);
            }
        }
    }
};

} // namespace clitest
