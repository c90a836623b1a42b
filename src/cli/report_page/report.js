// Draws the page from the data element, and again whenever a filter
// changes. Every text from the store is set as text, never as markup; each
// mark has the class "mark".
(function () {
  'use strict';
  var D = JSON.parse(document.getElementById('data').textContent);
  var sel = {s: -1, p: -1, m: -1, from: 0, to: Math.max(0, D.buckets - 1)};
  // Twelve colours that tell apart, then the same with a dash.
  var palette = ['#1f77b4', '#d62728', '#2ca02c', '#9467bd', '#ff7f0e', '#8c564b', '#e377c2', '#17becf',
    '#7f7f7f', '#bcbd22', '#393b79', '#637939'];
  function colour(i) { return palette[i % palette.length]; }
  function dash(i) { return i < palette.length ? null : '5,3'; }
  var fmtInt = d3.format(',d');
  function pct(n, d) { return d > 0 ? (100 * n / d).toFixed(1) + ' %' : '–'; }
  function el(parent, tag, text) { var e = parent.append(tag); if (text !== undefined) e.text(text); return e; }
  function bucketMs(b) { return D.startMs + b * D.widthMs; }
  var dayFmt = d3.time.format('%Y-%m-%d'), timeFmt = d3.time.format('%Y-%m-%d %H:%M');
  function bucketText(b) {
    var t = new Date(bucketMs(b));
    return D.widthMs < 86400000 ? timeFmt(t) : dayFmt(t);
  }
  function widthText() {
    var units = [[86400000, 'day'], [3600000, 'hour'], [60000, 'minute']];
    for (var i = 0; i < units.length; ++i) {
      var n = D.widthMs / units[i][0];
      if (n >= 1 && n === Math.floor(n)) return n === 1 ? 'one ' + units[i][1] : n + ' ' + units[i][1] + 's';
    }
    return D.widthMs + ' ms';
  }
  function taken(b, s, p, m) {
    return b >= sel.from && b <= sel.to && (sel.s < 0 || s === sel.s) && (sel.p < 0 || p === sel.p) &&
      (sel.m < 0 || m === sel.m);
  }

  // The filters.
  (function () {
    var form = d3.select('#filters');
    function choice(label, key, names, all) {
      var l = el(form, 'label', label);
      var s = l.append('select').attr('data-filter', key);
      el(s, 'option', all).attr('value', -1);
      names.forEach(function (n, i) { el(s, 'option', n).attr('value', i); });
      s.on('change', function () { sel[key] = +this.value; draw(); });
    }
    choice('Station', 's', D.stations, 'all stations');
    choice('Plan', 'p', D.plans, 'all plans');
    if (D.byModule) choice('Module', 'm', D.modules, 'all modules');
    else el(form, 'span', fmtInt(D.moduleCount) + ' modules: norvik-cli report --module M for one of them')
      .attr('class', 'note');
    var periods = [['the whole period', 0]];
    [[3600000, 'the last hour'], [86400000, 'the last day'], [7 * 86400000, 'the last 7 days'],
     [30 * 86400000, 'the last 30 days']].forEach(function (p) {
      var n = Math.ceil(p[0] / D.widthMs);
      if (n < D.buckets) periods.push([p[1], D.buckets - n]);
    });
    var l = el(form, 'label', 'Period');
    var s = l.append('select').attr('data-filter', 'period');
    periods.forEach(function (p) { el(s, 'option', p[0]).attr('value', p[1]); });
    s.on('change', function () { sel.from = +this.value; draw(); });
  })();

  // The figures of the selection, or of one station in it.
  function figures(station) {
    var s = station === undefined ? sel.s : station, f = {runs: 0, passed: 0, modules: 0, first: 0, stations: {}};
    function inIt(b, st, p, m) {
      return b >= sel.from && b <= sel.to && (s < 0 || st === s) && (sel.p < 0 || p === sel.p) &&
        (sel.m < 0 || m === sel.m);
    }
    D.runs.forEach(function (r) {
      if (!inIt(r[0], r[1], r[2], r[3])) return;
      f.runs += r[4]; f.passed += r[5]; f.stations[r[1]] = true;
    });
    var kind = (s >= 0 ? 1 : 0) + (sel.p >= 0 ? 2 : 0);
    D.first.forEach(function (r) {
      if (r[0] !== kind || r[1] < sel.from || r[1] > sel.to) return;
      if ((s >= 0 && r[2] !== s) || (sel.p >= 0 && r[3] !== sel.p) || (sel.m >= 0 && r[4] !== sel.m)) return;
      f.modules += r[5]; f.first += r[6];
    });
    var failed = {};
    D.steps.forEach(function (r) {
      if (!inIt(r[0], r[1], r[2], r[3]) || r[6] === r[5]) return;
      failed[r[4]] = (failed[r[4]] || 0) + r[6] - r[5];
    });
    f.worst = d3.keys(failed).map(function (k) { return {f: +k, n: failed[k]}; })
      .sort(function (a, b) { return b.n - a.n || d3.ascending(D.functions[a.f], D.functions[b.f]); }).slice(0, 3);
    f.stationCount = d3.keys(f.stations).length;
    return f;
  }
  function worstText(w) {
    return w.map(function (x) { return D.functions[x.f] + ' (' + fmtInt(x.n) + ')'; }).join(', ') || 'none';
  }

  function headline() {
    var root = d3.select('#headline'), f = figures();
    var whole = sel.from === 0 && sel.to === D.buckets - 1;
    el(root, 'p', D.runs.length === 0 ? 'No runs.' : 'From ' +
      (whole ? timeFmt(new Date(D.firstMs)) : bucketText(sel.from)) + ' to ' +
      (whole ? timeFmt(new Date(D.lastMs)) : bucketText(sel.to + 1))).attr('class', 'period');
    var box = el(root, 'div').attr('class', 'figures');
    function figure(key, value, label, cls) {
      var d = el(box, 'div').attr('class', 'figure' + (cls ? ' ' + cls : ''));
      el(d, 'span', value).attr('class', 'value').attr('data-figure', key);
      el(d, 'span', label).attr('class', 'label');
    }
    figure('runs', fmtInt(f.runs), 'runs');
    figure('modules', fmtInt(f.modules), whole ? 'modules' : 'modules first tested in the period');
    figure('stations', fmtInt(f.stationCount), 'stations');
    figure('passrate', pct(f.passed, f.runs), 'of the runs passed', f.passed < f.runs ? 'bad' : 'good');
    figure('fpy', pct(f.first, f.modules), 'passed at their first run (first-pass yield)',
      f.first < f.modules ? 'bad' : 'good');
    var w = el(root, 'p').attr('class', 'worst');
    el(w, 'strong', 'Failing most: ');
    el(w, 'span', worstText(f.worst)).attr('data-figure', 'worst');
  }

  function stationTable() {
    var root = d3.select('#stations');
    if (!D.stations.length) return el(root, 'p', 'No runs.');
    var t = el(root, 'table').attr('class', 'stations'), h = t.append('tr');
    ['station', 'runs', 'modules', 'pass rate', 'first-pass yield', 'failing most'].forEach(function (c, i) {
      el(h, 'th', c).attr('class', i > 0 && i < 5 ? 'number' : null);
    });
    D.stations.forEach(function (name, i) {
      if (sel.s >= 0 && sel.s !== i) return;
      var f = figures(i);
      if (!f.runs) return;
      var tr = t.append('tr').attr('data-station', i);
      el(tr, 'td', name).attr('class', 'label');
      [fmtInt(f.runs), fmtInt(f.modules), pct(f.passed, f.runs), pct(f.first, f.modules)].forEach(function (v) {
        el(tr, 'td', v).attr('class', 'number');
      });
      el(tr, 'td', worstText(f.worst));
    });
  }

  // Pass rate per function and bucket: a grid, one row a function.
  var rate = d3.scale.linear().domain([0, 0.8, 0.95, 1]).range(['#b2182b', '#ef8a62', '#fddbc7', '#1a9850']);
  function grid() {
    var root = d3.select('#passrate'), cells = {}, totals = {};
    D.steps.forEach(function (r) {
      if (!taken(r[0], r[1], r[2], r[3])) return;
      var k = r[4] + ':' + r[0], c = cells[k] || (cells[k] = [0, 0]), t = totals[r[4]] || (totals[r[4]] = [0, 0]);
      c[0] += r[5]; c[1] += r[6]; t[0] += r[5]; t[1] += r[6];
    });
    var fns = d3.keys(totals).map(Number).sort(function (a, b) {
      return (totals[a][0] / totals[a][1]) - (totals[b][0] / totals[b][1]) || d3.ascending(D.functions[a], D.functions[b]);
    });
    if (!fns.length) return el(root, 'p', 'No steps.');
    el(root, 'p', 'Each column ' + widthText() + '; the worst functions first. Hover over a cell for its counts.')
      .attr('class', 'scale');
    var scale = el(root, 'div').attr('class', 'scale');
    [[1, '100 %'], [0.95, '95 %'], [0.8, '80 %'], [0, '0 %']].forEach(function (s) {
      el(scale, 'span').attr('class', 'swatch').style('background', rate(s[0]));
      el(scale, 'span', ' ' + s[1] + '  ');
    });
    var t = el(root, 'table').attr('class', 'grid').attr('data-chart', 'passrate'), head = t.append('tr');
    el(head, 'th', 'function');
    var every = Math.max(1, Math.ceil((sel.to - sel.from + 1) / 10));
    for (var b = sel.from; b <= sel.to; b += every)
      el(head, 'th', sel.to - b + 1 >= every ? bucketText(b) : '').attr('class', 'time')
        .attr('colspan', Math.min(every, sel.to - b + 1));
    el(head, 'th', 'all').attr('class', 'number');
    fns.forEach(function (f) {
      var tr = t.append('tr');
      el(tr, 'td', D.functions[f]).attr('class', 'label');
      for (var b = sel.from; b <= sel.to; ++b) {
        var c = cells[f + ':' + b], td = tr.append('td').attr('class', c ? 'cell mark' : 'cell');
        if (c) td.style('background', rate(c[0] / c[1]))
          .attr('title', D.functions[f] + ', ' + bucketText(b) + ': ' + fmtInt(c[0]) + ' of ' + fmtInt(c[1]) + ' passed');
      }
      el(tr, 'td', pct(totals[f][0], totals[f][1])).attr('class', 'number');
    });
  }

  // Failed steps as bars: the most by name, the rest summed.
  function bars(parent, id, caption, counts, rest) {
    var fig = el(d3.select(parent), 'figure');
    el(fig, 'figcaption', caption);
    var list = counts.slice(0, 10), others = d3.sum(counts.slice(10), function (c) { return c.n; }) + (rest || 0);
    if (others > 0) list.push({name: counts.length > 10 ? 'the other ' + fmtInt(counts.length - 10) +
      (rest ? '+' : '') : 'the others', n: others, rest: true});
    var top = d3.max(list, function (c) { return c.n; });
    var t = el(fig, 'table').attr('class', 'bars').attr('data-chart', id);
    list.forEach(function (c) {
      var tr = t.append('tr').attr('class', c.rest ? 'rest' : null);
      el(tr, 'td', c.name).attr('class', 'label');
      tr.append('td').attr('class', 'bar').append('div').attr('class', 'mark').style('width', (100 * c.n / top) + '%');
      el(tr, 'td', fmtInt(c.n)).attr('class', 'number');
    });
  }
  function failures() {
    var byFn = {}, byModule = {}, rest = 0;
    D.steps.forEach(function (r) {
      if (taken(r[0], r[1], r[2], r[3]) && r[6] > r[5]) byFn[r[4]] = (byFn[r[4]] || 0) + r[6] - r[5];
    });
    D.fails.forEach(function (r) {
      if (!taken(r[0], r[1], r[2], D.byModule ? D.modules.indexOf(D.failing[r[3]]) : -1)) return;
      if (r[3] < 0) rest += r[4]; else byModule[r[3]] = (byModule[r[3]] || 0) + r[4];
    });
    function sorted(o, names) {
      return d3.keys(o).map(function (k) { return {name: names[+k], n: o[k]}; })
        .sort(function (a, b) { return b.n - a.n || d3.ascending(a.name, b.name); });
    }
    var fns = sorted(byFn, D.functions), mods = sorted(byModule, D.failing);
    if (!fns.length) return el(d3.select('#failures'), 'p', 'No failed steps.');
    bars('#failures', 'failures-function', 'Failed steps by function', fns);
    bars('#failures', 'failures-module', 'Failed steps by module', mods, rest);
  }

  // Each value against its limits: the mean per bucket, the range seen, and
  // each plan's limits as it had them.
  function trends() {
    var root = d3.select('#trends'), byName = {};
    D.vals.forEach(function (r) {
      if (!taken(r[1], r[2], r[3], r[4])) return;
      var n = byName[r[0]] || (byName[r[0]] = {}), c = n[r[1]] || (n[r[1]] = {n: 0, sum: 0, lo: Infinity, hi: -Infinity, lim: {}});
      c.n += r[5]; c.sum += r[5] * r[6]; c.lo = Math.min(c.lo, r[7]); c.hi = Math.max(c.hi, r[8]);
      if (r[9] !== null || r[10] !== null) {
        var l = c.lim[r[3]] || (c.lim[r[3]] = {min: null, max: null});
        if (r[9] !== null) l.min = l.min === null ? r[9] : Math.min(l.min, r[9]);
        if (r[10] !== null) l.max = l.max === null ? r[10] : Math.max(l.max, r[10]);
      }
    });
    var names = d3.keys(byName).map(Number).sort(function (a, b) { return d3.ascending(D.values[a], D.values[b]); });
    if (!names.length) return el(root, 'p', 'No values measured.');
    names.forEach(function (v) {
      var W = 440, H = 170, m = {top: 8, right: 12, bottom: 24, left: 56}, cells = byName[v];
      var bs = d3.range(sel.from, sel.to + 1), pts = bs.map(function (b) { return {b: b, c: cells[b]}; });
      var seen = pts.filter(function (p) { return p.c; });
      var lo = d3.min(seen, function (p) { return p.c.lo; }), hi = d3.max(seen, function (p) { return p.c.hi; });
      // The limits too where they are near enough not to flatten the values.
      seen.forEach(function (p) {
        d3.values(p.c.lim).forEach(function (l) {
          [l.min, l.max].forEach(function (w) {
            if (w !== null && Math.max(hi, w) - Math.min(lo, w) <= 3 * Math.max(hi - lo, 1e-9)) {
              lo = Math.min(lo, w); hi = Math.max(hi, w);
            }
          });
        });
      });
      var pad = hi > lo ? (hi - lo) * 0.08 : Math.max(1, Math.abs(hi) * 0.05);
      var x = d3.time.scale().range([0, W]).domain([new Date(bucketMs(sel.from)), new Date(bucketMs(sel.to + 1))]);
      var y = d3.scale.linear().range([H, 0]).domain([lo - pad, hi + pad]).nice();
      var fig = el(root, 'figure');
      el(fig, 'figcaption', D.values[v]);
      var svg = fig.append('svg').attr('class', 'chart').attr('data-chart', 'trend')
        .attr('width', W + m.left + m.right).attr('height', H + m.top + m.bottom);
      var clip = 'clip-' + v;
      svg.append('clipPath').attr('id', clip).append('rect').attr('width', W).attr('height', H);
      var g = svg.append('g').attr('transform', 'translate(' + m.left + ',' + m.top + ')');
      g.append('g').attr('class', 'axis').attr('transform', 'translate(0,' + H + ')')
        .call(d3.svg.axis().scale(x).orient('bottom').ticks(5));
      g.append('g').attr('class', 'axis').call(d3.svg.axis().scale(y).orient('left').ticks(5));
      var plot = g.append('g').attr('clip-path', 'url(#' + clip + ')');
      function mid(b) { return x(new Date(bucketMs(b) + D.widthMs / 2)); }
      var area = d3.svg.area().defined(function (p) { return p.c; }).x(function (p) { return mid(p.b); })
        .y0(function (p) { return y(p.c.lo); }).y1(function (p) { return y(p.c.hi); });
      plot.append('path').attr('class', 'mark range').attr('fill', '#1f77b4').attr('opacity', 0.15).attr('d', area(pts));
      var line = d3.svg.line().defined(function (p) { return p.c; }).x(function (p) { return mid(p.b); })
        .y(function (p) { return y(p.c.sum / p.c.n); });
      plot.append('path').attr('class', 'mark line').attr('fill', 'none').attr('stroke', '#1f77b4')
        .attr('stroke-width', 1.5).attr('d', line(pts));
      plot.selectAll(null).data(seen).enter().append('circle').attr('class', 'mark').attr('r', 2)
        .attr('fill', '#1f77b4').attr('cx', function (p) { return mid(p.b); })
        .attr('cy', function (p) { return y(p.c.sum / p.c.n); })
        .append('title').text(function (p) {
          return bucketText(p.b) + ': mean ' + (p.c.sum / p.c.n).toFixed(2) + ', ' + p.c.lo + ' to ' + p.c.hi +
            ' (' + fmtInt(p.c.n) + ' values)';
        });
      // Limits as steps: each bucket holds the limit its plan had there.
      var legend = el(fig, 'table').attr('class', 'legend');
      function key(swatch, text) {
        var tr = legend.append('tr');
        swatch(tr.append('td').append('svg').attr('width', 22).attr('height', 10));
        el(tr, 'td', text);
      }
      key(function (s) { s.append('line').attr('x1', 0).attr('x2', 22).attr('y1', 5).attr('y2', 5).attr('stroke', '#1f77b4').attr('stroke-width', 2); },
        'mean per column of the grid above; the band: lowest to highest seen');
      var planIds = d3.set();
      seen.forEach(function (p) { d3.keys(p.c.lim).forEach(function (k) { planIds.add(k); }); });
      planIds.values().map(Number).sort(d3.ascending).forEach(function (pl, i) {
        var c = colour(i + 1), outside = [];
        ['min', 'max'].forEach(function (which) {
          // A limit holds from where it was seen until the plan's next, or
          // its last, value.
          var step = [], held = null, end = -1;
          bs.forEach(function (b) { if (cells[b] && cells[b].lim[pl]) end = b; });
          bs.forEach(function (b) {
            var l = cells[b] && cells[b].lim[pl];
            if (l) held = l[which];
            var val = b <= end ? held : null;
            step.push({b: b, v: val});
            step.push({b: b + 1, v: val});
          });
          var limit = d3.svg.line().defined(function (p) { return p.v !== null; })
            .x(function (p) { return x(new Date(bucketMs(p.b))); }).y(function (p) { return y(p.v); });
          plot.append('path').attr('class', 'mark limit').attr('fill', 'none').attr('stroke', c)
            .attr('stroke-dasharray', dash(i + 1) || '6,3').attr('d', limit(step));
          var vs = step.filter(function (p) { return p.v !== null; }).map(function (p) { return p.v; });
          if (vs.some(function (w) { return w < y.domain()[0] || w > y.domain()[1]; }))
            outside.push(which + ' ' + d3.extent(vs).filter(function (w, k, a) { return k === 0 || w !== a[0]; }).join('…'));
        });
        key(function (s) { s.append('line').attr('x1', 0).attr('x2', 22).attr('y1', 5).attr('y2', 5).attr('stroke', c).attr('stroke-dasharray', '6,3'); },
          'limits of plan ' + D.plans[pl] + (outside.length ? ' (beyond the axis: ' + outside.join(', ') + ')' : ''));
      });
    });
  }

  // Round trips per station: a histogram with p50, p95 and p99.
  function roundTrips() {
    var root = d3.select('#roundtrips'), by = {};
    D.rtt.forEach(function (r) {
      if ((sel.s >= 0 && r[0] !== sel.s) || (sel.p >= 0 && r[1] !== sel.p)) return;
      var s = by[r[0]] || (by[r[0]] = {}); s[r[2]] = (s[r[2]] || 0) + r[3];
    });
    var ids = d3.keys(by).map(Number).sort(d3.ascending);
    if (!ids.length) return el(root, 'p', 'No replies.');
    ids.forEach(function (st) {
      var b = d3.keys(by[st]).map(Number).sort(d3.ascending), total = d3.sum(b, function (k) { return by[st][k]; });
      function at(p) {
        var rank = Math.ceil(p * total), n = 0;
        for (var i = 0; i < b.length; ++i) { n += by[st][b[i]]; if (n >= rank) return b[i]; }
        return b[b.length - 1];
      }
      var q = {p50: at(0.5), p95: at(0.95), p99: at(0.99)};
      var top = Math.min(D.topUs, Math.max(q.p99 * 1.5, q.p50 * 2, 1000));
      var step = Math.max(D.bucketUs, Math.ceil(top / 40 / D.bucketUs) * D.bucketUs), bins = {};
      b.forEach(function (k) { var i = Math.min(Math.floor(k / step), 40); bins[i] = (bins[i] || 0) + by[st][k]; });
      var list = d3.keys(bins).map(function (k) { return {lo: +k * step, n: bins[k]}; });
      var W = 400, H = 160, m = {top: 8, right: 12, bottom: 34, left: 56};
      var fig = el(root, 'figure');
      el(fig, 'figcaption', D.stations[st] + ': ' + fmtInt(total) + ' replies');
      var svg = fig.append('svg').attr('class', 'chart').attr('data-chart', 'rtt')
        .attr('width', W + m.left + m.right).attr('height', H + m.top + m.bottom);
      var g = svg.append('g').attr('transform', 'translate(' + m.left + ',' + m.top + ')');
      var x = d3.scale.linear().range([0, W]).domain([0, 41 * step / 1000]);
      var most = d3.max(list, function (d) { return d.n; });
      var y = d3.scale.linear().range([H, 0]).domain([0, most]);
      g.append('g').attr('class', 'axis').attr('transform', 'translate(0,' + H + ')')
        .call(d3.svg.axis().scale(x).orient('bottom').ticks(6));
      g.append('g').attr('class', 'axis').call(d3.svg.axis().scale(y).orient('left')
        .tickValues(y.ticks(Math.min(5, most)).filter(function (t) { return t === Math.floor(t); })).tickFormat(fmtInt));
      g.append('text').attr('x', W / 2).attr('y', H + 30).attr('text-anchor', 'middle').attr('font-size', 11).text('ms');
      g.selectAll(null).data(list).enter().append('rect').attr('class', 'mark').attr('fill', '#1f77b4')
        .attr('x', function (d) { return x(d.lo / 1000); }).attr('width', Math.max(1, x(step / 1000) - 1))
        .attr('y', function (d) { return y(d.n); }).attr('height', function (d) { return H - y(d.n); });
      var legend = el(fig, 'table').attr('class', 'legend');
      [['p50', q.p50, '#2ca02c'], ['p95', q.p95, '#ff7f0e'], ['p99', q.p99, '#d62728']].forEach(function (p) {
        var px = x(Math.min(p[1], 40 * step) / 1000);
        g.append('line').attr('class', 'mark').attr('x1', px).attr('x2', px).attr('y1', 0).attr('y2', H)
          .attr('stroke', p[2]).attr('stroke-dasharray', '4,2');
        var tr = legend.append('tr');
        el(tr, 'td').append('span').attr('class', 'swatch').style('background', p[2]);
        el(tr, 'td', p[0] + ' ' + (p[1] / 1000).toFixed(1) + ' ms' + (p[1] >= D.topUs ? ' or more' : ''));
      });
      var tr = legend.append('tr');
      el(tr, 'td');
      el(tr, 'td', 'the last bar holds the slower ones');
    });
  }

  // The last run of every module, those that did not pass first.
  function lastRuns() {
    var runs = D.last.filter(function (r) { return taken(r.b, r.s, r.p, r.m); });
    if (!runs.length) return el(d3.select('#last'), 'p', 'No runs.');
    var table = el(d3.select('#last'), 'table');
    var head = table.append('tr');
    ['module', 'time', 'station', 'plan', 'outcome', 'passed', 'failed', 'first failure'].forEach(function (h) { el(head, 'th', h); });
    runs.forEach(function (r) {
      var tr = table.append('tr').attr('class', r.outcome === D.words.passed ? 'passed'
        : r.outcome === D.words.interrupted ? 'interrupted' : 'failed');
      var a = tr.append('td').append('a').text(r.module);
      if (r.steps) a.attr('href', '#run-' + r.id);
      [r.time, D.stations[r.s], D.plans[r.p]].forEach(function (v) { el(tr, 'td', v); });
      el(tr, 'td', r.outcome).attr('class', 'outcome');
      [r.passed, r.failed, r.firstFailure].forEach(function (v) { el(tr, 'td', v); });
    });
    if (D.lastMore > 0) el(d3.select('#last'), 'p', 'and ' + fmtInt(D.lastMore) + ' more modules; history --module M lists any of them.')
      .attr('class', 'note');
    runs.forEach(function (r) {
      if (!r.steps) return;
      var d = d3.select('#steps').append('details').attr('id', 'run-' + r.id);
      el(d, 'summary', r.module + ', run ' + r.id + ' (' + r.time + '): ' + r.outcome);
      var t = el(d, 'table'), h = t.append('tr');
      ['step', 'function', 'name', 'command', 'outcome', 'attempts', 'round trip', 'reason', 'sent', 'reply'].forEach(function (c) { el(h, 'th', c); });
      r.steps.forEach(function (s) {
        var tr = t.append('tr').attr('class', 'failed');
        [s.step, s.function, s.name, s.command, s.outcome, s.attempts,
         s.roundTripUs < 0 ? '-' : (s.roundTripUs / 1000).toFixed(1) + ' ms'].forEach(function (v) { el(tr, 'td', v); });
        [s.reason, s.sent, s.reply].forEach(function (v) { el(tr.append('td'), 'pre', v); });
      });
    });
  }

  function draw() {
    ['#headline', '#stations', '#passrate', '#failures', '#trends', '#roundtrips', '#last', '#steps'].forEach(function (id) {
      d3.select(id).selectAll('*').remove();
    });
    headline();
    stationTable();
    grid();
    failures();
    trends();
    roundTrips();
    lastRuns();
    document.body.setAttribute('data-drawn', 'yes');
  }
  window.addEventListener('hashchange', function () {
    var target = document.getElementById(location.hash.slice(1));
    if (target && target.tagName === 'DETAILS') target.open = true;
  });
  draw();
})();
