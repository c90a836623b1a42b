/*
 * Turns stored test runs into text lines, compact JSON and one self-contained HTML report, and
 * reads the dates and commands that go with them. The text and JSON functions work on rows handed
 * to them, while html_report() queries the store itself. It asks for the span of the runs, chooses
 * a bucket width, and fetches counted cells with cells_of(), dropping the modules with
 * without_modules() when there are too many. Names then replaces repeated texts in the rows with
 * indexes, so its lists may be written out only after the last row is built. Rows, lists and
 * scripts are finally joined into the page, whose opening bytes is_report() recognises later.
 */
#include "cli/results.h"

#include "protocol/bounded_file.h"
#include "protocol/command.h"
#include "protocol/local_clock.h"
#include "protocol/printable.h"

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <future>
#include <tuple>

namespace cli {

namespace {

// A moment in local time, on the project's clock: no zone lookup per row.
// With milliseconds, as ISO 8601 without the offset (what a QDateTime in
// local time writes).
QString local_text(qint64 ms, bool iso)
{
    const QDateTime at = local_clock::at(ms);
    const QDate d = at.date();
    const QTime t = at.time();
    char text[32];
    const int n = iso ? std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", d.year(), d.month(),
                                      d.day(), t.hour(), t.minute(), t.second(), t.msec())
                      : std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", d.year(), d.month(), d.day(),
                                      t.hour(), t.minute(), t.second());
    // snprintf returns the length it wanted to write, or a negative number on an error. Clamping
    // to 0..31 keeps the read inside the buffer in both cases.
    return QString::fromLatin1(text, std::clamp(n, 0, static_cast<int>(sizeof text) - 1));
}

// The form for people, to the second; the JSON objects call local_text() with iso set instead.
QString local_time(qint64 ms)
{
    return local_text(ms, false);
}

// A negative time means there is none to show and gives "-". Otherwise microseconds become
// milliseconds with one decimal: 12345 gives "12.3 ms".
QString round_trip_text(qint64 us)
{
    return us < 0 ? QStringLiteral("-") : QStringLiteral("%1 ms").arg(static_cast<double>(us) / 1000.0, 0, 'f', 1);
}

QString range_text(const std::optional<double>& min, const std::optional<double>& max)
{
    if (!min && !max)
        return {};
    return QStringLiteral("  expected [%1, %2]")
        .arg(min ? QString::number(*min) : QStringLiteral("-∞"), max ? QString::number(*max) : QStringLiteral("∞"));
}

// A missing value becomes JSON null, so the key stays in the object.
QJsonValue optional_json(const std::optional<double>& v)
{
    return v ? QJsonValue(*v) : QJsonValue();
}

// The run's fields, shared by both JSON forms: history_json() writes them as they are, run_json()
// adds the steps and values. A key renamed here changes in both.
QJsonObject run_object(const store::RunRow& r)
{
    return QJsonObject{{QStringLiteral("run"), r.id},
                       {QStringLiteral("batch"), r.batch},
                       {QStringLiteral("source"), r.source},
                       {QStringLiteral("started"), local_text(r.startedMs, true)},
                       {QStringLiteral("ended"), local_text(r.endedMs, true)},
                       {QStringLiteral("station"), r.station},
                       {QStringLiteral("client"), r.client},
                       {QStringLiteral("plan"), r.plan},
                       {QStringLiteral("plan_sha256"), r.planSha256},
                       {QStringLiteral("plan_path"), r.planPath},
                       {QStringLiteral("module"), r.module},
                       {QStringLiteral("outcome"), r.outcome},
                       {QStringLiteral("passed"), r.passed},
                       {QStringLiteral("failed"), r.failed},
                       {QStringLiteral("first_failure"), r.firstFailure}};
}

// The round trip stays in raw microseconds here, a negative one included; the "-" belongs to the
// text form.
QJsonObject step_object(const store::Step& s)
{
    return QJsonObject{{QStringLiteral("step"), s.ordinal},      {QStringLiteral("function"), s.function},
                       {QStringLiteral("name"), s.name},         {QStringLiteral("command"), s.command},
                       {QStringLiteral("outcome"), s.outcome},   {QStringLiteral("reason"), s.reason},
                       {QStringLiteral("attempts"), s.attempts}, {QStringLiteral("round_trip_us"), s.roundTripUs},
                       {QStringLiteral("sent"), s.sent},         {QStringLiteral("reply"), s.reply}};
}

} // namespace

// Reads the start of a time range: a bare date means local midnight of that day, a date with a
// time means that moment. Any other text gives nullopt, which leaves the complaint to the caller.
std::optional<qint64> since_of(const QString& text)
{
    const QDate date = QDate::fromString(text, Qt::ISODate);
    // The ISO date parser also accepts a text that goes on after the date. Without the length
    // check "2024-05-01T13:00" would be taken as midnight and lose its time.
    if (date.isValid() && text.size() == 10)
        return date.startOfDay().toMSecsSinceEpoch();
    // A text without an offset is read as local time; one that ends in "Z" or an offset keeps its
    // own.
    const QDateTime at = QDateTime::fromString(text, Qt::ISODate);
    if (at.isValid())
        return at.toMSecsSinceEpoch();
    return std::nullopt;
}

// A heading and one line per run, in the order given. An empty list gives the single line "no
// runs" without the heading.
QStringList history_lines(const QList<store::RunRow>& runs)
{
    QStringList out;
    if (runs.isEmpty())
        return {QStringLiteral("no runs")};
    out << QStringLiteral("run  time  station  plan  module  outcome  passed/failed  first failure");
    out.reserve(runs.size() + 1);
    // Joined, not filled in with arg(): a stored text that holds "%1" stays as
    // it is.
    const QLatin1StringView gap("  ");
    for (const store::RunRow& r : runs) {
        out << QString::number(r.id) + gap + local_time(r.startedMs) + gap + r.station + gap + r.plan + gap + r.module +
                   gap + r.outcome + gap + QString::number(r.passed) + u'/' + QString::number(r.failed) + gap +
                   r.firstFailure;
    }
    return out;
}

// One run as a single line: compact JSON has no line breaks of its own, and those inside stored
// texts are escaped.
QString history_json(const store::RunRow& run)
{
    return QString::fromUtf8(QJsonDocument(run_object(run)).toJson(QJsonDocument::Compact));
}

QStringList run_lines(const store::RunDetail& d)
{
    const store::RunRow& r = d.run;
    QStringList out;
    auto add = [&out](const QString& line) { out << line; };
    add(QStringLiteral("run:      %1 (%2)").arg(r.id).arg(r.source));
    add(QStringLiteral("module:   %1").arg(r.module));
    add(QStringLiteral("outcome:  %1, %2 passed, %3 failed").arg(r.outcome).arg(r.passed).arg(r.failed));
    // The three texts go into one arg() call, which fills the places in a single pass. Chained
    // calls would search the inserted texts too, so a "%2" in a plan's name would be replaced.
    add(QStringLiteral("plan:     %1  %2  sha256 %3").arg(r.plan, r.planPath, r.planSha256));
    add(QStringLiteral("station:  %1  %2").arg(r.station, r.client));
    add(QStringLiteral("time:     %1 to %2").arg(local_time(r.startedMs), local_time(r.endedMs)));
    out << QStringLiteral("steps:");
    for (const store::Step& s : d.steps) {
        // A step that belongs to a function is shown as "function: name", any other by its name
        // alone.
        const QString name = s.function.isEmpty() ? s.name : s.function + QStringLiteral(": ") + s.name;
        add(QStringLiteral("  %1  %2  %3  %4  %5 attempt(s)  %6")
                .arg(s.ordinal)
                .arg(name, s.command, s.outcome)
                .arg(s.attempts)
                .arg(round_trip_text(s.roundTripUs)));
        // A reason may hold several lines; each gets its own indented line, and an empty reason
        // adds none.
        for (const QString& why : s.reason.split(u'\n', Qt::SkipEmptyParts))
            add(QStringLiteral("      %1").arg(why));
    }
    // Unlike "steps:", this heading appears only when something follows it.
    if (!d.values.isEmpty())
        out << QStringLiteral("values:");
    // A value is shown as its number if it has one, else as its text. range_text() supplies the
    // gap before the limits, hence no space between the last two places.
    for (const store::Value& v : d.values)
        add(QStringLiteral("  step %1  %2  %3%4")
                .arg(v.step)
                .arg(v.name, v.number ? QString::number(*v.number) : v.text, range_text(v.min, v.max)));
    return out;
}

// The same object as history_json() with two arrays added at the top level. A value keeps its
// kind: a JSON number if it was stored with one, else a string. Missing limits are null.
QString run_json(const store::RunDetail& d)
{
    QJsonObject o = run_object(d.run);
    QJsonArray steps;
    for (const store::Step& s : d.steps)
        steps << step_object(s);
    QJsonArray values;
    for (const store::Value& v : d.values)
        values << QJsonObject{{QStringLiteral("step"), v.step},
                              {QStringLiteral("name"), v.name},
                              {QStringLiteral("value"), v.number ? QJsonValue(*v.number) : QJsonValue(v.text)},
                              {QStringLiteral("min"), optional_json(v.min)},
                              {QStringLiteral("max"), optional_json(v.max)}};
    o.insert(QStringLiteral("steps"), steps);
    o.insert(QStringLiteral("values"), values);
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// Reads d3 from where the system's package puts it, up to 4 MiB. On failure the reader's error is
// kept and the package to install is added, since the person running the command can act on that.
Result<QString> chart_library()
{
    static const char kPath[] = "/usr/share/javascript/d3/d3.min.js";
    static constexpr bounded_file::Kind kLibrary{"a charting library", 4 * bounded_file::kMiB};
    const bounded_file::Read read = bounded_file::read(QString::fromLatin1(kPath), kLibrary);
    if (!read)
        return fail(read.error() + QStringLiteral(" (the report draws its charts with d3: apt-get install libjs-d3)"));
    return QString::fromUtf8(*read);
}

namespace {

// JSON that may stand inside a script element: no "<", ">" or "&" (they
// only ever occur in strings), no line or paragraph separator.
QString script_json(const QJsonValue& v)
{
    QString text = QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    text.replace(u'<', QStringLiteral("\\u003c"))
        .replace(u'>', QStringLiteral("\\u003e"))
        .replace(u'&', QStringLiteral("\\u0026"))
        .replace(QChar(0x2028), QStringLiteral("\\u2028"))
        .replace(QChar(0x2029), QStringLiteral("\\u2029"));
    return text;
}

// A script's source inside a script element: "</script" would end it.
QString script_source(QString source)
{
    // In a JavaScript string "\/" is a plain slash, so the script still sees the same characters.
    // The search ignores case because HTML does so for tag names.
    return source.replace(QStringLiteral("</script"), QStringLiteral("<\\/script"), Qt::CaseInsensitive);
}

// Text from the store as the page shows it: no control character, each
// written as an escape ("\e[31m").
QString shown(const QString& text)
{
    // This deals with control characters, not with markup: text put straight into the page also
    // needs toHtmlEscaped(), and text inside the data goes through script_json().
    return printable::escaped(text);
}

// Numbers to four decimals: enough for a chart, and a smaller page.
double rounded(double v)
{
    // For example 21.234567 becomes 212345.67, then 212346, then 21.2346.
    return std::round(v * 1e4) / 1e4;
}

QJsonValue rounded_json(const std::optional<double>& v)
{
    return v ? QJsonValue(rounded(*v)) : QJsonValue();
}

// Indexes of the texts a cell names, in the order first seen.
class Names {
public:
    // Returns the number a name already has, or appends it and gives it the next one. The first
    // name gets 0, so -1 stays free for rows that have no name to give.
    int index(const QString& name)
    {
        const auto it = m_index.constFind(name);
        if (it != m_index.cend())
            return *it;
        m_list << name;
        // The size is taken after the append, so the new name's number is its position in m_list.
        return m_index.insert(name, static_cast<int>(m_list.size() - 1)).value();
    }
    // The list in index order. Escaping happens here and not in index(), so names are told apart
    // by their stored text. Call it after the last index(), or rows could point past its end.
    QJsonArray json() const
    {
        QJsonArray out;
        for (const QString& n : m_list)
            out << shown(n);
        return out;
    }
    qsizetype size() const { return m_list.size(); }

private:
    QHash<QString, int> m_index;
    // A name's position here is the number m_index holds for it, so entries must not be removed or
    // reordered.
    QStringList m_list;
};

// Reads a part of the page built into the program. One that cannot be opened gives an empty text,
// and no error is reported.
QString page_resource(const QString& name)
{
    QFile f(QStringLiteral(":/report/") + name);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// What every report starts with (earlier ones in English, lang="en"),
// and the title soon after.
const char kReportStart[] = "<!DOCTYPE html>\n<html lang=\"zh\"><head><meta charset=\"utf-8\">\n";
// Only recognised by is_report(); html_report() writes kReportStart.
const char kEarlierReportStart[] = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n";
// Written by html_report() and searched for by is_report(), so a changed title would stop reports
// already on disk from being recognised.
const char kReportTitle[] = "<title>Norvik test results</title>";

// The bucket widths the charts may have, finest first.
constexpr std::array<qint64, 7> kWidths = {60000LL,     600000LL,          3600000LL,         86400000LL,
                                           604800000LL, 30LL * 86400000LL, 365LL * 86400000LL};
// At most this many buckets across, and cells in all.
constexpr qint64 kMostBuckets = 120;
// Above this, html_report() first gives up separate modules, then moves to a coarser width. The
// coarsest width is accepted whatever its count.
constexpr qsizetype kMostCells = 30000;
// A module of its own in every chart while there are at most this many.
constexpr qint64 kMostModulesApart = 16;
// Used only when the charts do not keep the modules apart; otherwise the failures are listed for
// every module that has runs.
constexpr int kFailingModules = 25;
constexpr int kLastRunsShown = 40;
// Per run in the table of last runs, counting only steps that did not pass.
constexpr int kFailedStepsShown = 10;

} // namespace

// Tells from the start of a file whether it is a report. The title is required as well, since
// other HTML pages may open with the same lines.
bool is_report(QByteArrayView head)
{
    // first() must not be asked for more bytes than there are, so a short file is looked at whole.
    head = head.first(std::min(head.size(), kReportHeadBytes));
    return (head.startsWith(QByteArrayView(kReportStart)) || head.startsWith(QByteArrayView(kEarlierReportStart))) &&
           head.contains(QByteArrayView(kReportTitle));
}

// Rebuilds a command from its stored words and returns its description. Text that matches no known
// form comes back unchanged, so an unfamiliar command still has a name in the report.
QString command_caption(const QString& command)
{
    // Splits at each single space: a doubled space makes an empty word, the word count no longer
    // fits, and the text is returned as it is.
    const QStringList w = command.split(u' ');
    command::Command c;
    // -1 for a word that is not a number, which the range checks below reject together with
    // numbers below 1.
    auto number = [](const QString& t) {
        bool ok = false;
        const int n = t.toInt(&ok);
        return ok ? n : -1;
    };
    // Looks up the second word's position in a key list and whether "learn" follows. The position
    // is -1 for an unknown key, and also when a third word is something else or there are more
    // than three.
    auto key = [&w](const QStringList& keys) {
        const bool learn = w.size() == 3 && w[2] == u"learn";
        return std::pair{w.size() == 2 || learn ? static_cast<int>(keys.indexOf(w[1])) : -1, learn};
    };
    if (command == u"login") {
        c.kind = command::Kind::Login;
    } else if (command == u"passwd") {
        c.kind = command::Kind::PasswordChange;
    } else if (command == u"status") {
        c.kind = command::Kind::Status;
    } else if (command == u"all on" || command == u"all off") {
        c.kind = command == u"all on" ? command::Kind::AllOn : command::Kind::AllOff;
    } else if (w.size() == 3 && w[0] == u"switch" && number(w[1]) >= 1 && number(w[1]) <= 8 &&
               command::action_of_word(w[2])) {
        c.kind = command::Kind::Switch;
        // Switches count from 1 in the text and from 0 in the command: "switch 3 on" has target 2.
        c.target = number(w[1]) - 1;
        // Dereferenced without a check because the condition of this branch has already found an
        // action for the word.
        c.action = *command::action_of_word(w[2]);
    } else if (w.size() == 5 && w[0] == u"schedule" && (w[1] == u"get" || w[1] == u"set") && w[3] == u"--switch" &&
               number(w[4]) >= 1 && number(w[4]) <= 8) {
        // The word between "get" or "set" and "--switch" is not carried over, so schedule commands
        // that differ only there share one caption.
        c.kind = w[1] == u"get" ? command::Kind::ScheduleQuery : command::Kind::ScheduleWrite;
        c.target = number(w[4]) - 1;
    } else if (w.size() >= 2 && (w[0] == u"tv" || w[0] == u"ac")) {
        const auto [k, learn] = key(w[0] == u"tv" ? command::tv_keys() : command::ac_keys());
        if (k < 0)
            return command;
        c.kind = w[0] == u"tv" ? command::Kind::TvKey : command::Kind::AcKey;
        c.key = k;
        c.learn = learn;
    } else {
        return command;
    }
    return command::describe(c);
}

// Chart captions for the known value names. Channels count from 1 in the store and from 0 in the
// caption: "channel 1" gives "模拟量0" and "channel 8" gives "模拟量7". The pattern is anchored, so
// "channel 10" stays as it is, like any other name.
QString value_caption(const QString& name)
{
    if (name == u"temperature")
        return QStringLiteral("温度");
    if (name == u"humidity")
        return QStringLiteral("湿度");
    static const QRegularExpression channel(QStringLiteral("^channel ([1-8])$"));
    const QRegularExpressionMatch m = channel.match(name);
    if (m.hasMatch())
        return QStringLiteral("模拟量%1").arg(m.captured(1).toInt() - 1);
    return name;
}

namespace {

// The cells of one bucket width, or why the store failed.
struct Cells {
    // The width, offset and grouping these cells were asked for; html_report() takes the chosen
    // width from here once its search ends.
    store::Store::Buckets buckets;
    QList<store::Store::RunCell> runs;
    QList<store::Store::StepCell> steps;
    QList<store::Store::FirstRunCell> first;
    QList<store::Store::ValueCell> values;
    // The rows of all four lists together, the number held against kMostCells.
    qsizetype size() const { return runs.size() + steps.size() + first.size() + values.size(); }
};

// A query on a connection of its own, on a thread of its own; or on the
// store given when there is no other.
template <typename Query>
auto apart(const StoreOpener& another, const store::Store& store, Query query)
{
    using Answer = decltype(query(store));
    // Deferred means the query runs on the calling thread when get() is called, so the shared
    // store is never used from two threads through here.
    if (!another)
        return std::async(std::launch::deferred, [&store, query] { return query(store); });
    // The opener is held by reference, as is the filter in the queries passed in, so both must
    // outlive the future. An early return is covered: the destructor of a future from std::async
    // waits for its thread.
    return std::async(std::launch::async, [&another, query]() -> Answer {
        const std::unique_ptr<store::Store> own = another();
        // An opener that yields no store becomes an error of the same Result type, so the caller
        // handles it like a failed query.
        if (!own)
            return fail(QStringLiteral("it could not be opened a second time"));
        return query(*own);
    });
}

// The steps and the values, the costly ones, each on a connection of its own.
Result<Cells> cells_of(const store::Store& store, const StoreOpener& another, const store::Filter& filter,
                       const store::Store::Buckets& b)
{
    Cells c;
    c.buckets = b;
    // With an opener, these two queries start now and run beside the two made on this thread
    // below.
    auto steps = apart(another, store, [&filter, b](const store::Store& s) { return s.step_cells(filter, b); });
    auto values = apart(another, store, [&filter, b](const store::Store& s) { return s.value_cells(filter, b); });
    auto runs = store.run_cells(filter, b);
    auto first = store.first_run_cells(filter, b);
    // Waits for both threads, or runs the deferred queries here. The errors are looked at only
    // afterwards, in a fixed order, so the one reported does not depend on which query finished
    // first.
    auto stepCells = steps.get();
    auto valueCells = values.get();
    if (!runs)
        return fail(runs.error());
    if (!first)
        return fail(first.error());
    if (!stepCells)
        return fail(stepCells.error());
    if (!valueCells)
        return fail(valueCells.error());
    c.runs = std::move(runs).value();
    c.steps = std::move(stepCells).value();
    c.first = std::move(first).value();
    c.values = std::move(valueCells).value();
    return c;
}

// The cells summed over their modules: each first run stays one, since a
// module's first run falls in one cell.
void without_modules(Cells& c)
{
    using Key = std::tuple<qint64, QString, QString>;
    // The key leaves the module out, so cells that differ only in it meet in one entry. Two
    // modules with 3 runs (2 passed) and 1 run (1 passed) in the same bucket, station and plan
    // become 4 runs, 3 passed.
    auto key = [](const store::Store::Cell& at) { return Key{at.bucket, at.station, at.plan}; };
    auto cell = [](const Key& k) { return store::Store::Cell{std::get<0>(k), std::get<1>(k), std::get<2>(k), {}}; };
    QMap<Key, store::Store::RunCell> runs;
    for (const auto& r : c.runs) {
        store::Store::RunCell& into = runs[key(r.at)];
        into.at = cell(key(r.at));
        into.runs += r.runs;
        into.passed += r.passed;
    }
    // The map hands its entries back in key order: by bucket, then station, then plan.
    c.runs = runs.values();
    QMap<std::tuple<Key, QString, QString>, store::Store::StepCell> steps;
    for (const auto& s : c.steps) {
        // Function and command stay in the key because html_report() still needs them to name the
        // step.
        store::Store::StepCell& into = steps[{key(s.at), s.function, s.command}];
        into.at = cell(key(s.at));
        into.function = s.function;
        into.command = s.command;
        into.passed += s.passed;
        into.total += s.total;
    }
    c.steps = steps.values();
    QMap<std::tuple<int, Key>, store::Store::FirstRunCell> first;
    for (const auto& f : c.first) {
        // The number from 0 to 3 says how first runs were grouped: 1 for station, 2 for plan, 3
        // for both. It must be part of the key, or counts of the same modules under different
        // groupings would be added together.
        store::Store::FirstRunCell& into = first[{(f.byStation ? 1 : 0) + (f.byPlan ? 2 : 0), key(f.at)}];
        into.byStation = f.byStation;
        into.byPlan = f.byPlan;
        into.at = cell(key(f.at));
        into.modules += f.modules;
        into.passed += f.passed;
    }
    c.first = first.values();
    QMap<std::tuple<Key, QString>, store::Store::ValueCell> values;
    for (const auto& v : c.values) {
        // Must be asked before the [] below, which inserts an entry.
        const bool fresh = !values.contains({key(v.at), v.name});
        store::Store::ValueCell& into = values[{key(v.at), v.name}];
        if (fresh) {
            // The first cell is taken over whole. Merged into an empty entry instead, its lowest
            // and highest would be compared with values that were never measured.
            into = v;
            into.at = cell(key(v.at));
            continue;
        }
        const double n = static_cast<double>(into.count + v.count);
        // Weighted by count: 2 values with mean 10 and 6 with mean 20 give (20 + 120) / 8 = 17.5.
        // This has to come before the count is raised, since it needs the old one.
        into.mean = (into.mean * static_cast<double>(into.count) + v.mean * static_cast<double>(v.count)) / n;
        into.count += v.count;
        into.low = std::min(into.low, v.low);
        into.high = std::max(into.high, v.high);
        // The merged limits are the widest seen: the smallest minimum and the largest maximum. A
        // module without a limit does not remove another's.
        if (v.min)
            into.min = into.min ? std::min(*into.min, *v.min) : *v.min;
        if (v.max)
            into.max = into.max ? std::max(*into.max, *v.max) : *v.max;
    }
    c.values = values.values();
}

} // namespace

// Returns the finished page, or the first error met and no partial page. Without an opener in
// "another" every query runs on the given store, one after the other.
Result<QString> html_report(const store::Store& store, const store::Filter& filter, const QString& chartLibrary,
                            const StoreOpener& another)
{
    const auto span = store.span(filter);
    if (!span)
        return fail(span.error());
    // Shifts times so that buckets begin at local hours and midnights: an offset of 3600 s becomes
    // 3600000 ms. The offset of the newest run serves the whole span, which keeps the bucket
    // arithmetic a plain division. Without runs there is no such moment, hence 0.
    const qint64 offsetMs =
        span->runs > 0 ? static_cast<qint64>(QDateTime::fromMSecsSinceEpoch(span->lastMs).offsetFromUtc()) * 1000 : 0;
    // The finest width that spans the runs in few enough buckets and cells;
    // a module of its own only while that fits too.
    Cells cells;
    bool byModule = span->modules <= kMostModulesApart;
    for (std::size_t i = 0; i < kWidths.size(); ++i) {
        const qint64 width = kWidths[i];
        const bool last = i + 1 == kWidths.size();
        // Rules out a width before the store is queried. For runs three hours apart, one-minute
        // buckets are 180 apart and skipped, while ten-minute ones are 18 apart and tried. The
        // last width skips this test, so the loop always ends with cells.
        if (!last && (span->lastMs + offsetMs) / width - (span->firstMs + offsetMs) / width >= kMostBuckets)
            continue;
        Result<Cells> c = cells_of(store, another, filter, {width, offsetMs, byModule});
        if (!c)
            return fail(c.error());
        // Summing the cells at hand saves a second query and keeps the finer width. The flag stays
        // false from here on, so coarser widths are fetched without modules as well.
        if (c->size() > kMostCells && byModule) {
            byModule = false;
            without_modules(*c);
        }
        cells = std::move(c).value();
        if (cells.size() <= kMostCells || last)
            break;
    }
    // A reference into cells, which must therefore not be moved or replaced below.
    const store::Store::Buckets& b = cells.buckets;
    // Bucket numbers count from the epoch in shifted time. Rows subtract this one, so the first
    // bucket on the page is 0.
    const qint64 firstBucket = (span->firstMs + offsetMs) / b.widthMs;
    // Both ends count, so runs within one bucket give 1; without runs it is 0.
    const qint64 buckets = span->runs > 0 ? (span->lastMs + offsetMs) / b.widthMs - firstBucket + 1 : 0;

    Names stations;
    Names plans;
    Names modules;
    Names functions;
    Names values;
    // Appends the four columns most rows share: bucket, station, plan and module, with -1 for the
    // module once they are summed. Rows carry no keys, so a column is known by its position alone.
    auto cell = [&](const store::Store::Cell& c, QJsonArray& row) {
        row << static_cast<double>(c.bucket - firstBucket) << stations.index(c.station) << plans.index(c.plan)
            << (byModule ? modules.index(c.module) : -1);
    };
    QJsonArray runRows;
    for (const auto& r : cells.runs) {
        QJsonArray row;
        cell(r.at, row);
        row << static_cast<double>(r.runs) << static_cast<double>(r.passed);
        runRows << row;
    }
    // One row per function whichever front end named its command.
    QMap<std::tuple<qint64, QString, QString, QString, QString>, std::pair<qint64, qint64>> merged;
    for (const auto& s : cells.steps) {
        // A step outside a function goes under its command's caption, so different wordings with
        // the same caption are added up in one row.
        const QString name = s.function.isEmpty() ? command_caption(s.command) : s.function;
        auto& [passed, total] = merged[{s.at.bucket, s.at.station, s.at.plan, s.at.module, name}];
        passed += s.passed;
        total += s.total;
    }
    QJsonArray stepRows;
    for (auto it = merged.cbegin(); it != merged.cend(); ++it) {
        const auto& [bucket, station, plan, module, name] = it.key();
        QJsonArray row;
        cell({bucket, station, plan, module}, row);
        row << functions.index(name) << static_cast<double>(it->first) << static_cast<double>(it->second);
        stepRows << row;
    }
    QJsonArray firstRows;
    // These rows start with the grouping number used in without_modules(). A station or plan that
    // was not grouped by is written as -1 and is not entered in the name lists.
    for (const auto& f : cells.first)
        firstRows << QJsonArray{(f.byStation ? 1 : 0) + (f.byPlan ? 2 : 0),
                                static_cast<double>(f.at.bucket - firstBucket),
                                f.byStation ? stations.index(f.at.station) : -1,
                                f.byPlan ? plans.index(f.at.plan) : -1,
                                byModule ? modules.index(f.at.module) : -1,
                                static_cast<double>(f.modules),
                                static_cast<double>(f.passed)};
    QJsonArray valueRows;
    for (const auto& v : cells.values) {
        QJsonArray row;
        // The caption is what gets indexed, so the list on the page holds captions and not the
        // store's names.
        row << values.index(value_caption(v.name));
        cell(v.at, row);
        row << static_cast<double>(v.count) << rounded(v.mean) << rounded(v.low) << rounded(v.high)
            << rounded_json(v.min) << rounded_json(v.max);
        valueRows << row;
    }

    // Failures by module: the most failing by name, the others summed.
    auto roundTripsApart =
        apart(another, store, [&filter](const store::Store& s) { return s.round_trip_cells(filter); });
    QStringList failing;
    if (byModule) {
        // Every module is apart already.
        for (const auto& r : cells.runs) {
            if (!failing.contains(r.at.module))
                failing << r.at.module;
        }
    } else {
        const auto top = store.failing_modules(filter, kFailingModules);
        if (!top)
            return fail(top.error());
        // The store's own choice of at most kFailingModules names, used when there are too many
        // modules to show apart.
        failing = *top;
    }
    const auto failures = store.failure_cells(filter, b, failing);
    if (!failures)
        return fail(failures.error());
    // A list apart from "modules", filled before the rows so that its indexes follow the order of
    // "failing".
    Names failingNames;
    for (const QString& m : failing)
        failingNames.index(m);
    QJsonArray failureRows;
    for (const auto& f : *failures) {
        QJsonArray row;
        // A cell without a module holds the failures of the modules not named, marked by -1.
        row << static_cast<double>(f.at.bucket - firstBucket) << stations.index(f.at.station) << plans.index(f.at.plan)
            << (f.at.module.isEmpty() ? -1 : failingNames.index(f.at.module)) << static_cast<double>(f.failed);
        failureRows << row;
    }

    // This query was started before the failures were fetched, so with an opener the two overlap.
    // Without one it runs here.
    const auto roundTrips = roundTripsApart.get();
    if (!roundTrips)
        return fail(roundTrips.error());
    QJsonArray roundTripRows;
    for (const auto& r : *roundTrips)
        roundTripRows << QJsonArray{stations.index(r.station), plans.index(r.plan), static_cast<double>(r.lowUs),
                                    static_cast<double>(r.count)};

    // The newest run of every module, those that did not pass first; a few
    // of them with the steps that did not pass.
    store::Filter newest = filter;
    // Set on a copy: the caller's filter, with its own limit, goes on serving the other queries.
    newest.limit = kLastRunsShown;
    const auto last = store.last_runs(newest);
    if (!last)
        return fail(last.error());
    QJsonArray lastRows;
    for (const store::RunRow& r : *last) {
        // The run's bucket on the same scale as the chart rows, so both can be matched by number.
        const qint64 bucket = (r.startedMs + offsetMs) / b.widthMs - firstBucket;
        QJsonObject o{{QStringLiteral("id"), static_cast<double>(r.id)},
                      {QStringLiteral("module"), shown(r.module)},
                      {QStringLiteral("m"), byModule ? modules.index(r.module) : -1},
                      {QStringLiteral("s"), stations.index(r.station)},
                      {QStringLiteral("p"), plans.index(r.plan)},
                      {QStringLiteral("b"), static_cast<double>(bucket)},
                      {QStringLiteral("time"), local_time(r.startedMs)},
                      {QStringLiteral("outcome"), shown(r.outcome)},
                      {QStringLiteral("passed"), r.passed},
                      {QStringLiteral("failed"), r.failed},
                      {QStringLiteral("firstFailure"), shown(r.firstFailure)}};
        // Steps are fetched only for runs that did not pass, one query each.
        if (r.outcome != store::word(store::RunOutcome::Passed)) {
            const auto steps = store.steps(r.id);
            if (!steps)
                return fail(steps.error());
            QJsonArray list;
            for (const store::Step& s : *steps) {
                if (s.outcome == u"ok")
                    continue;
                // Tested after the passed steps are skipped, so a run whose first 50 steps passed
                // still shows its failures.
                if (list.size() == kFailedStepsShown)
                    break;
                const QString fn = s.function.isEmpty() ? command_caption(s.command) : s.function;
                list << QJsonObject{{QStringLiteral("step"), s.ordinal},
                                    {QStringLiteral("function"), shown(fn)},
                                    {QStringLiteral("name"), shown(s.name)},
                                    {QStringLiteral("command"), shown(command_caption(s.command))},
                                    {QStringLiteral("outcome"), shown(s.outcome)},
                                    {QStringLiteral("attempts"), s.attempts},
                                    {QStringLiteral("roundTripUs"), static_cast<double>(s.roundTripUs)},
                                    {QStringLiteral("reason"), shown(s.reason)},
                                    {QStringLiteral("sent"), shown(s.sent)},
                                    {QStringLiteral("reply"), shown(s.reply)}};
            }
            o.insert(QStringLiteral("steps"), list);
        }
        lastRows << o;
    }

    QStringList scope;
    if (!filter.module.isEmpty())
        scope << QStringLiteral("module %1").arg(filter.module);
    if (!filter.plan.isEmpty())
        scope << QStringLiteral("plan %1").arg(filter.plan);
    if (filter.sinceMs)
        scope << QStringLiteral("since %1").arg(local_time(*filter.sinceMs));
    // arg() applies to the last literal alone, before the parts are joined, so a "%1" in a module
    // or plan name stays as it is.
    const QString scopeText =
        (scope.isEmpty() ? QStringLiteral("All runs") : QStringLiteral("Runs of ") + scope.join(QStringLiteral(", "))) +
        QStringLiteral("; made %1. Round trips over the newest %2 runs.")
            .arg(local_time(QDateTime::currentMSecsSinceEpoch()))
            .arg(store::Store::kRoundTripRuns);

    // The name lists are written out here, after the last row has been built. "startMs" turns the
    // first bucket back into real time: with number 1, a width of 86400000 and an offset of
    // 3600000 it is 82800000. "lastMore" is how many modules have no row in the table of last
    // runs.
    const QJsonObject data{
        {QStringLiteral("firstMs"), static_cast<double>(span->firstMs)},
        {QStringLiteral("lastMs"), static_cast<double>(span->lastMs)},
        {QStringLiteral("widthMs"), static_cast<double>(b.widthMs)},
        {QStringLiteral("startMs"), static_cast<double>(firstBucket * b.widthMs - offsetMs)},
        {QStringLiteral("buckets"), static_cast<double>(buckets)},
        {QStringLiteral("moduleCount"), static_cast<double>(span->modules)},
        {QStringLiteral("byModule"), byModule},
        {QStringLiteral("stations"), stations.json()},
        {QStringLiteral("plans"), plans.json()},
        {QStringLiteral("modules"), modules.json()},
        {QStringLiteral("functions"), functions.json()},
        {QStringLiteral("values"), values.json()},
        {QStringLiteral("failing"), failingNames.json()},
        {QStringLiteral("runs"), runRows},
        {QStringLiteral("steps"), stepRows},
        {QStringLiteral("first"), firstRows},
        {QStringLiteral("fails"), failureRows},
        {QStringLiteral("vals"), valueRows},
        {QStringLiteral("rtt"), roundTripRows},
        {QStringLiteral("bucketUs"), static_cast<double>(store::Store::kBucketUs)},
        {QStringLiteral("topUs"), static_cast<double>(store::Store::kRoundTripTopUs)},
        {QStringLiteral("last"), lastRows},
        {QStringLiteral("lastMore"), static_cast<double>(span->modules - lastRows.size())},
        // The store's words for the outcomes the table draws in colours of their own.
        {QStringLiteral("words"),
         QJsonObject{{QStringLiteral("passed"), store::word(store::RunOutcome::Passed)},
                     {QStringLiteral("interrupted"), store::word(store::RunOutcome::Interrupted)}}},
    };

    QString html;
    html += QLatin1String(kReportStart);
    // The policy blocks loading from anywhere, so styles, library and data all have to stand
    // inside the page. Inline scripts and styles are what it permits.
    html += QStringLiteral("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                           "script-src 'unsafe-inline'; style-src 'unsafe-inline'\">\n");
    // Kept near the top because is_report() looks for it within the first kReportHeadBytes.
    html += QLatin1String(kReportTitle);
    html += QStringLiteral("\n<style>");
    html += page_resource(QStringLiteral("report.css"));
    html += QStringLiteral("</style></head>\n<body>\n<h1>Norvik test results</h1>\n<p class=\"scope\">");
    // Module and plan names from the filter end up in this text, which goes straight into the
    // markup and so needs HTML escaping after the control characters are dealt with.
    html += shown(scopeText).toHtmlEscaped();
    // The handler is installed before the other scripts, so an error in any of them shows on the
    // page. It writes through textContent, so a message is never read as markup.
    html += QStringLiteral("</p>\n<pre id=\"errors\"></pre>\n"
                           "<script>window.onerror = function (m) { document.getElementById('errors')"
                           ".textContent += m + '\\n'; };</script>\n");
    html += page_resource(QStringLiteral("report.html"));
    // Inline scripts run in the order they stand: the library and the data come before the
    // report's own script, which can then find both. The markup it works on is already above.
    html += QStringLiteral("<script>");
    html += script_source(chartLibrary);
    // A browser does not run a script element of this type; it only holds the text for the page to
    // parse.
    html += QStringLiteral("</script>\n<script type=\"application/json\" id=\"data\">");
    html += script_json(data);
    html += QStringLiteral("</script>\n<script>");
    html += script_source(page_resource(QStringLiteral("report.js")));
    html += QStringLiteral("</script>\n</body></html>\n");
    return html;
}

} // namespace cli
