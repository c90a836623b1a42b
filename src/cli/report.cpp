#include "cli/report.h"

#include "cli/view.h"

#include <QFile>
#include <QJsonArray>
#include <QSaveFile>
#include <QXmlStreamWriter>

namespace cli {

namespace {

qsizetype command_steps(const Plan& plan)
{
    return std::count_if(plan.steps.cbegin(), plan.steps.cend(),
                         [](const Step& s) { return s.kind == Step::Kind::Command; });
}

// The step's number among the plan's command steps.
qsizetype ordinal(const Plan& plan, int index)
{
    qsizetype n = 0;
    for (int i = 0; i <= index && i < plan.steps.size(); ++i)
        n += plan.steps[i].kind == Step::Kind::Command ? 1 : 0;
    return n;
}

QString seconds(qint64 ms)
{
    return QString::number(static_cast<double>(ms) / 1000.0, 'f', 3);
}

} // namespace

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

QString outcome_word(Outcome o)
{
    switch (o) {
    case Outcome::Passed:
        return QStringLiteral("ok");
    case Outcome::Failed:
        return QStringLiteral("FAILED");
    case Outcome::NoReply:
        return QStringLiteral("NO REPLY");
    case Outcome::Refused:
        return QStringLiteral("REFUSED");
    }
    return {};
}

QStringList step_lines(const Plan& plan, const ModuleResult& module, const StepResult& r, const QStringList& secrets)
{
    const Step& step = plan.steps[r.index];
    QString result;
    if (r.reply)
        result = QStringLiteral("  %1 %2").arg(r.reply->sl.isEmpty() ? QStringLiteral("(none)") : r.reply->sl,
                                               result_caption(r.reply->sl));
    QStringList out;
    out << QStringLiteral("%1  %2/%3  %4%5  %6  %7 ms")
               .arg(module.account)
               .arg(ordinal(plan, r.index))
               .arg(command_steps(plan))
               .arg(masked(step.name, secrets), result, outcome_word(r.outcome))
               .arg(static_cast<double>(r.elapsedUs) / 1000.0, 0, 'f', 1);
    for (const QString& why : r.reasons)
        out << QStringLiteral("    %1").arg(masked(why, secrets));
    return out;
}

QJsonObject step_json(const Plan& plan, const ModuleResult& module, const StepResult& r, const Calibration& c)
{
    const Step& step = plan.steps[r.index];
    QJsonObject o;
    o[QStringLiteral("module")] = module.account;
    o[QStringLiteral("step")] = static_cast<qint64>(ordinal(plan, r.index));
    o[QStringLiteral("name")] = step.name;
    o[QStringLiteral("command")] = verb_name(step.command.verb);
    o[QStringLiteral("outcome")] = outcome_word(r.outcome).toLower();
    o[QStringLiteral("reasons")] = QJsonArray::fromStringList(r.reasons);
    QJsonArray exchanges;
    for (const Exchange& x : r.exchanges) {
        exchanges.append(QJsonObject{
            {QStringLiteral("sent"), x.sent},
            {QStringLiteral("reply"), x.reply.isEmpty() ? QJsonValue() : QJsonValue(x.reply)},
            {QStringLiteral("attempts"), x.attempts},
            {QStringLiteral("round_trip_ms"),
             x.roundTripUs < 0 ? QJsonValue() : QJsonValue(static_cast<double>(x.roundTripUs) / 1000.0)},
        });
    }
    o[QStringLiteral("exchanges")] = exchanges;
    o[QStringLiteral("elapsed_ms")] = static_cast<double>(r.elapsedUs) / 1000.0;
    o[QStringLiteral("reply")] = r.reply ? QJsonValue(view_json(*r.reply, c, step.command.day)) : QJsonValue();
    return o;
}

QStringList reply_lines(const Plan& plan, const ModuleResult& module, const StepResult& r, const Calibration& c,
                        const QStringList& secrets)
{
    QStringList out;
    const Step& step = plan.steps[r.index];
    if (r.reply) {
        for (const QString& line : view_lines(*r.reply, c, step.command.day))
            out << masked(line, secrets);
    }
    if (r.outcome != Outcome::Passed) {
        for (const QString& why : r.reasons)
            out << QStringLiteral("%1: %2").arg(module.account, masked(why, secrets));
    }
    return out;
}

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
        steps += m.steps.size();
        passed += p;
        failed += f;
        silent += n;
        const qsizetype planned = command_steps(plan);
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
        modules.append(QJsonObject{{QStringLiteral("module"), m.account},
                                   {QStringLiteral("steps"), static_cast<qint64>(m.steps.size())},
                                   {QStringLiteral("passed"), static_cast<qint64>(p)},
                                   {QStringLiteral("refused"), m.refused.isEmpty() ? QJsonValue() : m.refused},
                                   {QStringLiteral("elapsed_ms"), m.elapsedMs}});
    }
    return QJsonObject{{QStringLiteral("summary"), QJsonObject{{QStringLiteral("modules"), modules},
                                                               {QStringLiteral("steps"), static_cast<qint64>(steps)},
                                                               {QStringLiteral("passed"), static_cast<qint64>(passed)},
                                                               {QStringLiteral("exit_status"), exit_status(results)},
                                                               {QStringLiteral("elapsed_ms"), elapsedMs}}}};
}

bool write_junit(const QString& path, const Plan& plan, const QList<ModuleResult>& results, const QStringList& secrets,
                 QString* error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    const QString suiteName = plan.name.isEmpty() ? QStringLiteral("norvik-cli") : plan.name;
    QXmlStreamWriter x(&file);
    x.setAutoFormatting(true);
    x.writeStartDocument();
    qsizetype tests = 0;
    qsizetype failures = 0;
    qsizetype errors = 0;
    qint64 ms = 0;
    for (const ModuleResult& m : results) {
        tests += command_steps(plan);
        for (const StepResult& s : m.steps) {
            failures += s.outcome == Outcome::Failed ? 1 : 0;
            errors += s.outcome == Outcome::NoReply || s.outcome == Outcome::Refused ? 1 : 0;
        }
        errors += m.refused.isEmpty() || !m.steps.isEmpty() ? 0 : 1;
        ms = std::max(ms, m.elapsedMs);
    }
    x.writeStartElement(QStringLiteral("testsuites"));
    x.writeAttribute(QStringLiteral("name"), suiteName);
    x.writeAttribute(QStringLiteral("tests"), QString::number(tests));
    x.writeAttribute(QStringLiteral("failures"), QString::number(failures));
    x.writeAttribute(QStringLiteral("errors"), QString::number(errors));
    for (const ModuleResult& m : results) {
        qsizetype f = 0;
        qsizetype e = 0;
        for (const StepResult& s : m.steps) {
            f += s.outcome == Outcome::Failed ? 1 : 0;
            e += s.outcome == Outcome::NoReply || s.outcome == Outcome::Refused ? 1 : 0;
        }
        const qsizetype planned = command_steps(plan);
        x.writeStartElement(QStringLiteral("testsuite"));
        x.writeAttribute(QStringLiteral("name"), QStringLiteral("module %1").arg(m.account));
        x.writeAttribute(QStringLiteral("tests"), QString::number(planned));
        x.writeAttribute(QStringLiteral("failures"), QString::number(f));
        x.writeAttribute(QStringLiteral("errors"), QString::number(e));
        x.writeAttribute(QStringLiteral("skipped"), QString::number(planned - m.steps.size()));
        x.writeAttribute(QStringLiteral("time"), seconds(m.elapsedMs));
        if (!plan.file.isEmpty())
            x.writeAttribute(QStringLiteral("file"), plan.file);
        QHash<int, const StepResult*> byIndex;
        for (const StepResult& s : m.steps)
            byIndex.insert(s.index, &s);
        for (int i = 0; i < plan.steps.size(); ++i) {
            const Step& step = plan.steps[i];
            if (step.kind != Step::Kind::Command)
                continue;
            x.writeStartElement(QStringLiteral("testcase"));
            x.writeAttribute(QStringLiteral("classname"), QStringLiteral("%1.%2").arg(suiteName, m.account));
            x.writeAttribute(QStringLiteral("name"),
                             QStringLiteral("%1 %2").arg(ordinal(plan, i)).arg(masked(step.name, secrets)));
            if (step.line > 0)
                x.writeAttribute(QStringLiteral("line"), QString::number(step.line));
            const StepResult* r = byIndex.value(i);
            if (!r) {
                x.writeAttribute(QStringLiteral("time"), QStringLiteral("0"));
                x.writeEmptyElement(QStringLiteral("skipped"));
                x.writeAttribute(QStringLiteral("message"), m.refused.isEmpty()
                                                                ? QStringLiteral("not run")
                                                                : QStringLiteral("not run: %1").arg(m.refused));
                x.writeEndElement();
                continue;
            }
            x.writeAttribute(QStringLiteral("time"), QString::number(static_cast<double>(r->elapsedUs) / 1e6, 'f', 6));
            const QString reasons = masked(r->reasons.join(u'\n'), secrets);
            if (r->outcome == Outcome::Failed) {
                x.writeStartElement(QStringLiteral("failure"));
                x.writeAttribute(QStringLiteral("message"), masked(r->reasons.value(0), secrets));
                x.writeAttribute(QStringLiteral("type"),
                                 r->errorCode ? QStringLiteral("result") : QStringLiteral("expectation"));
                x.writeCharacters(reasons);
                x.writeEndElement();
            } else if (r->outcome != Outcome::Passed) {
                x.writeStartElement(QStringLiteral("error"));
                x.writeAttribute(QStringLiteral("message"), masked(r->reasons.value(0), secrets));
                x.writeAttribute(QStringLiteral("type"), r->outcome == Outcome::NoReply ? QStringLiteral("no-reply")
                                                                                        : QStringLiteral("refused"));
                x.writeCharacters(reasons);
                x.writeEndElement();
            }
            QString log;
            for (const Exchange& ex : r->exchanges) {
                log += QStringLiteral("sent (%1x): %2\n").arg(ex.attempts).arg(masked(ex.sent, secrets));
                log += QStringLiteral("reply: %1\n")
                           .arg(ex.reply.isEmpty() ? QStringLiteral("(none)") : masked(ex.reply, secrets));
            }
            x.writeTextElement(QStringLiteral("system-out"), log);
            x.writeEndElement();
        }
        x.writeEndElement();
    }
    x.writeEndElement();
    x.writeEndDocument();
    if (x.hasError() || !file.commit()) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

QString progress_bar(qsizetype done, qsizetype total, qsizetype failed, int width)
{
    const qsizetype filled = total > 0 ? done * width / total : width;
    return QStringLiteral("[%1%2] %3/%4 steps  %5 failed")
        .arg(QString(filled, u'#'), QString(width - filled, u'.'))
        .arg(done)
        .arg(total)
        .arg(failed);
}

} // namespace cli
