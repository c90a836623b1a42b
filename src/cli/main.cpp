// norvik-cli: every function of the Norvik console from a shell, and test
// plans with expectations over many modules at once.
#include "cli/builtin_plans.h"
#include "cli/recording.h"
#include "cli/report.h"
#include "cli/results.h"
#include "cli/runner.h"
#include "cli/secrets.h"
#include "cli/server_lookup.h"
#include "plan/calibration.h"
#include "plan/inputs.h"
#include "plan/journal_plan.h"
#include "plan/plan_file.h"
#include "plan/view.h"
#include "program/stop_signals.h"
#include "program/terminal.h"
#include "protocol/accounts.h"
#include "protocol/bounded_file.h"
#include "protocol/local_clock.h"
#include "protocol/port_text.h"
#include "protocol/printable.h"
#include "rules/account/account.h"
#include "store/store.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QSysInfo>
#include <QTimer>
#include <QUuid>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <unistd.h>

using namespace cli;

namespace {

enum Exit { kOk = 0, kErrorCode = 1, kUsage = 2, kNoReply = 3, kRefused = 4, kStoreFailed = 5, kInterrupted = 130 };

const char kDescription[] = R"(Every function of the Norvik console from a shell, with the same request frames,
and test plans with expectations over many modules at once.

Commands:
  login                      have the relay server check the account and password
  passwd                     change the password; the new one from --new-password-file,
                             NORVIK_NEW_PASSWORD or a prompt (asked twice)
  status                     query switch states, inputs, temperature, humidity, channels
  switch N on|off|jog|timer  command switch N (1 to 8); with --verify the reply must
                             show it so
  all on|off                 switch all on or all off
  schedule get DAY           the schedule of --switch N; DAY is 1 (Sunday) to 7
                             (Saturday), sun ... sat, or week for all seven
  schedule set DAY           query the schedule of --switch N, put the day's four
                             --slot "HH:MM on|off" (or --slots-file) into it, write it
  schedule set week          write a whole week to --switch N: --week TEXT or --week-file
                             (140 characters: 7 days of 4 slots HHMMY or HHMMB)
  tv KEY, ac KEY             press a TV or air-conditioner key, by its caption (音量+)
                             or name (vol+); --learn to learn it, --room R (1 to 5)
  raw FRAME                  send FRAME as given and print the reply; {ID}, {KY} and {TM}
                             are filled in with the account, password and time stamp
  watch                      query the status every --interval seconds, print changes
  run PLAN.yaml              run a test plan; its format: plan-format.md, in
                             /usr/share/doc/norvik-console or docs/ of the source
  run --builtin NAME         run a plan built into norvik-cli: acceptance, every function
                             of the console, leaving the module as it found it;
                             acceptance-learn, every TV and air-conditioner key learnt
                             in every room, which overwrites the codes the module had
                             learnt (it asks first, or takes --yes)
  builtin [NAME]             print a built-in plan (without NAME: their names)
  plan-from-journal JOURNAL.jsonl [-o PLAN.yaml]
                             turn the console's traffic journal (its JSON Lines export)
                             into a plan: each request a step, its reply the step's
                             expectations (--tolerance, --ignore, --drop-unanswered,
                             --calibration or --sys for the channels)
  history                    the runs in the results store, newest first (--module ID,
                             --plan NAME, --since DATE, --failed, --limit N, --json);
                             with --module ID --run N one run's steps and values
  report -o REPORT.html      a report of the results store as one HTML page (--module,
                             --plan, --since)

The password comes from --password-file, the environment variable NORVIK_PASSWORD, or
a prompt on a terminal; never from an argument. --accounts FILE names many modules,
one ACCOUNT:PASSWORD a line; without --account or --accounts, run takes the plan's
account. A password holding "|" or a control character is refused.

A plan's finally steps (the acceptance plan's: the switches and schedules put back) run
after its other steps, also after a failed step and when the run is interrupted: by
Ctrl-C (SIGINT), SIGTERM, SIGHUP (the terminal closed) or its output closing (a pipe
into head); interrupt it again with Ctrl-C or SIGTERM to stop at once. SIGKILL (kill -9)
and a power cut give no program a chance: a run so ended leaves the module as it was at
that moment.

A one-shot command prints what it concerns (a switch command: the result and the
switches); --verbose or --json prints every field of the reply.

Exit status: 0 the module reported success (run: every step passed); 1 it reported an
error code (run: a step failed); 2 usage; 3 no reply within the time-out after the
retries; 4 the network refused (unresolvable host, port in use); 5 the run was not
recorded in the results store (after it ran and printed); 130 interrupted.
plan-from-journal: 0 the plan was written, 2 the journal or the command line is wrong.
history, report: 0 done, 2 usage, 5 the store failed.

Every run is recorded in the results store: --store FILE (SQLite) or
--store postgresql://USER@HOST[:PORT]/DATABASE, else NORVIK_STORE, else
$XDG_DATA_HOME/norvik-console/results.sqlite; --no-store records nothing. A PostgreSQL
password comes from ~/.pgpass or PGPASSWORD.)";

// Whatever is printed is escaped: replies, plans, journals and files are
// the operator's terminal's to show, never to command.
Terminal& out()
{
    static Terminal s(stdout);
    return s;
}

Terminal& err()
{
    static Terminal s(stderr);
    return s;
}

int usage(const QString& why)
{
    err() << "norvik-cli: " << why << '\n' << "Try norvik-cli --help." << Qt::endl;
    return kUsage;
}

std::optional<double> seconds_of(const QString& text)
{
    bool ok = false;
    const double v = text.toDouble(&ok);
    return ok && v > 0 && v <= 86400 ? std::optional<double>(v) : std::nullopt;
}

// HOST, HOST:PORT, [V6]:PORT.
bool split_server(const QString& text, QString* host, qint64* port)
{
    QString h = text.trimmed();
    QString p = QStringLiteral("1080");
    if (h.startsWith(u'[')) {
        const qsizetype close = h.indexOf(u']');
        if (close < 0)
            return false;
        const QString rest = h.mid(close + 1);
        h = h.mid(1, close - 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(u':'))
                return false;
            p = rest.mid(1);
        }
    } else if (h.count(u':') == 1) {
        p = h.mid(h.indexOf(u':') + 1);
        h = h.left(h.indexOf(u':'));
    }
    bool ok = false;
    const int n = p.toInt(&ok);
    if (h.isEmpty() || !ok || !port_in_range(n))
        return false;
    *host = h;
    *port = n;
    return true;
}

// A stream whose reader has gone (a closed pipe, a hung-up terminal) is
// pointed at /dev/null, so that the run can go on putting things back.
bool lost(Terminal& stream, FILE* file)
{
    if (stream.status() == QTextStream::Ok)
        return false;
    std::fflush(file);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, ::fileno(file));
        ::close(null);
    }
    std::clearerr(file);
    stream.resetStatus();
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // Before anything else: no core dump holds a password, no write to a
    // closed pipe ends the run before its finally steps, and the
    // environment keeps no password while the plan is read.
    keep_out_of_core_dumps();
    stop_signals::ignore_broken_pipe();
    std::optional<QString> passwordFromEnvironment = take_from_environment(kPasswordVariable);
    std::optional<QString> newPasswordFromEnvironment = take_from_environment(kNewPasswordVariable);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("norvik-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(NORVIK_VERSION));

    QCommandLineParser cli;
    cli.setApplicationDescription(QString::fromUtf8(kDescription));
    const QCommandLineOption helpOpt({QStringLiteral("h"), QStringLiteral("help")},
                                     QStringLiteral("Show this help and exit."));
    const QCommandLineOption versionOpt(QStringLiteral("version"), QStringLiteral("Show the version and exit."));
    auto opt = [](const char* name, const char* text, const char* value = nullptr, const char* def = nullptr) {
        QCommandLineOption o(QString::fromLatin1(name), QString::fromUtf8(text));
        if (value)
            o.setValueName(QString::fromLatin1(value));
        if (def)
            o.setDefaultValue(QString::fromLatin1(def));
        return o;
    };
    const auto serverOpt =
        opt("server", "Relay server, HOST[:PORT] (default 127.0.0.1:1080).", "HOST[:PORT]", "127.0.0.1:1080");
    const auto accountOpt = opt("account", "The module's account (as the console's account box, 5 characters).", "ID");
    const auto passwordFileOpt = opt("password-file", "Read the password from the first line of FILE.", "FILE");
    const auto newPasswordFileOpt =
        opt("new-password-file", "passwd: read the new password from the first line of FILE.", "FILE");
    const auto accountsOpt =
        opt("accounts", "Many modules: FILE holds one ACCOUNT:PASSWORD a line ('#' starts a comment).", "FILE");
    const auto localPortOpt =
        opt("local-port", "Local UDP port (default 0: any free port); with --jobs, job i uses PORT + i.", "PORT", "0");
    const auto timeoutOpt = opt("timeout", "Seconds to wait for each reply (default 3).", "SECONDS", "3");
    const auto retriesOpt =
        opt("retries", "Send a request again this often when no reply comes (default 2; passwd never).", "N", "2");
    const auto jsonOpt = opt("json", "One JSON object a line per command with its decoded reply (run: per step, then a "
                                     "summary).");
    const auto calibrationOpt =
        opt("calibration", "Analog channels: offsets, ratios and names from a calibration file (YAML).", "FILE");
    const auto sysOpt = opt("sys", "Analog channels: offsets, ratios and names from a console's sys folder.", "DIR");
    const auto switchOpt = opt("switch", "schedule: the switch, 1 to 8.", "N");
    const auto slotOpt = opt("slot", "schedule set DAY: a slot \"HH:MM on|off\"; give it four times.", "SLOT");
    const auto slotsFileOpt = opt("slots-file", "schedule set DAY: the four slots, one a line.", "FILE");
    const auto weekOpt = opt("week", "schedule set week: the whole schedule, 140 characters.", "TEXT");
    const auto weekFileOpt = opt("week-file", "schedule set week: the schedule from the first line of FILE.", "FILE");
    const auto learnOpt = opt("learn", "tv, ac: learn the key instead of pressing it.");
    const auto roomOpt = opt("room", "The room, 1 to 5, sent with this request (default 1).", "R");
    const auto intervalOpt = opt("interval", "watch: seconds between queries (default 5).", "SECONDS", "5");
    const auto countOpt = opt("count", "watch: stop after N queries (default 0: until interrupted).", "N", "0");
    const auto jobsOpt = opt("jobs", "Modules served at once, each on its own socket (default 1).", "N", "1");
    const auto rateOpt =
        opt("rate", "Requests per second over all jobs (default 100; 0: no limit).", "PER_SECOND", "100");
    const auto junitOpt = opt("junit", "run: write JUnit XML to FILE.", "FILE");
    const auto quietOpt = opt("quiet", "run: print only failing steps and the summary.");
    const auto builtinOpt =
        opt("builtin", "run: the built-in plan NAME instead of a file (acceptance, acceptance-learn).", "NAME");
    const auto yesOpt = opt("yes", "run: run a plan that overwrites what the module keeps (acceptance-learn) without "
                                   "asking.");
    QCommandLineOption outputOpt(
        {QStringLiteral("o"), QStringLiteral("output")},
        QStringLiteral("plan-from-journal: write the plan to FILE (default: standard output); report: the HTML "
                       "file."),
        QStringLiteral("FILE"));
    const auto toleranceOpt =
        opt("tolerance",
            "plan-from-journal: the ranges around temperature, humidity and channels seen: AMOUNT (absolute, in the "
            "field's unit) or PERCENT% (of the value seen), for FIELD= one of them or for all; repeat for more "
            "(default: temperature=2, humidity=5, channels=5%).",
            "[FIELD=]AMOUNT[%]");
    const auto ignoreOpt = opt("ignore",
                               "plan-from-journal: expect nothing of FIELD (switches, inputs, temperature, humidity, "
                               "channels, ac, schedule); repeat or give a comma-separated list.",
                               "FIELD");
    const auto verifyOpt = opt("verify", "Commands and run: a switch or all command's reply must show the switches as "
                                         "commanded (a relay that did not move fails the step).");
    const auto verboseOpt =
        opt("verbose", "One-shot commands: print every field of the reply, not only those the command concerns.");
    const auto dropUnansweredOpt = opt("drop-unanswered", "plan-from-journal: leave out the requests without a reply "
                                                          "(by default their steps expect none).");
    const auto storeOpt = opt("store",
                              "The results store: an SQLite FILE or postgresql://USER@HOST[:PORT]/DATABASE (default: "
                              "NORVIK_STORE, else $XDG_DATA_HOME/norvik-console/results.sqlite).",
                              "FILE|URL");
    const auto noStoreOpt = opt("no-store", "run: record nothing in the results store.");
    const auto moduleOpt = opt("module", "history, report: the runs of this module only.", "ID");
    const auto planOpt = opt("plan", "history, report: the runs of this plan only.", "NAME");
    const auto sinceOpt =
        opt("since", "history, report: the runs from DATE on (YYYY-MM-DD or YYYY-MM-DDTHH:MM, local).", "DATE");
    const auto failedOpt = opt("failed", "history: the runs that did not pass only.");
    const auto runOpt = opt("run", "history: one run's steps and values (with --module).", "N");
    const auto limitOpt = opt("limit", "history: at most N runs (default 50; 0: all).", "N", "50");
    cli.addOptions({storeOpt, noStoreOpt, moduleOpt, planOpt, sinceOpt, failedOpt, runOpt, limitOpt});
    cli.addOptions({helpOpt,          versionOpt,   serverOpt,   accountOpt,   passwordFileOpt, newPasswordFileOpt,
                    accountsOpt,      localPortOpt, timeoutOpt,  retriesOpt,   jsonOpt,         calibrationOpt,
                    sysOpt,           switchOpt,    slotOpt,     slotsFileOpt, weekOpt,         weekFileOpt,
                    learnOpt,         roomOpt,      intervalOpt, countOpt,     jobsOpt,         rateOpt,
                    junitOpt,         quietOpt,     builtinOpt,  outputOpt,    toleranceOpt,    ignoreOpt,
                    dropUnansweredOpt});
    cli.addOptions({verifyOpt, verboseOpt, yesOpt});
    cli.addPositionalArgument(QStringLiteral("command"), QStringLiteral("What to do (see Commands above)."),
                              QStringLiteral("COMMAND [ARGS]"));

    if (!cli.parse(QCoreApplication::arguments()))
        return usage(cli.errorText());
    if (cli.isSet(helpOpt)) {
        // The usage line names the program, not the path it was started by.
        QString help = cli.helpText();
        const qsizetype end = help.indexOf(u'\n');
        help.replace(0, end,
                     help.left(end).replace(QCoreApplication::arguments().constFirst(), QStringLiteral("norvik-cli")));
        out().raw(help);
        out().flush();
        return kOk;
    }
    if (cli.isSet(versionOpt)) {
        out() << "norvik-cli " << QCoreApplication::applicationVersion() << Qt::endl;
        return kOk;
    }

    // No file a password comes from is read as anything else.
    QStringList passwordFiles;
    for (const QCommandLineOption* o : {&passwordFileOpt, &accountsOpt, &newPasswordFileOpt}) {
        if (cli.isSet(*o))
            passwordFiles << cli.value(*o);
    }
    set_password_files(passwordFiles);
    auto refused_as_input = [](const QString& option, const QString& path) {
        return usage(QStringLiteral("%1 %2: it is named as a password file too, and is not read as anything else")
                         .arg(option, path));
    };

    QStringList args = cli.positionalArguments();
    if (args.isEmpty())
        return usage(QStringLiteral("no command given"));
    QString verbWord = args.takeFirst();
    const bool isRun = verbWord == u"run";
    const bool isWatch = verbWord == u"watch";
    if (verbWord == u"schedule") {
        if (args.isEmpty() || (args.first() != u"get" && args.first() != u"set"))
            return usage(QStringLiteral("schedule get DAY or schedule set DAY"));
        verbWord += u'-' + args.takeFirst();
    }

    // Numbers shared by every command.
    RunOptions options;
    if (!split_server(cli.value(serverOpt), &options.host, &options.port))
        return usage(QStringLiteral("--server wants HOST[:PORT] with a port from 1 to 65535, not \"%1\"")
                         .arg(cli.value(serverOpt)));
    bool ok = false;
    const int localPort = cli.value(localPortOpt).toInt(&ok);
    if (!ok || localPort < 0 || localPort > 65535)
        return usage(QStringLiteral("--local-port wants 0 to 65535"));
    const std::optional<double> timeout = seconds_of(cli.value(timeoutOpt));
    if (!timeout)
        return usage(QStringLiteral("--timeout wants seconds above 0"));
    options.timeoutMs = std::max(1, static_cast<int>(*timeout * 1000));
    options.retries = cli.value(retriesOpt).toInt(&ok);
    if (!ok || options.retries < 0 || options.retries > 100)
        return usage(QStringLiteral("--retries wants 0 to 100"));
    options.jobs = cli.value(jobsOpt).toInt(&ok);
    if (!ok || options.jobs < 1 || options.jobs > 1000)
        return usage(QStringLiteral("--jobs wants 1 to 1000"));
    if (localPort != 0 && localPort + options.jobs - 1 > 65535)
        return usage(QStringLiteral("--local-port plus --jobs goes beyond port 65535"));
    options.rate = cli.value(rateOpt).toDouble(&ok);
    if (!ok || options.rate < 0 || options.rate > 1e6)
        return usage(QStringLiteral("--rate wants requests per second, 0 for no limit"));
    options.links = udp_links(static_cast<quint16>(localPort));
    options.threads = threads_for(options.jobs);
    if (cli.isSet(calibrationOpt) && cli.isSet(sysOpt))
        return usage(QStringLiteral("--calibration or --sys, not both"));
    QString why;
    if (cli.isSet(calibrationOpt) && is_password_file(cli.value(calibrationOpt)))
        return refused_as_input(QStringLiteral("--calibration"), cli.value(calibrationOpt));
    if (cli.isSet(calibrationOpt)) {
        const std::optional<Calibration> c = Calibration::from_file(cli.value(calibrationOpt), &why);
        if (!c)
            return usage(why);
        options.calibration = *c;
    } else if (cli.isSet(sysOpt)) {
        const std::optional<Calibration> c = Calibration::from_settings(cli.value(sysOpt), &why);
        if (!c)
            return usage(why);
        options.calibration = *c;
    }
    const bool json = cli.isSet(jsonOpt);

    const QString storeLocation = cli.isSet(storeOpt) ? cli.value(storeOpt)
                                  : !qEnvironmentVariable("NORVIK_STORE").isEmpty()
                                      ? qEnvironmentVariable("NORVIK_STORE")
                                      : store::default_location();
    const QList<const QCommandLineOption*> storeReadOnly = {&moduleOpt, &planOpt, &sinceOpt, &failedOpt, &runOpt};
    if (verbWord == u"history" || verbWord == u"report") {
        const bool isHistory = verbWord == u"history";
        if (!args.isEmpty())
            return usage(QStringLiteral("%1 takes no arguments").arg(verbWord));
        store::Filter filter;
        filter.module = cli.value(moduleOpt);
        filter.plan = cli.value(planOpt);
        if (cli.isSet(sinceOpt)) {
            filter.sinceMs = since_of(cli.value(sinceOpt));
            if (!filter.sinceMs)
                return usage(QStringLiteral("--since wants YYYY-MM-DD or YYYY-MM-DDTHH:MM"));
        }
        if (!isHistory && (cli.isSet(failedOpt) || cli.isSet(runOpt) || cli.isSet(limitOpt) || json))
            return usage(QStringLiteral("--failed, --run, --limit and --json belong to history"));
        filter.failedOnly = cli.isSet(failedOpt);
        filter.limit = cli.value(limitOpt).toInt(&ok);
        if (!ok || filter.limit < 0)
            return usage(QStringLiteral("--limit wants 0 or more"));
        std::optional<qint64> runId;
        if (cli.isSet(runOpt)) {
            runId = cli.value(runOpt).toLongLong(&ok);
            if (!ok || *runId < 1 || !cli.isSet(moduleOpt))
                return usage(QStringLiteral("history --module ID --run N, with N a run's number"));
        }
        const QString output = cli.value(outputOpt);
        if (!isHistory && output.isEmpty())
            return usage(QStringLiteral("report -o REPORT.html"));
        if (isHistory && cli.isSet(outputOpt))
            return usage(QStringLiteral("-o belongs to report and plan-from-journal"));
        std::optional<QString> library;
        if (!isHistory && !(library = chart_library(&why)))
            return usage(why);
        const std::unique_ptr<store::Store> db = store::Store::open(storeLocation, &why);
        if (!db) {
            err() << "norvik-cli: " << why << Qt::endl;
            return kStoreFailed;
        }
        if (!isHistory) {
            const std::optional<QString> html = html_report(*db, filter, *library, &why);
            if (!html) {
                err() << "norvik-cli: the results store: " << why << Qt::endl;
                return kStoreFailed;
            }
            QSaveFile file(output);
            if (!file.open(QIODevice::WriteOnly) || file.write(html->toUtf8()) < 0 || !file.commit()) {
                err() << "norvik-cli: " << output << ": " << file.errorString() << Qt::endl;
                return kUsage;
            }
            err() << "norvik-cli: the report is in " << output << Qt::endl;
            return kOk;
        }
        if (runId) {
            const std::optional<store::RunDetail> d = db->run(*runId, filter.module, &why);
            if (!d) {
                err() << "norvik-cli: " << why << Qt::endl;
                return kStoreFailed;
            }
            if (json)
                out().json(run_json(*d).toUtf8()) << '\n';
            else
                for (const QString& line : run_lines(*d))
                    out() << line << '\n';
            out().flush();
            return kOk;
        }
        const std::optional<QList<store::RunRow>> rows = db->runs(filter, &why);
        if (!rows) {
            err() << "norvik-cli: the results store: " << why << Qt::endl;
            return kStoreFailed;
        }
        if (json)
            for (const store::RunRow& row : *rows)
                out().json(history_json(row).toUtf8()) << '\n';
        else
            for (const QString& line : history_lines(*rows))
                out() << line << '\n';
        out().flush();
        return kOk;
    }
    for (const QCommandLineOption* o : storeReadOnly) {
        if (cli.isSet(*o))
            return usage(QStringLiteral("--%1 belongs to history and report").arg(o->names().constLast()));
    }
    if ((cli.isSet(noStoreOpt) || cli.isSet(storeOpt)) && !isRun)
        return usage(QStringLiteral("--store and --no-store belong to run, history and report"));

    const QList<const QCommandLineOption*> conversionOnly = {&outputOpt, &toleranceOpt, &ignoreOpt, &dropUnansweredOpt};
    if (verbWord == u"plan-from-journal") {
        if (args.size() != 1)
            return usage(QStringLiteral("plan-from-journal JOURNAL.jsonl [-o PLAN.yaml]"));
        JournalPlanOptions conversion;
        conversion.calibration = options.calibration;
        conversion.dropUnanswered = cli.isSet(dropUnansweredOpt);
        for (const QString& t : cli.values(toleranceOpt)) {
            if (const QString e = set_tolerance(conversion, t); !e.isEmpty())
                return usage(e);
        }
        for (const QString& i : cli.values(ignoreOpt)) {
            if (const QString e = set_ignored(conversion, i); !e.isEmpty())
                return usage(e);
        }
        const QString path = args.first();
        conversion.origin = path;
        const QString output = cli.value(outputOpt);
        conversion.name = QFileInfo(output.isEmpty() || output == u"-" ? path : output).completeBaseName();
        const JournalRead read = read_journal(path);
        JournalPlan made;
        if (read.errors.isEmpty())
            made = plan_from_journal(read.lines, conversion);
        const QStringList errors = read.errors.isEmpty() ? made.errors : read.errors;
        if (!errors.isEmpty()) {
            for (const QString& e : errors)
                err() << e << '\n';
            err() << "norvik-cli: no plan was written" << Qt::endl;
            return kUsage;
        }
        for (const QString& w : made.warnings)
            err() << "norvik-cli: warning: " << w << '\n';
        err().flush();
        if (output.isEmpty() || output == u"-") {
            out().raw(made.yaml);
            out().flush();
        } else {
            QSaveFile file(output);
            if (!file.open(QIODevice::WriteOnly) || file.write(made.yaml.toUtf8()) < 0 || !file.commit()) {
                err() << "norvik-cli: " << output << ": " << file.errorString() << Qt::endl;
                return kUsage;
            }
            err() << "norvik-cli: " << made.steps << " step(s) written to " << output << Qt::endl;
        }
        return kOk;
    }
    for (const QCommandLineOption* o : conversionOnly) {
        if (cli.isSet(*o))
            return usage(QStringLiteral("--%1 belongs to plan-from-journal").arg(o->names().constLast()));
    }
    if (verbWord == u"builtin") {
        if (args.size() > 1)
            return usage(QStringLiteral("builtin [NAME]"));
        if (args.isEmpty()) {
            for (const QString& name : builtin_plan_names())
                out() << name << '\n';
            out().flush();
            return kOk;
        }
        const std::optional<QString> text = builtin_plan_text(args.first());
        if (!text)
            return usage(QStringLiteral("no built-in plan \"%1\" (built in: %2)")
                             .arg(args.first(), builtin_plan_names().join(QStringLiteral(", "))));
        out().raw(*text);
        out().flush();
        return kOk;
    }
    if (cli.isSet(builtinOpt) && !isRun)
        return usage(QStringLiteral("--builtin belongs to run"));

    // The plan: a file, or the one command of the command line.
    Plan plan;
    QByteArray planBytes; // what the record's checksum is of
    QString planPath;
    const QList<const QCommandLineOption*> commandOnly = {&switchOpt,   &slotOpt,  &slotsFileOpt, &weekOpt,
                                                          &weekFileOpt, &learnOpt, &roomOpt,      &newPasswordFileOpt};
    if (isRun) {
        if (args.size() != (cli.isSet(builtinOpt) ? 0 : 1))
            return usage(QStringLiteral("run PLAN.yaml, or run --builtin NAME"));
        for (const QCommandLineOption* o : commandOnly) {
            if (cli.isSet(*o))
                return usage(QStringLiteral("--%1 belongs to a command, not to run: put it in the plan")
                                 .arg(o->names().constFirst()));
        }
        if (!cli.isSet(builtinOpt) && is_password_file(args.first()))
            return refused_as_input(QStringLiteral("run"), args.first());
        const PlanRead read =
            cli.isSet(builtinOpt) ? read_builtin_plan(cli.value(builtinOpt)) : read_plan(args.first());
        if (!read.plan) {
            for (const QString& e : read.errors)
                err() << e << '\n';
            err() << "norvik-cli: the plan was not run: nothing was sent" << Qt::endl;
            return kUsage;
        }
        plan = *read.plan;
        if (cli.isSet(builtinOpt)) {
            planBytes = builtin_plan_text(cli.value(builtinOpt)).value_or(QString()).toUtf8();
            planPath = QStringLiteral("builtin:") + cli.value(builtinOpt);
        } else {
            planPath = QFileInfo(args.first()).absoluteFilePath();
            planBytes = bounded_file::read(args.first(), bounded_file::kPlan).bytes;
        }
        if (!plan.overwrites.isEmpty() && !cli.isSet(yesOpt)) {
            if (!stdin_is_terminal())
                return usage(QStringLiteral("the plan overwrites %1; nothing was sent: run it with --yes, or on a "
                                            "terminal to be asked")
                                 .arg(plan.overwrites));
            err() << "norvik-cli: the plan overwrites " << plan.overwrites << '.' << '\n'
                  << "Type yes to run it: " << Qt::flush;
            std::string answer;
            std::getline(std::cin, answer);
            if (QString::fromLocal8Bit(answer.c_str()).trimmed() != u"yes") {
                err() << "norvik-cli: not confirmed: nothing was sent" << Qt::endl;
                return kUsage;
            }
        }
        // The channels' ranges of a plan hold for the calibration it names.
        if (plan.calibration && !cli.isSet(calibrationOpt) && !cli.isSet(sysOpt))
            options.calibration = *plan.calibration;
        else if (plan.calibration && !plan.calibration->same_values(options.calibration))
            err() << "norvik-cli: warning: the plan's channel ranges assume the offsets and ratios of its "
                     "calibration, not those of --"
                  << (cli.isSet(sysOpt) ? "sys" : "calibration") << Qt::endl;
    } else {
        Inputs inputs;
        auto put = [&inputs](const char* name, const QStringList& values) {
            Input in;
            in.values = values;
            in.list = values.size() > 1;
            inputs.insert(QLatin1String(name), in);
        };
        Verb verb = Verb::Status;
        if (isWatch) {
            if (!args.isEmpty())
                return usage(QStringLiteral("watch takes no arguments"));
        } else {
            const std::optional<Verb> v = verb_of(verbWord);
            if (!v)
                return usage(QStringLiteral("no command \"%1\"").arg(verbWord));
            verb = *v;
            const QList<int> arity = {0, 0, 0, 2, 1, 1, 1, 1, 1, 1};
            const int want = arity[static_cast<int>(verb)];
            if (args.size() != want)
                return usage(QStringLiteral("%1 takes %2 argument(s)").arg(verbWord).arg(want));
            switch (verb) {
            case Verb::Switch:
                put("switch", {args[0]});
                put("action", {args[1]});
                break;
            case Verb::All:
                put("action", {args[0]});
                break;
            case Verb::ScheduleGet:
            case Verb::ScheduleSet:
                put("day", {args[0]});
                break;
            case Verb::Tv:
            case Verb::Ac:
                put("key", {args[0]});
                break;
            case Verb::Raw:
                put("frame", {args[0]});
                break;
            default:
                break;
            }
        }
        if (verb == Verb::ScheduleGet || verb == Verb::ScheduleSet) {
            if (cli.isSet(switchOpt))
                put("switch", {cli.value(switchOpt)});
        } else if (cli.isSet(switchOpt)) {
            return usage(QStringLiteral("--switch belongs to the schedule commands"));
        }
        if (cli.isSet(slotOpt)) {
            put("slots", cli.values(slotOpt));
            inputs[QStringLiteral("slots")].list = true;
        }
        const struct {
            const QCommandLineOption* option;
            const char* input;
        } plain[] = {{&slotsFileOpt, "slots_file"},
                     {&weekOpt, "week"},
                     {&weekFileOpt, "week_file"},
                     {&roomOpt, "room"},
                     {&newPasswordFileOpt, "new_password_file"}};
        for (const auto& p : plain) {
            if (cli.isSet(*p.option))
                put(p.input, {cli.value(*p.option)});
        }
        if (cli.isSet(learnOpt))
            put("learn", {QStringLiteral("true")});
        InputContext context{QDir::currentPath(), [&](QString* reason) -> std::optional<QString> {
                                 if (newPasswordFromEnvironment)
                                     return newPasswordFromEnvironment;
                                 std::optional<QString> first = prompt(QStringLiteral("New password: "));
                                 const std::optional<QString> again =
                                     first ? prompt(QStringLiteral("New password again: ")) : std::nullopt;
                                 if (!first || !again) {
                                     *reason = QStringLiteral("passwd: no new password (--new-password-file, "
                                                              "NORVIK_NEW_PASSWORD or a terminal)");
                                     return std::nullopt;
                                 }
                                 if (*first != *again) {
                                     *reason =
                                         QStringLiteral("passwd: %1").arg(refusal_words(account::kPasswordsDiffer));
                                     return std::nullopt;
                                 }
                                 return first;
                             }};
        QList<Problem> problems;
        const std::optional<Command> c = command_of(verb, inputs, context, &problems);
        if (!c) {
            for (const Problem& p : problems)
                err() << "norvik-cli: " << p.text << '\n';
            return usage(QStringLiteral("nothing was sent"));
        }
        Step step;
        step.command = *c;
        step.name = describe(*c);
        if (isWatch) {
            const std::optional<double> interval = seconds_of(cli.value(intervalOpt));
            if (!interval)
                return usage(QStringLiteral("--interval wants seconds above 0"));
            const int count = cli.value(countOpt).toInt(&ok);
            if (!ok || count < 0 || count > kMaxSteps / 2)
                return usage(QStringLiteral("--count wants 0 or more"));
            Step wait;
            wait.kind = Step::Kind::Wait;
            wait.waitMs = static_cast<int>(*interval * 1000);
            wait.name = QStringLiteral("wait");
            for (int i = 0; i < std::max(1, count); ++i) {
                if (i > 0)
                    plan.steps << wait;
                plan.steps << step;
            }
            if (count == 0) {
                plan.steps << wait;
                options.loop = true;
            }
        } else {
            plan.steps << step;
        }
    }
    if ((cli.isSet(junitOpt) || cli.isSet(quietOpt) || cli.isSet(yesOpt)) && !isRun)
        return usage(QStringLiteral("--junit, --quiet and --yes belong to run"));
    if (cli.isSet(verboseOpt) && (isRun || isWatch))
        return usage(QStringLiteral("--verbose belongs to the one-shot commands"));
    if (cli.isSet(verifyOpt)) {
        for (Step& s : plan.steps)
            expect_effect(s);
    }

    // The modules and their passwords: never from an argument.
    QList<accounts::Account> modules;
    bool needsPassword = true;
    bool needsAccount = true;
    if (!isRun && !isWatch && plan.steps.first().command.verb == Verb::Raw) {
        needsPassword = plan.steps.first().command.frame.contains(QStringLiteral("{KY}"));
        needsAccount = plan.steps.first().command.frame.contains(QStringLiteral("{ID}"));
    }
    if (cli.isSet(accountsOpt)) {
        if (cli.isSet(accountOpt) || cli.isSet(passwordFileOpt))
            return usage(QStringLiteral("--accounts names the modules and their passwords: no --account or "
                                        "--password-file with it"));
        const accounts::Read read = accounts::read_file(cli.value(accountsOpt));
        if (!read.error.isEmpty())
            return usage(read.error);
        if (read.readable_by_others)
            err() << "norvik-cli: warning: " << cli.value(accountsOpt) << " may be read by other users (chmod 600 it)"
                  << Qt::endl;
        for (const accounts::Account& a : read.accounts) {
            if (a.id.size() > 5)
                return usage(QStringLiteral("%1: account %2 is longer than the console's 5 characters")
                                 .arg(cli.value(accountsOpt), a.id));
        }
        modules = read.accounts;
    } else {
        const QString account = cli.isSet(accountOpt) ? cli.value(accountOpt) : plan.account;
        if (account.isEmpty() && needsAccount)
            return usage(QStringLiteral("--account or --accounts is needed"));
        if (account.size() > 5 || account.contains(u'|'))
            return usage(QStringLiteral("an account is at most 5 characters and holds no \"|\""));
        std::optional<QString> password;
        if (cli.isSet(passwordFileOpt)) {
            QString warning;
            password = password_from_file(cli.value(passwordFileOpt), &why, &warning);
            if (!password)
                return usage(QStringLiteral("--password-file: %1").arg(why));
            if (!accounts::password_refusal(*password).isEmpty())
                return usage(QStringLiteral("--password-file: %1: %2")
                                 .arg(cli.value(passwordFileOpt), accounts::password_refusal(*password)));
            if (!warning.isEmpty())
                err() << "norvik-cli: warning: " << warning << Qt::endl;
        } else {
            password = passwordFromEnvironment;
            if (password && !accounts::password_refusal(*password).isEmpty())
                return usage(QStringLiteral("%1: %2").arg(QLatin1String(kPasswordVariable),
                                                          accounts::password_refusal(*password)));
        }
        if (!password && needsPassword)
            password = prompt(QStringLiteral("Password for %1: ").arg(printable::escaped(account)));
        if (!password && needsPassword)
            return usage(QStringLiteral("no password: give --password-file, set NORVIK_PASSWORD or run on a terminal"));
        if (password && !accounts::password_refusal(*password).isEmpty())
            return usage(accounts::password_refusal(*password));
        modules.append({account, password.value_or(QString())});
    }

    // The run, on one event loop.
    auto runner = std::make_unique<Runner>(plan, modules, options);
    Runner* r = runner.get();
    QStringList secrets = r->secrets();
    const bool oneShot = !isRun && !isWatch;
    const bool bar = isRun && stderr_is_terminal() && !json;
    const bool quiet = cli.isSet(quietOpt);
    const StepNumbers numbers = step_numbers(r->plan());
    const qsizetype totalSteps = numbers.commands * modules.size();
    qsizetype doneSteps = 0;
    qsizetype failedSteps = 0;
    QElapsedTimer clock; // from the host's look-up on
    const qint64 startedMs = QDateTime::currentMSecsSinceEpoch();
    clock.start();
    QElapsedTimer barClock;
    QHash<int, QStringList> lastView; // watch: what each module showed last
    auto clear_bar = [&] {
        if (bar)
            err().raw(u"\r\033[K") << Qt::flush;
    };
    auto draw_bar = [&](bool force) {
        if (!bar || (!force && barClock.isValid() && barClock.elapsed() < 100))
            return;
        barClock.start();
        err().raw(u"\r") << progress_bar(doneSteps, totalSteps, failedSteps, 30, clock.elapsed()) << Qt::flush;
    };

    auto print_step = [&](int module, const StepResult& s) {
        ++doneSteps;
        failedSteps += s.outcome == Outcome::Passed ? 0 : 1;
        const ModuleResult& m = r->results()[module];
        const Plan& p = r->plan();
        if (json) {
            out().json(
                QJsonDocument(step_json(p, m, s, r->options().calibration, &numbers)).toJson(QJsonDocument::Compact))
                << Qt::endl;
            return;
        }
        if (oneShot) {
            const QStringList lines = reply_lines(p, m, s, r->options().calibration, secrets, cli.isSet(verboseOpt));
            if (modules.size() > 1)
                out() << "== " << m.account << ' ' << outcome_word(s.outcome) << '\n';
            for (const QString& line : lines)
                out() << line << '\n';
            out().flush();
            return;
        }
        if (isWatch) {
            const QString stamp = local_clock::now().toString(QStringLiteral("HH:mm:ss"));
            const QString who = modules.size() > 1 ? m.account + u' ' : QString();
            if (!s.reply) {
                out() << stamp << ' ' << who << outcome_word(s.outcome) << ": " << s.reasons.value(0) << Qt::endl;
                return;
            }
            const QStringList now = reply_lines(p, m, s, r->options().calibration, secrets);
            const QStringList before = lastView.value(module);
            for (const QString& line : now) {
                if (!before.contains(line))
                    out() << stamp << ' ' << who << line << '\n';
            }
            out().flush();
            lastView.insert(module, now);
            return;
        }
        if (quiet && s.outcome == Outcome::Passed) {
            draw_bar(false);
            return;
        }
        clear_bar();
        for (const QString& line : step_lines(p, m, s, secrets, &numbers))
            out() << line << '\n';
        out().flush();
        draw_bar(true);
    };
    int status = kOk;
    bool interrupted = false;
    std::function<void()> output_lost;
    r->onStep = [&](int module, const StepResult& s) {
        print_step(module, s);
        const bool outLost = lost(out(), stdout);
        if ((lost(err(), stderr) || outLost) && output_lost)
            output_lost();
    };
    bool finished = false;
    auto finish = [&] {
        finished = true;
        clear_bar();
        status = exit_status(r->results());
        for (const ModuleResult& m : r->results()) {
            if (!m.refused.isEmpty())
                err() << "norvik-cli: " << m.account << ": the network refused: " << m.refused << Qt::endl;
        }
        if (isRun || modules.size() > 1) {
            if (json) {
                out().json(QJsonDocument(summary_json(r->results(), clock.elapsed())).toJson(QJsonDocument::Compact))
                    << Qt::endl;
            } else {
                for (const QString& line : summary_lines(r->plan(), r->results(), clock.elapsed()))
                    out() << line << '\n';
                out().flush();
            }
        }
        if (cli.isSet(junitOpt)) {
            QString error;
            if (!write_junit(cli.value(junitOpt), r->plan(), r->results(), secrets, &error)) {
                err() << "norvik-cli: " << error << Qt::endl;
                status = std::max(status, static_cast<int>(kErrorCode));
            }
        }
        if (isRun && !cli.isSet(noStoreOpt)) {
            // The run has printed; now its record, one transaction per module.
            RunContext context;
            context.batch = QUuid::createUuid().toString(QUuid::WithoutBraces);
            context.plan = r->plan().name;
            context.planSha256 = sha256_hex(planBytes);
            context.planPath = planPath;
            context.station = QSysInfo::machineHostName();
            context.client = QStringLiteral("norvik-cli ") + QCoreApplication::applicationVersion();
            context.startedMs = startedMs;
            context.endedMs = QDateTime::currentMSecsSinceEpoch();
            QString error;
            const std::unique_ptr<store::Store> db = store::Store::open(storeLocation, &error);
            bool recorded = db != nullptr;
            for (qsizetype i = 0; recorded && i < r->results().size(); ++i) {
                QStringList own = {modules.value(i).password};
                for (const Step& step : r->plan().steps)
                    own << step.command.newPassword;
                const store::Run record =
                    run_record(r->plan(), r->results()[i], r->options().calibration, own, context);
                recorded = db->record(record, &error).has_value();
                if (!recorded)
                    error = QStringLiteral("the results store %1: %2").arg(store::shown_location(storeLocation), error);
            }
            if (!recorded) {
                err() << "norvik-cli: the run was not recorded: " << masked(error, secrets) << Qt::endl;
                status = kStoreFailed;
            }
        }
        if (interrupted && !isWatch)
            status = kInterrupted;
        QCoreApplication::exit(status);
    };
    r->onFinished = finish;
    const bool hasFinally =
        std::any_of(r->plan().steps.cbegin(), r->plan().steps.cend(), [](const Step& s) { return s.always; });
    // The first interruption lets the finally steps run; another Ctrl-C or
    // SIGTERM stops at once. A hang-up or a lost output after the first lets
    // them finish: nobody asked twice.
    auto stop = [&](bool again, const char* cause) {
        if (finished)
            return; // the run is over: nothing to interrupt
        if (!interrupted && hasFinally) {
            interrupted = true;
            clear_bar();
            err() << "norvik-cli: " << cause << ": the plan's finally steps run (interrupt again to stop at once)"
                  << Qt::endl;
            r->interrupt();
            return;
        }
        if (interrupted && !again)
            return;
        interrupted = true;
        r->stop();
        finish();
    };
    stop_signals::on_stop(app, [&](int signal) {
        stop(signal == SIGINT || signal == SIGTERM, signal == SIGHUP ? "hung up" : "interrupted");
    });
    // Not from inside the runner's callback: from the event loop.
    QTimer outputLost;
    outputLost.setSingleShot(true);
    QObject::connect(&outputLost, &QTimer::timeout, &app, [&] { stop(false, "the output closed"); });
    output_lost = [&] { outputLost.start(0); };

    // A host name is looked up once, before anything is sent; every job
    // then checks replies against that address.
    auto go = [&](const QString& address) {
        if (finished)
            return; // stopped while the name was looked up
        r->set_host(address);
        r->start();
    };
    if (const QString literal = literal_address(options.host); !literal.isEmpty()) {
        go(literal);
    } else {
        look_up_server(options.host, &app, [&](const ServerAddress& found) {
            if (found.address.isEmpty()) {
                err() << "norvik-cli: cannot resolve the relay server \"" << options.host << "\": " << found.error
                      << Qt::endl;
                QCoreApplication::exit(kRefused);
                return;
            }
            go(found.address);
        });
    }
    const int rc = QCoreApplication::exec();
    runner.reset();
    for (accounts::Account& m : modules)
        wipe(m.password);
    for (QString& secret : secrets)
        wipe(secret);
    for (std::optional<QString>* p : {&passwordFromEnvironment, &newPasswordFromEnvironment}) {
        if (*p)
            wipe(**p);
    }
    return rc;
}
