#pragma once

#include "plan/calibration.h"
#include "plan/frames.h"
#include "plan/plan.h"
#include "protocol/accounts.h"
#include "protocol/link.h"
#include "protocol/reply.h"
#include "result/result.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QTimer;
class TokenBucket;

namespace cli {

struct Exchange {
    QString sent; // as shown: passwords masked
    QString reply; // as received; empty for none
    int attempts = 0;
    qint64 roundTripUs = -1; // from the last attempt to the reply
};

struct StepResult {
    int index = 0; // in the plan
    Outcome outcome = Outcome::Passed;
    QStringList reasons;
    bool errorCode = false; // failed on the result code alone
    QList<Exchange> exchanges;
    std::optional<reply::Reply> reply; // the last reply
    qint64 elapsedUs = 0; // the rate limiter's wait included
    qint64 rateWaitUs = 0; // the time its requests waited for the rate limiter
};

struct ModuleResult {
    QString account;
    QList<StepResult> steps;
    QString refused; // why the network refused this module's link
    qint64 elapsedMs = 0;
    // Replies dropped as late: they came while none was awaited, or their
    // result code cannot answer the request waiting.
    qint64 late = 0;
    bool done = false;
};

using LinkFactory = std::function<std::unique_ptr<Link>(int slot)>;

struct RunOptions {
    QString host = QStringLiteral("127.0.0.1"); // an address: names are looked up before
    qint64 port = 1080;
    int timeoutMs = 3000;
    int retries = 2;
    int jobs = 1;
    double rate = 0; // requests per second over all jobs; 0: no limit
    Calibration calibration = Calibration::defaults();
    std::function<QDateTime()> clock; // empty: the local clock
    LinkFactory links; // one link per job slot
    // Event loops the jobs are spread over, each on a thread of its own;
    // above 1, links must be made and used on any thread (sockets are).
    int threads = 1;
    bool loop = false; // start the plan again after its last step (watch)
};

// One module's way through the plan: its own link and session, one request
// at a time, each waited for with the time-out and the retries.
class ModuleRun : public QObject {
    Q_OBJECT
public:
    ModuleRun(const Plan& plan, const accounts::Account& account, int slot, TokenBucket& bucket,
              const RunOptions& options, ModuleResult& result, QObject* parent = nullptr);
    ~ModuleRun() override;

    // kept: the link the module before left on this job, aimed at the relay
    // already; none opens a new one.
    void start(std::unique_ptr<Link> kept = {});
    // After the end: the link, when nothing more can come on it for this
    // module (no request went unanswered on it, none is awaited), for the
    // next module of the job; else none.
    std::unique_ptr<Link> take_link();
    // Gives up the step under way and goes on with the plan's finally steps;
    // nothing when it is in them already.
    void interrupt();

    std::function<void(const StepResult&)> onStep;
    std::function<void()> onFinished;

    // The secrets of this module, for masking what is shown.
    QStringList secrets() const;

private:
    // A new link, opened; false (the module refused) when it does not open.
    bool open_link();
    void attach_link();
    bool reusable_link() const;
    void next();
    void begin(const Outgoing& out);
    void transmit();
    void on_datagram(const QByteArray& datagram);
    void handle_reply(const QString& text, const reply::Reply& r);
    // The link closed and a new one opened: no datagram to the old one's
    // port reaches the steps after. False (the module refused) when the new
    // one does not open.
    bool renew_link();
    void write_after_query(const reply::Reply& r);
    void read_back_after_write(const reply::Reply& r);
    void on_timeout();
    void finish(Outcome outcome, const QStringList& reasons = {});
    void done();
    // What a remember step keeps from its reply; why not when it brought
    // nothing to keep.
    Result<void> remember(const reply::Reply& r);
    // A restore's request and what its reply must show, from what was kept;
    // why not when nothing was.
    Result<Outgoing> restore(const QDateTime& now);
    const Step& step() const { return m_plan.steps[m_index]; }
    int timeout_ms() const;
    int retries() const;

    const Plan& m_plan;
    Session m_session;
    int m_slot;
    std::unique_ptr<Link> m_link;
    TokenBucket& m_bucket;
    const RunOptions& m_options;
    ModuleResult& m_result;
    QTimer* m_timer;
    QTimer* m_nextStep; // the next step from the event loop
    QTimer* m_finished; // the end told from the event loop
    QTimer* m_renew; // a new link for the next request, from the event loop
    qsizetype m_index = -1;
    StepResult m_current;
    QByteArray m_bytes; // the request awaiting its reply
    int m_attemptsLeft = 0;
    bool m_waiting = false;
    // The last exchange was answered after more than one attempt: the answer
    // to another may still come, so the next request goes on a new link.
    bool m_renewLink = false;
    bool m_writePending = false; // a schedule-set's query is answered, the write comes next
    bool m_readBackPending = false; // a restored week is written, the query that reads it back comes next
    Expect m_expect; // the step's expectations; a restore's come from what was kept
    int m_generation = 0; // a send still waiting for its token belongs to this step
    // What the remember steps kept: the switch states, the weeks by switch.
    std::optional<QString> m_switches;
    QHash<int, QString> m_schedules;
    bool m_inReply = false; // a reply is being handled: the next step follows at once
    QElapsedTimer m_stepClock;
    QElapsedTimer m_sendClock;
    QElapsedTimer m_rateClock; // a request waiting for its token
    bool m_heard = false; // a reply came on this module's run
    // A request on this link went unanswered in its time: its reply may
    // still come, so the link is not handed to the next module.
    bool m_unanswered = false;
    bool m_replyTurn = false; // in the link's signal of the reply being handled
    QElapsedTimer m_moduleClock;
};

// The plan over many modules, `jobs` of them at once, each on its own link.
class Runner : public QObject {
    Q_OBJECT
public:
    Runner(Plan plan, QList<accounts::Account> modules, RunOptions options, QObject* parent = nullptr);
    ~Runner() override;

    void start();
    // Every running module goes on with the plan's finally steps, and no
    // other module starts; onFinished comes once they are through.
    void interrupt();
    // Stops every module at once; what ran is kept.
    void stop();

    const Plan& plan() const { return m_plan; }
    const QList<ModuleResult>& results() const { return m_results; }
    const RunOptions& options() const { return m_options; }
    // The relay server's address, once its name is looked up.
    void set_host(const QString& host) { m_options.host = host; }
    QStringList secrets() const;

    std::function<void(int module, const StepResult&)> onStep;
    std::function<void(int module)> onModule;
    std::function<void()> onFinished;

private:
    struct Worker;

    void launch();
    // A module's end, in the runner's thread: the next one takes its slot,
    // or the run is over.
    void ended(int slot, int index);
    // From a worker: a step of a module, or the module's end.
    struct Handed {
        int slot;
        int index;
        std::optional<StepResult> step; // none: the end
        ModuleResult tail; // at the end: the module's fields but its steps
    };
    void start_in(Worker* worker, int slot, int index);
    void hand_over(Handed&& handed);
    // What the workers handed over, in the order they did.
    Q_INVOKABLE void drain();
    void stop_workers();

    Plan m_plan;
    QList<accounts::Account> m_modules;
    RunOptions m_options;
    QList<ModuleResult> m_results;
    TokenBucket* m_bucket;
    QTimer* m_nothingToRun; // an empty list of modules ends from the event loop
    // The end told from the event loop, never in the turn of the last reply
    // (inside its link's signal): the owner may then delete this runner.
    QTimer* m_end;
    QList<int> m_freeSlots;
    QHash<int, ModuleRun*> m_running; // by slot
    // The links the jobs keep from one module to the next, by slot; each
    // touched only by its slot's thread.
    std::vector<std::unique_ptr<Link>> m_slotLinks;
    qsizetype m_next = 0;
    bool m_interrupted = false;
    // Threads: the runs live in the workers and write into their slots'
    // results, each touched by its worker alone; each step and each end is
    // handed over to this thread.
    std::vector<std::unique_ptr<Worker>> m_workers;
    std::vector<ModuleResult> m_slotResults;
    QHash<int, int> m_busy; // slot to module, while a worker runs it
    bool m_stopping = false;
    std::mutex m_inboxLock;
    std::vector<Handed> m_inbox; // one wake-up of this thread a batch
    // While the workers hand steps over, this thread fetches them every
    // kFetchMs instead of being woken for each (a step's line is printed at
    // most that late); a module's end still wakes it at once.
    static constexpr int kFetchMs = 1;
    QTimer* m_fetch;
    bool m_wakePosted = false; // a drain is posted and has not run yet
    bool m_fetching = false; // the last drain found something: m_fetch runs
};

// HOST:PORT, [V6]:PORT.
QString server_text(const QString& host, qint64 port);

// The event loops for this many jobs: one for every three jobs (a thread
// that waits for one socket alone wakes for every reply), up to the
// machine's cores and never more than 8.
int threads_for(int jobs);

// A link factory of UDP sockets: slot i binds localPort + i, or any free
// port when localPort is 0.
LinkFactory udp_links(quint16 localPort);

} // namespace cli
