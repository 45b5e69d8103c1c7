// Runs in a browser over a page that holds a picture of orvane-records --plot
// inline, and writes what the browser drew into <pre id="boxes">, one item a
// line, in the page's pixels: the picture's box, every text's box, each panel's
// box, the extent of each series' points, the place of each tick of the time axis.
const out = [];
const fixed = (v) => v.toFixed(2);
const box = (r) => [r.left, r.top, r.right, r.bottom].map(fixed).join(' ');
const svg = document.querySelector('svg');
const toPage = (element, x, y) => {
  const p = svg.createSVGPoint();
  p.x = x;
  p.y = y;
  return p.matrixTransform(element.getScreenCTM());
};
out.push('svg ' + box(svg.getBoundingClientRect()));
for (const t of svg.querySelectorAll('text')) {
  const kind = t.closest('.health-label') ? 'health' : 'other';
  out.push('text ' + box(t.getBoundingClientRect()) + ' ' + kind + ' ' + t.textContent);
}
for (const p of svg.querySelectorAll('rect.panel')) {
  out.push('panel ' + p.getAttribute('data-scale') + ' ' + box(p.getBoundingClientRect()));
}
for (const s of svg.querySelectorAll('polyline.series')) {
  let left = Infinity, top = Infinity, right = -Infinity, bottom = -Infinity;
  for (let i = 0; i < s.points.numberOfItems; ++i) {
    const point = s.points.getItem(i);
    const q = toPage(s, point.x, point.y);
    left = Math.min(left, q.x);
    right = Math.max(right, q.x);
    top = Math.min(top, q.y);
    bottom = Math.max(bottom, q.y);
  }
  out.push(
      'series ' + s.getAttribute('data-scale') + ' ' +
      [left, top, right, bottom].map(fixed).join(' ') + ' ' + s.points.numberOfItems + ' ' +
      s.getAttribute('data-name'));
}
for (const l of svg.querySelectorAll('line.tick')) {
  const q = toPage(l, l.x1.baseVal.value, l.y1.baseVal.value);
  out.push('tick ' + l.getAttribute('data-time') + ' ' + fixed(q.x));
}
document.getElementById('boxes').textContent = out.join('\n');
