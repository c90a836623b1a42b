// The verbs of norvik-cli, one line each: the word(s), the function, the
// options the verb takes besides the connection and the modules.
#include "cli/verbs/verbs.h"

namespace cli {

namespace {

using O = QList<Opt>;

// What a verb that ends in send needs: send reads --json and --verify, and calibration_of reads
// the other two.
const O kSends = {Opt::Json, Opt::Verify, Opt::Calibration, Opt::Sys};
const O kInputs = {Opt::NewPasswordFile, Opt::Slot, Opt::SlotsFile, Opt::Week, Opt::WeekFile, Opt::Learn, Opt::Room};
// Has to stay below the two lists it joins, because the constants of one source file are set up in
// the order they stand. It comes to 4 + 7 + 1 = 12 options.
const O kOneShot = kSends + kInputs + O{Opt::Verbose};

} // namespace

const QList<VerbRow>& verb_table()
{
    static const QList<VerbRow> table = {
        {QStringLiteral("login"), verbs::command, kOneShot, true},
        {QStringLiteral("passwd"), verbs::command, kOneShot, true},
        {QStringLiteral("status"), verbs::command, kOneShot, true},
        {QStringLiteral("switch"), verbs::command, kOneShot, true},
        {QStringLiteral("all"), verbs::command, kOneShot, true},
        {QStringLiteral("schedule get"), verbs::command, kOneShot + O{Opt::Switch}, true},
        {QStringLiteral("schedule set"), verbs::command, kOneShot + O{Opt::Switch}, true},
        {QStringLiteral("tv"), verbs::command, kOneShot, true},
        {QStringLiteral("ac"), verbs::command, kOneShot, true},
        {QStringLiteral("raw"), verbs::command, kOneShot, true},
        {QStringLiteral("watch"), verbs::watch, kSends + kInputs + O{Opt::Interval, Opt::Count}},
        {QStringLiteral("run"), verbs::run,
         kSends + O{Opt::Builtin, Opt::Yes, Opt::Junit, Opt::Quiet, Opt::Verbose, Opt::Store, Opt::NoStore}},
        {QStringLiteral("builtin"), verbs::builtin, {}},
        {QStringLiteral("plan-from-journal"),
         verbs::plan_from_journal,
         {Opt::Output, Opt::Tolerance, Opt::Ignore, Opt::DropUnanswered, Opt::Calibration, Opt::Sys}},
        {QStringLiteral("history"),
         verbs::history,
         {Opt::Module, Opt::Plan, Opt::Since, Opt::Failed, Opt::Run, Opt::Limit, Opt::Json, Opt::Store}},
        {QStringLiteral("report"), verbs::report, {Opt::Module, Opt::Plan, Opt::Since, Opt::Output, Opt::Store}},
    };
    return table;
}

} // namespace cli
