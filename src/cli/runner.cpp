#include "cli/runner.h"

#include "cli/token_bucket.h"
#include "plan/view.h"
#include "protocol/frame.h"
#include "protocol/local_clock.h"
#include "protocol/socket_link.h"
#include "protocol/text_codec.h"

#include <QThread>
#include <QTimer>

#include <unordered_map>

namespace cli {

namespace {

// A switch as a restore puts it back: on, off, timer mode; a jog is a pulse
// that is over by now, so off; what it is not told it leaves alone ("0").
QChar restore_letter(QChar state)
{
    switch (state.unicode()) {
    case u'Z':
        return u'Z';
    case u'A':
    case u'C':
        return u'A';
    case u'B':
    case u'Y':
        return u'B';
    default:
        return u'0';
    }
}

} // namespace

QString server_text(const QString& host, qint64 port)
{
    return host.contains(u':') ? QStringLiteral("[%1]:%2").arg(host).arg(port)
                               : QStringLiteral("%1:%2").arg(host).arg(port);
}

ModuleRun::ModuleRun(const Plan& plan, const accounts::Account& account, int slot, TokenBucket& bucket,
                     const RunOptions& options, ModuleResult& result, QObject* parent)
    : QObject(parent), m_plan(plan), m_session(Session::start(account.id, account.password)), m_slot(slot),
      m_bucket(bucket), m_options(options), m_result(result), m_timer(new QTimer(this)), m_nextStep(new QTimer(this)),
      m_finished(new QTimer(this)), m_renew(new QTimer(this))
{
    m_result.account = account.id;
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &ModuleRun::on_timeout);
    m_nextStep->setSingleShot(true);
    m_nextStep->setInterval(0);
    connect(m_nextStep, &QTimer::timeout, this, &ModuleRun::next);
    // Never from inside the link's own signal: the link goes first, then the
    // owner hears of it (and deletes this run).
    m_finished->setSingleShot(true);
    m_finished->setInterval(0);
    connect(m_finished, &QTimer::timeout, this, [this] {
        if (!reusable_link())
            m_link.reset(); // the socket is free before the next module takes the job
        if (onFinished)
            onFinished();
    });
    // Never from inside the old link's signal either; the request then goes
    // out on the new one.
    m_renew->setSingleShot(true);
    m_renew->setInterval(0);
    connect(m_renew, &QTimer::timeout, this, [this] {
        if (!renew_link()) {
            finish(Outcome::Refused, {m_result.refused});
            return;
        }
        transmit();
    });
}

ModuleRun::~ModuleRun() = default;

QStringList ModuleRun::secrets() const
{
    return {m_session.password, m_session.s.ky, m_session.newPassword};
}

bool ModuleRun::renew_link()
{
    m_renewLink = false;
    m_link.reset(); // first: a fixed local port is free for the new one
    return open_link();
}

bool ModuleRun::reusable_link() const
{
    return m_link && m_link->ready() && !m_unanswered && !m_waiting && m_result.refused.isEmpty();
}

std::unique_ptr<Link> ModuleRun::take_link()
{
    if (!reusable_link())
        return {};
    disconnect(m_link.get(), nullptr, this, nullptr);
    return std::move(m_link);
}

bool ModuleRun::open_link()
{
    m_link = m_options.links(m_slot);
    m_unanswered = false;
    attach_link();
    m_link->reopen(m_options.host, m_options.port);
    if (m_link->ready())
        return true;
    m_result.refused = m_link->localPort() == 0 ? m_link->bindError()
                                                : QStringLiteral("cannot bind local UDP port %1 (--local-port): %2")
                                                      .arg(m_link->localPort())
                                                      .arg(m_link->bindError());
    return false;
}

void ModuleRun::attach_link()
{
    connect(m_link.get(), &Link::datagramReceived, this, &ModuleRun::on_datagram);
    connect(m_link.get(), &Link::sendFailed, this, [this](const QString& why) {
        if (m_waiting) {
            m_waiting = false;
            m_timer->stop();
            finish(Outcome::Refused, {why});
        }
    });
}

void ModuleRun::start(std::unique_ptr<Link> kept)
{
    m_moduleClock.start();
    if (kept) {
        m_link = std::move(kept);
        attach_link();
    } else if (!open_link()) {
        done();
        return;
    }
    next();
}

int ModuleRun::timeout_ms() const
{
    return step().timeoutMs.value_or(m_options.timeoutMs);
}

int ModuleRun::retries() const
{
    const Step& s = step();
    // A password change is sent once: a repeat after a lost reply would go
    // out with the old password, which the change may already have replaced.
    if (s.expect.noReply || s.command.verb == Verb::Passwd)
        return 0;
    return s.retries.value_or(m_options.retries);
}

void ModuleRun::next()
{
    ++m_index;
    if (m_index >= m_plan.steps.size()) {
        if (!m_options.loop || m_plan.steps.isEmpty()) {
            done();
            return;
        }
        m_index = 0;
    }
    ++m_generation;
    const Step& s = step();
    if (s.kind == Step::Kind::Wait) {
        m_timer->start(s.waitMs);
        return;
    }
    m_current = StepResult{};
    m_current.index = static_cast<int>(m_index);
    m_stepClock.start();
    const QDateTime now = m_options.clock ? m_options.clock() : local_clock::now();
    m_expect = s.expect;
    m_writePending = queries_first(s.command);
    m_readBackPending = s.memory == Memory::RestoreSchedule;
    if (s.memory == Memory::RestoreSwitches || s.memory == Memory::RestoreSchedule) {
        const Result<Outgoing> out = restore(now);
        if (!out) {
            finish(Outcome::Failed, {out.error()});
            return;
        }
        begin(*out);
        return;
    }
    begin(first_request(s.command, m_session, now));
}

void ModuleRun::interrupt()
{
    if (m_result.done || (m_index >= 0 && m_index < m_plan.steps.size() && step().always))
        return;
    qsizetype first = m_plan.steps.size();
    for (qsizetype i = std::max<qsizetype>(0, m_index); i < m_plan.steps.size(); ++i) {
        if (m_plan.steps[i].always) {
            first = i;
            break;
        }
    }
    m_timer->stop();
    m_nextStep->stop();
    m_renew->stop();
    ++m_generation; // a send waiting for its token stays unsent
    const bool awaited = m_waiting;
    m_waiting = false;
    m_writePending = false;
    m_readBackPending = false;
    m_index = first - 1;
    // A reply to the request given up must not be taken for the next one.
    if (awaited && !renew_link()) {
        done();
        return;
    }
    m_nextStep->start();
}

Result<void> ModuleRun::remember(const reply::Reply& r)
{
    const Step& s = step();
    if (s.memory == Memory::RememberSwitches) {
        if (r.jk.size() < reply::kSwitches)
            return fail(QStringLiteral("the reply brought no state for each switch: nothing to restore"));
        m_switches = r.jk.left(reply::kSwitches);
    } else if (s.memory == Memory::RememberSchedule) {
        if (!r.has_schedule())
            return fail(QStringLiteral("the reply brought no schedule of switch %1: nothing to restore")
                            .arg(s.command.switchIndex + 1));
        m_schedules.insert(s.command.switchIndex, r.jt);
    }
    return {};
}

Result<Outgoing> ModuleRun::restore(const QDateTime& now)
{
    const Step& s = step();
    if (s.memory == Memory::RestoreSwitches) {
        if (!m_switches)
            return fail(QStringLiteral("nothing to restore: no switch states were remembered"));
        QString vector;
        QString expected;
        for (QChar c : *m_switches) {
            const QChar letter = restore_letter(c);
            vector += letter;
            expected += letter == u'B' ? u'T' : letter == u'0' ? u'?' : letter;
        }
        m_expect.switches = expected;
        return switches_request(vector + QString(16 - vector.size(), u'0'), m_session, now);
    }
    const auto kept = m_schedules.constFind(s.command.switchIndex);
    if (kept == m_schedules.cend())
        return fail(QStringLiteral("nothing to restore: no schedule of switch %1 was remembered")
                        .arg(s.command.switchIndex + 1));
    Command c = s.command;
    c.week = *kept;
    m_expect.week = *kept;
    return first_request(c, m_session, now);
}

void ModuleRun::begin(const Outgoing& out)
{
    m_current.exchanges.append({frame::hidden(out.shown, secrets()), {}, 0, -1});
    m_bytes = text_codec::encode(out.text);
    m_attemptsLeft = retries();
    if (m_renewLink) {
        m_renew->start();
        return;
    }
    transmit();
}

void ModuleRun::transmit()
{
    m_rateClock.start();
    m_bucket.acquire(
        this,
        [this, generation = m_generation] {
            if (generation != m_generation)
                return; // the step was given up
            m_current.rateWaitUs += m_rateClock.nsecsElapsed() / 1000;
            const Result<void> sent = m_link->send(m_bytes);
            if (!sent) {
                finish(Outcome::Refused, {sent.error()});
                return;
            }
            ++m_current.exchanges.last().attempts;
            m_waiting = true;
            m_sendClock.start();
            m_timer->start(timeout_ms());
        },
        qobject_cast<TokenHome*>(parent())); // on a worker, its thread's end of the bucket
}

void ModuleRun::on_datagram(const QByteArray& datagram)
{
    if (!m_waiting) {
        ++m_result.late; // a reply to a request given up, or one nobody asked for
        return;
    }
    const QString text = text_codec::decode(datagram);
    const reply::Reply r = reply::parse(text);
    m_heard = true;
    if (!can_answer(step().command.verb, m_expect.result, r.sl)) {
        ++m_result.late; // an earlier request's: the one waiting is still waited for
        return;
    }
    m_waiting = false;
    m_timer->stop();
    m_renewLink = m_current.exchanges.last().attempts > 1;
    m_inReply = true;
    m_replyTurn = true;
    handle_reply(text, r);
    m_inReply = false;
    m_replyTurn = false;
}

void ModuleRun::handle_reply(const QString& text, const reply::Reply& r)
{
    Exchange& x = m_current.exchanges.last();
    x.roundTripUs = m_sendClock.nsecsElapsed() / 1000;
    x.reply = frame::hidden(text, secrets());
    take_reply(m_session, r);
    m_current.reply = r;
    const Step& s = step();
    if (m_expect.noReply) {
        finish(Outcome::Failed, {QStringLiteral("a reply came where none was expected: %1").arg(x.reply)});
        return;
    }
    if (m_writePending) {
        m_writePending = false;
        write_after_query(r);
        return;
    }
    if (m_readBackPending) {
        m_readBackPending = false;
        read_back_after_write(r);
        return;
    }
    const QStringList codes = m_expect.result.isEmpty() ? success_codes(s.command.verb) : m_expect.result;
    m_current.errorCode = !codes.contains(r.sl);
    QStringList reasons = mismatches(m_expect, s.command.verb, s.command.day, r, m_options.calibration);
    if (reasons.isEmpty() && (s.memory == Memory::RememberSwitches || s.memory == Memory::RememberSchedule)) {
        if (const Result<void> kept = remember(r); !kept)
            reasons << kept.error();
    }
    finish(reasons.isEmpty() ? Outcome::Passed : Outcome::Failed, reasons);
}

// A schedule-set's query is answered: the write follows with its day put in.
void ModuleRun::write_after_query(const reply::Reply& r)
{
    if (!success_codes(Verb::ScheduleGet).contains(r.sl)) {
        m_current.errorCode = true;
        finish(Outcome::Failed, {QStringLiteral("the query before the write: %1 %2")
                                     .arg(r.sl.isEmpty() ? QStringLiteral("(none)") : r.sl, result_caption(r.sl))});
        return;
    }
    const Result<Outgoing> w = write_request(step().command, m_session);
    if (!w) {
        finish(Outcome::Failed, {QStringLiteral("the query's reply brought no schedule of switch %1: %2")
                                     .arg(step().command.switchIndex + 1)
                                     .arg(refusal_words(w.error()))});
        return;
    }
    begin(*w);
}

// A module need not send the schedule back with a write: the query after it
// reads back what was restored.
void ModuleRun::read_back_after_write(const reply::Reply& r)
{
    if (!success_codes(Verb::ScheduleSet).contains(r.sl)) {
        m_current.errorCode = true;
        finish(Outcome::Failed, {QStringLiteral("the write: %1 %2")
                                     .arg(r.sl.isEmpty() ? QStringLiteral("(none)") : r.sl, result_caption(r.sl))});
        return;
    }
    Command query = step().command;
    query.verb = Verb::ScheduleGet;
    begin(first_request(query, m_session, m_options.clock ? m_options.clock() : local_clock::now()));
}

void ModuleRun::on_timeout()
{
    if (!m_waiting) {
        next(); // the end of a wait step
        return;
    }
    m_waiting = false;
    m_unanswered = true;
    if (m_attemptsLeft > 0) {
        --m_attemptsLeft;
        transmit();
        return;
    }
    if (m_expect.noReply) {
        finish(Outcome::Passed);
        return;
    }
    const Exchange& x = m_current.exchanges.last();
    QString reason = QStringLiteral("no reply from %1 within %2 s after %3 attempt(s)")
                         .arg(server_text(m_options.host, m_options.port))
                         .arg(timeout_ms() / 1000.0)
                         .arg(x.attempts);
    if (!m_heard)
        reason += QStringLiteral("; nothing came from there: is a relay server listening at that address (--server)?");
    finish(Outcome::NoReply, {reason});
}

void ModuleRun::finish(Outcome outcome, const QStringList& reasons)
{
    m_current.outcome = outcome;
    m_current.reasons = reasons;
    m_current.elapsedUs = m_stepClock.nsecsElapsed() / 1000;
    m_result.steps.append(m_current);
    if (onStep)
        onStep(m_current);
    if (outcome == Outcome::Refused) {
        m_result.refused = reasons.value(0);
        done();
        return;
    }
    // Replies are not matched to requests: one that comes late must not be
    // taken for the next request's. A new socket (a new local port unless
    // one is fixed) never hears it.
    if (outcome == Outcome::NoReply && !renew_link()) {
        done();
        return;
    }
    // After a reply the next step goes out in the same turn; anything else
    // that ends a step waits for the event loop, so that steps that end at
    // once never nest.
    if (m_inReply) {
        m_inReply = false;
        next();
        return;
    }
    m_nextStep->start();
}

void ModuleRun::done()
{
    m_timer->stop();
    m_renew->stop();
    m_waiting = false;
    m_result.done = true;
    m_result.elapsedMs = m_moduleClock.elapsed();
    // Ended by a reply on a link the next module can have: that module
    // starts now, in this turn. Otherwise from the event loop, never inside
    // the signal of a link about to go.
    if (m_replyTurn && reusable_link()) {
        m_replyTurn = false;
        if (onFinished)
            onFinished();
        return;
    }
    m_finished->start();
}

namespace {

// The runs of one worker thread, their parent there, and the thread's end of
// the rate limit. Called by name from the runner's thread.
class WorkerHome final : public TokenHome {
    Q_OBJECT
public:
    QHash<int, ModuleRun*> runs; // by slot: the thread's alone
    std::unordered_map<int, std::unique_ptr<Link>> links; // kept between modules, by slot
    std::function<void(int slot, int index)> start;

    Q_INVOKABLE void start_module(int slot, int index) { start(slot, index); }
    Q_INVOKABLE void interrupt_runs()
    {
        for (ModuleRun* run : std::as_const(runs))
            run->interrupt();
    }
    Q_INVOKABLE void stop_runs()
    {
        for (ModuleRun* run : std::as_const(runs)) {
            run->onStep = nullptr;
            run->onFinished = nullptr;
            delete run;
        }
        runs.clear();
        links.clear(); // in this thread, where their notifiers live
    }
};

} // namespace

// A thread with its own event loop, and the module runs that live in it.
struct Runner::Worker {
    QThread thread;
    WorkerHome* home = nullptr; // in the thread
};

Runner::Runner(Plan plan, QList<accounts::Account> modules, RunOptions options, QObject* parent)
    : QObject(parent), m_plan(std::move(plan)), m_modules(std::move(modules)), m_options(std::move(options)),
      m_bucket(new TokenBucket(m_options.rate, this)), m_nothingToRun(new QTimer(this)), m_end(new QTimer(this)),
      m_fetch(new QTimer(this))
{
    m_nothingToRun->setSingleShot(true);
    m_fetch->setSingleShot(true);
    m_fetch->setInterval(kFetchMs);
    m_fetch->setTimerType(Qt::PreciseTimer);
    connect(m_fetch, &QTimer::timeout, this, &Runner::drain);
    m_nothingToRun->setInterval(0);
    connect(m_nothingToRun, &QTimer::timeout, this, [this] {
        if (onFinished)
            onFinished();
    });
    m_end->setSingleShot(true);
    m_end->setInterval(0);
    connect(m_end, &QTimer::timeout, this, [this] {
        if (onFinished)
            onFinished();
    });
    if (!m_options.links)
        m_options.links = udp_links(0);
    m_results.resize(m_modules.size());
    for (qsizetype i = 0; i < m_modules.size(); ++i)
        m_results[i].account = m_modules[i].id;
    const int jobs = std::max(1, m_options.jobs);
    for (int slot = 0; slot < jobs; ++slot)
        m_freeSlots.append(slot);
    m_slotLinks.resize(static_cast<std::size_t>(jobs));
}

Runner::~Runner()
{
    onStep = nullptr;
    onModule = nullptr;
    onFinished = nullptr;
    stop();
}

QStringList Runner::secrets() const
{
    QStringList out;
    for (const accounts::Account& a : m_modules)
        out << a.password;
    for (const Step& s : m_plan.steps)
        out << s.command.newPassword;
    out.removeAll(QString());
    out.removeDuplicates();
    return out;
}

void Runner::start()
{
    if (m_modules.isEmpty()) {
        m_nothingToRun->start();
        return;
    }
    const int threads = std::min(m_options.threads, std::max(1, m_options.jobs));
    if (threads > 1 && m_workers.empty()) {
        m_slotResults.resize(static_cast<std::size_t>(std::max(1, m_options.jobs)));
        for (int i = 0; i < threads; ++i) {
            auto w = std::make_unique<Worker>();
            w->home = new WorkerHome;
            w->home->start = [this, worker = w.get()](int slot, int index) { start_in(worker, slot, index); };
            w->home->moveToThread(&w->thread);
            connect(&w->thread, &QThread::finished, w->home, &QObject::deleteLater);
            w->thread.start();
            m_workers.push_back(std::move(w));
        }
    }
    launch();
}

void Runner::interrupt()
{
    m_interrupted = true;
    if (m_running.isEmpty() && m_busy.isEmpty()) {
        m_nothingToRun->start();
        return;
    }
    for (ModuleRun* run : std::as_const(m_running))
        run->interrupt();
    for (const std::unique_ptr<Worker>& w : m_workers)
        QMetaObject::invokeMethod(w->home, "interrupt_runs", Qt::QueuedConnection);
}

void Runner::stop()
{
    m_end->stop(); // whoever stops the run ends it
    for (ModuleRun* run : std::as_const(m_running)) {
        run->onStep = nullptr;
        run->onFinished = nullptr;
        delete run;
    }
    m_running.clear();
    stop_workers();
}

void Runner::stop_workers()
{
    if (m_workers.empty())
        return;
    m_stopping = true;
    for (const std::unique_ptr<Worker>& w : m_workers) {
        QMetaObject::invokeMethod(w->home, "stop_runs", Qt::BlockingQueuedConnection);
        w->thread.quit();
    }
    for (const std::unique_ptr<Worker>& w : m_workers)
        w->thread.wait();
    m_workers.clear();
    // What the workers finished before they stopped is kept.
    drain();
}

void Runner::launch()
{
    while (!m_interrupted && !m_freeSlots.isEmpty() && m_next < m_modules.size()) {
        const int slot = m_freeSlots.takeFirst();
        const int index = static_cast<int>(m_next++);
        if (!m_workers.empty()) {
            m_busy.insert(slot, index);
            Worker* w = m_workers[static_cast<std::size_t>(slot) % m_workers.size()].get();
            QMetaObject::invokeMethod(w->home, "start_module", Qt::QueuedConnection, Q_ARG(int, slot),
                                      Q_ARG(int, index));
            continue;
        }
        auto* run = new ModuleRun(m_plan, m_modules[index], slot, *m_bucket, m_options, m_results[index], this);
        m_running.insert(slot, run);
        run->onStep = [this, index](const StepResult& r) {
            if (onStep)
                onStep(index, r);
        };
        run->onFinished = [this, slot, index, run] {
            m_running.remove(slot);
            m_slotLinks[static_cast<std::size_t>(slot)] = run->take_link();
            run->deleteLater();
            ended(slot, index);
        };
        run->start(std::move(m_slotLinks[static_cast<std::size_t>(slot)]));
    }
}

void Runner::ended(int slot, int index)
{
    m_freeSlots.append(slot);
    if (onModule)
        onModule(index);
    if (m_running.isEmpty() && m_busy.isEmpty() && (m_interrupted || m_next == m_modules.size())) {
        m_end->start();
    } else {
        launch();
    }
}

void Runner::start_in(Worker* worker, int slot, int index)
{
    // The run writes into its slot's own result, which this thread alone
    // touches; each step moves on to the runner's thread, the fields at the
    // end are copied. Nothing the two threads share is counted up and down
    // by both.
    ModuleResult& own = m_slotResults[static_cast<std::size_t>(slot)];
    own = ModuleResult{};
    auto* run = new ModuleRun(m_plan, m_modules.at(index), slot, *m_bucket, m_options, own, worker->home);
    worker->home->runs.insert(slot, run);
    run->onStep = [this, &own, slot, index](const StepResult&) {
        Handed h{slot, index, std::move(own.steps.last()), {}};
        own.steps.removeLast();
        hand_over(std::move(h));
    };
    run->onFinished = [this, worker, &own, slot, index, run] {
        worker->home->runs.remove(slot);
        worker->home->links[slot] = run->take_link();
        run->deleteLater();
        Handed h{slot, index, std::nullopt, {}};
        h.tail.refused = own.refused;
        h.tail.elapsedMs = own.elapsedMs;
        h.tail.late = own.late;
        h.tail.done = own.done;
        hand_over(std::move(h));
    };
    const auto kept = worker->home->links.find(slot);
    run->start(kept == worker->home->links.end() ? nullptr : std::move(kept->second));
}

void Runner::hand_over(Handed&& handed)
{
    bool wake = false;
    {
        const std::lock_guard<std::mutex> guard(m_inboxLock);
        const bool ends = !handed.step;
        m_inbox.push_back(std::move(handed));
        // While steps come thick this thread fetches them on its own timer
        // rather than being woken for each; the end of a module, which frees
        // a slot, wakes it at once.
        if (!m_wakePosted && (ends || !m_fetching)) {
            m_wakePosted = true;
            wake = true;
        }
    }
    if (wake)
        QMetaObject::invokeMethod(this, "drain", Qt::QueuedConnection);
}

void Runner::drain()
{
    std::vector<Handed> batch;
    {
        const std::lock_guard<std::mutex> guard(m_inboxLock);
        batch.swap(m_inbox);
        m_wakePosted = false;
        m_fetching = !batch.empty() && !m_stopping;
    }
    for (Handed& h : batch) {
        ModuleResult& m = m_results[h.index];
        if (h.step) {
            m.steps.append(std::move(*h.step));
            if (onStep)
                onStep(h.index, m.steps.constLast());
            continue;
        }
        m.refused = h.tail.refused;
        m.elapsedMs = h.tail.elapsedMs;
        m.late = h.tail.late;
        m.done = h.tail.done;
        m_busy.remove(h.slot);
        if (!m_stopping)
            ended(h.slot, h.index);
    }
    // Something came: look again shortly. Nothing came: the next step wakes
    // this thread.
    if (m_fetching)
        m_fetch->start();
}

int threads_for(int jobs)
{
    return std::max(1, std::min({jobs / 3, QThread::idealThreadCount(), 8}));
}

LinkFactory udp_links(quint16 localPort)
{
    return [localPort](int slot) -> std::unique_ptr<Link> {
        const int port = localPort == 0 ? 0 : localPort + slot;
        return std::make_unique<SocketLink>(static_cast<quint16>(port));
    };
}

} // namespace cli

#include "runner.moc"
