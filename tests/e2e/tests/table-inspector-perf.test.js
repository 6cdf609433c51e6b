// Pan and zoom over a neighbourhood of 200 tables and 400 foreign keys: every move reaches the
// view, the wheel scales the drawing as a picture while it turns and the view takes the zoom once
// it stops. The frame intervals of the same gestures are measured in bench/page/diagram_bench.mjs.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, startHost } from '../lib/harness.js';
import { diagram, drawing, inspector, pgPayload, showSubView, viewTransform } from '../lib/inspector.js';
import { pgExec, saveAndConnect, serverAvailable } from '../lib/seed_query.js';
import { openTableFromSidebar } from '../lib/ui.js';
import { useOwnDatabases } from '../lib/databases.js';

useOwnDatabases(import.meta.url);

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

describe('relationship diagram with 200 tables and 400 edges', { skip: !serverAvailable('postgres') && 'postgres server not configured' }, () => {
  let host;
  let browser;
  let page;

  before(async () => {
    pgExec(seedSql());
    host = await startHost();
    browser = await launchBrowser();
    page = await (await browser.newContext({ viewport: { width: 1400, height: 900 } })).newPage();
    await saveAndConnect(page, host, pgPayload('tip-postgres'));
    await openTableFromSidebar(page, 'hub', 'tip');
    await page.getByTestId('data-grid').waitFor({ timeout: 15000 });
  });
  after(async () => {
    try {
      pgExec('DROP SCHEMA IF EXISTS tip CASCADE;');
    } finally {
      await browser?.close();
      await host?.stop();
    }
  });

  test('pans and zooms: every move reaches the view, the zoom is kept when the wheel stops', async () => {
    await showSubView(page, 'Relationships');
    await diagram(page).waitFor({ timeout: 15000 });
    await inspector(page).getByLabel('Show inbound FKs').check();
    await page.waitForFunction(() => document.querySelectorAll('[data-node]').length === 200, null, { timeout: 30000 });
    const { nodes, edges } = await drawing(page);
    assert.equal(nodes.length, 200);
    assert.equal(edges.length, 400);

    const fitted = await viewTransform(page);
    const moved = await page.evaluate(async () => {
      const el = document.querySelector('[data-testid="relationship-diagram"]');
      const r = el.getBoundingClientRect();
      const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
      let x = r.left + r.width / 2;
      let y = r.top + 10;
      el.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, clientX: x, clientY: y }));
      for (let i = 0; i < 180; i++) {
        x += 2;
        y += 1;
        el.dispatchEvent(new MouseEvent('mousemove', { bubbles: true, clientX: x, clientY: y }));
        await frame();
      }
      el.dispatchEvent(new MouseEvent('mouseup', { bubbles: true, clientX: x, clientY: y }));
      return { x, y };
    });
    // Every one of the 180 moves reached the view: 2 px right and 1 px down each.
    const panned = await viewTransform(page);
    assert.deepEqual([Math.round(panned.x - fitted.x), Math.round(panned.y - fitted.y)], [360, 180]);
    assert.equal(panned.zoom, fitted.zoom);

    // Five notches in: while the wheel turns only the picture is scaled, the view's zoom follows
    // once it has stopped.
    const notches = await page.evaluate(async ({ x, y }) => {
      const el = document.querySelector('[data-testid="relationship-diagram"]');
      const view = document.querySelector('[data-testid="diagram-view"]');
      const layer = view.ownerSVGElement.parentElement;
      const scaleOf = (text) => {
        const m = /scale\(([-\d.e]+)\)/.exec(text || '');
        return m ? Number(m[1]) : null;
      };
      const seen = [];
      for (let i = 0; i < 5; i++) {
        // Read right around the notch, in the same task: no timer can end the gesture in between.
        const viewBefore = scaleOf(view.getAttribute('transform'));
        el.dispatchEvent(new WheelEvent('wheel', { bubbles: true, cancelable: true, deltaY: -100, clientX: x, clientY: y }));
        seen.push({ viewBefore, viewAfter: scaleOf(view.getAttribute('transform')), picture: scaleOf(layer.style.transform) });
        await new Promise((resolve) => requestAnimationFrame(resolve));
      }
      return seen;
    }, moved);
    for (const [i, n] of notches.entries()) {
      assert.equal(n.viewAfter, n.viewBefore, `notch ${i}: the view's zoom stays while the wheel turns`);
      assert.ok(n.picture > 1, `notch ${i}: the picture is scaled up (${n.picture})`);
    }
    await page.waitForFunction(
      (before) => {
        const t = document.querySelector('[data-testid="diagram-view"]').getAttribute('transform');
        return Number(/scale\(([-\d.e]+)\)/.exec(t)[1]) > before;
      },
      fitted.zoom,
      { timeout: 5000 },
    );
    const zoomed = await viewTransform(page);
    assert.ok(zoomed.zoom > panned.zoom, `zoom ${panned.zoom} -> ${zoomed.zoom}`);
    assert.equal(await diagram(page).locator('[data-node]').count(), 200);

    await diagram(page).locator('[title="Reset view"]').click();
    await page.waitForFunction(() => /scale\(1\)$/.test(document.querySelector('[data-testid="diagram-view"]').getAttribute('transform')), null, {
      timeout: 5000,
    });
  });
});
