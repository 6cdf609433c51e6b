// Frame intervals while panning and zooming over a neighbourhood of 200 tables and 400 foreign
// keys, measured in Chromium against the page host (the behaviour itself is checked by
// tests/e2e/tests/table-inspector-perf.test.js). While the wheel turns the drawing is only scaled
// as a picture; "settle" holds the one redraw after it stops. Printed, never asserted.
//
//   ninja -C build tessiva-page-host && (cd tests/e2e && npm ci)
//   node bench/page/diagram_bench.mjs         (needs the test servers, see tests/e2e)
import { launchBrowser, startHost } from '../../tests/e2e/lib/harness.js';
import { diagram, inspector, pgPayload, showSubView } from '../../tests/e2e/lib/inspector.js';
import { pgExec, saveAndConnect, serverAvailable } from '../../tests/e2e/lib/seed_query.js';
import { openTableFromSidebar } from '../../tests/e2e/lib/ui.js';

const REFERENCED = 100; // two keys from the hub to each
const REFERENCING = 99; // two keys from each to the hub
const pad = (i) => String(i).padStart(3, '0');

function seedSql() {
  const parts = ['DROP SCHEMA IF EXISTS tip CASCADE;', 'CREATE SCHEMA tip;'];
  for (let i = 0; i < REFERENCED; i++) parts.push(`CREATE TABLE tip.p${pad(i)} (id integer PRIMARY KEY);`);
  const cols = ['id integer PRIMARY KEY', 'self_id integer REFERENCES tip.hub (id)'];
  for (let i = 0; i < REFERENCED; i++) {
    cols.push(`r${pad(i)}a integer REFERENCES tip.p${pad(i)} (id)`, `r${pad(i)}b integer REFERENCES tip.p${pad(i)} (id)`);
  }
  parts.push(`CREATE TABLE tip.hub (${cols.join(', ')});`);
  for (let i = 0; i < REFERENCING; i++) {
    parts.push(`CREATE TABLE tip.q${pad(i)} (id integer PRIMARY KEY, h1 integer REFERENCES tip.hub (id), h2 integer REFERENCES tip.hub (id));`);
  }
  return parts.join('\n');
}

function summary(intervals) {
  const s = [...intervals].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return {
    frames: s.length,
    medianMs: +at(0.5).toFixed(2),
    p95Ms: +at(0.95).toFixed(2),
    maxMs: +s[s.length - 1].toFixed(2),
    over25Ms: s.filter((x) => x > 25).length,
  };
}

if (!serverAvailable('postgres')) {
  console.error('diagram_bench: the PostgreSQL test server is not configured (scripts/test-servers)');
  process.exit(1);
}
pgExec(seedSql());
const host = await startHost();
const browser = await launchBrowser();
try {
  const page = await (await browser.newContext({ viewport: { width: 1400, height: 900 } })).newPage();
  await saveAndConnect(page, host, pgPayload('tip-postgres'));
  await openTableFromSidebar(page, 'hub', 'tip');
  await page.getByTestId('data-grid').waitFor({ timeout: 15000 });
  await showSubView(page, 'Relationships');
  await diagram(page).waitFor({ timeout: 15000 });
  await inspector(page).getByLabel('Show inbound FKs').check();
  await page.waitForFunction(() => document.querySelectorAll('[data-node]').length === 200, null, { timeout: 30000 });
  const frames = await page.evaluate(async () => {
    const el = document.querySelector('[data-testid="relationship-diagram"]');
    const r = el.getBoundingClientRect();
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    const run = async (n, step) => {
      const out = [];
      await frame();
      let last = performance.now();
      for (let i = 0; i < n; i++) {
        step(i);
        await frame();
        const now = performance.now();
        out.push(now - last);
        last = now;
      }
      return out;
    };
    const idle = await run(60, () => {});
    // Fitted to all 200 boxes: every curve is on the canvas.
    let x = r.left + r.width / 2;
    let y = r.top + 10;
    const view = document.querySelector('[data-testid="diagram-view"]');
    const beforePan = view.getAttribute('transform');
    el.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, clientX: x, clientY: y }));
    const pan = await run(180, () => {
      x += 2;
      y += 1;
      el.dispatchEvent(new MouseEvent('mousemove', { bubbles: true, clientX: x, clientY: y }));
    });
    el.dispatchEvent(new MouseEvent('mouseup', { bubbles: true, clientX: x, clientY: y }));
    const afterPan = view.getAttribute('transform');
    const zoom = await run(180, (i) => {
      el.dispatchEvent(new WheelEvent('wheel', { bubbles: true, cancelable: true, deltaY: i % 20 < 10 ? -100 : 100, clientX: x, clientY: y }));
    });
    // The same steps from the unfitted view at zoom 1, where most of the drawing is off the canvas.
    el.querySelector('[title="Reset view"]').click();
    const zoomAtOne = await run(180, (i) => {
      el.dispatchEvent(new WheelEvent('wheel', { bubbles: true, cancelable: true, deltaY: i % 20 < 10 ? -100 : 100, clientX: x, clientY: y }));
    });
    // The wheel has stopped: the zoom is redrawn once, within these frames.
    const settle = await run(30, () => {});
    return { idle, pan, zoom, zoomAtOne, settle, beforePan, afterPan };
  });
  const report = {
    idle: summary(frames.idle),
    pan: summary(frames.pan),
    zoom: summary(frames.zoom),
    zoomAtOne: summary(frames.zoomAtOne),
    settle: summary(frames.settle),
  };
  console.log(`relationship diagram 200 tables / 400 edges, frame intervals: ${JSON.stringify(report)}`);
} finally {
  pgExec('DROP SCHEMA IF EXISTS tip CASCADE;');
  await browser.close();
  await host.stop();
}
