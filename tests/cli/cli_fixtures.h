#pragma once

// Small helpers of the client's tests: run a plan in process against the
// simulator, and start the programs on ephemeral ports.
#include "cli/runner.h"
#include "journal/export.h"
#include "journal/journal.h"
#include "plan/frames.h"
#include "plan/inputs.h"
#include "plan/journal_plan.h"
#include "protocol/text_codec.h"
#include "simulator/in_process_link.h"
#include "simulator/relay_simulator.h"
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

// Sunday, 9 March 2025, 08:05:03.
inline QDateTime fixed_time()
{
    return QDateTime(QDate(2025, 3, 9), QTime(8, 5, 3));
}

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

inline bool wait_until(const std::function<bool()>& done, int ms = 5000)
{
    return wait_for(done, ms);
}

// A step from the inputs as the command line or a plan names them.
inline cli::Step step(cli::Verb verb, const QList<std::pair<const char*, QStringList>>& inputs,
                      const QString& baseDir = {})
{
    cli::Inputs in;
    for (const auto& [name, values] : inputs)
        in.insert(QLatin1String(name), cli::Input{values, values.size() > 1, {}});
    const Result<cli::Command, QList<cli::Problem>> c = cli::command_of(verb, in, {baseDir, {}});
    cli::Step s;
    if (c) {
        s.command = *c;
        s.name = cli::describe(*c);
    } else {
        s.name = QStringLiteral("invalid: ") + c.error().value(0).text;
    }
    return s;
}

// A traffic journal as the console keeps it, of commands sent as the console
// sends them to a simulated module on a fixed clock.
struct Recorder {
    QDateTime now = fixed_time();
    RelaySimulator sim{[this] { return now; }};
    journal::Journal journal{[this] { return now; }};
    cli::Session session = cli::Session::start(QStringLiteral("00005"), QStringLiteral("pw"));

    Recorder() { sim.add_module(QStringLiteral("00005"), QStringLiteral("pw")); }

    // One command; its reply after rttMs, or none (answered false).
    void run(const cli::Step& s, int rttMs = 40, bool answered = true)
    {
        const cli::Outgoing out = cli::first_request(s.command, session, now);
        journal.record_sent(text_codec::encode(out.text), now);
        const std::optional<QString> reply = sim.handle(out.text);
        now = now.addMSecs(rttMs);
        if (answered && reply) {
            journal.record_received(text_codec::encode(*reply), now);
            cli::take_reply(session, reply::parse(*reply));
        }
        journal.check_time_outs();
        now = now.addMSecs(10);
    }

    // The journal as its JSON Lines export holds it, line by line.
    QList<cli::JournalLine> lines() const
    {
        QList<cli::JournalLine> out;
        for (qsizetype i = 0; i < journal.size(); ++i)
            out.append({journal::json_object(journal.entry(i)), static_cast<int>(i) + 1});
        return out;
    }
};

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
