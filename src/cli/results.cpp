#include "cli/results.h"

#include "protocol/bounded_file.h"
#include "protocol/local_clock.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

#include <algorithm>
#include <cstdio>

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
    return QString::fromLatin1(text, std::clamp(n, 0, static_cast<int>(sizeof text) - 1));
}

QString local_time(qint64 ms)
{
    return local_text(ms, false);
}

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

QJsonValue optional_json(const std::optional<double>& v)
{
    return v ? QJsonValue(*v) : QJsonValue();
}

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

QJsonObject step_object(const store::Step& s)
{
    return QJsonObject{{QStringLiteral("step"), s.ordinal},      {QStringLiteral("function"), s.function},
                       {QStringLiteral("name"), s.name},         {QStringLiteral("command"), s.command},
                       {QStringLiteral("outcome"), s.outcome},   {QStringLiteral("reason"), s.reason},
                       {QStringLiteral("attempts"), s.attempts}, {QStringLiteral("round_trip_us"), s.roundTripUs},
                       {QStringLiteral("sent"), s.sent},         {QStringLiteral("reply"), s.reply}};
}

} // namespace

std::optional<qint64> since_of(const QString& text)
{
    const QDate date = QDate::fromString(text, Qt::ISODate);
    if (date.isValid() && text.size() == 10)
        return date.startOfDay().toMSecsSinceEpoch();
    const QDateTime at = QDateTime::fromString(text, Qt::ISODate);
    if (at.isValid())
        return at.toMSecsSinceEpoch();
    return std::nullopt;
}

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
    add(QStringLiteral("plan:     %1  %2  sha256 %3").arg(r.plan, r.planPath, r.planSha256));
    add(QStringLiteral("station:  %1  %2").arg(r.station, r.client));
    add(QStringLiteral("time:     %1 to %2").arg(local_time(r.startedMs), local_time(r.endedMs)));
    out << QStringLiteral("steps:");
    for (const store::Step& s : d.steps) {
        const QString name = s.function.isEmpty() ? s.name : s.function + QStringLiteral(": ") + s.name;
        add(QStringLiteral("  %1  %2  %3  %4  %5 attempt(s)  %6")
                .arg(s.ordinal)
                .arg(name, s.command, s.outcome)
                .arg(s.attempts)
                .arg(round_trip_text(s.roundTripUs)));
        for (const QString& why : s.reason.split(u'\n', Qt::SkipEmptyParts))
            add(QStringLiteral("      %1").arg(why));
    }
    if (!d.values.isEmpty())
        out << QStringLiteral("values:");
    for (const store::Value& v : d.values)
        add(QStringLiteral("  step %1  %2  %3%4")
                .arg(v.step)
                .arg(v.name, v.number ? QString::number(*v.number) : v.text, range_text(v.min, v.max)));
    return out;
}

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
    return source.replace(QStringLiteral("</script"), QStringLiteral("<\\/script"), Qt::CaseInsensitive);
}

qint64 percentile(const QList<QPair<qint64, qint64>>& buckets, qint64 total, double p)
{
    const qint64 rank = static_cast<qint64>(std::ceil(p * static_cast<double>(total)));
    qint64 seen = 0;
    for (const auto& [us, n] : buckets) {
        seen += n;
        if (seen >= rank)
            return us;
    }
    return buckets.isEmpty() ? 0 : buckets.last().first;
}

const char kStyle[] = R"(
body { font: 14px/1.4 "WenQuanYi Micro Hei", sans-serif; margin: 1.5em; color: #222; }
h1 { font-size: 1.5em; } h2 { font-size: 1.15em; margin-top: 2em; }
.scope { color: #555; }
.charts { display: flex; flex-wrap: wrap; gap: 1.5em; }
figure { margin: 0; } figcaption { font-weight: bold; margin-bottom: .3em; }
svg.chart { background: #fafafa; border: 1px solid #ddd; }
.axis path, .axis line { fill: none; stroke: #888; shape-rendering: crispEdges; }
.axis text { font-size: 11px; }
.band { fill: #2ca02c; opacity: .12; }
.legend { font-size: 11px; }
table { border-collapse: collapse; margin-top: .5em; }
td, th { border: 1px solid #ccc; padding: 2px 6px; text-align: left; vertical-align: top; }
tr.failed td, td.failed { background: #fde0dc; }
tr.passed td.outcome { background: #e0f5e0; }
tr.interrupted td { background: #fff1c4; }
details { margin: .4em 0; } pre { white-space: pre-wrap; margin: 0; }
#errors:empty { display: none; } #errors { color: #b00; }
)";

// Draws every chart from the data element; each mark has the class "mark".
const char kApp[] = R"(
(function () {
  var data = JSON.parse(document.getElementById('data').textContent);
  var colour = d3.scale.category10();
  function el(parent, tag, text) { var e = parent.append(tag); if (text !== undefined) e.text(text); return e; }
  function frame(parent, id, caption, width, height) {
    var fig = el(d3.select(parent), 'figure');
    el(fig, 'figcaption', caption);
    var m = {top: 10, right: 130, bottom: 30, left: 50};
    var svg = fig.append('svg').attr('class', 'chart').attr('data-chart', id)
      .attr('width', width + m.left + m.right).attr('height', height + m.top + m.bottom);
    return svg.append('g').attr('transform', 'translate(' + m.left + ',' + m.top + ')');
  }
  function axes(g, x, y, height, ylabel) {
    g.append('g').attr('class', 'axis').attr('transform', 'translate(0,' + height + ')')
      .call(d3.svg.axis().scale(x).orient('bottom').ticks(6));
    g.append('g').attr('class', 'axis').call(d3.svg.axis().scale(y).orient('left').ticks(5));
    if (ylabel) g.append('text').attr('x', 4).attr('y', 10).attr('class', 'legend').text(ylabel);
  }
  function legend(g, names, width) {
    names.slice(0, 15).forEach(function (n, i) {
      var l = g.append('g').attr('class', 'legend').attr('transform', 'translate(' + (width + 10) + ',' + (i * 14) + ')');
      l.append('rect').attr('width', 10).attr('height', 10).attr('fill', colour(n));
      l.append('text').attr('x', 14).attr('y', 9).text(n);
    });
  }
  function empty(parent, text) { el(d3.select(parent), 'p', text); }

  // Pass rate per function over time.
  (function () {
    var rows = data.passRates, W = 640, H = 240;
    if (!rows.length) return empty('#passrate', 'No steps.');
    var byFn = d3.nest().key(function (r) { return r.function; }).entries(rows);
    var g = frame('#passrate', 'passrate', 'Steps passed per function, per day', W, H);
    var x = d3.time.scale().range([0, W]).domain(d3.extent(rows, function (r) { return new Date(r.day); }));
    if (x.domain()[0].getTime() === x.domain()[1].getTime())
      x.domain([new Date(rows[0].day - 43200000), new Date(rows[0].day + 43200000)]);
    var y = d3.scale.linear().range([H, 0]).domain([0, 100]);
    axes(g, x, y, H, '% passed');
    var line = d3.svg.line().x(function (r) { return x(new Date(r.day)); })
      .y(function (r) { return y(100 * r.passed / r.total); });
    byFn.forEach(function (f) {
      g.append('path').attr('class', 'mark line').attr('fill', 'none').attr('stroke', colour(f.key)).attr('d', line(f.values));
      g.selectAll(null).data(f.values).enter().append('circle').attr('class', 'mark').attr('r', 3)
        .attr('fill', colour(f.key)).attr('cx', function (r) { return x(new Date(r.day)); })
        .attr('cy', function (r) { return y(100 * r.passed / r.total); })
        .append('title').text(function (r) { return f.key + ': ' + r.passed + ' of ' + r.total; });
    });
    legend(g, byFn.map(function (f) { return f.key; }), W);
  })();

  // Failures by function and by module.
  function bars(parent, id, caption, counts) {
    var W = 420, rowH = 16, list = counts.slice(0, 25), H = Math.max(rowH, list.length * rowH);
    var g = frame(parent, id, caption, W, H);
    var x = d3.scale.linear().range([0, W]).domain([0, d3.max(list, function (c) { return c.value; })]);
    var y = d3.scale.ordinal().rangeRoundBands([0, H], 0.15).domain(list.map(function (c) { return c.key; }));
    g.append('g').attr('class', 'axis').attr('transform', 'translate(0,' + H + ')')
      .call(d3.svg.axis().scale(x).orient('bottom').ticks(5));
    g.selectAll(null).data(list).enter().append('rect').attr('class', 'mark').attr('fill', '#d62728')
      .attr('y', function (c) { return y(c.key); }).attr('height', y.rangeBand())
      .attr('width', function (c) { return Math.max(1, x(c.value)); });
    g.selectAll(null).data(list).enter().append('text').attr('class', 'legend')
      .attr('x', function (c) { return Math.max(1, x(c.value)) + 4; })
      .attr('y', function (c) { return y(c.key) + y.rangeBand() - 3; })
      .text(function (c) { return c.key + ' (' + c.value + ')'; });
  }
  (function () {
    var rows = data.failures;
    if (!rows.length) return empty('#failures', 'No failed steps.');
    function sum(key) {
      return d3.nest().key(key).rollup(function (v) { return d3.sum(v, function (r) { return r.count; }); })
        .entries(rows).sort(function (a, b) { return b.values - a.values; })
        .map(function (e) { return {key: e.key, value: e.values}; });
    }
    bars('#failures', 'failures-function', 'Failed steps by function', sum(function (r) { return r.function; }));
    bars('#failures', 'failures-module', 'Failed steps by module', sum(function (r) { return r.module; }));
  })();

  // Round trips per station.
  (function () {
    if (!data.roundTrips.length) return empty('#roundtrips', 'No replies.');
    data.roundTrips.forEach(function (st) {
      var W = 420, H = 200, top = Math.max(st.p99 * 1.5, st.p50 * 2, 1000);
      var step = Math.max(100, Math.ceil(top / 40 / 100) * 100), bins = {};
      st.buckets.forEach(function (b) { var k = Math.min(Math.floor(b[0] / step), 40); bins[k] = (bins[k] || 0) + b[1]; });
      var list = d3.keys(bins).map(function (k) { return {lo: +k * step, n: bins[k]}; });
      var g = frame('#roundtrips', 'rtt', 'Round trips at ' + st.station + ' (' + st.count + ' replies; the last bar holds the slower ones)', W, H);
      var x = d3.scale.linear().range([0, W]).domain([0, 41 * step / 1000]);
      var y = d3.scale.linear().range([H, 0]).domain([0, d3.max(list, function (b) { return b.n; })]);
      axes(g, x, y, H, 'replies');
      g.selectAll(null).data(list).enter().append('rect').attr('class', 'mark').attr('fill', '#1f77b4')
        .attr('x', function (b) { return x(b.lo / 1000); }).attr('width', Math.max(1, x(step / 1000) - 1))
        .attr('y', function (b) { return y(b.n); }).attr('height', function (b) { return H - y(b.n); });
      [['p50', st.p50], ['p95', st.p95], ['p99', st.p99]].forEach(function (p, i) {
        var px = x(Math.min(p[1], 40 * step) / 1000);
        g.append('line').attr('class', 'mark').attr('x1', px).attr('x2', px).attr('y1', 0).attr('y2', H)
          .attr('stroke', ['#2ca02c', '#ff7f0e', '#d62728'][i]).attr('stroke-dasharray', '4,2');
        g.append('text').attr('class', 'legend').attr('x', W + 10).attr('y', 12 + 14 * i)
          .text(p[0] + ' ' + (p[1] / 1000).toFixed(1) + ' ms');
      });
      g.append('text').attr('class', 'legend').attr('x', W / 2).attr('y', H + 28).text('ms');
    });
  })();

  // Each value's trend per module, with the band the plan expected.
  (function () {
    if (!data.trends.length) return empty('#trends', 'No values measured.');
    data.trends.forEach(function (t) {
      var W = 420, H = 180, all = [];
      t.series.forEach(function (s) { all = all.concat(s.points); });
      var g = frame('#trends', 'trend', t.name, W, H);
      var x = d3.time.scale().range([0, W]).domain(d3.extent(all, function (p) { return new Date(p.t); }));
      if (x.domain()[0].getTime() === x.domain()[1].getTime())
        x.domain([new Date(all[0].t - 60000), new Date(all[0].t + 60000)]);
      var lo = d3.min(all, function (p) { return p.min === null ? p.v : Math.min(p.v, p.min); });
      var hi = d3.max(all, function (p) { return p.max === null ? p.v : Math.max(p.v, p.max); });
      var y = d3.scale.linear().range([H, 0]).domain(lo === hi ? [lo - 1, hi + 1] : [lo, hi]).nice();
      axes(g, x, y, H);
      // The plan's band, once: the same for every module.
      var banded = all.filter(function (p) { return p.min !== null || p.max !== null; })
        .sort(function (a, b) { return a.t - b.t; });
      if (banded.length) {
        if (banded.length === 1) banded = [banded[0], {t: banded[0].t + 1, min: banded[0].min, max: banded[0].max}];
        var area = d3.svg.area().x(function (p) { return x(new Date(p.t)); })
          .y0(function (p) { return y(p.min === null ? y.domain()[0] : p.min); })
          .y1(function (p) { return y(p.max === null ? y.domain()[1] : p.max); });
        g.append('path').attr('class', 'mark band').attr('d', area(banded));
      }
      t.series.forEach(function (s) {
        var line = d3.svg.line().x(function (p) { return x(new Date(p.t)); }).y(function (p) { return y(p.v); });
        g.append('path').attr('class', 'mark line').attr('fill', 'none').attr('stroke', colour(s.module)).attr('d', line(s.points));
        g.selectAll(null).data(s.points).enter().append('circle').attr('class', 'mark').attr('r', 2.5)
          .attr('fill', colour(s.module)).attr('cx', function (p) { return x(new Date(p.t)); })
          .attr('cy', function (p) { return y(p.v); })
          .append('title').text(function (p) { return s.module + ' run ' + p.run + ': ' + p.v; });
      });
      legend(g, t.series.map(function (s) { return s.module; }), W);
    });
  })();

  // The last run of every module, failures first, and its steps.
  (function () {
    var runs = data.lastRuns;
    if (!runs.length) return empty('#last', 'No runs.');
    var table = el(d3.select('#last'), 'table');
    var head = table.append('tr');
    ['module', 'time', 'station', 'plan', 'outcome', 'passed', 'failed', 'first failure'].forEach(function (h) { el(head, 'th', h); });
    runs.forEach(function (r) {
      var tr = table.append('tr').attr('class', r.outcome === data.words.passed ? 'passed'
        : r.outcome === data.words.interrupted ? 'interrupted' : 'failed');
      var a = tr.append('td').append('a').text(r.module);
      if (r.steps) a.attr('href', '#run-' + r.id);
      [r.time, r.station, r.plan].forEach(function (v) { el(tr, 'td', v); });
      el(tr, 'td', r.outcome).attr('class', 'outcome');
      [r.passed, r.failed, r.firstFailure].forEach(function (v) { el(tr, 'td', v); });
    });
    runs.forEach(function (r) {
      if (!r.steps) return;
      var d = d3.select('#steps').append('details').attr('id', 'run-' + r.id);
      el(d, 'summary', r.module + ', run ' + r.id + ' (' + r.time + '): ' + r.outcome);
      var t = el(d, 'table'), h = t.append('tr');
      ['step', 'function', 'name', 'command', 'outcome', 'attempts', 'round trip', 'reason', 'sent', 'reply'].forEach(function (c) { el(h, 'th', c); });
      r.steps.forEach(function (s) {
        var tr = t.append('tr').attr('class', s.outcome === 'ok' ? '' : 'failed');
        [s.step, s.function, s.name, s.command, s.outcome, s.attempts,
         s.round_trip_us < 0 ? '-' : (s.round_trip_us / 1000).toFixed(1) + ' ms'].forEach(function (v) { el(tr, 'td', v); });
        [s.reason, s.sent, s.reply].forEach(function (v) { el(tr.append('td'), 'pre', v); });
      });
    });
    window.addEventListener('hashchange', function () {
      var target = document.getElementById(location.hash.slice(1));
      if (target && target.tagName === 'DETAILS') target.open = true;
    });
  })();
  document.body.setAttribute('data-drawn', 'yes');
})();
)";

} // namespace

Result<QString> html_report(const store::Store& store, const store::Filter& filter, const QString& chartLibrary)
{
    QJsonObject data;
    const auto passRates = store.pass_rates(filter);
    if (!passRates)
        return fail(passRates.error());
    QJsonArray rates;
    for (const store::Store::FunctionDay& d : *passRates)
        rates << QJsonObject{{QStringLiteral("day"), static_cast<double>(d.day) * 86400000.0},
                             {QStringLiteral("function"), d.function},
                             {QStringLiteral("passed"), d.passed},
                             {QStringLiteral("total"), d.total}};
    data.insert(QStringLiteral("passRates"), rates);

    const auto failures = store.failures(filter);
    if (!failures)
        return fail(failures.error());
    QJsonArray fails;
    for (const store::Store::Failures& f : *failures)
        fails << QJsonObject{{QStringLiteral("function"), f.function},
                             {QStringLiteral("module"), f.module},
                             {QStringLiteral("count"), f.count}};
    data.insert(QStringLiteral("failures"), fails);

    const auto roundTrips = store.round_trips(filter);
    if (!roundTrips)
        return fail(roundTrips.error());
    QJsonArray stations;
    for (const store::Store::RoundTrips& st : *roundTrips) {
        qint64 total = 0;
        QJsonArray buckets;
        for (const auto& [us, n] : st.buckets) {
            total += n;
            buckets << QJsonArray{static_cast<double>(us), static_cast<double>(n)};
        }
        stations << QJsonObject{{QStringLiteral("station"), st.station},
                                {QStringLiteral("count"), static_cast<double>(total)},
                                {QStringLiteral("buckets"), buckets},
                                {QStringLiteral("p50"), static_cast<double>(percentile(st.buckets, total, 0.50))},
                                {QStringLiteral("p95"), static_cast<double>(percentile(st.buckets, total, 0.95))},
                                {QStringLiteral("p99"), static_cast<double>(percentile(st.buckets, total, 0.99))}};
    }
    data.insert(QStringLiteral("roundTrips"), stations);

    const auto trends = store.trends(filter);
    if (!trends)
        return fail(trends.error());
    // By value name, then by module.
    QMap<QString, QMap<QString, QJsonArray>> byName;
    for (const store::Store::Trend& t : *trends)
        byName[t.name][t.module] << QJsonObject{{QStringLiteral("t"), static_cast<double>(t.startedMs)},
                                                {QStringLiteral("run"), static_cast<double>(t.runId)},
                                                {QStringLiteral("v"), t.value},
                                                {QStringLiteral("min"), optional_json(t.min)},
                                                {QStringLiteral("max"), optional_json(t.max)}};
    QJsonArray trendList;
    for (auto n = byName.cbegin(); n != byName.cend(); ++n) {
        QJsonArray series;
        for (auto m = n->cbegin(); m != n->cend(); ++m)
            series << QJsonObject{{QStringLiteral("module"), m.key()}, {QStringLiteral("points"), m.value()}};
        trendList << QJsonObject{{QStringLiteral("name"), n.key()}, {QStringLiteral("series"), series}};
    }
    data.insert(QStringLiteral("trends"), trendList);

    const auto last = store.last_runs(filter);
    if (!last)
        return fail(last.error());
    QJsonArray lastRuns;
    int withSteps = 0;
    for (const store::RunRow& r : *last) {
        QJsonObject o = run_object(r);
        o.insert(QStringLiteral("id"), static_cast<double>(r.id));
        o.insert(QStringLiteral("time"), local_time(r.startedMs));
        o.insert(QStringLiteral("firstFailure"), r.firstFailure);
        if (withSteps++ < store::Store::kLastRunsWithSteps) {
            const auto steps = store.steps(r.id);
            if (!steps)
                return fail(steps.error());
            QJsonArray list;
            for (const store::Step& s : *steps)
                list << step_object(s);
            o.insert(QStringLiteral("steps"), list);
        }
        lastRuns << o;
    }
    data.insert(QStringLiteral("lastRuns"), lastRuns);
    // The store's words for the outcomes the table draws in colours of their own.
    data.insert(QStringLiteral("words"),
                QJsonObject{{QStringLiteral("passed"), store::word(store::RunOutcome::Passed)},
                            {QStringLiteral("interrupted"), store::word(store::RunOutcome::Interrupted)}});

    QStringList scope;
    if (!filter.module.isEmpty())
        scope << QStringLiteral("module %1").arg(filter.module);
    if (!filter.plan.isEmpty())
        scope << QStringLiteral("plan %1").arg(filter.plan);
    if (filter.sinceMs)
        scope << QStringLiteral("since %1").arg(local_time(*filter.sinceMs));
    const QString scopeText =
        (scope.isEmpty() ? QStringLiteral("All runs") : QStringLiteral("Runs of ") + scope.join(QStringLiteral(", "))) +
        QStringLiteral("; made %1. Round trips over the newest %2 runs, values over the newest %3.")
            .arg(local_time(QDateTime::currentMSecsSinceEpoch()))
            .arg(store::Store::kRoundTripRuns)
            .arg(store::Store::kTrendRuns);

    QString html;
    html += QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
                           "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                           "script-src 'unsafe-inline'; style-src 'unsafe-inline'\">\n"
                           "<title>Norvik test results</title>\n<style>");
    html += QLatin1String(kStyle);
    html += QStringLiteral("</style></head>\n<body>\n<h1>Norvik test results</h1>\n<p class=\"scope\">");
    html += scopeText.toHtmlEscaped();
    html += QStringLiteral("</p>\n<pre id=\"errors\"></pre>\n"
                           "<script>window.onerror = function (m) { document.getElementById('errors')"
                           ".textContent += m + '\\n'; };</script>\n"
                           "<h2>Pass rate per function</h2><div class=\"charts\" id=\"passrate\"></div>\n"
                           "<h2>Failures</h2><div class=\"charts\" id=\"failures\"></div>\n"
                           "<h2>Round trips per station</h2><div class=\"charts\" id=\"roundtrips\"></div>\n"
                           "<h2>Values per module</h2><div class=\"charts\" id=\"trends\"></div>\n"
                           "<h2>The last run of every module</h2><div id=\"last\"></div>\n"
                           "<h2>Their steps</h2><div id=\"steps\"></div>\n<script>");
    html += script_source(chartLibrary);
    html += QStringLiteral("</script>\n<script type=\"application/json\" id=\"data\">");
    html += script_json(data);
    html += QStringLiteral("</script>\n<script>");
    html += QLatin1String(kApp);
    html += QStringLiteral("</script>\n</body></html>\n");
    return html;
}

} // namespace cli
