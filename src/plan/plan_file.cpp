/*
 * Reads a YAML plan into a flat list of steps, or into a list of errors with their places. A file
 * goes through read_plan, read_plan_bytes and read_plan_text, which check its size, its encoding
 * and its syntax in turn before Reader walks the tree. Reader first bounds the work, by list
 * length, node count and unrolled step count, and only then makes steps, with repeats and
 * functions written out in place. It collects errors instead of stopping at the first, and one
 * error is enough for no plan to be returned. The names of functions and what was remembered are
 * shared between steps and finally, so the two lists must be read in that order.
 */
#include "plan/plan_file.h"

#include "plan/inputs.h"
#include "plan/yaml_tree.h"
#include "protocol/bounded_file.h"

#include <QFileInfo>
#include <QSet>
#include <QVarLengthArray>

#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace cli {

namespace {

// Beyond this many nodes visited (aliases included) a plan is refused: a few
// lines of anchors must not make the reader walk for ever.
constexpr int kMaxNodes = 1000000;

// Line and column (from 1) of text[at].
Where where_in(QStringView text, qsizetype at)
{
    const QStringView before = text.first(at);
    const qsizetype lineStart = before.lastIndexOf(u'\n') + 1;
    return {static_cast<int>(before.count(u'\n')) + 1, static_cast<int>(at - lineStart) + 1};
}

QString str(std::string_view s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// A mapping's value under a key (its first), or none (false).
YamlNode at(const YamlNode& map, std::string_view key)
{
    for (const auto& kv : map.pairs()) {
        if (kv.first.is_scalar() && kv.first.text() == key)
            return kv.second;
    }
    return {};
}

// A mapping's values by key, gathered in one walk for the lookups of one
// step.
class Fields {
public:
    // The keys are kept as views into the tree's text, so the tree must outlive this object. Keys
    // that are not scalars are passed over here; keys() reports them.
    explicit Fields(const YamlNode& map)
    {
        for (const auto& kv : map.pairs()) {
            if (kv.first.is_scalar())
                m_items.append({kv.first.text(), kv.second});
        }
    }
    YamlNode operator[](std::string_view key) const
    {
        // The first of two equal keys wins, as in at(). A step is refused for the second one when
        // keys() runs over it.
        for (const auto& [k, v] : m_items) {
            if (k == key)
                return v;
        }
        return {};
    }

private:
    QVarLengthArray<std::pair<std::string_view, YamlNode>, 8> m_items;
};

// Holds the state of one reading: nodes counted, functions named, things remembered. Nothing
// resets it, so each plan needs a Reader of its own. After read(), the plan counts only if errors
// is empty.
class Reader {
public:
    Reader(QString origin, QString baseDir) : m_origin(std::move(origin)), m_baseDir(std::move(baseDir)) { }

    QStringList errors;

    // The order of the checks matters. The walks further down recurse through the tree and rely on
    // check_tags having ended on an alias that contains itself. Errors that make the rest
    // pointless return at once; the others are noted and reading goes on, so that one run shows as
    // many as possible.
    Plan read(const YamlNode& root)
    {
        Plan plan;
        plan.file = m_origin;
        if (!root.is_map()) {
            error(root, QStringLiteral("a plan is a mapping with the key steps"));
            return plan;
        }
        // Told before the steps are walked, which would take long and end
        // on the count of nodes.
        for (const char* list : {"steps", "finally"}) {
            const YamlNode n = at(root, list);
            if (n && n.is_sequence() && n.size() > static_cast<std::size_t>(kMaxSteps)) {
                error(n, QStringLiteral("%1 holds %2 steps, more than %3")
                             .arg(QLatin1String(list))
                             .arg(n.size())
                             .arg(kMaxSteps));
                return plan;
            }
        }
        if (!check_tags(root))
            return plan;
        if (!keys(root, {"name", "account", "calibration", "overwrites", "steps", "finally"}, "the plan"))
            return plan;
        // Counted before anything is unrolled: a plan too large is walked
        // once, each repeat a single round, for the errors it holds.
        const std::int64_t made = unrolled(at(root, "steps"));
        // The error is put on the list that crosses the limit: on steps when it is too long alone,
        // otherwise on finally, whose steps come on top.
        if (made > kMaxSteps || made + unrolled(at(root, "finally")) > kMaxSteps) {
            error(made > kMaxSteps ? at(root, "steps") : at(root, "finally"),
                  QStringLiteral("more than %1 steps once the repeats are unrolled").arg(kMaxSteps));
            // The plan is already refused by the error above; this only keeps the walk short while
            // it looks for more errors.
            m_once = true;
        }
        if (at(root, "name"))
            plan.name = scalar(at(root, "name"), "name").value_or(QString());
        if (at(root, "account")) {
            plan.account = scalar(at(root, "account"), "account").value_or(QString());
            if (plan.account.isEmpty() || plan.account.size() > 5 || plan.account.contains(u'|'))
                error(at(root, "account"),
                      QStringLiteral("an account is 1 to 5 characters without \"|\", not \"%1\"").arg(plan.account));
        }
        if (at(root, "overwrites")) {
            plan.overwrites = scalar(at(root, "overwrites"), "overwrites").value_or(QString()).trimmed();
            if (plan.overwrites.isEmpty())
                error(at(root, "overwrites"), QStringLiteral("overwrites says what the plan overwrites"));
            // It is shown on a terminal as it stands.
            if (std::any_of(plan.overwrites.cbegin(), plan.overwrites.cend(),
                            [](QChar c) { return c.category() == QChar::Other_Control; }))
                error(at(root, "overwrites"), QStringLiteral("overwrites is one line without control characters"));
        }
        // The values are read into a copy that starts from the defaults, and the plan takes it
        // only when all went well. Without the key plan.calibration stays unset, which tells a run
        // that the plan names none.
        if (const YamlNode cal = at(root, "calibration")) {
            Calibration c = Calibration::defaults();
            if (const Result<void, ChannelsError> read = c.read_channels(cal); !read)
                error(Where{read.error().line, read.error().column},
                      QStringLiteral("calibration: %1").arg(read.error().why));
            else
                plan.calibration = c;
        }
        // A plan with only a finally list is refused as well.
        if (!at(root, "steps")) {
            error(root, QStringLiteral("the plan has no steps"));
            return plan;
        }
        // At least one step an item; a repeat makes more.
        plan.steps.reserve(static_cast<qsizetype>(at(root, "steps").size()));
        steps(at(root, "steps"), plan.steps, {}, {}, true);
        // An empty result is worth its own message only if no other error explains it.
        if (plan.steps.isEmpty() && errors.isEmpty())
            error(at(root, "steps"), QStringLiteral("the plan has no steps"));
        // Read after steps with the same Reader, so a restore here can rely on a remember in
        // steps, and a function name used there cannot be used again.
        if (const YamlNode fin = at(root, "finally")) {
            const qsizetype from = plan.steps.size();
            steps(fin, plan.steps, {}, {}, true);
            // steps() knows nothing of the finally list, so its steps are marked afterwards, from
            // the first one it appended.
            for (qsizetype i = from; i < plan.steps.size(); ++i)
                plan.steps[i].always = true;
            if (plan.steps.size() == from && errors.isEmpty())
                error(fin, QStringLiteral("finally has no steps"));
        }
        return plan;
    }

private:
    // The tree counts lines and columns from 0, the messages from 1.
    Where where(const YamlNode& n) const { return {n.mark().line + 1, n.mark().column + 1}; }

    void error(const Where& at, const QString& why)
    {
        // A place without a line, such as one that a calibration error may carry, is left out of
        // the message instead of being printed as 0.
        if (at.line > 0)
            errors << QStringLiteral("%1:%2:%3: %4").arg(m_origin).arg(at.line).arg(at.column).arg(why);
        else
            errors << QStringLiteral("%1: %2").arg(m_origin, why);
    }
    void error(const YamlNode& n, const QString& why) { error(where(n), why); }

    // Tags ("!shell ...", "!!str", whatever a %TAG directive makes of them)
    // do nothing here; say so rather than ignore them. A NUL ("\0" in
    // quotes) would cut a frame; no text holds one. Depth first in document
    // order, on a stack of its own: an alias may stand inside the node it
    // names, and such a walk ends on the count of nodes, not on the depth.
    bool check_tags(const YamlNode& root)
    {
        // A node whose children are being visited. next moves on only when the child is done, so
        // it still points at a child while that child lies above it on the stack.
        struct Open {
            YamlNode node;
            std::size_t next = 0; // the child to visit next
            bool ok = true;
        };
        // A child's outcome: a mapping's value is checked only when its key
        // passed.
        const auto done = [](Open& o, bool passed) {
            // The children of a mapping alternate between key and value, so an even index is a
            // key. If the key at 0 fails, next goes from 0 to 2 and the value at 1 is never
            // visited, which saves follow-up errors about it.
            if (o.node.is_map() && o.next % 2 == 0 && !passed) {
                o.ok = false;
                o.next += 2;
                return;
            }
            o.ok = o.ok && passed;
            ++o.next;
        };
        if (!check_node(root))
            return false;
        std::vector<Open> open{{root}};
        while (true) {
            // Taken anew on each turn, because push_back may move the elements of the stack and
            // leave an older reference dangling.
            Open& top = open.back();
            const YamlNode child = top.node.child(top.next);
            if (!child) {
                const bool passed = top.ok;
                open.pop_back();
                if (open.empty())
                    return passed;
                // The outcome of a finished node goes to its parent, so one failure anywhere
                // reaches the root and makes the whole check false.
                done(open.back(), passed);
            } else if (!check_node(child)) {
                done(top, false);
            } else if (child.is_map() || child.is_sequence()) {
                open.push_back({child});
            } else {
                done(top, true);
            }
        }
    }

    // One node's own checks, counted.
    bool check_node(const YamlNode& n)
    {
        if (++m_nodes > kMaxNodes) {
            // The count goes on rising while the walk unwinds; comparing with the first number
            // over the limit gives one message instead of one for each node left.
            if (m_nodes == kMaxNodes + 1)
                error(n, QStringLiteral("the plan is too large: more than %1 nodes, an alias counted each time it "
                                        "is used")
                             .arg(kMaxNodes));
            return false;
        }
        if (n.is_scalar() && n.text().find('\0') != std::string_view::npos) {
            error(n, QStringLiteral("a text holds a NUL character"));
            return false;
        }
        if (n.has_tag()) {
            error(n, QStringLiteral("tag %1 means nothing in a plan").arg(str(n.tag())));
            return false;
        }
        return true;
    }

    // The steps a list makes once its repeats are unrolled, up to one more
    // than kMaxSteps, read off the tree without unrolling anything. A round
    // of a repeat without steps counts as one: it is work all the same. What
    // is wrong in the list is left to the walk that reads it; a step it
    // refuses is counted as one.
    static std::int64_t unrolled(const YamlNode& list)
    {
        // Each partial count is cut to one more than the limit. That is enough to tell that a plan
        // is too large, and it keeps the products below from overflowing however deep the repeats
        // are nested.
        constexpr std::int64_t kOver = kMaxSteps + 1;
        std::int64_t total = 0;
        for (const auto& n : list.items()) {
            const YamlNode body = at(n, "steps");
            std::int64_t made = 1;
            if (const YamlNode count = at(n, "repeat"); count && body) {
                bool ok = false;
                const qlonglong rounds = str(count.text()).toLongLong(&ok);
                // A repeat of 3 around two commands makes 3 * 2 = 6, and a repeat of 4 around that
                // makes 24. A count that is no number, zero or negative is taken as 1 here; the
                // later walk reports it.
                made = std::clamp<std::int64_t>(ok ? rounds : 1, 1, kOver) * std::max<std::int64_t>(unrolled(body), 1);
            } else if (at(n, "function") && body) {
                made = unrolled(body);
            }
            total += std::min(made, kOver);
            if (total >= kOver)
                return kOver;
        }
        return total;
    }

    // Every key of a mapping is known, and none is given twice.
    bool keys(const YamlNode& map, std::initializer_list<const char*> known, const char* what)
    {
        return keys(map, known, {}, [what] { return QLatin1String(what); });
    }
    // The known keys, then more of them; `what` is made only for an error.
    template <typename What>
    bool keys(const YamlNode& map, std::initializer_list<const char*> known, const QStringList& more, const What& what)
    {
        bool ok = true;
        // Only known keys are stored, each once. If a list of known keys ever outgrows this array,
        // repeats of the last ones will no longer be noticed.
        std::array<std::string_view, 24> seen{};
        std::size_t count = 0;
        for (const auto& kv : map.pairs()) {
            const std::string_view key = kv.first.text();
            // A key that is itself a list or a mapping is never known; the message shows it with
            // an empty name.
            const bool isKnown = kv.first.is_scalar() &&
                                 (std::any_of(known.begin(), known.end(), [key](const char* k) { return key == k; }) ||
                                  std::any_of(more.cbegin(), more.cend(), [key](const QString& k) {
                                      return k == QLatin1String(key.data(), static_cast<qsizetype>(key.size()));
                                  }));
            if (!isKnown) {
                QStringList names;
                for (const char* k : known)
                    names << QLatin1String(k);
                names << more;
                error(kv.first, QStringLiteral("unknown key \"%1\" in %2 (known: %3)")
                                    .arg(kv.first.is_scalar() ? str(kv.first.text()) : QString(), what(),
                                         names.join(QStringLiteral(", "))));
                ok = false;
                continue;
            }
            if (std::find(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(count), key) !=
                seen.begin() + static_cast<std::ptrdiff_t>(count)) {
                error(kv.first, QStringLiteral("\"%1\" is given twice in %2").arg(str(kv.first.text()), what()));
                ok = false;
            } else if (count < seen.size()) {
                seen[count++] = key;
            }
        }
        return ok;
    }

    // The text of the value as it stands, with no regard to its YAML type. The readers of numbers
    // and booleans below start from it, and a list or mapping is reported here on their behalf.
    std::optional<QString> scalar(const YamlNode& n, const char* what)
    {
        if (!n.is_scalar()) {
            error(n, QStringLiteral("%1 wants a single value").arg(QLatin1String(what)));
            return std::nullopt;
        }
        return str(n.text());
    }

    std::optional<double> number(const YamlNode& n, const char* what, double lo, double hi)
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

    std::optional<int> integer(const YamlNode& n, const char* what, int lo, int hi)
    {
        const std::optional<QString> s = scalar(n, what);
        if (!s)
            return std::nullopt;
        bool ok = false;
        // Read in 64 bits and compared with the bounds before the cast, so a large number is
        // refused and not cut down to one that fits. "1.5" is no whole number and fails too.
        const qlonglong v = s->toLongLong(&ok);
        if (!ok || v < lo || v > hi) {
            error(n, QStringLiteral("%1 is a whole number from %2 to %3, not \"%4\"")
                         .arg(QLatin1String(what))
                         .arg(lo)
                         .arg(hi)
                         .arg(*s));
            return std::nullopt;
        }
        return static_cast<int>(v);
    }

    std::optional<bool> boolean(const YamlNode& n, const char* what)
    {
        const std::optional<QString> s = scalar(n, what);
        // Only these two spellings count; "yes", "on" or "True" get the error.
        if (s && (*s == u"true" || *s == u"false"))
            return *s == u"true";
        if (s)
            error(n, QStringLiteral("%1 is true or false, not \"%2\"").arg(QLatin1String(what), *s));
        return std::nullopt;
    }

    // Either end may be missing and is then open: {min: 5} accepts everything from 5 up. A range
    // with min above max could match no value, so it is refused here and not left to fail in a
    // run.
    std::optional<Range> range(const YamlNode& n, const char* what)
    {
        if (!n.is_map()) {
            error(n, QStringLiteral("%1 wants {min: ..., max: ...}").arg(QLatin1String(what)));
            return std::nullopt;
        }
        if (!keys(n, {"min", "max"}, what))
            return std::nullopt;
        Range r;
        // The bounds of 1e30 are there because number() wants some; they are no limit on what a
        // reading may be.
        if (at(n, "min"))
            r.min = number(at(n, "min"), "min", -1e30, 1e30);
        if (at(n, "max"))
            r.max = number(at(n, "max"), "max", -1e30, 1e30);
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

    // A letter pattern (pattern_positions) of at most `most` positions, each
    // of the letters `allowed`.
    std::optional<QString> letters(const YamlNode& n, const char* what, const QString& allowed, int most, bool switches)
    {
        std::optional<QString> s = scalar(n, what);
        if (!s)
            return std::nullopt;
        const std::optional<QList<QString>> positions = pattern_positions(*s, switches);
        // An empty pattern is refused, as it would expect nothing. ok also guards the loop below,
        // which may look into positions only when there are any.
        bool ok = positions && !positions->isEmpty() && positions->size() <= most;
        for (qsizetype i = 0; ok && i < positions->size(); ++i) {
            for (QChar c : positions->at(i))
                ok = ok && allowed.contains(c);
        }
        if (!ok) {
            error(n,
                  QStringLiteral("%1 is up to %2 letters of %3, \"?\" for any or [...] for any of some%4, not \"%5\"")
                      .arg(QLatin1String(what))
                      .arg(most)
                      .arg(allowed, switches ? QStringLiteral(" (T: B or Y, J: C or A)") : QString(), *s));
            return std::nullopt;
        }
        return s;
    }

    // A whole week: 140 characters, or each day (sun ... sat) with its four
    // slots or its 20 characters.
    std::optional<QString> week(const YamlNode& n)
    {
        if (n.is_scalar()) {
            const QString text = str(n.text());
            if (text.size() != schedule::kLength) {
                error(n, QStringLiteral("a week is 140 characters, or each day with its slots, not %1 characters")
                             .arg(text.size()));
                return std::nullopt;
            }
            return text;
        }
        if (!n.is_map()) {
            error(n, QStringLiteral("a week is 140 characters, or a mapping of the days sun ... sat to their slots"));
            return std::nullopt;
        }
        std::array<QString, 7> days;
        bool ok = true;
        for (const auto& kv : n.pairs()) {
            const QString name = kv.first.is_scalar() ? str(kv.first.text()) : QString();
            const std::optional<int> d = day_of(name);
            if (!d) {
                error(kv.first, QStringLiteral("no day \"%1\" (sun ... sat)").arg(name));
                ok = false;
                continue;
            }
            QString& record = days[static_cast<std::size_t>(*d - 1)];
            // Null means not given yet. day_of accepts several spellings, so "sun" and "1" are
            // caught as the same day although their keys differ.
            if (!record.isNull()) {
                error(kv.first, QStringLiteral("%1 is given twice").arg(day_name(*d)));
                ok = false;
                continue;
            }
            const std::optional<QString> r = day_record(kv.second);
            ok = ok && r.has_value();
            // A day that failed gets an empty string that is not null, so that it still counts as
            // given if it turns up again.
            record = r.value_or(QStringLiteral(""));
        }
        // Runs only when the days given are all good, and stops at the first one missing.
        for (int d = 1; d <= 7 && ok; ++d) {
            if (days[static_cast<std::size_t>(d - 1)].isNull()) {
                error(n, QStringLiteral("a week names all seven days; %1 is missing").arg(day_name(d)));
                ok = false;
            }
        }
        if (!ok)
            return std::nullopt;
        QString text;
        for (const QString& record : days)
            text += record;
        return text;
    }

    // A day: four slots "HH:MM on|off", or its 20 characters.
    std::optional<QString> day_record(const YamlNode& d)
    {
        if (d.is_sequence()) {
            schedule::Day day{};
            bool ok = true;
            if (d.size() != schedule::kSlots) {
                error(d, QStringLiteral("a day has 4 slots, not %1").arg(d.size()));
                ok = false;
            }
            // Bounded by both sizes: a list that is too long has been reported already but must
            // not write past the four slots, and the slots it does hold are still checked.
            for (std::size_t i = 0; i < d.size() && i < day.size(); ++i) {
                const std::optional<QString> t = scalar(d[i], "a slot");
                const std::optional<schedule::Slot> s = t ? slot_of(*t) : std::nullopt;
                if (t && !s)
                    error(d[i], QStringLiteral("\"%1\" is not HH:MM on|off").arg(*t));
                ok = ok && s.has_value();
                if (s)
                    day[i] = *s;
            }
            if (!ok)
                return std::nullopt;
            return schedule::record_of(day);
        }
        std::optional<QString> record = scalar(d, "day");
        if (!record)
            return std::nullopt;
        if (record->size() != schedule::kDayLength) {
            error(d, QStringLiteral("a day record is 20 characters, not %1").arg(record->size()));
            return std::nullopt;
        }
        return record;
    }

    // Fills e part by part and goes on after an error; a half-filled e does no harm, since any
    // error drops the plan. The command is needed because day and week make sense only for the
    // schedule verbs.
    void expect(const YamlNode& n, const Command& c, Expect& e)
    {
        if (!n.is_map()) {
            error(n, QStringLiteral("expect wants a mapping"));
            return;
        }
        if (!keys(n,
                  {"result", "switches", "inputs", "temperature", "humidity", "channels", "ac", "day", "week",
                   "no_reply"},
                  "expect"))
            return;
        // A single code and a list of codes end up in the same list, any of which the reply may
        // carry.
        if (const YamlNode r = at(n, "result")) {
            QList<YamlNode> items;
            if (r.is_sequence()) {
                for (const auto& item : r.items())
                    items.append(item);
            } else {
                items.append(r);
            }
            for (const YamlNode& item : items) {
                const std::optional<QString> code = scalar(item, "result");
                if (code && (code->size() != 2 || code->contains(u'|')))
                    error(item, QStringLiteral("a result code is two letters such as YK, not \"%1\"").arg(*code));
                else if (code)
                    e.result << *code;
            }
        }
        if (at(n, "switches"))
            e.switches = letters(at(n, "switches"), "switches", QStringLiteral("AZCBY0"), 16, true).value_or(QString());
        if (at(n, "inputs"))
            e.inputs = letters(at(n, "inputs"), "inputs", QStringLiteral("AZ"), 8, false).value_or(QString());
        if (at(n, "temperature"))
            e.temperature = range(at(n, "temperature"), "temperature");
        if (at(n, "humidity"))
            e.humidity = range(at(n, "humidity"), "humidity");
        if (const YamlNode ch = at(n, "channels")) {
            if (!ch.is_map()) {
                error(ch, QStringLiteral("channels wants a mapping of channel 1 to 8 to {min, max}"));
            } else {
                std::array<bool, 8> given{};
                for (const auto& kv : ch.pairs()) {
                    bool ok = false;
                    const int k = str(kv.first.text()).toInt(&ok);
                    if (!ok || k < 1 || k > 8) {
                        error(kv.first, QStringLiteral("a channel is 1 to 8, not \"%1\"").arg(str(kv.first.text())));
                        continue;
                    }
                    // By its number, however it is written ("1", "01").
                    if (std::exchange(given[static_cast<std::size_t>(k - 1)], true)) {
                        error(kv.first, QStringLiteral("channel %1 is given twice").arg(k));
                        continue;
                    }
                    // Plans count channels from 1 and e.channels from 0, so channel 3 is stored
                    // under 2. A channel whose range is wrong still counts as given, and a second
                    // entry for it is reported.
                    if (const std::optional<Range> r = range(kv.second, "a channel"))
                        e.channels.insert(k - 1, *r);
                }
            }
        }
        if (at(n, "ac")) {
            if (const std::optional<QString> k = scalar(at(n, "ac"), "ac")) {
                e.ac = ac_key_of(*k);
                if (!e.ac)
                    error(at(n, "ac"),
                          QStringLiteral("no air-conditioner key \"%1\"; the keys: %2").arg(*k, ac_key_list()));
            }
        }
        if (const YamlNode d = at(n, "day")) {
            // Day 0 is the whole week, so there would be no single day to compare the record with.
            if (c.day < 1 || (c.verb != Verb::ScheduleGet && c.verb != Verb::ScheduleSet))
                error(d, QStringLiteral("expect day needs a schedule-get or schedule-set of one day"));
            else
                e.day = day_record(d);
        }
        if (const YamlNode w = at(n, "week")) {
            if (c.verb != Verb::ScheduleGet && c.verb != Verb::ScheduleSet)
                error(w, QStringLiteral("expect week needs a schedule-get or schedule-set"));
            else
                e.week = week(w);
        }
        if (at(n, "no_reply")) {
            e.noReply = boolean(at(n, "no_reply"), "no_reply").value_or(false);
            // Without a reply there is nothing the other expectations could be checked on.
            if (e.noReply && n.size() > 1)
                error(at(n, "no_reply"), QStringLiteral("no_reply: true expects nothing else"));
            if (e.noReply && queries_first_verb(c))
                error(at(n, "no_reply"), QStringLiteral("a schedule-set of one day needs the reply to its query"));
        }
    }

    // Setting one day starts with a query of the schedule, whose reply the write depends on. With
    // day 0 the week is given in full and no query is needed.
    static bool queries_first_verb(const Command& c) { return c.verb == Verb::ScheduleSet && c.day != 0; }

    // The step's name as given, else `made`, then the repeat's suffix.
    void name_of(const Fields& f, Step& step, const QString& made, const QString& suffix)
    {
        step.name = f["name"] ? scalar(f["name"], "name").value_or(QString()) : QString();
        if (step.name.isEmpty())
            step.name = made;
        step.name += suffix;
    }

    // timeout and retries, which every step that sends takes.
    void timing(const Fields& f, Step& step)
    {
        if (f["timeout"]) {
            // Seconds in the plan, milliseconds in the step: 1.5 becomes 1500. The lower bound of
            // 0.001 is 1 ms, so a time-out never rounds to 0. Without the key the step's field
            // stays unset.
            if (const std::optional<double> t = number(f["timeout"], "timeout", 0.001, 600))
                step.timeoutMs = static_cast<int>(std::lround(*t * 1000));
        }
        if (f["retries"]) {
            if (const std::optional<int> r = integer(f["retries"], "retries", 0, 100))
                step.retries = *r;
        }
    }

    // The verb is looked up before the keys are checked, since it decides which inputs a step may
    // have. The step is appended only after its command could be made.
    void command_step(const YamlNode& n, const Fields& f, QList<Step>& out, const QString& suffix,
                      const QString& function)
    {
        Step step;
        step.line = where(n).line;
        step.function = function;
        const std::optional<QString> name = scalar(f["command"], "command");
        if (!name)
            return;
        const std::optional<Verb> verb = verb_of(*name);
        if (!verb) {
            QStringList all;
            // Counts on Raw being the last enumerator and on the values having no gaps.
            for (int v = 0; v <= static_cast<int>(Verb::Raw); ++v)
                all << verb_name(static_cast<Verb>(v));
            error(f["command"], QStringLiteral("no command \"%1\" (commands: %2)").arg(*name, all.join(u", ")));
            return;
        }
        const QStringList inputNames = input_names(*verb);
        if (!keys(n, {"command", "name", "expect", "timeout", "retries"}, inputNames,
                  [&name] { return QStringLiteral("a %1 step").arg(*name); }))
            return;
        Inputs inputs;
        for (const auto& kv : n.pairs()) {
            const QString key = str(kv.first.text());
            if (!inputNames.contains(key))
                continue;
            Input in;
            // The place goes along with the input, so that a problem command_of finds later can be
            // shown at the value that caused it.
            in.at = where(kv.second);
            if (kv.second.is_sequence()) {
                // Keeps a list of one apart from a single value, which would otherwise look the
                // same in values.
                in.list = true;
                for (const auto& item : kv.second.items()) {
                    if (const std::optional<QString> s = scalar(item, "a list item"))
                        in.values << *s;
                }
            } else if (const std::optional<QString> s = scalar(kv.second, "an input")) {
                in.values << *s;
            }
            inputs.insert(key, in);
        }
        const Result<Command, QList<Problem>> c = command_of(*verb, inputs, {m_baseDir, {}});
        if (!c) {
            for (const Problem& p : c.error())
                error(p.at.line > 0 ? p.at : where(n), p.text);
            return;
        }
        step.command = *c;
        name_of(f, step, describe(*c), suffix);
        timing(f, step);
        if (f["expect"])
            expect(f["expect"], *c, step.expect);
        out.append(std::move(step));
    }

    // remember: switches | schedule, restore: switches | schedule; a
    // schedule names its switch. A restore needs a remember of the same
    // before it in the plan.
    void memory_step(const YamlNode& n, const Fields& f, QList<Step>& out, const QString& suffix,
                     const QString& function)
    {
        // The caller comes here only with one of the two keys present, so the absence of remember
        // means restore.
        const bool remember = static_cast<bool>(f["remember"]);
        const char* key = remember ? "remember" : "restore";
        if (!keys(n, {key, "switch", "name", "timeout", "retries"}, remember ? "a remember step" : "a restore step"))
            return;
        const std::optional<QString> what = scalar(f[key], key);
        if (!what)
            return;
        Step step;
        step.line = where(n).line;
        step.function = function;
        QString kept;
        if (*what == u"switches") {
            if (f["switch"]) {
                error(f["switch"],
                      QStringLiteral("%1 switches takes no switch: it is all eight").arg(QLatin1String(key)));
                return;
            }
            step.memory = remember ? Memory::RememberSwitches : Memory::RestoreSwitches;
            // Restoring starts as a status query too: the letters to send are not known while the
            // plan is read, and memory tells the run what the step really is.
            step.command.verb = Verb::Status;
            kept = QStringLiteral("switches");
        } else if (*what == u"schedule") {
            bool ok = false;
            // ok stays false when no switch is given, and an empty text is no number, so the test
            // below covers a missing switch as well as a wrong one.
            const int sw = f["switch"] ? scalar(f["switch"], "switch").value_or(QString()).toInt(&ok) : 0;
            if (!ok || sw < 1 || sw > 8) {
                error(f["switch"] ? f["switch"] : n,
                      QStringLiteral("%1 schedule needs a switch from 1 to 8").arg(QLatin1String(key)));
                return;
            }
            step.memory = remember ? Memory::RememberSchedule : Memory::RestoreSchedule;
            step.command.verb = remember ? Verb::ScheduleGet : Verb::ScheduleSet;
            step.command.switchIndex = sw - 1;
            // Day 0 makes it the whole week both ways. For a restore the command's week stays
            // empty here, as its text is what the remember step will keep.
            step.command.day = 0;
            kept = QStringLiteral("schedule --switch %1").arg(sw);
        } else {
            error(f[key], QStringLiteral("%1 is switches or schedule, not \"%2\"").arg(QLatin1String(key), *what));
            return;
        }
        // Goes by the order of reading: after "remember: schedule" for switch 3, a restore for
        // switch 3 is accepted and one for switch 4 refused. It shows only that a remember stands
        // earlier in the plan, not that it will succeed.
        if (remember) {
            m_remembered.insert(kept);
        } else if (!m_remembered.contains(kept)) {
            error(n, QStringLiteral("restore %1 needs a remember %1 before it").arg(kept));
            return;
        }
        name_of(f, step, QStringLiteral("%1 %2").arg(QLatin1String(key), kept), suffix);
        timing(f, step);
        out.append(std::move(step));
    }

    // A list of steps. `top`: the plan's steps or finally, where functions
    // stand; `function`: the function they belong to.
    void steps(const YamlNode& list, QList<Step>& out, const QString& suffix, const QString& function, bool top)
    {
        if (!list.is_sequence()) {
            error(list, QStringLiteral("steps is a list"));
            return;
        }
        for (const auto& n : list.items()) {
            if (!n.is_map()) {
                error(n, QStringLiteral("a step is a mapping (command:, wait:, repeat:, function:, remember: or "
                                        "restore:)"));
                continue;
            }
            const Fields f(n);
            int kinds = 0;
            for (const char* kind : {"command", "wait", "repeat", "function", "remember", "restore"})
                kinds += f[kind] ? 1 : 0;
            // Both no kind and several kinds are refused here, so the branches below can test one
            // key after the other without an order of precedence.
            if (kinds != 1) {
                error(n, QStringLiteral("a step has exactly one of command:, wait:, repeat:, function:, remember: and "
                                        "restore:"));
                continue;
            }
            if (f["command"]) {
                command_step(n, f, out, suffix, function);
            } else if (f["remember"] || f["restore"]) {
                memory_step(n, f, out, suffix, function);
            } else if (f["function"]) {
                // Inside a repeat the body is read once a round, so the same function name would
                // come up again each time.
                if (!top) {
                    error(n, QStringLiteral("a function stands in the plan's steps or finally, not inside a repeat "
                                            "or another function"));
                    continue;
                }
                if (!keys(n, {"function", "steps"}, "a function"))
                    continue;
                const QString name = scalar(f["function"], "function").value_or(QString());
                if (name.isEmpty()) {
                    error(f["function"], QStringLiteral("a function has a name"));
                    continue;
                }
                if (m_functions.contains(name)) {
                    error(f["function"], QStringLiteral("function \"%1\" is given twice").arg(name));
                    continue;
                }
                m_functions.insert(name);
                if (!f["steps"]) {
                    error(n, QStringLiteral("function needs steps"));
                    continue;
                }
                const qsizetype before = out.size();
                const qsizetype errorsBefore = errors.size();
                steps(f["steps"], out, suffix, name, false);
                // The two counts taken before the body tell an empty body from one whose steps
                // were all refused; the latter has its errors already.
                if (out.size() == before && errors.size() == errorsBefore)
                    error(f["steps"], QStringLiteral("function \"%1\" has no steps").arg(name));
            } else if (f["wait"]) {
                if (!keys(n, {"wait", "name"}, "a wait step"))
                    continue;
                Step step;
                step.kind = Step::Kind::Wait;
                step.line = where(n).line;
                step.function = function;
                const std::optional<double> s = number(f["wait"], "wait", 0, 86400);
                if (!s)
                    continue;
                // The longest wait, 86400 seconds, is 86,400,000 ms and fits an int. A higher
                // limit above has to keep that true.
                step.waitMs = static_cast<int>(std::lround(*s * 1000));
                step.name = (f["name"] ? scalar(f["name"], "name").value_or(QString()) : QString());
                if (step.name.isEmpty())
                    step.name = QStringLiteral("wait %1 s").arg(*s);
                step.name += suffix;
                out.append(std::move(step));
            } else {
                if (!keys(n, {"repeat", "steps", "name"}, "a repeat step"))
                    continue;
                const std::optional<int> count = integer(f["repeat"], "repeat", 1, kMaxSteps);
                if (!count)
                    continue;
                if (!f["steps"]) {
                    error(n, QStringLiteral("repeat needs steps"));
                    continue;
                }
                const QString label = f["name"] ? scalar(f["name"], "name").value_or(QString()) : QString();
                // A plan over the limit goes through each body once, which finds the same errors
                // as all the rounds would.
                const int times = m_once ? 1 : *count;
                for (int i = 0; i < times; ++i) {
                    const QString s = QStringLiteral(" [%1%2/%3]")
                                          .arg(label.isEmpty() ? QString() : label + u' ')
                                          .arg(i + 1)
                                          .arg(times);
                    const qsizetype errorsBefore = errors.size();
                    // The inner round comes first in a name: round 2 of 3 inside round 1 of 2
                    // gives "switch 1 on [2/3] [1/2]". A repeat named soak gives " [soak 1/2]".
                    // The function is passed on, so steps in a repeat still belong to the function
                    // around it.
                    steps(f["steps"], out, s + suffix, function, false);
                    if (errors.size() != errorsBefore)
                        break; // the same errors again on every round
                }
            }
        }
    }

    QString m_origin;
    QString m_baseDir;
    int m_nodes = 0;
    // Set at most once, in read(), before the steps are walked.
    bool m_once = false; // each repeat one round: the plan is too large, and read for its errors
    QSet<QString> m_functions;
    QSet<QString> m_remembered; // "switches", "schedule --switch N"
};

} // namespace

PlanRead read_plan_text(const QString& text, const QString& origin, const QString& baseDir)
{
    // Tested before parsing, so that a raw NUL is reported at its own place. One written as an
    // escape in quotes appears only in the tree, where check_node finds it.
    if (const qsizetype nul = text.indexOf(QChar(0)); nul >= 0) {
        const Where at = where_in(text, nul);
        return fail(QStringList{QStringLiteral("%1:%2:%3: a NUL character").arg(origin).arg(at.line).arg(at.column)});
    }
    // Optional because the tree is made inside the try block but read after it; both catch blocks
    // return, so it is set from there on.
    std::optional<YamlTree> tree;
    try {
        const QByteArray utf8 = text.toUtf8();
        tree.emplace(YamlTree::parse(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size()))));
    } catch (const YamlTooDeep& e) {
        return fail(QStringList{QStringLiteral("%1:%2:%3: nested more than %4 levels deep")
                                    .arg(origin)
                                    .arg(e.mark.line + 1)
                                    .arg(e.mark.column + 1)
                                    .arg(e.depth())});
    } catch (const YamlError& e) {
        return fail(QStringList{
            QStringLiteral("%1:%2:%3: %4").arg(origin).arg(e.mark.line + 1).arg(e.mark.column + 1).arg(str(e.msg))});
    }
    Reader reader(origin, baseDir);
    Plan plan = reader.read(tree->root());
    // A plan is returned whole or not at all: steps that were read well are dropped along with the
    // ones that failed.
    if (!reader.errors.isEmpty())
        return fail(std::move(reader.errors));
    return plan;
}

PlanRead read_plan_bytes(const QByteArray& bytes, const QString& origin, const QString& baseDir)
{
    // Invalid UTF-8 decodes as NUL here, told apart from a NUL byte by the
    // byte it starts at; nothing is read as U+FFFD and sent. A line end
    // after the last byte makes a sequence cut there invalid, not held back.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::ConvertInvalidToNull);
    QString text = utf8.decode(bytes + '\n');
    // Takes off the line end that was added for decoding, so the text is that of the file again.
    text.chop(1);
    if (const qsizetype bad = text.indexOf(QChar(0)); bad >= 0) {
        const Where at = where_in(text, bad);
        // The text before the bad place is encoded again to count its bytes, since characters and
        // bytes differ in number. For the bytes of "a: " followed by 0xFF the NUL is at 3, the
        // offset is 3 and the message says byte 0xFF at column 4.
        const qsizetype offset = text.first(bad).toUtf8().size();
        const uchar byte = offset < bytes.size() ? static_cast<uchar>(bytes[offset]) : 0;
        return fail(
            QStringList{QStringLiteral("%1:%2:%3: %4")
                            .arg(origin)
                            .arg(at.line)
                            .arg(at.column)
                            .arg(byte == 0 ? QStringLiteral("a NUL byte")
                                           : QStringLiteral("not UTF-8 (byte 0x%1)")
                                                 .arg(QString::number(byte, 16).toUpper().rightJustified(2, u'0')))});
    }
    return read_plan_text(text, origin, baseDir);
}

PlanRead read_plan(const QString& path)
{
    const bounded_file::Read read = bounded_file::read(path, bounded_file::kPlan);
    if (!read)
        return fail(QStringList{read.error()});
    // The path is used as given in the messages, while the folder is made absolute and becomes the
    // base directory handed to command_of.
    return read_plan_bytes(*read, path, QFileInfo(path).absolutePath());
}

} // namespace cli
