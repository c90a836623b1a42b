/*
 * Turns the YAML text of a test plan into a flat list of steps, or into a list of errors with
 * their positions. read_plan loads a file and passes its text to read_plan_text, which parses it
 * and gives the node tree to a Reader. The Reader checks the tags of the tree, then walks the
 * steps: a command's inputs go to command_of, a wait becomes a pause and a repeat is unrolled by
 * recursion. Problems collect in the Reader's errors, and a plan is handed out only when that list
 * is empty.
 */
#include "cli/plan_file.h"

#include "cli/inputs.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <yaml-cpp/yaml.h>

#include <cmath>

namespace cli {

namespace {

// Beyond this many nodes visited (aliases included) a plan is refused: a few
// lines of anchors must not make the reader walk for ever.
constexpr int kMaxNodes = 1000000;

QString str(const std::string& s)
{
    return QString::fromStdString(s);
}

class Reader {
public:
    Reader(QString origin, QString baseDir) : m_origin(std::move(origin)), m_baseDir(std::move(baseDir)) { }

    QStringList errors;

    Plan read(const YAML::Node& root)
    {
        Plan plan;
        plan.file = m_origin;
        // Tags are checked before anything else because the later steps look only at values and
        // would take a tagged scalar for a plain one. This walk also limits the size of the tree
        // before the rest follows its aliases.
        if (!check_tags(root))
            return plan;
        if (!root.IsMap()) {
            error(root, QStringLiteral("a plan is a mapping with the key steps"));
            return plan;
        }
        if (!keys(root, {"name", "steps"}, "the plan"))
            return plan;
        // The node is const, so looking up a missing key gives a node that tests false and adds
        // nothing to the mapping. A key with nothing after it does test true, and scalar() then
        // refuses it.
        if (root["name"])
            plan.name = scalar(root["name"], "name").value_or(QString());
        if (!root["steps"]) {
            error(root, QStringLiteral("the plan has no steps"));
            return plan;
        }
        steps(root["steps"], plan.steps, {});
        // An empty list causes no error of its own, so it is caught here. When errors are already
        // recorded they may be why no step was added, and a second message would mislead.
        if (plan.steps.isEmpty() && errors.isEmpty())
            error(root["steps"], QStringLiteral("the plan has no steps"));
        return plan;
    }

private:
    // yaml-cpp counts lines and columns from 0, people from 1. A node without a position has line
    // -1 there, which becomes 0 here, and error() then leaves the position out.
    Where where(const YAML::Node& n) const { return {n.Mark().line + 1, n.Mark().column + 1}; }

    void error(const Where& at, const QString& why)
    {
        if (at.line > 0)
            errors << QStringLiteral("%1:%2:%3: %4").arg(m_origin).arg(at.line).arg(at.column).arg(why);
        else
            errors << QStringLiteral("%1: %2").arg(m_origin, why);
    }
    void error(const YAML::Node& n, const QString& why) { error(where(n), why); }

    // Custom tags ("!shell ...") do nothing here; say so rather than ignore them.
    bool check_tags(const YAML::Node& n)
    {
        // Counts visits, not distinct nodes: 100 nodes behind an anchor that is used 50 times
        // count as 5000. The message is given on the first visit past the limit; later ones return
        // false quietly and go no deeper.
        if (++m_nodes > kMaxNodes) {
            if (m_nodes == kMaxNodes + 1)
                error(n, QStringLiteral("the plan is too large (aliases nested too deep?)"));
            return false;
        }
        const std::string& tag = n.Tag();
        // yaml-cpp gives "?" to plain values and "!" to quoted ones, so neither was written by
        // hand as a custom tag. The last test lets through YAML's standard tags, such as !!str, by
        // their common prefix.
        if (!tag.empty() && tag != "?" && tag != "!" && tag.rfind("tag:yaml.org,2002:", 0) != 0) {
            error(n, QStringLiteral("tag %1 means nothing in a plan").arg(str(tag)));
            return false;
        }
        bool ok = true;
        if (n.IsMap()) {
            // The calls stand to the left of ok, so a failure in one entry does not stop the look
            // at the next and one read can report several bad tags. A bad key does skip its own
            // value.
            for (const auto& kv : n)
                ok = check_tags(kv.first) && check_tags(kv.second) && ok;
        } else if (n.IsSequence()) {
            for (const auto& item : n)
                ok = check_tags(item) && ok;
        }
        return ok;
    }

    // Every key of a mapping is known, and none is given twice.
    bool keys(const YAML::Node& map, std::initializer_list<const char*> known, const char* what)
    {
        QStringList names;
        for (const char* k : known)
            names << QLatin1String(k);
        return keys(map, names, QLatin1String(what));
    }
    // Walks the entries instead of looking keys up, because a lookup would show just one of two
    // equal keys. It goes on after a bad key so that the others are reported too. A key that is
    // itself a list or mapping reads as an empty name and is refused as unknown.
    bool keys(const YAML::Node& map, const QStringList& known, const QString& what)
    {
        bool ok = true;
        QSet<QString> seen;
        for (const auto& kv : map) {
            const QString key = kv.first.IsScalar() ? str(kv.first.Scalar()) : QString();
            if (!known.contains(key)) {
                error(kv.first, QStringLiteral("unknown key \"%1\" in %2 (known: %3)")
                                    .arg(key, what, known.join(QStringLiteral(", "))));
                ok = false;
            } else if (seen.contains(key)) {
                error(kv.first, QStringLiteral("\"%1\" is given twice in %2").arg(key, what));
                ok = false;
            }
            seen.insert(key);
        }
        return ok;
    }

    // Gives the text as written, without its YAML type; number() and boolean() do the conversion.
    // A null value is not a scalar and is refused, while a quoted empty string passes as empty
    // text.
    std::optional<QString> scalar(const YAML::Node& n, const char* what)
    {
        if (!n.IsScalar()) {
            error(n, QStringLiteral("%1 wants a single value").arg(QLatin1String(what)));
            return std::nullopt;
        }
        return str(n.Scalar());
    }

    std::optional<double> number(const YAML::Node& n, const char* what, double lo, double hi)
    {
        const std::optional<QString> s = scalar(n, what);
        if (!s)
            return std::nullopt;
        bool ok = false;
        const double v = s->toDouble(&ok);
        if (!ok || !std::isfinite(v) || v < lo || v > hi) {
            error(n, QStringLiteral("%1 is a number from %2 to %3, not \"%4\"")
                         .arg(QLatin1String(what))
                         .arg(lo)
                         .arg(hi)
                         .arg(*s));
            return std::nullopt;
        }
        return v;
    }

    std::optional<bool> boolean(const YAML::Node& n, const char* what)
    {
        const std::optional<QString> s = scalar(n, what);
        // Just these two spellings count; "yes", "on" and "True" are refused. When scalar() has
        // failed there is already an error, so the message below is kept for text that is neither
        // word.
        if (s && (*s == u"true" || *s == u"false"))
            return *s == u"true";
        if (s)
            error(n, QStringLiteral("%1 is true or false, not \"%2\"").arg(QLatin1String(what), *s));
        return std::nullopt;
    }

    // A bound left out means no limit on that side: {min: 20} accepts 20 and above. At least one
    // is required, and equal bounds are allowed, which asks for exactly that value.
    std::optional<Range> range(const YAML::Node& n, const char* what)
    {
        if (!n.IsMap()) {
            error(n, QStringLiteral("%1 wants {min: ..., max: ...}").arg(QLatin1String(what)));
            return std::nullopt;
        }
        if (!keys(n, {"min", "max"}, what))
            return std::nullopt;
        Range r;
        if (n["min"])
            r.min = number(n["min"], "min", -1e30, 1e30);
        if (n["max"])
            r.max = number(n["max"], "max", -1e30, 1e30);
        if (!r.min && !r.max) {
            error(n, QStringLiteral("%1 wants min, max or both").arg(QLatin1String(what)));
            return std::nullopt;
        }
        if (r.min && r.max && *r.min > *r.max) {
            error(n, QStringLiteral("%1: min is above max").arg(QLatin1String(what)));
            return std::nullopt;
        }
        return r;
    }

    // Accepts 1 to most characters, each from allowed or "?". With "AZ" and 8, "AZ?A" passes,
    // while the empty text, "AB" and nine letters fail. The case of a letter matters.
    std::optional<QString> letters(const YAML::Node& n, const char* what, const QString& allowed, int most)
    {
        std::optional<QString> s = scalar(n, what);
        if (!s)
            return std::nullopt;
        bool ok = !s->isEmpty() && s->size() <= most;
        for (QChar c : *s)
            ok = ok && (c == u'?' || allowed.contains(c));
        if (!ok) {
            error(n, QStringLiteral("%1 is up to %2 letters of %3 or \"?\", not \"%4\"")
                         .arg(QLatin1String(what))
                         .arg(most)
                         .arg(allowed, *s));
            return std::nullopt;
        }
        return s;
    }

    // Fills in e from the step's expect mapping. The command is needed because day and no_reply
    // make sense for some commands only. After a bad entry the others are still checked, so one
    // read shows as many mistakes as it can.
    void expect(const YAML::Node& n, const Command& c, Expect& e)
    {
        if (!n.IsMap()) {
            error(n, QStringLiteral("expect wants a mapping"));
            return;
        }
        if (!keys(n, {"result", "switches", "inputs", "temperature", "humidity", "channels", "ac", "day", "no_reply"},
                  "expect"))
            return;
        if (const YAML::Node r = n["result"]) {
            // One code and a list of codes take the same path, so "result: YK" and "result: [YK]"
            // mean the same.
            QList<YAML::Node> items;
            if (r.IsSequence()) {
                for (const auto& item : r)
                    items.append(item);
            } else {
                items.append(r);
            }
            for (const YAML::Node& item : items) {
                const std::optional<QString> code = scalar(item, "result");
                if (code && (code->size() != 2 || code->contains(u'|')))
                    error(item, QStringLiteral("a result code is two letters such as YK, not \"%1\"").arg(*code));
                else if (code)
                    e.result << *code;
            }
        }
        if (n["switches"])
            e.switches = letters(n["switches"], "switches", QStringLiteral("AZCBY0"), 16).value_or(QString());
        if (n["inputs"])
            e.inputs = letters(n["inputs"], "inputs", QStringLiteral("AZ"), 8).value_or(QString());
        if (n["temperature"])
            e.temperature = range(n["temperature"], "temperature");
        if (n["humidity"])
            e.humidity = range(n["humidity"], "humidity");
        if (const YAML::Node ch = n["channels"]) {
            if (!ch.IsMap()) {
                error(ch, QStringLiteral("channels wants a mapping of channel 1 to 8 to {min, max}"));
            } else {
                for (const auto& kv : ch) {
                    bool ok = false;
                    const int k = str(kv.first.Scalar()).toInt(&ok);
                    if (!ok || k < 1 || k > 8) {
                        error(kv.first, QStringLiteral("a channel is 1 to 8, not \"%1\"").arg(str(kv.first.Scalar())));
                        continue;
                    }
                    // Channels are numbered from 1 in a plan and from 0 in the Expect: channel 8
                    // is stored under 7.
                    if (const std::optional<Range> r = range(kv.second, "a channel"))
                        e.channels.insert(k - 1, *r);
                }
            }
        }
        if (n["ac"]) {
            if (const std::optional<QString> k = scalar(n["ac"], "ac")) {
                e.ac = ac_key_of(*k);
                if (!e.ac)
                    error(n["ac"], QStringLiteral("no air-conditioner key \"%1\"").arg(*k));
            }
        }
        if (const YAML::Node d = n["day"]) {
            // The day expected is a single day's record, so the command has to be a schedule-get
            // or schedule-set that names one day, numbered from 1.
            if (c.day < 1 || (c.verb != Verb::ScheduleGet && c.verb != Verb::ScheduleSet)) {
                error(d, QStringLiteral("expect day needs a schedule-get or schedule-set of one day"));
            } else if (d.IsSequence()) {
                schedule::Day day{};
                if (d.size() != schedule::kSlots)
                    error(d, QStringLiteral("a day has 4 slots, not %1").arg(d.size()));
                // Bounded by both sizes: a list that is too long must not write past the array,
                // and one that is too short leaves the remaining slots at their initial value.
                // Either way the length error is already recorded.
                for (std::size_t i = 0; i < d.size() && i < day.size(); ++i) {
                    const std::optional<QString> t = scalar(d[i], "a slot");
                    const std::optional<schedule::Slot> s = t ? slot_of(*t) : std::nullopt;
                    if (t && !s)
                        error(d[i], QStringLiteral("\"%1\" is not HH:MM on|off").arg(*t));
                    else if (s)
                        day[i] = *s;
                }
                // A list of slots is turned into the same kind of record that can be written
                // directly as text, so e.day holds a record in both cases.
                e.day = schedule::record_of(day);
            } else if (const std::optional<QString> record = scalar(d, "day")) {
                if (record->size() != schedule::kDayLength)
                    error(d, QStringLiteral("a day record is 20 characters, not %1").arg(record->size()));
                e.day = record;
            }
        }
        if (n["no_reply"]) {
            e.noReply = boolean(n["no_reply"], "no_reply").value_or(false);
            // no_reply itself counts as one entry, so a size above 1 means something else is
            // expected too. With no_reply: false other expectations may stand beside it.
            if (e.noReply && n.size() > 1)
                error(n["no_reply"], QStringLiteral("no_reply: true expects nothing else"));
            if (e.noReply && queries_first_verb(c))
                error(n["no_reply"], QStringLiteral("a schedule-set of one day needs the reply to its query"));
        }
    }

    // False when the day is 0, so a schedule-set without a single day may expect no reply.
    static bool queries_first_verb(const Command& c) { return c.verb == Verb::ScheduleSet && c.day != 0; }

    // Appends at most one step. The verb is settled first because it decides which keys the step
    // may have; the inputs then have to make a command before the name, expectations and limits
    // are read. The suffix marks the round of the repeats around the step and is empty outside
    // them.
    void command_step(const YAML::Node& n, QList<Step>& out, const QString& suffix)
    {
        Step step;
        step.line = where(n).line;
        const std::optional<QString> name = scalar(n["command"], "command");
        if (!name)
            return;
        const std::optional<Verb> verb = verb_of(*name);
        if (!verb) {
            QStringList all;
            // Relies on Raw being the last verb: one declared after it would be missing from this
            // message.
            for (int v = 0; v <= static_cast<int>(Verb::Raw); ++v)
                all << verb_name(static_cast<Verb>(v));
            error(n["command"], QStringLiteral("no command \"%1\" (commands: %2)").arg(*name, all.join(u", ")));
            return;
        }
        QStringList known = {QStringLiteral("command"), QStringLiteral("name"), QStringLiteral("expect"),
                             QStringLiteral("timeout"), QStringLiteral("retries")};
        known << input_names(*verb);
        if (!keys(n, known, QStringLiteral("a %1 step").arg(*name)))
            return;
        Inputs inputs;
        for (const auto& kv : n) {
            const QString key = str(kv.first.Scalar());
            // The step's other keys, such as name and expect, are handled below and must not reach
            // command_of as inputs.
            if (!input_names(*verb).contains(key))
                continue;
            Input in;
            // The position of the value travels with it, so that a problem command_of finds can
            // point at the value rather than at the step.
            in.at = where(kv.second);
            if (kv.second.IsSequence()) {
                // Keeps [x] apart from x, which both give one value.
                in.list = true;
                for (const auto& item : kv.second) {
                    if (const std::optional<QString> s = scalar(item, "a list item"))
                        in.values << *s;
                }
            } else if (const std::optional<QString> s = scalar(kv.second, "an input")) {
                in.values << *s;
            }
            inputs.insert(key, in);
        }
        QList<Problem> problems;
        const std::optional<Command> c = command_of(*verb, inputs, {m_baseDir, {}}, &problems);
        // A problem that belongs to no single input has no line and is placed at the start of the
        // step.
        for (const Problem& p : problems)
            error(p.at.line > 0 ? p.at : where(n), p.text);
        if (!c)
            return;
        step.command = *c;
        if (n["name"])
            step.name = scalar(n["name"], "name").value_or(QString());
        if (step.name.isEmpty())
            step.name = describe(*c);
        // Added after the default name is chosen, so that named and unnamed steps alike show which
        // round they belong to.
        step.name += suffix;
        if (n["expect"])
            expect(n["expect"], *c, step.expect);
        if (n["timeout"]) {
            // Seconds in the plan, milliseconds in the step: 1.5 becomes 1500. The lower limit of
            // 0.001 is one millisecond, so the result does not round to 0.
            if (const std::optional<double> t = number(n["timeout"], "timeout", 0.001, 600))
                step.timeoutMs = static_cast<int>(std::lround(*t * 1000));
        }
        if (n["retries"]) {
            if (const std::optional<double> r = number(n["retries"], "retries", 0, 100))
                step.retries = static_cast<int>(*r);
        }
        out.append(step);
    }

    // Appends to the one flat list in plan order, and calls itself for the steps inside a repeat,
    // so repeats can be nested. A bad step is reported and left out, and the next one is still
    // read.
    void steps(const YAML::Node& list, QList<Step>& out, const QString& suffix)
    {
        if (!list.IsSequence()) {
            error(list, QStringLiteral("steps is a list"));
            return;
        }
        for (const auto& n : list) {
            if (out.size() > kMaxSteps)
                return;
            if (!n.IsMap()) {
                error(n, QStringLiteral("a step is a mapping (command:, wait: or repeat:)"));
                continue;
            }
            // Counted rather than tested in turn, so that a step with both command and wait is
            // refused instead of one of them being passed over.
            const int kinds = (n["command"] ? 1 : 0) + (n["wait"] ? 1 : 0) + (n["repeat"] ? 1 : 0);
            if (kinds != 1) {
                error(n, QStringLiteral("a step has exactly one of command:, wait: and repeat:"));
                continue;
            }
            if (n["command"]) {
                command_step(n, out, suffix);
            } else if (n["wait"]) {
                if (!keys(n, {"wait", "name"}, "a wait step"))
                    continue;
                Step step;
                step.kind = Step::Kind::Wait;
                step.line = where(n).line;
                const std::optional<double> s = number(n["wait"], "wait", 0, 86400);
                if (!s)
                    continue;
                // The longest wait, a day, is 86400000 ms, which fits in an int.
                step.waitMs = static_cast<int>(std::lround(*s * 1000));
                step.name = (n["name"] ? scalar(n["name"], "name").value_or(QString()) : QString());
                if (step.name.isEmpty())
                    step.name = QStringLiteral("wait %1 s").arg(*s);
                step.name += suffix;
                out.append(step);
            } else {
                if (!keys(n, {"repeat", "steps", "name"}, "a repeat step"))
                    continue;
                const std::optional<double> count = number(n["repeat"], "repeat", 1, kMaxSteps);
                if (!count)
                    continue;
                if (!n["steps"]) {
                    error(n, QStringLiteral("repeat needs steps"));
                    continue;
                }
                const QString label = n["name"] ? scalar(n["name"], "name").value_or(QString()) : QString();
                const int times = static_cast<int>(*count);
                for (int i = 0; i < times && out.size() <= kMaxSteps; ++i) {
                    const QString s = QStringLiteral(" [%1%2/%3]")
                                          .arg(label.isEmpty() ? QString() : label + u' ')
                                          .arg(i + 1)
                                          .arg(times);
                    const qsizetype errorsBefore = errors.size();
                    // The inner round comes before the outer one: a step named "ping" in a repeat
                    // of 3 inside a repeat of 2 starts as "ping [1/3] [1/2]". With the label
                    // "warm" on the inner repeat it is "ping [warm 1/3] [1/2]".
                    steps(n["steps"], out, s + suffix);
                    if (errors.size() != errorsBefore)
                        break; // the same errors again on every round
                }
            }
        }
        if (out.size() > kMaxSteps && !m_tooMany) {
            m_tooMany = true;
            error(list, QStringLiteral("more than %1 steps once the repeats are unrolled").arg(kMaxSteps));
        }
    }

    QString m_origin;
    QString m_baseDir;
    int m_nodes = 0;
    bool m_tooMany = false;
};

} // namespace

// origin only names the source in errors and in the plan, while baseDir is handed on to
// command_of. The result has either errors or a plan, never both.
PlanRead read_plan_text(const QString& text, const QString& origin, const QString& baseDir)
{
    PlanRead out;
    YAML::Node root;
    // A syntax error makes yaml-cpp throw, so there is no tree to check and this one error is the
    // whole result. Its mark counts from 0 as well.
    try {
        root = YAML::Load(text.toStdString());
    } catch (const YAML::Exception& e) {
        out.errors
            << QStringLiteral("%1:%2:%3: %4").arg(origin).arg(e.mark.line + 1).arg(e.mark.column + 1).arg(str(e.msg));
        return out;
    }
    Reader reader(origin, baseDir);
    Plan plan = reader.read(root);
    out.errors = reader.errors;
    if (out.errors.isEmpty())
        out.plan = std::move(plan);
    return out;
}

PlanRead read_plan(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        PlanRead out;
        out.errors << QStringLiteral("%1: %2").arg(path, f.errorString());
        return out;
    }
    // The base directory is the plan's own folder as an absolute path, so it does not depend on
    // where the client was started.
    return read_plan_text(QString::fromUtf8(f.readAll()), path, QFileInfo(path).absolutePath());
}

} // namespace cli
