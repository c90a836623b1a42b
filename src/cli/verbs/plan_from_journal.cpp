// plan-from-journal: the console's traffic journal (JSON Lines) as a plan.
#include "cli/output.h"
#include "cli/verbs/verbs.h"
#include "plan/journal_plan.h"

#include <QFileInfo>

namespace cli::verbs {

namespace {

struct Conversion {
    QString journal;
    QString output; // empty or "-": standard output
    JournalPlanOptions options;
};

// Gathers all options before the journal is read, so a wrong one costs no reading. Tolerances and
// ignores are applied in the order given, and the first bad one ends the conversion.
Result<Conversion> conversion_of(const Arguments& a)
{
    if (a.args.size() != 1)
        return fail(QStringLiteral("plan-from-journal JOURNAL.jsonl [-o PLAN.yaml]"));
    Conversion c;
    Result<Calibration> calibration = calibration_of(a);
    if (!calibration)
        return fail(calibration.error());
    c.options.calibration = *calibration;
    c.options.dropUnanswered = a.isSet(Opt::DropUnanswered);
    for (const QString& t : a.values(Opt::Tolerance)) {
        // The setter answers with an error text, and an empty text means that the value was taken.
        if (const QString e = set_tolerance(c.options, t); !e.isEmpty())
            return fail(e);
    }
    for (const QString& i : a.values(Opt::Ignore)) {
        if (const QString e = set_ignored(c.options, i); !e.isEmpty())
            return fail(e);
    }
    c.journal = a.args.first();
    c.output = a.value(Opt::Output);
    c.options.origin = c.journal;
    // The plan is named after the file it goes to, or after the journal when it goes to standard
    // output. completeBaseName cuts just the last suffix: -o plans/night.v2.yaml gives night.v2.
    c.options.name = QFileInfo(c.output.isEmpty() || c.output == u"-" ? c.journal : c.output).completeBaseName();
    return c;
}

} // namespace

int plan_from_journal(const Arguments& a)
{
    const Result<Conversion> parsed = conversion_of(a);
    if (!parsed)
        return usage(parsed.error());
    const Conversion& c = *parsed;
    const JournalRead read = read_journal(c.journal);
    JournalPlan made;
    // A journal with read errors is not converted, so made stays empty and the read errors are the
    // ones printed below.
    if (read.errors.isEmpty())
        made = cli::plan_from_journal(read.lines, c.options);
    const QStringList errors = read.errors.isEmpty() ? made.errors : read.errors;
    if (!errors.isEmpty()) {
        for (const QString& e : errors)
            err() << e << '\n';
        err() << "norvik-cli: no plan was written" << Qt::endl;
        return kUsage;
    }
    // Warnings go to the error stream, which keeps standard output to the plan alone when it is
    // piped into a file.
    for (const QString& w : made.warnings)
        err() << "norvik-cli: warning: " << w << '\n';
    err().flush();
    if (c.output.isEmpty() || c.output == u"-") {
        out().raw(made.yaml);
        out().flush();
        return kOk;
    }
    if (!save_file(c.output, made.yaml.toUtf8()))
        return kUsage;
    err() << "norvik-cli: " << made.steps << " step(s) written to " << c.output << Qt::endl;
    return kOk;
}

} // namespace cli::verbs
