#include "cli/run_loop.h"

#include "cli/output.h"
#include "cli/plans_library.h"
#include "cli/report.h"
#include "cli/secrets.h"
#include "plan/view.h"
#include "program/stop_signals.h"
#include "protocol/frame.h"
#include "protocol/host_lookup.h"
#include "protocol/local_clock.h"
#include "protocol/printable.h"
#include "protocol/socket_address.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonDocument>
#include <QSysInfo>
#include <QTimer>
#include <QUuid>

#include <csignal>

namespace cli {

namespace {

// Readable by others is only a warning and the run goes on, whereas a single account that is too
// long refuses the whole file, before any module is contacted.
Result<QList<accounts::Account>> from_accounts_file(const QString& path)
{
    const accounts::Read read = accounts::read_file(path);
    if (!read)
        return fail(read.error());
    if (read->readable_by_others)
        err() << "norvik-cli: warning: " << path << " may be read by other users (chmod 600 it)" << Qt::endl;
    for (const accounts::Account& a : read->accounts) {
        if (a.id.size() > 5)
            return fail(QStringLiteral("%1: account %2 is longer than the console's 5 characters").arg(path, a.id));
    }
    return read->accounts;
}

// The password of one module: --password-file, else NORVIK_PASSWORD, else a
// prompt when one is needed; or why it cannot be had.
Result<QString> password_of(const Arguments& a, const QString& account, bool needed)
{
    // Stays unset until a source supplies a password, which keeps "none given" apart from an empty
    // one. Only the unset case can lead to the prompt below.
    std::optional<QString> password;
    if (a.passwords.kind == PasswordSource::Kind::File) {
        QString warning;
        Result<QString> fromFile = password_from_file(a.passwords.path, &warning);
        if (!fromFile)
            return fail(QStringLiteral("--password-file: %1").arg(fromFile.error()));
        password = std::move(fromFile).value();
        if (const Result<void> taken = accounts::password_refusal(*password); !taken)
            return fail(QStringLiteral("--password-file: %1: %2").arg(a.passwords.path, taken.error()));
        if (!warning.isEmpty())
            err() << "norvik-cli: warning: " << warning << Qt::endl;
    } else {
        password = a.password;
        // No password at all passes this check, because a default Result<void> counts as success;
        // whether one is needed is decided further down.
        if (const Result<void> taken = password ? accounts::password_refusal(*password) : Result<void>(); !taken)
            return fail(QStringLiteral("%1: %2").arg(QLatin1String(kPasswordVariable), taken.error()));
    }
    if (!password && needed) {
        // The account may come from the plan, so it is escaped before it is written to the
        // terminal.
        password = prompt(QStringLiteral("Password for %1: ").arg(printable::escaped(account)));
        if (!password)
            return fail(QStringLiteral("no password: give --password-file, set NORVIK_PASSWORD or run on a terminal"));
        if (const Result<void> taken = accounts::password_refusal(*password); !taken)
            return fail(taken.error());
    }
    // Reached without a password only when none is needed; the empty string then stands for that.
    return password.value_or(QString());
}

} // namespace

// Starts from the connection options of the command line and adds what is derived from them. The
// thread count is worked out from options.jobs, so it has to follow the copy.
RunOptions run_options(const Arguments& a, const Calibration& calibration)
{
    RunOptions options = a.connection;
    options.calibration = calibration;
    options.links = udp_links(a.localPort);
    options.threads = threads_for(options.jobs);
    return options;
}

Result<QList<accounts::Account>> modules_of(const Arguments& a, const QString& planAccount, bool needsAccount,
                                            bool needsPassword)
{
    if (a.passwords.kind == PasswordSource::Kind::AccountsFile)
        return from_accounts_file(a.passwords.path);
    const QString account = a.isSet(Opt::Account) ? a.value(Opt::Account) : planAccount;
    if (account.isEmpty() && needsAccount)
        return fail(QStringLiteral("--account or --accounts is needed"));
    if (account.size() > accounts::kMaxLength || !frame::fits_field(account))
        return fail(QStringLiteral("an account is at most 5 characters and holds no \"|\""));
    const Result<QString> password = password_of(a, account, needsPassword);
    if (!password)
        return fail(password.error());
    return QList<accounts::Account>{{account, *password}};
}

namespace {

// One run on the event loop: what each step prints, the end, the record,
// and the signals that interrupt it.
class EventLoopRun : public QObject {
    Q_OBJECT
public:
    EventLoopRun(const RunSetup& setup, QList<accounts::Account> modules)
        : m_setup(setup), m_modules(std::move(modules)),
          m_runner(std::make_unique<Runner>(setup.plan, m_modules, setup.options)), m_secrets(m_runner->secrets()),
          m_numbers(step_numbers(m_runner->plan())),
          m_bar(setup.kind == RunSetup::Kind::Plan && stderr_is_terminal() && !setup.json),
          m_belowBar(m_bar && stdout_is_terminal() && !setup.verbose)
    {
        m_totalSteps = m_numbers.commands * m_modules.size();
        m_moduleShown.fill(false, m_modules.size());
    }

    int exec();

private:
    void on_step(int module, const StepResult& s);
    void print_one_shot(const ModuleResult& m, const StepResult& s);
    void print_watch(int module, const ModuleResult& m, const StepResult& s);
    void print_plan_step(const ModuleResult& m, const StepResult& s);
    void print_module(int module);
    void clear_bar();
    void draw_bar(bool force);
    void finish();
    void print_summary();
    void record();
    void stop(bool again, const char* cause);
    void start();
    void wipe_secrets();

    const RunSetup& m_setup;
    QList<accounts::Account> m_modules;
    std::unique_ptr<Runner> m_runner;
    QStringList m_secrets;
    StepNumbers m_numbers;
    bool m_bar;
    // The output shares the bar's terminal: only the failed steps and each
    // module's result are printed above the bar, not every step.
    bool m_belowBar;
    QList<bool> m_moduleShown; // its result printed as it ended
    qsizetype m_totalSteps = 0;
    qsizetype m_doneSteps = 0;
    qsizetype m_failedSteps = 0;
    QElapsedTimer m_clock; // from the host's look-up on
    qint64 m_startedMs = 0;
    QElapsedTimer m_barClock;
    QHash<int, QStringList> m_lastView; // watch: what each module showed last
    int m_status = kOk;
    bool m_interrupted = false;
    bool m_finished = false;
    QTimer m_outputLost; // a lost output stops the run from the event loop
};

// Returns to the start of the line and erases to its end. raw() is needed so that the control
// characters reach the terminal as they are.
void EventLoopRun::clear_bar()
{
    if (m_bar)
        err().raw(u"\r\033[K") << Qt::flush;
}

// Draws at most once per 100 ms unless forced, so fast steps do not flood the terminal. The first
// call draws, since the clock is not valid before it.
void EventLoopRun::draw_bar(bool force)
{
    if (!m_bar || (!force && m_barClock.isValid() && m_barClock.elapsed() < 100))
        return;
    m_barClock.start();
    err().raw(u"\r") << progress_bar(m_doneSteps, m_totalSteps, m_failedSteps, 30, m_clock.elapsed()) << Qt::flush;
}

void EventLoopRun::on_step(int module, const StepResult& s)
{
    // The counters are updated before anything is printed, because the bar drawn by
    // print_plan_step() shows them. Anything but a pass counts as failed, a missing reply
    // included.
    ++m_doneSteps;
    m_failedSteps += s.outcome == Outcome::Passed ? 0 : 1;
    const ModuleResult& m = m_runner->results()[module];
    if (m_setup.json) {
        out().raw(QString::fromUtf8(step_json(m_runner->plan(), m, s, m_runner->options().calibration, &m_numbers)))
            << Qt::endl;
    } else if (m_setup.kind == RunSetup::Kind::OneShot) {
        print_one_shot(m, s);
    } else if (m_setup.kind == RunSetup::Kind::Watch) {
        print_watch(module, m, s);
    } else {
        print_plan_step(m, s);
    }
    // Kept in a variable so that both outputs are checked each time; a plain || would skip the
    // second check once the first was true.
    const bool outLost = lost(out(), stdout);
    if (lost(err(), stderr) || outLost)
        m_outputLost.start(0);
}

void EventLoopRun::print_one_shot(const ModuleResult& m, const StepResult& s)
{
    const QStringList lines =
        reply_lines(m_runner->plan(), m, s, m_runner->options().calibration, m_secrets, m_setup.verbose);
    if (m_modules.size() > 1)
        out() << "== " << m.account << ' ' << outcome_word(s.outcome) << '\n';
    for (const QString& line : lines)
        out() << line << '\n';
    out().flush();
}

// Prints only the lines that the module's previous view did not contain. After "switch 1 on,
// switch 2 off", a reply with both on prints the line of switch 2 alone. The first reply is shown
// in full, and a line that merely disappears is not reported.
void EventLoopRun::print_watch(int module, const ModuleResult& m, const StepResult& s)
{
    const QString stamp = local_clock::now().toString(QStringLiteral("HH:mm:ss"));
    const QString who = m_modules.size() > 1 ? m.account + u' ' : QString();
    // Returns without touching m_lastView, so the next reply is compared with the last one that
    // did arrive.
    if (!s.reply) {
        out() << stamp << ' ' << who << outcome_word(s.outcome) << ": " << s.reasons.value(0) << Qt::endl;
        return;
    }
    const QStringList now = reply_lines(m_runner->plan(), m, s, m_runner->options().calibration, m_secrets);
    const QStringList before = m_lastView.value(module);
    for (const QString& line : now) {
        if (!before.contains(line))
            out() << stamp << ' ' << who << line << '\n';
    }
    out().flush();
    m_lastView.insert(module, now);
}

void EventLoopRun::print_plan_step(const ModuleResult& m, const StepResult& s)
{
    if ((m_setup.quiet || m_belowBar) && s.outcome == Outcome::Passed) {
        draw_bar(false);
        return;
    }
    clear_bar();
    for (const QString& line : step_lines(m_runner->plan(), m, s, m_secrets, &m_numbers))
        out() << line << '\n';
    out().flush();
    draw_bar(true);
}

// A module's result as the summary words it, the moment the module ends.
void EventLoopRun::print_module(int module)
{
    if (!m_belowBar || m_finished)
        return;
    m_moduleShown[module] = true;
    clear_bar();
    out() << summary_lines(m_runner->plan(), {m_runner->results()[module]}, 0).constFirst() << '\n';
    out().flush();
    draw_bar(true);
}

void EventLoopRun::print_summary()
{
    const QList<ModuleResult>& results = m_runner->results();
    if (m_setup.json) {
        out().json(QJsonDocument(summary_json(results, m_clock.elapsed())).toJson(QJsonDocument::Compact)) << Qt::endl;
        return;
    }
    // The modules' results printed as they ended are not printed again.
    const QStringList lines = summary_lines(m_runner->plan(), results, m_clock.elapsed());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i >= m_moduleShown.size() || !m_moduleShown[i])
            out() << lines[i] << '\n';
    }
    out().flush();
}

// The run has printed; now its record, one transaction per module.
void EventLoopRun::record()
{
    // A store that another program holds is waited for on this thread: a
    // stop signal from now on ends the wait at once.
    const int stops = stop_signals::stops_so_far();
    if (const Result<void> recorded = record_runs(*m_runner, m_modules, m_setup, m_startedMs); !recorded) {
        err() << "norvik-cli: the run was not recorded: ";
        err().lines(frame::hidden(recorded.error(), m_secrets)) << Qt::endl;
        m_status = kStoreFailed;
        if (stop_signals::stops_so_far() != stops)
            m_interrupted = true;
    }
}

void EventLoopRun::finish()
{
    // Set first, so that a signal or a late look-up answer arriving from now on is ignored.
    m_finished = true;
    clear_bar();
    m_status = exit_status(m_runner->results());
    for (const ModuleResult& m : m_runner->results()) {
        if (!m.refused.isEmpty())
            err() << "norvik-cli: " << m.account << ": the network refused: " << m.refused << Qt::endl;
    }
    if (m_setup.kind == RunSetup::Kind::Plan || m_modules.size() > 1)
        print_summary();
    if (!m_setup.junit.isEmpty()) {
        if (const Result<void> written = write_junit(m_setup.junit, m_runner->plan(), m_runner->results(), m_secrets);
            !written) {
            err() << "norvik-cli: " << written.error() << Qt::endl;
            // Can raise the status but not lower it, so a more serious result from exit_status()
            // is kept.
            m_status = std::max(m_status, static_cast<int>(kErrorCode));
        }
    }
    if (m_setup.record)
        record();
    // Comes last and overrides the results, the JUnit file and the record. A watch that is
    // interrupted keeps the status it has.
    if (m_interrupted && m_setup.kind != RunSetup::Kind::Watch)
        m_status = kInterrupted;
    QCoreApplication::exit(m_status);
}

// The first interruption lets the finally steps run; another Ctrl-C or
// SIGTERM stops at once. A hang-up or a lost output after the first lets
// them finish: nobody asked twice.
void EventLoopRun::stop(bool again, const char* cause)
{
    if (m_finished)
        return; // the run is over: nothing to interrupt
    const QList<Step>& steps = m_runner->plan().steps;
    const bool hasFinally = std::any_of(steps.cbegin(), steps.cend(), [](const Step& s) { return s.always; });
    // Without a finally step there is nothing to wait for, and the first interruption goes
    // straight to the end of this function. Otherwise the run continues until the runner reports
    // its end through onFinished.
    if (!m_interrupted && hasFinally) {
        m_interrupted = true;
        clear_bar();
        err() << "norvik-cli: " << cause << ": the plan's finally steps run (interrupt again to stop at once)"
              << Qt::endl;
        m_runner->interrupt();
        return;
    }
    if (m_interrupted && !again)
        return;
    m_interrupted = true;
    m_runner->stop();
    finish();
}

// A host name is looked up once, before anything is sent; every job then
// checks replies against that address.
void EventLoopRun::start()
{
    // A literal address needs no look-up, so the runner starts at once.
    if (const QString literal = literal_address(m_setup.options.host); !literal.isEmpty()) {
        m_runner->set_host(literal);
        m_runner->start();
        return;
    }
    system_host_lookup()(m_setup.options.host, this, [this](const HostAddresses& found) {
        if (m_finished)
            return; // stopped while the name was looked up
        const QString address = preferred_address(found.addresses);
        if (address.isEmpty()) {
            err() << "norvik-cli: cannot resolve the relay server \"" << m_setup.options.host << "\": " << found.error
                  << Qt::endl;
            // Leaves the loop without finish(): no step was sent, so there is no summary, JUnit
            // file or record.
            QCoreApplication::exit(kRefused);
            return;
        }
        m_runner->set_host(address);
        m_runner->start();
    });
}

int EventLoopRun::exec()
{
    m_startedMs = QDateTime::currentMSecsSinceEpoch();
    m_clock.start();
    m_runner->onStep = [this](int module, const StepResult& s) { on_step(module, s); };
    m_runner->onModule = [this](int module) { print_module(module); };
    m_runner->onFinished = [this] { finish(); };
    stop_signals::on_stop(*QCoreApplication::instance(), [this](int signal) {
        stop(signal == SIGINT || signal == SIGTERM, signal == SIGHUP ? "hung up" : "interrupted");
    });
    // Not from inside the runner's callback: from the event loop.
    m_outputLost.setSingleShot(true);
    QObject::connect(&m_outputLost, &QTimer::timeout, QCoreApplication::instance(),
                     [this] { stop(false, "the output closed"); });
    start();
    const int rc = QCoreApplication::exec();
    wipe_secrets();
    return rc;
}

void EventLoopRun::wipe_secrets()
{
    // The runner goes first, so that its references are dropped before the wiping starts: QString
    // copies share one buffer until one of them is written to. No member function that uses the
    // runner may be called afterwards.
    m_runner.reset();
    for (accounts::Account& m : m_modules)
        wipe(m.password);
    for (QString& secret : m_secrets)
        wipe(secret);
}

} // namespace

// Blocks until the run is over and returns its exit status. The run lives on this stack frame, and
// a QCoreApplication must already exist.
int run_on_event_loop(const RunSetup& setup, QList<accounts::Account> modules)
{
    EventLoopRun run(setup, std::move(modules));
    return run.exec();
}

} // namespace cli

#include "run_loop.moc"
