/*
 * Turns the raw argument list into an Arguments value that a verb can run with, or into a request
 * for help or version, or into an error sentence. One option table drives it: client_program()
 * hands its rows to the parser and to --help, parse() copies the options found into a map keyed by
 * Opt, and error messages take their names from the same rows. parse() then takes the verb off the
 * positional arguments, refuses options the verb does not own, and checks the connection's numbers
 * and the password source, stopping at the first failure. The verb must be known before the
 * ownership check, which reads its option list. The tables are built on first use and only read
 * afterwards.
 */
#include "cli/arguments.h"

#include "protocol/port_text.h"

#include <QCommandLineParser>

#include <algorithm>

namespace cli {

namespace {

const char kSummary[] = "Every function of the Norvik console from a shell, with the same request frames, and test "
                        "plans with expectations over many modules at once.";

// Kept as a raw string so that its layout prints as typed; a closing parenthesis directly followed
// by a double quote inside the text would end it early. It holds characters outside ASCII, so it
// has to be read as UTF-8. The exit statuses listed here repeat enum Exit, and the options named
// here repeat option_rows(): a change to either has to be made in this text too.
const char kDetails[] = R"(Commands:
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
                             with --run N one run's steps and values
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
history, report: 0 done, 2 usage (no such store; report -o onto a file that is not a
report), 5 the store failed.

Every run is recorded in the results store: --store FILE (SQLite) or
--store postgresql://USER@HOST[:PORT]/DATABASE, else NORVIK_STORE, else
$XDG_DATA_HOME/norvik-console/results.sqlite; --no-store records nothing. A PostgreSQL
password comes from ~/.pgpass or PGPASSWORD. A store that another program holds is
waited for 30 s at most; Ctrl-C ends the wait.)";

// Ties the Opt that the code asks for to the option that the parser and --help know. Lookups go by
// id, so a row's position matters for the help text, not for finding it.
struct OptionRow {
    Opt id;
    command_line::Option option;
};

// Builds an option with a single long name. Rows without a value placeholder, such as --json, are
// plain flags. The name and the placeholder are read as Latin-1 and the help as UTF-8, so
// characters beyond Latin-1 belong in the help alone.
command_line::Option row(const char* name, const char* help, const char* value = "")
{
    return {{QString::fromLatin1(name)}, QString::fromLatin1(value), QString::fromUtf8(help), {}};
}

// The table --help shows, in its order. The defaults are in the texts: each
// verb applies its own.
const QList<OptionRow>& option_rows()
{
    // Built at the first call and shared by all later ones, so references to its rows stay valid.
    // In each row the long name must come last: parse() and Arguments::name() take
    // names.constLast(). Output therefore lists "o" before "output"; the other way round, messages
    // would call it "--o".
    static const QList<OptionRow> rows = {
        {Opt::Help, command_line::help_option()},
        {Opt::Version, command_line::version_option()},
        {Opt::Server, row("server", "Relay server, HOST[:PORT] (default 127.0.0.1:1080).", "HOST[:PORT]")},
        {Opt::Account, row("account", "The module's account (as the console's account box, 5 characters).", "ID")},
        {Opt::PasswordFile, row("password-file", "Read the password from the first line of FILE.", "FILE")},
        {Opt::Accounts,
         row("accounts", "Many modules: FILE holds one ACCOUNT:PASSWORD a line ('#' starts a comment).", "FILE")},
        {Opt::LocalPort,
         row("local-port", "Local UDP port (default 0: any free port); with --jobs, job i uses PORT + i.", "PORT")},
        {Opt::Timeout, row("timeout", "Seconds to wait for each reply (default 3).", "SECONDS")},
        {Opt::Retries,
         row("retries", "Send a request again this often when no reply comes (default 2; passwd never).", "N")},
        {Opt::Jobs, row("jobs",
                        "Modules served at once, each on its own socket (default 1). The jobs share --rate: more "
                        "jobs are faster only until together they send at that rate.",
                        "N")},
        {Opt::Rate, row("rate",
                        "Requests per second over all jobs together (default 100; 0: no limit). Raise it for many "
                        "--jobs to go faster: the relay server and the network then carry that much more.",
                        "PER_SECOND")},
        {Opt::Json,
         row("json", "One JSON object a line per command with its decoded reply (run: per step, then a summary).")},
        {Opt::Verbose,
         row("verbose", "One-shot commands: print every field of the reply, not only those the command concerns. "
                        "run on a terminal: print every step's line above the progress bar, not only the failed "
                        "ones.")},
        {Opt::Verify, row("verify", "Commands and run: a switch or all command's reply must show the switches as "
                                    "commanded (a relay that did not move fails the step).")},
        {Opt::Calibration,
         row("calibration", "Analog channels: offsets, ratios and names from a calibration file (YAML).", "FILE")},
        {Opt::Sys, row("sys", "Analog channels: offsets, ratios and names from a console's sys folder.", "DIR")},
        {Opt::NewPasswordFile,
         row("new-password-file", "passwd: read the new password from the first line of FILE.", "FILE")},
        {Opt::Switch, row("switch", "schedule: the switch, 1 to 8.", "N")},
        {Opt::Slot, row("slot", "schedule set DAY: a slot \"HH:MM on|off\"; give it four times.", "SLOT")},
        {Opt::SlotsFile, row("slots-file", "schedule set DAY: the four slots, one a line.", "FILE")},
        {Opt::Week, row("week", "schedule set week: the whole schedule, 140 characters.", "TEXT")},
        {Opt::WeekFile, row("week-file", "schedule set week: the schedule from the first line of FILE.", "FILE")},
        {Opt::Learn, row("learn", "tv, ac: learn the key instead of pressing it.")},
        {Opt::Room, row("room", "The room, 1 to 5, sent with this request (default 1).", "R")},
        {Opt::Interval, row("interval", "watch: seconds between queries (default 5).", "SECONDS")},
        {Opt::Count, row("count", "watch: stop after N queries (default 0: until interrupted).", "N")},
        {Opt::Builtin,
         row("builtin", "run: the built-in plan NAME instead of a file (acceptance, acceptance-learn).", "NAME")},
        {Opt::Yes, row("yes", "run: run a plan that overwrites what the module keeps (acceptance-learn) without "
                              "asking.")},
        {Opt::Junit, row("junit", "run: write JUnit XML to FILE.", "FILE")},
        {Opt::Quiet, row("quiet", "run: print only failing steps and the summary.")},
        {Opt::Store,
         row("store",
             "The results store: an SQLite FILE or postgresql://USER@HOST[:PORT]/DATABASE (default: NORVIK_STORE, "
             "else $XDG_DATA_HOME/norvik-console/results.sqlite).",
             "FILE|URL")},
        {Opt::NoStore, row("no-store", "run: record nothing in the results store.")},
        {Opt::Output,
         {{QStringLiteral("o"), QStringLiteral("output")},
          QStringLiteral("FILE"),
          QStringLiteral("plan-from-journal: write the plan to FILE (default: standard output); report: the HTML "
                         "file."),
          {}}},
        {Opt::Tolerance,
         row("tolerance",
             "plan-from-journal: the ranges around temperature, humidity and channels seen: AMOUNT (absolute, in "
             "the field's unit) or PERCENT% (of the value seen), for FIELD= one of them or for all; repeat for more "
             "(default: temperature=2, humidity=5, channels=5%).",
             "[FIELD=]AMOUNT[%]")},
        {Opt::Ignore,
         row("ignore",
             "plan-from-journal: expect nothing of FIELD (switches, inputs, temperature, humidity, channels, ac, "
             "schedule); repeat or give a comma-separated list.",
             "FIELD")},
        {Opt::DropUnanswered, row("drop-unanswered", "plan-from-journal: leave out the requests without a reply (by "
                                                     "default their steps expect none).")},
        {Opt::Module, row("module", "history, report: the runs of this module only.", "ID")},
        {Opt::Plan, row("plan", "history, report: the runs of this plan only.", "NAME")},
        {Opt::Since,
         row("since", "history, report: the runs from DATE on (YYYY-MM-DD or YYYY-MM-DDTHH:MM, local).", "DATE")},
        {Opt::Failed, row("failed", "history: the runs that did not pass only.")},
        {Opt::Run, row("run", "history: one run's steps and values (with --module: only a run of that module).", "N")},
        {Opt::Limit, row("limit", "history: at most N runs (default 50; 0: all).", "N")},
    };
    return rows;
}

// What every verb takes: the connection and the modules.
bool everywhere(Opt o)
{
    // Options listed here pass the ownership check in parse() whatever the verb is. An option left
    // out of both this list and a verb's own options is refused for that verb.
    static const QList<Opt> common = {Opt::Help,         Opt::Version,  Opt::Server,    Opt::Account,
                                      Opt::PasswordFile, Opt::Accounts, Opt::LocalPort, Opt::Timeout,
                                      Opt::Retries,      Opt::Jobs,     Opt::Rate};
    return common.contains(o);
}

// "a", "a and b", "a, b and c".
QString listed(const QStringList& items)
{
    // No items give an empty text and one item gives itself, because value(0) tolerates an empty
    // list. From here on there are at least two, which constLast() and the " and " rely on.
    if (items.size() < 2)
        return items.value(0);
    // For a, b and c, mid(0, 2) joins to "a, b", and " and c" follows. With two items the joined
    // part is just the first, so no comma appears.
    return items.mid(0, items.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + items.constLast();
}

// The verbs an option belongs to, the one-shot commands named as one.
QString owners(Opt o)
{
    QStringList names;
    // True as long as every one-shot verb takes the option. This needs a full pass of its own
    // before any name is collected, since a later one-shot verb may lack the option and then the
    // collective name would claim too much.
    bool allOneShot = true;
    for (const VerbRow& v : verb_table()) {
        if (v.oneShot)
            allOneShot = allOneShot && v.options.contains(o);
    }
    for (const VerbRow& v : verb_table()) {
        if (!v.options.contains(o))
            continue;
        // The collective name replaces a verb's word only if the verb is one-shot and all the
        // one-shot verbs take the option; otherwise each owner is named by its own word.
        const QString name = v.oneShot && allOneShot ? QStringLiteral("the one-shot commands") : v.word;
        // Several one-shot verbs can yield the same collective name; it is listed once, at the
        // place of the first of them.
        if (!names.contains(name))
            names << name;
    }
    return listed(names);
}

// Finds a verb by its exact, case-sensitive word, null if there is none. The result points into
// verb_table()'s list and is kept in Arguments::verb, so that list must stay in place while the
// arguments are in use.
const VerbRow* verb_named(const QString& word)
{
    const QList<VerbRow>& all = verb_table();
    const auto it = std::find_if(all.cbegin(), all.cend(), [&word](const VerbRow& v) { return v.word == word; });
    return it == all.cend() ? nullptr : &*it;
}

// HOST, HOST:PORT, [V6]:PORT.
bool split_server(const QString& text, QString* host, qint64* port)
{
    // Works on local copies: *host and *port are written only on success, so a caller's values
    // survive a refused text.
    QString h = text.trimmed();
    QString p = QStringLiteral("1080");
    // Brackets set an IPv6 address apart from the port. "[::1]:1080" has its closing bracket at
    // index 4, so rest is ":1080", the host becomes "::1" and the port text "1080". "[::1]" alone
    // leaves rest empty and keeps the default port.
    if (h.startsWith(u'[')) {
        const qsizetype close = h.indexOf(u']');
        if (close < 0)
            return false;
        // Has to be taken before the next line cuts h down to the address between the brackets.
        const QString rest = h.mid(close + 1);
        h = h.mid(1, close - 1);
        if (!rest.isEmpty()) {
            // Text after the bracket that does not start with a colon, as in "[::1]80", is refused
            // rather than ignored.
            if (!rest.startsWith(u':'))
                return false;
            p = rest.mid(1);
        }
    } else if (h.count(u':') == 1) {
        // Reached with exactly one colon, so the split is unambiguous. A bare "::1" has two
        // colons, skips this branch and is taken whole as the host with the default port. The port
        // is read first, because the next line removes it from h.
        p = h.mid(h.indexOf(u':') + 1);
        h = h.left(h.indexOf(u':'));
    }
    bool ok = false;
    const int n = p.toInt(&ok);
    // Also catches what the splitting lets through: "host:" leaves an empty port text, which
    // toInt() rejects, and ":1080" or "[]:1080" leaves an empty host.
    if (h.isEmpty() || !ok || !port_in_range(n))
        return false;
    *host = h;
    *port = n;
    return true;
}

// Reads an integer option, or gives the fallback if the option is absent. For text that is no int,
// toInt() returns 0 and clears *ok, so callers must test ok as well as the range: for --retries
// and --local-port, 0 is a valid number and "x" would otherwise pass as 0.
int number_or(const Arguments& a, Opt o, int fallback, bool* ok)
{
    *ok = true;
    return a.isSet(o) ? a.value(o).toInt(ok) : fallback;
}

// The numbers every verb shares.
Result<void> connection_of(Arguments& a)
{
    // The default goes through split_server() like a given value, so host and port are filled in
    // one place.
    const QString server = a.isSet(Opt::Server) ? a.value(Opt::Server) : QStringLiteral("127.0.0.1:1080");
    if (!split_server(server, &a.connection.host, &a.connection.port))
        return fail(QStringLiteral("--server wants HOST[:PORT] with a port from 1 to 65535, not \"%1\"").arg(server));
    bool ok = false;
    const int localPort = number_or(a, Opt::LocalPort, 0, &ok);
    if (!ok || localPort < 0 || localPort > 65535)
        return fail(QStringLiteral("--local-port wants 0 to 65535"));
    // The range check above makes this narrowing to 16 bits lossless.
    a.localPort = static_cast<quint16>(localPort);
    const std::optional<double> timeout = seconds_of(a.isSet(Opt::Timeout) ? a.value(Opt::Timeout) : "3");
    if (!timeout)
        return fail(QStringLiteral("--timeout wants seconds above 0"));
    // The cast drops fractions of a millisecond: 1.5 gives 1500, while 0.0004 would give 0 and is
    // raised to 1. seconds_of() allows 86400 at most, so the product stays at or below 86,400,000
    // and fits an int.
    a.connection.timeoutMs = std::max(1, static_cast<int>(*timeout * 1000));
    a.connection.retries = number_or(a, Opt::Retries, 2, &ok);
    if (!ok || a.connection.retries < 0 || a.connection.retries > 100)
        return fail(QStringLiteral("--retries wants 0 to 100"));
    a.connection.jobs = number_or(a, Opt::Jobs, 1, &ok);
    if (!ok || a.connection.jobs < 1 || a.connection.jobs > 1000)
        return fail(QStringLiteral("--jobs wants 1 to 1000"));
    // The jobs take consecutive ports starting at localPort, hence the minus 1: 65530 with 6 jobs
    // ends exactly at 65535 and passes, with 7 it is refused. Port 0 means any free port, so there
    // is no range to check.
    if (localPort != 0 && localPort + a.connection.jobs - 1 > 65535)
        return fail(QStringLiteral("--local-port plus --jobs goes beyond port 65535"));
    ok = true;
    a.connection.rate = a.isSet(Opt::Rate) ? a.value(Opt::Rate).toDouble(&ok) : 100;
    if (!ok || a.connection.rate < 0 || a.connection.rate > 1e6)
        return fail(QStringLiteral("--rate wants requests per second, 0 for no limit"));
    return {};
}

// The verb's word(s) taken off the arguments.
Result<void> verb_of(Arguments& a)
{
    // Consumes the verb's words from a.args, so that what remains are the verb's own arguments. It
    // must therefore run once, after parse() has filled a.args. The emptiness check comes first
    // because takeFirst() needs an element.
    if (a.args.isEmpty())
        return fail(QStringLiteral("no command given"));
    QString word = a.args.takeFirst();
    // The one verb here made of two words. They are joined with a space to match the table:
    // "schedule set mon" looks up "schedule set" and leaves "mon" in args.
    if (word == u"schedule") {
        // The order of the conditions matters: first() may be called only once the list is known
        // not to be empty.
        if (a.args.isEmpty() || (a.args.first() != u"get" && a.args.first() != u"set"))
            return fail(QStringLiteral("schedule get DAY or schedule set DAY"));
        word += u' ' + a.args.takeFirst();
    }
    // Null for an unknown word; the check below turns that into an error, so code after a
    // successful verb_of() can use a.verb without testing it.
    a.verb = verb_named(word);
    if (!a.verb)
        return fail(QStringLiteral("no command \"%1\"").arg(word));
    return {};
}

// Records where the passwords are to come from without opening a file. If neither --accounts nor
// --password-file is given, the default Kind::Environment stands.
Result<void> passwords_of(Arguments& a)
{
    using Kind = PasswordSource::Kind;
    if (a.isSet(Opt::Accounts)) {
        // An accounts file already pairs each account with its password, so a second source for
        // either is refused instead of one silently winning.
        if (a.isSet(Opt::Account) || a.isSet(Opt::PasswordFile))
            return fail(QStringLiteral("--accounts names the modules and their passwords: no --account or "
                                       "--password-file with it"));
        a.passwords = {Kind::AccountsFile, a.value(Opt::Accounts)};
    } else if (a.isSet(Opt::PasswordFile)) {
        a.passwords = {Kind::File, a.value(Opt::PasswordFile)};
    }
    return {};
}

} // namespace

// Searches the option table for the long name, for use in messages. An Opt without a row gives an
// empty string, so a new enumerator needs a row in option_rows() as well.
QString Arguments::name(Opt o) const
{
    for (const OptionRow& r : option_rows()) {
        if (r.id == o)
            return QStringLiteral("--") + r.option.names.constLast();
    }
    return {};
}

// The one description of the program that parse(), the help text and the version text share, so
// what is accepted and what is shown cannot drift apart. The lambda runs once, at the first call.
const command_line::Program& client_program()
{
    static const command_line::Program program = [] {
        command_line::Program p;
        p.name = QStringLiteral("norvik-cli");
        p.usage = QStringLiteral("[OPTION]... COMMAND [ARGS]");
        p.summary = QString::fromUtf8(kSummary);
        p.details = QString::fromUtf8(kDetails);
        // Copied in table order, which becomes the order of the options in --help.
        for (const OptionRow& r : option_rows())
            p.options << r.option;
        p.takesArguments = true;
        // A single dash introduces one-letter options: "-oFILE" is -o with the value FILE. Long
        // options need two dashes.
        p.singleDash = QCommandLineParser::ParseAsCompactedShortOptions;
        return p;
    }();
    return program;
}

std::optional<double> seconds_of(const QString& text)
{
    bool ok = false;
    const double v = text.toDouble(&ok);
    return ok && v > 0 && v <= 86400 ? std::optional<double>(v) : std::nullopt;
}

Parse parse(const QStringList& arguments)
{
    // Starts out as What::Usage, so the early returns below need to set nothing but the error
    // text.
    Parse out;
    QCommandLineParser parser;
    if (const Result<void> parsed = command_line::parse(parser, client_program(), arguments); !parsed) {
        out.error = parsed.error();
        return out;
    }
    Arguments& a = out.arguments;
    // Asking by the long name also finds an option typed in its short form. Only options present
    // get an entry, and the key alone is what isSet() looks at, so a flag counts as given even
    // with no values. A repeated option keeps all its values, of which value() takes the last.
    for (const OptionRow& r : option_rows()) {
        if (parser.isSet(r.option.names.constLast()))
            a.given.insert(r.id, parser.values(r.option.names.constLast()));
    }
    // Decided before the verb is looked for, so that --help works without a command or with an
    // unknown one. With both options given, help wins.
    if (a.isSet(Opt::Help) || a.isSet(Opt::Version)) {
        out.what = a.isSet(Opt::Help) ? Parse::What::Help : Parse::What::Version;
        return out;
    }
    a.args = parser.positionalArguments();
    if (const Result<void> verb = verb_of(a); !verb) {
        out.error = verb.error();
        return out;
    }
    // The map is ordered by Opt, so if several options do not fit, the one reported is the first
    // in the enum's order, not the first typed. The error names the verbs that do take it.
    for (auto it = a.given.cbegin(); it != a.given.cend(); ++it) {
        if (!everywhere(it.key()) && !a.verb->options.contains(it.key())) {
            out.error = QStringLiteral("%1 belongs to %2").arg(a.name(it.key()), owners(it.key()));
            return out;
        }
    }
    if (const Result<void> connection = connection_of(a); !connection) {
        out.error = connection.error();
        return out;
    }
    if (const Result<void> passwords = passwords_of(a); !passwords) {
        out.error = passwords.error();
        return out;
    }
    // Set only after every check has passed: main() calls a.verb->run on this value alone, so it
    // vouches for a verb that is not null and a checked connection.
    out.what = Parse::What::Run;
    return out;
}

} // namespace cli
