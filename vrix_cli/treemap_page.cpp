// The page du --html writes, around its data. Plain DOM and inline styles:
// no library, no request. The layout is the squarified treemap (rows laid
// along the shorter side, each row grown while it keeps its cells closer
// to squares), which keeps every cell's area exactly its share.
namespace vrixcli {

// The extern makes these const arrays visible to treemap_html.cpp. A const at namespace scope
// would otherwise have internal linkage and could not be linked from there.
extern const char kTreemapPageHead[];
// The head ends inside the data element's opening tag and the tail begins with its closing tag, so
// only the JSON goes between them.
extern const char kTreemapPageTail[];

// The content security policy blocks every fetch and allows only inline styles and scripts. The
// closing script element has type application/json, so browsers do not run it; its text is what
// the tail's JSON.parse reads. The script finds its elements by id (title, crumbs, up, map,
// totals, failures, largest-dirs and largest-files), and the measure radios choose bytes or files
// for area.
const char kTreemapPageHead[] = R"page(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>vrix du</title>
<style>
* { box-sizing: border-box; }
body { margin: 0; font: 13px/1.35 system-ui, sans-serif; color: #1d232b; background: #f6f7f9; }
header { padding: 10px 16px 6px; background: #fff; border-bottom: 1px solid #d8dce2; }
h1 { font-size: 16px; margin: 0 0 4px; font-weight: 600; }
h2 { font-size: 13px; margin: 14px 0 4px; }
#crumbs a, #crumbs span { margin-right: 2px; }
#crumbs a { color: #1f5fbf; text-decoration: none; }
#crumbs a:hover { text-decoration: underline; }
#crumbs .sep { color: #8a929c; margin: 0 4px; }
#controls { margin-top: 4px; color: #4b5460; }
#controls button { margin-left: 12px; }
main { display: flex; gap: 14px; padding: 12px 16px; align-items: flex-start; }
#map { position: relative; flex: 1 1 auto; height: calc(100vh - 110px); min-height: 320px;
       background: #fff; border: 1px solid #c9ced6; overflow: hidden; }
aside { flex: 0 0 340px; max-width: 340px; overflow-wrap: anywhere; }
.cell { position: absolute; overflow: hidden; border: 1px solid #fff; padding: 2px 4px;
        font-size: 12px; cursor: default; }
.cell.dir { cursor: pointer; }
.cell.dir:hover, .cell.dir:focus { outline: 2px solid #1d232b; outline-offset: -2px; z-index: 1; }
.cell.other { background: repeating-linear-gradient(45deg, #e4e6ea, #e4e6ea 6px, #eef0f2 6px, #eef0f2 12px); color: #4b5460; }
.cell.failed { border: 2px dashed #c62828; }
.cell .label { white-space: nowrap; overflow: hidden; text-overflow: ellipsis; pointer-events: none; }
.cell .name { font-weight: 600; }
.cell .size { color: #2b323b; }
.sub { position: absolute; border: 1px solid rgba(255,255,255,.8); pointer-events: none; }
table { border-collapse: collapse; width: 100%; }
td { padding: 1px 4px; vertical-align: top; border-bottom: 1px solid #e3e6ea; }
td.num { text-align: right; white-space: nowrap; }
#totals p { margin: 2px 0; }
.warn { color: #b71c1c; }
</style>
</head>
<body>
<header>
<h1 id="title">vrix du</h1>
<nav id="crumbs" aria-label="folders entered"></nav>
<div id="controls">Area by
<label><input type="radio" name="measure" value="bytes" checked> bytes</label>
<label><input type="radio" name="measure" value="files"> files</label>
<button id="up" type="button">Up</button>
</div>
</header>
<main>
<div id="map" role="list" aria-label="treemap"></div>
<aside>
<section id="totals"></section>
<section id="failures"></section>
<h2>Largest folders</h2>
<table id="largest-dirs"></table>
<h2>Largest files</h2>
<table id="largest-files"></table>
</aside>
</main>
<script type="application/json" id="vrix-data">)page";

// The script parses vrix-data. render() reads the hash as child indexes from the root, so "#/2/0"
// is the third child's first child, and cuts the path at the first index naming no folder. items()
// keeps children and the folded part with a value above zero, largest first. squarify() gives each
// item the area value*(w*h)/total, filling rows along the shorter side while the worst aspect
// ratio does not grow. Below the top, every cell takes its hue from the first folder entered. A
// hash change, resize or measure switch redraws the map, while tables() fills the side panel once.
const char kTreemapPageTail[] = R"page(</script>
<script>
(function () {
  'use strict';
  var data = JSON.parse(document.getElementById('vrix-data').textContent);
  var measure = 'bytes';
  var UNITS = ['B', 'KiB', 'MiB', 'GiB', 'TiB', 'PiB', 'EiB', 'ZiB', 'YiB', 'RiB', 'QiB'];

  function human(b) {
    if (b < 1024) return b + ' B';
    var u = 0;
    while (b >= 1024 && u < UNITS.length - 1) { b /= 1024; u++; }
    var text = b.toFixed(1);
    if (text === '1024.0' && u < UNITS.length - 1) { text = '1.0'; u++; }
    return text + ' ' + UNITS[u];
  }
  function grouped(n) { return Number(n).toLocaleString('en-US'); }
  function counted(n, one, many) { return grouped(n) + ' ' + (n === 1 ? one : many); }
  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function value(node) {
    if (measure === 'bytes') return node.b;
    return node.t === 'f' ? 1 : node.f;
  }
  // What a folder shows: its children and what was folded, largest first.
  function items(node) {
    var list = [];
    (node.c || []).forEach(function (c, i) {
      var v = value(c);
      if (v > 0) list.push({ node: c, index: i, v: v });
    });
    if (node.o) {
      var v = measure === 'bytes' ? node.o.b : node.o.f;
      if (v > 0) list.push({ other: node.o, v: v });
    }
    list.sort(function (a, b) { return b.v - a.v; });
    return list;
  }

  // Squarified layout of `list` (largest first) in the rectangle: sets
  // x, y, w, h on every item.
  function squarify(list, x, y, w, h) {
    var total = 0;
    list.forEach(function (it) { total += it.v; });
    if (total <= 0 || w <= 0 || h <= 0) return;
    var scale = (w * h) / total;
    var i = 0;
    while (i < list.length) {
      var side = Math.min(w, h);
      var sum = 0, min = Infinity, max = 0, worst = Infinity, j = i;
      while (j < list.length) {
        var a = list[j].v * scale;
        var s = sum + a, mn = Math.min(min, a), mx = Math.max(max, a);
        var ratio = Math.max(side * side * mx / (s * s), (s * s) / (side * side * mn));
        if (j > i && ratio > worst) break;
        sum = s; min = mn; max = mx; worst = ratio; j++;
      }
      var thick = sum / side;
      var at = 0;
      for (var k = i; k < j; k++) {
        var len = list[k].v * scale / thick;
        if (w >= h) { list[k].x = x; list[k].y = y + at; list[k].w = thick; list[k].h = len; }
        else { list[k].x = x + at; list[k].y = y; list[k].w = len; list[k].h = thick; }
        at += len;
      }
      if (w >= h) { x += thick; w -= thick; } else { y += thick; h -= thick; }
      i = j;
    }
  }

  // A hash of the name: names a letter apart get hues far apart.
  function hue(name) {
    var h = 2166136261;
    for (var i = 0; i < name.length; i++) {
      h ^= name.charCodeAt(i);
      h = Math.imul(h, 16777619) >>> 0;
    }
    // FNV's low bits barely change with the last letter: mix them in.
    h ^= h >>> 16;
    h = Math.imul(h, 0x45d9f3b) >>> 0;
    h ^= h >>> 16;
    return h % 360;
  }
  function describe(it) {
    if (it.other) {
      var o = it.other, parts = [];
      if (o.di) parts.push(counted(o.di, 'folder', 'folders'));
      if (o.fi) parts.push(counted(o.fi, 'file', 'files'));
      return { name: 'other', size: human(o.b), count: parts.join(', ') + (o.x ? ', ' + o.x + ' failed' : '') };
    }
    var n = it.node;
    var count = n.t === 'd' ? counted(n.f, 'file', 'files') : '';
    return { name: n.n + (n.t === 'd' ? '/' : ''), size: human(n.b), count: count };
  }

  function parsePath() {
    var h = location.hash.replace(/^#\/?/, '');
    if (!h) return [];
    return h.split('/').map(function (p) { return parseInt(p, 10); });
  }
  function go(path) { location.hash = '/' + path.join('/'); }

  function render() {
    var path = parsePath();
    var node = data.tree, trail = [{ node: node, path: [] }];
    for (var k = 0; k < path.length; k++) {
      var c = node.c && node.c[path[k]];
      if (!c || c.t !== 'd') { path = path.slice(0, k); break; }
      node = c;
      trail.push({ node: node, path: path.slice(0, k + 1) });
    }
    var crumbs = document.getElementById('crumbs');
    crumbs.textContent = '';
    trail.forEach(function (t, i) {
      var name = i === 0 ? data.start : t.node.n + '/';
      if (i > 0) crumbs.appendChild(el('span', 'sep', '\u203a'));
      if (i === trail.length - 1) {
        var cur = el('span', 'current', name);
        cur.setAttribute('aria-current', 'location');
        crumbs.appendChild(cur);
      } else {
        var a = el('a', null, name);
        a.href = '#/' + t.path.join('/');
        crumbs.appendChild(a);
      }
    });
    document.getElementById('up').disabled = trail.length === 1;
    document.getElementById('up').onclick = function () { go(path.slice(0, -1)); };

    var map = document.getElementById('map');
    map.textContent = '';
    var W = map.clientWidth, H = map.clientHeight;
    var list = items(node);
    squarify(list, 0, 0, W, H);
    var baseHue = trail.length > 1 ? hue(trail[1].node.n) : null;
    list.forEach(function (it) {
      var d = describe(it);
      var kind = it.other ? 'other' : it.node.t === 'd' ? 'dir' : 'file';
      var cell = el('div', 'cell ' + kind + (it.node && it.node.x ? ' failed' : ''));
      cell.setAttribute('role', 'listitem');
      cell.style.left = it.x + 'px';
      cell.style.top = it.y + 'px';
      cell.style.width = it.w + 'px';
      cell.style.height = it.h + 'px';
      cell.dataset.name = it.other ? '' : it.node.n;
      cell.dataset.kind = kind;
      var title = d.name + '\n' + d.size + (d.count ? ' \u00b7 ' + d.count : '');
      if (it.node && it.node.x) title += '\nthe listing of this folder failed';
      cell.title = title;
      if (!it.other) {
        var h0 = baseHue !== null ? baseHue : hue(it.node.n);
        cell.style.background = kind === 'dir' ? 'hsl(' + h0 + ',48%,' + (70 + 3 * (trail.length % 3)) + '%)'
                                               : 'hsl(' + h0 + ',18%,84%)';
      }
      var label = el('div', 'label');
      label.appendChild(el('span', 'name', d.name));
      label.appendChild(document.createTextNode(' '));
      label.appendChild(el('span', 'size', d.size));
      if (d.count) label.appendChild(document.createTextNode(' \u00b7 ' + d.count));
      cell.appendChild(label);
      if (kind === 'dir') {
        cell.tabIndex = 0;
        var target = path.concat([it.index]);
        cell.onclick = function () { go(target); };
        cell.onkeydown = function (e) { if (e.key === 'Enter') go(target); };
        // A glimpse of what is inside.
        if (it.w > 48 && it.h > 40) {
          var inner = items(it.node);
          squarify(inner, 2, 18, it.w - 6, it.h - 22);
          inner.forEach(function (s) {
            var sub = el('div', 'sub');
            sub.style.left = s.x + 'px';
            sub.style.top = s.y + 'px';
            sub.style.width = s.w + 'px';
            sub.style.height = s.h + 'px';
            sub.style.background = s.other ? 'rgba(0,0,0,.06)' : 'rgba(0,0,0,' + (s.node.t === 'd' ? '.10' : '.04') + ')';
            cell.appendChild(sub);
          });
        }
      }
      map.appendChild(cell);
    });
    if (list.length === 0) map.appendChild(el('p', null, 'Nothing to draw: this folder holds no ' + measure + '.'));
  }

  function tables() {
    document.title = 'vrix du ' + data.bucket + ':' + data.start;
    document.getElementById('title').textContent = 'vrix du \u2014 ' + data.bucket + ':' + data.start;
    var t = document.getElementById('totals');
    t.appendChild(el('p', null, counted(data.files, 'file', 'files') + ' \u00b7 ' +
                     counted(data.dirs, 'folder', 'folders') + ' \u00b7 ' + human(data.bytes) +
                     ' (' + data.bytesText + ' bytes)'));
    if (data.sizeless) t.appendChild(el('p', null, counted(data.sizeless, 'file', 'files') + ' without a size'));
    t.appendChild(el('p', null, 'walked ' + data.started + ' in ' + data.seconds + ' s'));
    t.appendChild(el('p', null, 'small folders and files are drawn as \u201cother\u201d; folders deeper than ' +
                     data.depth + ' levels inside theirs'));
    var f = document.getElementById('failures');
    if (data.partial) {
      f.appendChild(el('p', 'warn', 'partial: ' + counted(data.failedCount, 'folder', 'folders') +
                       ' could not be listed'));
      var ul = el('ul');
      data.failed.forEach(function (p) { ul.appendChild(el('li', 'warn', p)); });
      if (data.failedCount > data.failed.length) ul.appendChild(el('li', null, 'and ' + grouped(data.failedCount - data.failed.length) + ' more'));
      f.appendChild(ul);
    }
    function fill(id, rows) {
      var table = document.getElementById(id);
      rows.forEach(function (r) {
        var tr = el('tr');
        tr.appendChild(el('td', 'num', human(r[0])));
        tr.appendChild(el('td', null, r[1]));
        table.appendChild(tr);
      });
    }
    fill('largest-dirs', data.largestDirs);
    fill('largest-files', data.largestFiles);
  }

  Array.prototype.forEach.call(document.querySelectorAll('input[name=measure]'), function (input) {
    input.onchange = function () { measure = input.value; render(); };
  });
  window.addEventListener('hashchange', render);
  window.addEventListener('resize', render);
  tables();
  render();
})();
</script>
</body>
</html>
)page";

}  // namespace vrixcli
