/*
 * Renders step and module results as text lines, JSON and a JUnit file, and derives the exit
 * status from them. All of it works on finished results and changes nothing in them; a step result
 * points back into the plan by its index, so plan and results must belong together. Steps are
 * numbered among the command steps only, from 1, either by counting through the plan or from a
 * table made once beforehand. For JUnit the command steps are first grouped into cases, each case
 * is then tallied per module, and only then is the XML written.
 */
#include "cli/report.h"

#include "plan/view.h"
#include "protocol/frame.h"
#include "protocol/json_writer.h"
#include "protocol/printable.h"
#include "protocol/reply_json.h"

#include <QFile>
#include <QJsonArray>
#include <QSaveFile>
#include <QXmlStreamWriter>

namespace cli {

// The planned total that results are measured against; steps of other kinds do not count.
qsizetype command_steps(const Plan& plan)
{
    return std::count_if(plan.steps.cbegin(), plan.steps.cend(),
                         [](const Step& s) { return s.kind == Step::Kind::Command; });
}

namespace {

// The step's number among the plan's command steps.
qsizetype ordinal(const Plan& plan, int index)
{
    // Counts up to and including the index. In a plan of a command, another kind and a command,
    // index 2 gives 2.
    qsizetype n = 0;
    for (int i = 0; i <= index && i < plan.steps.size(); ++i)
        n += plan.steps[i].kind == Step::Kind::Command ? 1 : 0;
    return n;
}

// The table spares a pass through the plan for every step printed. It must come from the same
// plan; an index beyond it gives 0.
qsizetype ordinal_of(const Plan& plan, int index, const StepNumbers* numbers)
{
    return numbers != nullptr ? numbers->ordinal.value(index) : ordinal(plan, index);
}

QString seconds(qint64 ms)
{
    // Milliseconds to seconds with three decimals: 1234 gives "1.234".
    return QString::number(static_cast<double>(ms) / 1000.0, 'f', 3);
}

// The JUnit testcases of a plan: each command step of its own, and each
// function with all its command steps.
struct Case {
    // The function's name, or the step's own where it belongs to none.
    QString name;
    int line = 0;
    // Never empty: a case is made with its first step, and calls to first() and last() rely on
    // that.
    QList<int> steps; // indexes into the plan
};

QList<Case> cases_of(const Plan& plan)
{
    QList<Case> out;
    for (int i = 0; i < plan.steps.size(); ++i) {
        const Step& step = plan.steps[i];
        if (step.kind != Step::Kind::Command)
            continue;
        // Only neighbouring steps of a function join: functions A, A, B, A make three cases. Steps
        // of other kinds are passed over before this test, so one in between does not split a
        // function.
        if (!step.function.isEmpty() && !out.isEmpty() &&
            plan.steps[out.last().steps.last()].function == step.function) {
            out.last().steps << i;
            continue;
        }
        out.append({step.function.isEmpty() ? step.name : step.function, step.line, {i}});
    }
    return out;
}

// How a testcase ended: the first of failed, error (no reply, refused), not
// run, passed that any of its steps had.
struct CaseOutcome {
    // The counts are per step; whoever reads them applies the order, so a case with one failed and
    // one silent step is a failure and not also an error.
    qsizetype failed = 0;
    qsizetype errors = 0;
    qsizetype notRun = 0;
    qint64 us = 0;
    QList<const StepResult*> results; // of the steps that ran, in order
};

// A planned step missing from the hash did not run. The results are kept as pointers into the
// module's list, which must outlive the tally.
CaseOutcome outcome_of(const Case& c, const QHash<int, const StepResult*>& byIndex)
{
    CaseOutcome o;
    for (int i : c.steps) {
        const StepResult* r = byIndex.value(i);
        if (!r) {
            ++o.notRun;
            continue;
        }
        o.results << r;
        o.us += r->elapsedUs;
        o.failed += r->outcome == Outcome::Failed ? 1 : 0;
        o.errors += r->outcome == Outcome::NoReply || r->outcome == Outcome::Refused ? 1 : 0;
    }
    return o;
}

// Text for JUnit: escaped as for a terminal, line by line. XML takes no
// control character but the line end, and its readers show the rest raw.
QString xml_text(const QString& text)
{
    // Split first, so that the line ends are not handed to the escaping and come back with the
    // join.
    QStringList lines = text.split(u'\n');
    for (QString& line : lines)
        line = printable::escaped(line);
    return lines.join(u'\n');
}

} // namespace

// A refused module decides at once with 4, even after another module's failed step. Otherwise a
// failure (1) outranks a missing reply (3), whichever came first.
int exit_status(const QList<ModuleResult>& results)
{
    bool failed = false;
    bool silent = false;
    for (const ModuleResult& m : results) {
        if (!m.refused.isEmpty())
            return 4;
        for (const StepResult& s : m.steps) {
            failed = failed || s.outcome == Outcome::Failed;
            silent = silent || s.outcome == Outcome::NoReply;
        }
    }
    return failed ? 1 : silent ? 3 : 0;
}

// Every plan step gets an entry, those of other kinds too, so the list can be read by plan index.
// A command, another kind and a command give 1, 1, 2 and a total of 2; the middle entry only
// repeats the number before it.
StepNumbers step_numbers(const Plan& plan)
{
    StepNumbers n;
    n.ordinal.reserve(plan.steps.size());
    for (const Step& s : plan.steps) {
        n.commands += s.kind == Step::Kind::Command ? 1 : 0;
        n.ordinal.append(n.commands);
    }
    return n;
}

QStringList step_lines(const Plan& plan, const ModuleResult& module, const StepResult& r, const QStringList& secrets,
                       const StepNumbers* numbers)
{
    const Step& step = plan.steps[r.index];
    QString result;
    // Stays empty without a reply, and the line then goes from the name straight to the outcome.
    if (r.reply)
        result = QStringLiteral("  %1 %2").arg(r.reply->sl.isEmpty() ? QStringLiteral("(none)") : r.reply->sl,
                                               result_caption(r.reply->sl));
    QStringList out;
    const QString name = step.function.isEmpty() ? step.name : step.function + QStringLiteral(": ") + step.name;
    // The time shown leaves out the wait for --rate: 152300 us with a wait of 100000 us prints
    // 52.3 ms, then "waited 100.0 ms". A wait under 50 us would round to 0.0 and is not mentioned.
    QString line = QStringLiteral("%1  %2/%3  %4%5  %6  %7 ms")
                       .arg(module.account)
                       .arg(ordinal_of(plan, r.index, numbers))
                       .arg(numbers != nullptr ? numbers->commands : command_steps(plan))
                       .arg(frame::hidden(name, secrets), result, outcome_word(r.outcome))
                       .arg(static_cast<double>(r.elapsedUs - r.rateWaitUs) / 1000.0, 0, 'f', 1);
    // The wait for --rate apart from the step's own time.
    if (r.rateWaitUs >= 50)
        line +=
            QStringLiteral("  (waited %1 ms for --rate)").arg(static_cast<double>(r.rateWaitUs) / 1000.0, 0, 'f', 1);
    out << line;
    for (const QString& why : r.reasons)
        out << QStringLiteral("    %1").arg(frame::hidden(why, secrets));
    return out;
}

QByteArray step_json(const Plan& plan, const ModuleResult& module, const StepResult& r, const Calibration& c,
                     const StepNumbers* numbers)
{
    const Step& step = plan.steps[r.index];
    // Written straight into the bytes, with no object tree in between. The members go out as they
    // are called, so a new key belongs at its alphabetical place among them.
    QByteArray out;
    out.reserve(1024);
    JsonWriter w(out, JsonWriter::Escape::Terminal);
    // The keys in their order, as a JSON object keeps them.
    w.begin_object();
    // Without a status block the key is still there, as null, so that readers find the same keys
    // in every step; function and reply are treated alike.
    if (r.reply && r.reply->has_status_block()) {
        w.key("channels").begin_array();
        for (int k = 0; k < reply::kChannels; ++k) {
            w.begin_object()
                .member("channel", k + 1)
                .member("name", c.name[static_cast<std::size_t>(k)])
                .member("raw", r.reply->analog_raw(k))
                .member("result", calibrated(c, k, r.reply->analog_raw(k)))
                .end_object();
        }
        w.end_array();
    } else {
        w.key("channels").null();
    }
    // A step that works on a memory is given by its own name, as the verb alone would not tell it
    // apart.
    w.member("command", step.memory == Memory::None ? verb_name(step.command.verb) : step.name);
    // The whole time, the wait for --rate included, unlike the text line; rate_wait_ms below lets
    // a reader subtract it.
    w.member("elapsed_ms", static_cast<double>(r.elapsedUs) / 1000.0);
    w.key("exchanges").begin_array();
    for (const Exchange& x : r.exchanges) {
        w.begin_object().member("attempts", x.attempts);
        w.text_or_null("reply", x.reply);
        // A negative time means that no round trip was measured, which null keeps apart from a
        // fast one.
        if (x.roundTripUs < 0)
            w.key("round_trip_ms").null();
        else
            w.member("round_trip_ms", static_cast<double>(x.roundTripUs) / 1000.0);
        w.member("sent", x.sent).end_object();
    }
    w.end_array();
    w.text_or_null("function", step.function);
    w.member("module", module.account);
    w.member("name", step.name);
    w.member("outcome", outcome_word(r.outcome).toLower());
    w.member("rate_wait_ms", static_cast<double>(r.rateWaitUs) / 1000.0);
    w.key("reasons").begin_array();
    for (const QString& why : r.reasons)
        w.value(why);
    w.end_array();
    if (r.reply) {
        w.key("reply").begin_object();
        reply::write_json_members(w, *r.reply);
        w.end_object();
    } else {
        w.key("reply").null();
    }
    w.member("step", static_cast<qint64>(ordinal_of(plan, r.index, numbers)));
    w.end_object();
    return out;
}

QStringList reply_lines(const Plan& plan, const ModuleResult& module, const StepResult& r, const Calibration& c,
                        const QStringList& secrets, bool everything)
{
    QStringList out;
    const Step& step = plan.steps[r.index];
    // What each command concerns, by the view's line titles; none: all.
    QStringList concerns;
    // The titles must match the beginnings of the lines view_lines makes: one reworded there would
    // silently drop its line here.
    switch (step.command.verb) {
    case Verb::Login:
    case Verb::Passwd:
    case Verb::Tv:
        concerns = {QStringLiteral("result:")};
        break;
    case Verb::Switch:
    case Verb::All:
        concerns = {QStringLiteral("result:"), QStringLiteral("switches:")};
        break;
    case Verb::ScheduleGet:
    case Verb::ScheduleSet:
        concerns = {QStringLiteral("result:"), QStringLiteral("schedule:")};
        break;
    case Verb::Ac:
        concerns = {QStringLiteral("result:"), QStringLiteral("ac:")};
        break;
    // No titles are set, so every line of the reply is shown.
    case Verb::Status:
    case Verb::Raw:
        break;
    }
    // Without a reply no view line is made, and only the reasons below can say what happened.
    if (r.reply) {
        for (const QString& line : view_lines(*r.reply, c, step.command.day)) {
            if (everything || concerns.isEmpty() ||
                std::any_of(concerns.cbegin(), concerns.cend(),
                            [&line](const QString& t) { return line.startsWith(t); }))
                out << frame::hidden(line, secrets);
        }
    }
    // These lines stand without a step line above them, so each names its module.
    if (r.outcome != Outcome::Passed) {
        for (const QString& why : r.reasons)
            out << QStringLiteral("%1: %2").arg(module.account, frame::hidden(why, secrets));
    }
    return out;
}

// One line per module, then the totals, which are summed on the way.
QStringList summary_lines(const Plan& plan, const QList<ModuleResult>& results, qint64 elapsedMs)
{
    QStringList out;
    qsizetype steps = 0;
    qsizetype passed = 0;
    qsizetype failed = 0;
    qsizetype silent = 0;
    qsizetype modulesPassed = 0;
    for (const ModuleResult& m : results) {
        qsizetype p = 0;
        qsizetype f = 0;
        qsizetype n = 0;
        for (const StepResult& s : m.steps) {
            p += s.outcome == Outcome::Passed ? 1 : 0;
            f += s.outcome == Outcome::Failed ? 1 : 0;
            n += s.outcome == Outcome::NoReply ? 1 : 0;
        }
        // Counts the steps that ran, not those planned: two modules that ran 5 and 3 steps give 8.
        steps += m.steps.size();
        passed += p;
        failed += f;
        silent += n;
        const qsizetype planned = command_steps(plan);
        // Passing every step that ran is not enough. With 5 planned and 3 run, all passed, the
        // line says "FAILED  3 of 5 steps passed, 2 not run". A refused module fails in any case.
        const bool ok = m.refused.isEmpty() && p == planned && m.steps.size() == planned;
        modulesPassed += ok ? 1 : 0;
        QString line = QStringLiteral("%1: %2  %3 of %4 steps passed")
                           .arg(m.account, ok ? QStringLiteral("passed") : QStringLiteral("FAILED"))
                           .arg(p)
                           .arg(planned);
        if (f > 0)
            line += QStringLiteral(", %1 failed").arg(f);
        if (n > 0)
            line += QStringLiteral(", %1 without reply").arg(n);
        if (m.late > 0)
            line += QStringLiteral(", %1 late %2 dropped").arg(m.late).arg(m.late == 1 ? "reply" : "replies");
        // The refusal explains the missing steps, so their number is left out beside it.
        if (!m.refused.isEmpty())
            line += QStringLiteral(", network refused: %1").arg(m.refused);
        else if (m.steps.size() < planned)
            line += QStringLiteral(", %1 not run").arg(planned - m.steps.size());
        line += QStringLiteral(" (%1 s)").arg(seconds(m.elapsedMs));
        out << line;
    }
    out << QStringLiteral("%1 of %2 modules passed; %3 steps: %4 passed, %5 failed, %6 without reply; %7 s")
               .arg(modulesPassed)
               .arg(results.size())
               .arg(steps)
               .arg(passed)
               .arg(failed)
               .arg(silent)
               .arg(seconds(elapsedMs));
    return out;
}

// The summary for programs. It counts steps that ran and steps that passed, and leaves the verdict
// to exit_status, so both give the same number.
QJsonObject summary_json(const QList<ModuleResult>& results, qint64 elapsedMs)
{
    QJsonArray modules;
    qsizetype passed = 0;
    qsizetype steps = 0;
    for (const ModuleResult& m : results) {
        qsizetype p = 0;
        for (const StepResult& s : m.steps)
            p += s.outcome == Outcome::Passed ? 1 : 0;
        passed += p;
        steps += m.steps.size();
        // refused is null for a module that was not refused, never an empty string.
        modules.append(QJsonObject{{QStringLiteral("module"), m.account},
                                   {QStringLiteral("steps"), static_cast<qint64>(m.steps.size())},
                                   {QStringLiteral("passed"), static_cast<qint64>(p)},
                                   {QStringLiteral("refused"), m.refused.isEmpty() ? QJsonValue() : m.refused},
                                   {QStringLiteral("late"), m.late},
                                   {QStringLiteral("elapsed_ms"), m.elapsedMs}});
    }
    // The single key "summary" tells this object from those of step_json, which have no such key.
    return QJsonObject{{QStringLiteral("summary"), QJsonObject{{QStringLiteral("modules"), modules},
                                                               {QStringLiteral("steps"), static_cast<qint64>(steps)},
                                                               {QStringLiteral("passed"), static_cast<qint64>(passed)},
                                                               {QStringLiteral("exit_status"), exit_status(results)},
                                                               {QStringLiteral("elapsed_ms"), elapsedMs}}}};
}

Result<void> write_junit(const QString& path, const Plan& plan, const QList<ModuleResult>& results,
                         const QStringList& secrets)
{
    // QSaveFile writes to a temporary file and puts it in place at commit, so a report already at
    // this path stays whole until the new one is complete.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("%1: %2").arg(path, file.errorString()));
    const QString suiteName = plan.name.isEmpty() ? QStringLiteral("norvik-cli") : plan.name;
    const QList<Case> cases = cases_of(plan);
    QList<QHash<int, const StepResult*>> byModule;
    QList<QList<CaseOutcome>> outcomes;
    // The root element carries the totals as attributes, and a stream writer cannot go back to
    // them, so every case is tallied before the first element is written.
    qsizetype failures = 0;
    qsizetype errors = 0;
    for (const ModuleResult& m : results) {
        QHash<int, const StepResult*> byIndex;
        // Pointers into the results, which stay unchanged while the report is written.
        for (const StepResult& s : m.steps)
            byIndex.insert(s.index, &s);
        QList<CaseOutcome> o;
        for (const Case& c : cases) {
            o << outcome_of(c, byIndex);
            failures += o.last().failed > 0 ? 1 : 0;
            // A case counts once: failed steps make it a failure, and only without them do silent
            // or refused ones make it an error.
            errors += o.last().failed == 0 && o.last().errors > 0 ? 1 : 0;
        }
        byModule << byIndex;
        outcomes << o;
    }
    QXmlStreamWriter x(&file);
    x.setAutoFormatting(true);
    x.writeStartDocument();
    x.writeStartElement(QStringLiteral("testsuites"));
    x.writeAttribute(QStringLiteral("name"), xml_text(suiteName));
    // Each case is a test of its own in each module: 4 cases over 3 modules make 12.
    x.writeAttribute(QStringLiteral("tests"), QString::number(cases.size() * results.size()));
    x.writeAttribute(QStringLiteral("failures"), QString::number(failures));
    x.writeAttribute(QStringLiteral("errors"), QString::number(errors));
    for (qsizetype mi = 0; mi < results.size(); ++mi) {
        const ModuleResult& m = results[mi];
        qsizetype f = 0;
        qsizetype e = 0;
        qsizetype skipped = 0;
        for (const CaseOutcome& o : outcomes[mi]) {
            f += o.failed > 0 ? 1 : 0;
            e += o.failed == 0 && o.errors > 0 ? 1 : 0;
            // Skipped only when nothing worse happened; a case whose first steps passed and whose
            // rest did not run counts here too.
            skipped += o.failed == 0 && o.errors == 0 && o.notRun > 0 ? 1 : 0;
        }
        x.writeStartElement(QStringLiteral("testsuite"));
        x.writeAttribute(QStringLiteral("name"), xml_text(QStringLiteral("module %1").arg(m.account)));
        x.writeAttribute(QStringLiteral("tests"), QString::number(cases.size()));
        x.writeAttribute(QStringLiteral("failures"), QString::number(f));
        x.writeAttribute(QStringLiteral("errors"), QString::number(e));
        x.writeAttribute(QStringLiteral("skipped"), QString::number(skipped));
        x.writeAttribute(QStringLiteral("time"), seconds(m.elapsedMs));
        if (!plan.file.isEmpty())
            x.writeAttribute(QStringLiteral("file"), xml_text(plan.file));
        for (qsizetype ci = 0; ci < cases.size(); ++ci) {
            const Case& c = cases[ci];
            const CaseOutcome& o = outcomes[mi][ci];
            // A function with a single command step is labelled as well, since the case then bears
            // the function's name and the step's would be lost.
            const bool grouped = c.steps.size() > 1 || !plan.steps[c.steps.first()].function.isEmpty();
            // A step of a function is named in front of its reasons.
            auto label = [&](const StepResult* r, const QString& text) {
                return grouped ? QStringLiteral("%1: %2").arg(frame::hidden(plan.steps[r->index].name, secrets), text)
                               : text;
            };
            x.writeStartElement(QStringLiteral("testcase"));
            x.writeAttribute(QStringLiteral("classname"), xml_text(QStringLiteral("%1.%2").arg(suiteName, m.account)));
            // The case's number in front keeps equal names apart: two login steps may become "1
            // login" and "4 login". It counts cases, so it can differ from the step numbers in the
            // other reports.
            x.writeAttribute(QStringLiteral("name"),
                             xml_text(QStringLiteral("%1 %2").arg(ci + 1).arg(frame::hidden(c.name, secrets))));
            if (c.line > 0)
                x.writeAttribute(QStringLiteral("line"), QString::number(c.line));
            // Microseconds summed over the steps that ran, as seconds: 1500 gives "0.001500".
            x.writeAttribute(QStringLiteral("time"), QString::number(static_cast<double>(o.us) / 1e6, 'f', 6));
            QStringList failed;
            QStringList erred;
            const StepResult* firstFailed = nullptr;
            const StepResult* firstErred = nullptr;
            for (const StepResult* r : o.results) {
                QStringList& into = r->outcome == Outcome::Failed ? failed : erred;
                // Passed steps leave before anything is added, so the list chosen for them above
                // is not touched.
                if (r->outcome == Outcome::Passed)
                    continue;
                // The first step of each sort supplies the message and type below; the reasons of
                // all of them go into the body.
                if (r->outcome == Outcome::Failed && !firstFailed)
                    firstFailed = r;
                if (r->outcome != Outcome::Failed && !firstErred)
                    firstErred = r;
                for (const QString& why : r->reasons)
                    into << label(r, frame::hidden(why, secrets));
            }
            // A case gets one of failure, error and skipped, in that order.
            if (firstFailed) {
                x.writeStartElement(QStringLiteral("failure"));
                x.writeAttribute(QStringLiteral("message"),
                                 xml_text(label(firstFailed, frame::hidden(firstFailed->reasons.value(0), secrets))));
                x.writeAttribute(QStringLiteral("type"),
                                 firstFailed->errorCode ? QStringLiteral("result") : QStringLiteral("expectation"));
                // A failure's body also holds the reasons of silent and refused steps, after its
                // own, since no error element is written beside it.
                x.writeCharacters(xml_text((failed + erred).join(u'\n')));
                x.writeEndElement();
            } else if (firstErred) {
                x.writeStartElement(QStringLiteral("error"));
                x.writeAttribute(QStringLiteral("message"),
                                 xml_text(label(firstErred, frame::hidden(firstErred->reasons.value(0), secrets))));
                x.writeAttribute(QStringLiteral("type"), firstErred->outcome == Outcome::NoReply
                                                             ? QStringLiteral("no-reply")
                                                             : QStringLiteral("refused"));
                x.writeCharacters(xml_text(erred.join(u'\n')));
                x.writeEndElement();
            } else if (o.notRun > 0) {
                // For a refused module the reason goes along, as none of its missing steps has a
                // result that could tell it.
                const QString why =
                    m.refused.isEmpty() ? QStringLiteral("not run") : QStringLiteral("not run: %1").arg(m.refused);
                // An empty element still takes attributes until the next thing is written, so the
                // message has to follow directly.
                x.writeEmptyElement(QStringLiteral("skipped"));
                x.writeAttribute(
                    QStringLiteral("message"),
                    xml_text(o.results.isEmpty()
                                 ? why
                                 : QStringLiteral("%1 of %2 steps %3").arg(o.notRun).arg(c.steps.size()).arg(why)));
            }
            // Written for passed cases too; a case of which no step ran gets no log at all.
            if (!o.results.isEmpty()) {
                QString log;
                for (const StepResult* r : o.results) {
                    // In a case of several steps or of a function, a heading shows which step the
                    // exchanges below belong to.
                    if (grouped)
                        log += QStringLiteral("== %1\n").arg(frame::hidden(plan.steps[r->index].name, secrets));
                    for (const Exchange& ex : r->exchanges) {
                        log += QStringLiteral("sent (%1x): %2\n").arg(ex.attempts).arg(frame::hidden(ex.sent, secrets));
                        log +=
                            QStringLiteral("reply: %1\n")
                                .arg(ex.reply.isEmpty() ? QStringLiteral("(none)") : frame::hidden(ex.reply, secrets));
                    }
                }
                x.writeTextElement(QStringLiteral("system-out"), xml_text(log));
            }
            x.writeEndElement();
        }
        x.writeEndElement();
    }
    x.writeEndElement();
    x.writeEndDocument();
    // After a write error commit is not reached, and the temporary file is dropped with the
    // object, leaving any earlier report in place.
    if (x.hasError() || !file.commit())
        return fail(QStringLiteral("%1: %2").arg(path, file.errorString()));
    return {};
}

QString progress_bar(qsizetype done, qsizetype total, qsizetype failed, int width, qint64 elapsedMs)
{
    // Whole characters, rounded down: 3 of 8 steps at width 20 give 7 filled and 13 dots. The bar
    // is thus full only when all is done, or when there is nothing to do, which also avoids
    // dividing by zero.
    const qsizetype filled = total > 0 ? done * width / total : width;
    QString bar = QStringLiteral("[%1%2] %3/%4 steps  %5 failed")
                      .arg(QString(filled, u'#'), QString(width - filled, u'.'))
                      .arg(done)
                      .arg(total)
                      .arg(failed);
    // The steps to come at the pace of those done.
    if (elapsedMs >= 0 && done > 0 && done < total) {
        // Needs a finished step to take the pace from; a negative elapsed time turns the estimate
        // off. Multiplied before dividing to keep precision, rounded up to a millisecond, then cut
        // to seconds: 10000 ms for 3 of 8 steps leaves 16667 ms, shown as "ETA 0:16".
        const qint64 left = (elapsedMs * (total - done) + done - 1) / done / 1000;
        const qint64 h = left / 3600;
        // Minutes within the hour: 3725 s gives 1, 2 and 05, shown as "1:02:05". Without hours the
        // minutes are not padded.
        const qint64 m = left / 60 % 60;
        const QString ss = QStringLiteral("%1").arg(left % 60, 2, 10, QLatin1Char('0'));
        bar += h > 0 ? QStringLiteral("  ETA %1:%2:%3").arg(h).arg(m, 2, 10, QLatin1Char('0')).arg(ss)
                     : QStringLiteral("  ETA %1:%2").arg(m).arg(ss);
    }
    return bar;
}

} // namespace cli
