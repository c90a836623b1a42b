#pragma once

#include "result/result.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The results store: every run of a plan (or a session of the console), per
// module, with its steps and the values seen. SQLite in one file, or a shared
// PostgreSQL database. Values only ever travel as bound parameters.
namespace store {

// The schema this build writes; a store of a newer one is refused untouched.
inline constexpr int kSchemaVersion = 1;

// How a run ended: the one vocabulary of the store, which every writer uses
// and history and the report show.
enum class RunOutcome {
    Passed, // every step of the plan ran and passed
    Failed, // a reply did not match
    NoReply, // a step had no reply
    Refused, // the network refused the module's link
    Interrupted, // cut short: a step of the plan did not run
};

// "passed", "failed", "no reply", "refused", "interrupted".
QString word(RunOutcome outcome);

// A value seen in a reply, with the range the plan expected when it had one.
struct Value {
    int step = 0; // the step's ordinal within its run
    QString name; // "temperature", "humidity", "channel 3", "switch 2", "ac"
    std::optional<double> number;
    QString text; // for letters and states
    std::optional<double> min;
    std::optional<double> max;
};

struct Step {
    int ordinal = 0; // 1, 2, ... within the run
    QString function; // the plan's function, empty for a step of its own
    QString name;
    QString command;
    QString outcome; // "ok", "FAILED", "NO REPLY", "REFUSED"
    QString reason; // why it failed, the reasons one a line
    int attempts = 0;
    qint64 roundTripUs = -1; // -1: no reply
    QString sent; // frames as the journal shows them (passwords masked), one a line
    QString reply;
};

// One run of one module: what a transaction writes.
struct Run {
    QString batch; // the same for the modules of one invocation
    QString source; // "plan" or "console"
    QString plan;
    QString planSha256;
    QString planPath;
    QString station;
    QString client; // the program and its version
    qint64 startedMs = 0; // milliseconds since the epoch
    qint64 endedMs = 0;
    QString module; // the account
    QString outcome; // word(RunOutcome)
    QList<Step> steps;
    QList<Value> values;
};

// A run as history lists it.
struct RunRow {
    qint64 id = 0;
    QString batch;
    QString source;
    qint64 startedMs = 0;
    qint64 endedMs = 0;
    QString station;
    QString client;
    QString plan;
    QString planSha256;
    QString planPath;
    QString module;
    QString outcome;
    int passed = 0;
    int failed = 0; // steps that did not pass
    QString firstFailure;
};

struct RunDetail {
    RunRow run;
    QList<Step> steps;
    QList<Value> values;
};

struct Filter {
    QString module;
    QString plan;
    std::optional<qint64> sinceMs;
    bool failedOnly = false;
    int limit = 0; // 0: all
};

// $XDG_DATA_HOME/norvik-console/results.sqlite (~/.local/share when unset).
QString default_location();
// The store of a program not told of one: NORVIK_STORE, else the default.
// The client and the console's window both save there.
QString chosen_location();

// A location names PostgreSQL when it is a postgresql:// or postgres:// URL.
bool is_postgres(const QString& location);

// The location as it may be shown: a URL without any password.
QString shown_location(const QString& location);

// Why a location keeps nothing (an empty name, ":memory:"), or nothing.
Result<void> location_refusal(const QString& location);

// A run's record writes, and makes the store or brings its schema forward;
// history and the report only read, and never make a store.
enum class Access { Write, Read };

struct OpenOptions {
    Access access = Access::Write;
    // How long a store that another program holds is waited for, in all,
    // by an opening and by each record.
    int busyBudgetMs = 30000;
    // Asked while a held store is waited for, and on PostgreSQL from a
    // thread of its own while any statement runs (so safe to call from any
    // thread): true ends the wait at once.
    std::function<bool()> interrupted;
    // Told once when a wait goes on for a while: who holds the store.
    std::function<void(const QString& holder)> onBusy;
};

class Store {
public:
    // Opens the store, making it or bringing its schema forward; else why:
    // it cannot be opened, is of a newer or unknown schema (left as it is),
    // cannot be brought forward, or was held past the budget. A reader
    // opens it read-only and takes it as it is.
    static Result<std::unique_ptr<Store>> open(const QString& location, const OpenOptions& options = {});
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // One module's run in one transaction: all of it, or nothing. The id it
    // got, or why not.
    Result<qint64> record(const Run& run);

    // Newest first.
    Result<QList<RunRow>> runs(const Filter& filter) const;
    // Why not when there is no such run (of that module, when given).
    Result<RunDetail> run(qint64 id, const QString& module) const;

    // What the report draws, counted in SQL over the runs the filter takes:
    // by time bucket ((started_ms + offsetMs) / widthMs), station, plan and,
    // with byModule, module (else the module is empty).
    struct Buckets {
        qint64 widthMs = 86400000;
        qint64 offsetMs = 0;
        bool byModule = false;
    };
    struct Span {
        qint64 firstMs = 0;
        qint64 lastMs = 0;
        qint64 runs = 0;
        qint64 modules = 0;
    };
    struct Cell {
        qint64 bucket = 0;
        QString station;
        QString plan;
        QString module;
    };
    struct RunCell {
        Cell at;
        qint64 runs = 0;
        qint64 passed = 0;
    };
    // Steps by their function, or by their command where they have none.
    struct StepCell {
        Cell at;
        QString function;
        QString command; // empty when the function is given
        qint64 passed = 0;
        qint64 total = 0;
    };
    // The first run of each module (of each module at each station, of each
    // module with each plan, or both), counted where it fell.
    struct FirstRunCell {
        bool byStation = false;
        bool byPlan = false;
        Cell at; // station or plan empty when not by it
        qint64 modules = 0;
        qint64 passed = 0;
    };
    // Steps that did not pass; the module is empty for those not named.
    struct FailureCell {
        Cell at;
        qint64 failed = 0;
    };
    struct ValueCell {
        Cell at;
        QString name;
        qint64 count = 0;
        double mean = 0;
        double low = 0;
        double high = 0;
        std::optional<double> min; // the lowest lower limit expected
        std::optional<double> max; // the highest upper limit expected
    };
    struct RoundTripCell {
        QString station;
        QString plan;
        qint64 lowUs = 0; // the bucket's lower bound; the last holds all from kRoundTripTopUs on
        qint64 count = 0;
    };
    static constexpr qint64 kBucketUs = 100;
    static constexpr qint64 kRoundTripTopUs = 100000;
    // The round trips cover the newest runs, at most this many.
    static constexpr int kRoundTripRuns = 20000;

    Result<Span> span(const Filter& filter) const;
    Result<QList<RunCell>> run_cells(const Filter& filter, const Buckets& b) const;
    Result<QList<StepCell>> step_cells(const Filter& filter, const Buckets& b) const;
    Result<QList<FirstRunCell>> first_run_cells(const Filter& filter, const Buckets& b) const;
    // The modules with the most steps that did not pass, most first.
    Result<QStringList> failing_modules(const Filter& filter, int limit) const;
    Result<QList<FailureCell>> failure_cells(const Filter& filter, const Buckets& b, const QStringList& modules) const;
    Result<QList<ValueCell>> value_cells(const Filter& filter, const Buckets& b) const;
    Result<QList<RoundTripCell>> round_trip_cells(const Filter& filter) const;
    // The newest run of every module the filter takes, those that did not
    // pass first; as many as its limit, or all.
    Result<QList<RunRow>> last_runs(const Filter& filter) const;
    Result<QList<Step>> steps(qint64 runId) const;

    bool postgres() const { return m_postgres; }

    // Why an attempt failed; busy: because another program held the store;
    // cannot: SQLite could not open what it needs beside the file.
    struct AttemptFailure {
        QString why;
        bool busy = false;
        bool cannot = false;
    };

    // Texts as PostgreSQL keeps them, which holds no NUL: one that holds
    // NUL, or starts with the mark U+FFFF, is kept as the mark and then the
    // text with each backslash doubled and NUL as a backslash and "0".
    // Every other text is kept as it is.
    static QString pg_text(const QString& text);
    static QString from_pg_text(const QString& kept);

private:
    // One attempt at a held store waits this long before it is tried again;
    // the wait is told once it has lasted kBusyNoticeMs.
    static constexpr int kBusyAttemptMs = 100;
    static constexpr int kBusyNoticeMs = 1000;

    Store(QString connection, bool postgres, QString location, OpenOptions options);
    // A store's schema version as norvik_meta holds it: a number, or what
    // it holds instead.
    struct Version {
        int number = 0; // 0: no store yet; -1: tables of something else
        QString unknown; // a value that is no version this program knows
    };
    Result<Version, AttemptFailure> read_version() const;
    // Whether a store of that version can be read, or written by a writer.
    static Result<void, AttemptFailure> usable(const Result<Version, AttemptFailure>& v, bool reader);
    Result<void, AttemptFailure> check_schema() const;
    // Runs the attempt until it succeeds, fails otherwise than busy, the
    // budget is spent or the wait is interrupted; why not.
    Result<void> patiently(const std::function<Result<void, AttemptFailure>()>& attempt) const;
    // Who holds the store, as well as can be told.
    QString holder() const;
    Result<void, AttemptFailure> prepare_schema();
    Result<qint64, AttemptFailure> write_run(const Run& run);
    // A run's record on SQLite, through its own API on the driver's handle.
    Result<qint64, AttemptFailure> write_sqlite_run(const Run& run);

    // SQLite's insert statements, prepared on the first record and kept for
    // the next ones.
    struct SqliteInserts;
    std::unique_ptr<SqliteInserts> m_inserts;

    QString m_connection;
    bool m_postgres;
    QString m_location;
    OpenOptions m_options;
};

} // namespace store
