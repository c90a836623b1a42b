// norvik-cli's command line as read once: which verb, which options it
// takes, and the connection's ranges.
#include "cli/arguments.h"

#include <gtest/gtest.h>

using namespace cli;

namespace {

// Takes the list by value, so the prepend below changes a copy and a table row keeps its own words
// for the trace.
Parse parsed(QStringList args)
{
    // The program's name goes first, as in argv; without it the first word under test would stand
    // in that place.
    args.prepend(QStringLiteral("norvik-cli"));
    return parse(args);
}

TEST(CommandLine, RefusesOptionsOutsideTheirVerbsAndNumbersOutOfRange)
{
    // Numeric rows sit at or just past an edge: port 65536, 101 retries, 0 jobs. One row joins two
    // values that pass separately: 65000 + 537 = 65537, beyond 65535.
    const struct {
        QStringList args;
        const char* error;
    } cases[] = {
        {{}, "no command given"},
        {{"frobnicate"}, "no command \"frobnicate\""},
        {{"schedule", "put", "mon"}, "schedule get DAY or schedule set DAY"},
        {{"status", "--password", "pw"}, "Unknown option 'password'."},
        // An option outside its verbs names the verbs it belongs to.
        {{"status", "--interval", "3"}, "--interval belongs to watch"},
        {{"history", "--verbose"}, "--verbose belongs to the one-shot commands and run"},
        {{"report", "-o", "r.html", "--json"}, "--json belongs to the one-shot commands, watch, run and history"},
        {{"status", "--switch", "2"}, "--switch belongs to schedule get and schedule set"},
        {{"run", "p.yaml", "--room", "2"}, "--room belongs to the one-shot commands and watch"},
        {{"status", "--junit", "j.xml"}, "--junit belongs to run"},
        {{"login", "--store", "s.sqlite"}, "--store belongs to run, history and report"},
        {{"history", "-o", "x"}, "--output belongs to plan-from-journal and report"},
        {{"run", "p.yaml", "--limit", "3"}, "--limit belongs to history"},
        {{"builtin", "--sys", "sys"}, "--sys belongs to the one-shot commands, watch, run and plan-from-journal"},
        // The connection's numbers, whatever the verb.
        {{"--server", "relay:0", "status"}, "--server wants HOST[:PORT] with a port from 1 to 65535, not \"relay:0\""},
        {{"--server", "[::1", "status"}, "--server wants HOST[:PORT] with a port from 1 to 65535, not \"[::1\""},
        {{"--local-port", "65536", "status"}, "--local-port wants 0 to 65535"},
        {{"--timeout", "0", "status"}, "--timeout wants seconds above 0"},
        {{"--timeout", "86401", "history"}, "--timeout wants seconds above 0"},
        {{"--retries", "101", "status"}, "--retries wants 0 to 100"},
        {{"--jobs", "0", "status"}, "--jobs wants 1 to 1000"},
        {{"--local-port", "65000", "--jobs", "537", "status"}, "--local-port plus --jobs goes beyond port 65535"},
        {{"--rate", "-1", "status"}, "--rate wants requests per second, 0 for no limit"},
        {{"--accounts", "m.txt", "--account", "00005", "status"},
         "--accounts names the modules and their passwords: no --account or --password-file with it"},
    };
    for (const auto& c : cases) {
        // Names the row in a failure's output; the first row has no words, so its trace is empty.
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        const Parse p = parsed(c.args);
        // EXPECT rather than ASSERT, so one failing row still lets its text and the remaining rows
        // be checked.
        EXPECT_EQ(p.what, Parse::What::Usage);
        EXPECT_EQ(p.error.toStdString(), c.error);
    }
}

TEST(CommandLine, ReadsTheVerbItsArgumentsAndTheConnection)
{
    // The defaults, with the connection's options on a verb that sends nothing.
    Parse p = parsed({"--server", "relay.example", "--jobs", "1000", "history", "--limit", "0"});
    // ASSERT, since the next line reads through `verb`, which a refused command line need not have
    // set; the parse error is printed instead.
    ASSERT_EQ(p.what, Parse::What::Run) << p.error.toStdString();
    EXPECT_EQ(p.arguments.verb->word, u"history");
    EXPECT_EQ(p.arguments.connection.host, u"relay.example");
    // The host was given without a port, so this is the default.
    EXPECT_EQ(p.arguments.connection.port, 1080);
    EXPECT_EQ(p.arguments.connection.timeoutMs, 3000);
    EXPECT_EQ(p.arguments.connection.retries, 2);
    // 1000 is the upper end of the range --jobs accepts.
    EXPECT_EQ(p.arguments.connection.jobs, 1000);
    EXPECT_EQ(p.arguments.connection.rate, 100);
    EXPECT_EQ(p.arguments.value(Opt::Limit), u"0");

    // Two words for schedule; an option given twice counts as the last one.
    p = parsed({"--server", "127.0.0.1:9", "schedule", "set", "mon", "--switch", "4", "--slot", "05:00 on", "--slot",
                "06:00 off", "--timeout", "0.0004", "--server", "[::1]:1090"});
    ASSERT_EQ(p.what, Parse::What::Run) << p.error.toStdString();
    // Both words make up the verb, which leaves just the day in `args`.
    EXPECT_EQ(p.arguments.verb->word, u"schedule set");
    EXPECT_EQ(p.arguments.args, QStringList{"mon"});
    EXPECT_EQ(p.arguments.connection.host, u"::1");
    EXPECT_EQ(p.arguments.connection.port, 1090);
    // 0.0004 s is 0.4 ms, which would round to 0.
    EXPECT_EQ(p.arguments.connection.timeoutMs, 1); // never 0
    // --slot is read with `values`, which keeps every occurrence in the order given.
    EXPECT_EQ(p.arguments.values(Opt::Slot), (QStringList{"05:00 on", "06:00 off"}));

    // The passwords' source.
    using Kind = PasswordSource::Kind;
    // `p` is still the schedule set line, which names no password option.
    EXPECT_EQ(p.arguments.passwords.kind, Kind::Environment);
    p = parsed({"--password-file", "pw.txt", "status"});
    EXPECT_EQ(p.arguments.passwords.kind, Kind::File);
    EXPECT_EQ(p.arguments.passwords.path, u"pw.txt");
    p = parsed({"--accounts", "modules.txt", "run", "p.yaml"});
    EXPECT_EQ(p.arguments.passwords.kind, Kind::AccountsFile);
    EXPECT_EQ(p.arguments.passwords.path, u"modules.txt");

    EXPECT_EQ(parsed({"status", "--help"}).what, Parse::What::Help);
    // --version is answered ahead of the verb's check: `frobnicate` alone is a usage error in the
    // test above.
    EXPECT_EQ(parsed({"--version", "frobnicate"}).what, Parse::What::Version);
}

} // namespace
