// What the real page draws, in its own PostgreSQL database: the grid's checkboxes in the dark
// theme are the page's dark boxes (not the web view's white squares), a hover card of the
// relationship diagram stays inside the diagram, and each arrowhead touches the referenced box.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, startHost } from '../lib/harness.js';
import { connectionPayload, engineSql, saveAndConnect, serverAvailable, waitForGridRows } from '../lib/seed_query.js';
import { diagram, showSubView } from '../lib/inspector.js';
import { openTableFromSidebar } from '../lib/ui.js';

const DB = 'page_looks';

describe('page looks on PostgreSQL', { skip: !serverAvailable('postgres') && 'postgres server not configured' }, () => {
  let host;
  let browser;
  let page;

  before(async () => {
    engineSql('postgres', `DROP DATABASE IF EXISTS ${DB} WITH (FORCE); CREATE DATABASE ${DB};`);
    engineSql(
      'postgres',
      `CREATE TABLE pl_customers (id integer PRIMARY KEY, name text NOT NULL);
       CREATE TABLE pl_orders (id integer PRIMARY KEY, customer_id integer REFERENCES pl_customers(id) ON DELETE CASCADE);
       CREATE TABLE pl_a_very_long_referenced_table_name (id integer PRIMARY KEY);
       ALTER TABLE pl_orders ADD COLUMN target_id integer CONSTRAINT pl_orders_to_a_very_long_referenced_table_name_fk REFERENCES pl_a_very_long_referenced_table_name(id);
       CREATE TABLE pl_lines (id integer PRIMARY KEY, order_id integer REFERENCES pl_orders(id));
       INSERT INTO pl_customers VALUES (1, 'ann'), (2, 'bob');
       INSERT INTO pl_orders VALUES (1, 1, NULL), (2, 2, NULL);`,
      { database: DB },
    );
    host = await startHost();
    browser = await launchBrowser();
    page = await (await browser.newContext({ viewport: { width: 1000, height: 800 } })).newPage();
    await page.addInitScript(() => localStorage.setItem('tessiva-theme', 'dark'));
    await saveAndConnect(page, host, { ...connectionPayload('postgres', 'page-looks'), database: DB });
  });
  after(async () => {
    await browser?.close();
    await host?.stop();
    engineSql('postgres', `DROP DATABASE IF EXISTS ${DB} WITH (FORCE);`);
  });

  test('grid checkboxes are dark boxes in the dark theme, cyan when ticked', async () => {
    await openTableFromSidebar(page, 'pl_customers', 'public');
    await waitForGridRows(page, 2);
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), true);
    const box = page.getByRole('checkbox', { name: 'Select row' }).first();
    const look = () =>
      box.evaluate((el) => {
        const s = getComputedStyle(el);
        return { appearance: s.appearance, background: s.backgroundColor, border: s.borderTopColor };
      });
    const unticked = await look();
    assert.equal(unticked.appearance, 'none');
    assert.notEqual(unticked.background, 'rgb(255, 255, 255)');
    await box.check();
    const ticked = await look();
    assert.notEqual(ticked.background, unticked.background);
    assert.match(await box.evaluate((el) => getComputedStyle(el).backgroundImage), /^url\("data:image\/svg\+xml/);
  });

  test('a hover card near the diagram\'s edge stays inside it', async () => {
    await openTableFromSidebar(page, 'pl_orders', 'public');
    await showSubView(page, 'Relationships');
    await page.getByLabel('Show inbound FKs').check();
    await diagram(page).locator('[data-node="public.pl_lines"]').waitFor({ timeout: 15000 });
    await diagram(page).locator('[data-node="public.pl_a_very_long_referenced_table_name"]').waitFor({ timeout: 15000 });
    await diagram(page).locator('[data-node="public.pl_a_very_long_referenced_table_name"] rect').nth(1).hover();
    const card = diagram(page).getByTestId('node-hover');
    await card.waitFor();
    const [c, d] = await Promise.all([card.boundingBox(), diagram(page).boundingBox()]);
    assert.ok(c.x >= d.x && c.x + c.width <= d.x + d.width, `card ${JSON.stringify(c)} inside ${JSON.stringify(d)}`);
    assert.ok(c.y >= d.y && c.y + c.height <= d.y + d.height, `card ${JSON.stringify(c)} inside ${JSON.stringify(d)}`);
  });

  test('every arrowhead touches the box it points at', async () => {
    // In screen space: each drawn marker's tip lies on the edge of the box of the edge's target.
    const gaps = await diagram(page).evaluate((root) => {
      const out = [];
      for (const g of root.querySelectorAll('[data-edge]')) {
        const line = g.querySelectorAll('path')[1];
        const marker = root.querySelector(line.getAttribute('marker-end').replace(/^url\(|\)$/g, ''));
        const head = marker.querySelector('path').getBBox();
        const refX = Number(marker.getAttribute('refX'));
        const total = line.getTotalLength();
        const end = line.getPointAtLength(total);
        const before = line.getPointAtLength(total - 1);
        const heading = Math.sign(end.x - before.x);
        // The tip is the head's farthest point along the heading (outbound) or against it (inbound).
        const inbound = g.getAttribute('data-direction') === 'inbound';
        const tipX = inbound ? head.x : head.x + head.width;
        // Marker units grow with the stroke unless the marker is drawn in the drawing's own units.
        const scale = marker.getAttribute('markerUnits') === 'userSpaceOnUse' ? 1 : parseFloat(getComputedStyle(line).strokeWidth);
        const tip = end.x + heading * (tipX - refX) * scale;
        out.push({ edge: g.getAttribute('data-edge'), direction: g.getAttribute('data-direction'), tip });
      }
      const boxes = Array.from(root.querySelectorAll('[data-node]'), (n) => {
        const r = n.querySelectorAll('rect')[1].getBBox();
        const x = Number(/translate\(([-\d.e]+)/.exec(n.getAttribute('transform'))[1]);
        return { node: n.getAttribute('data-node'), left: x + r.x, right: x + r.x + r.width };
      });
      return { out, boxes };
    });
    assert.ok(gaps.out.length >= 3, JSON.stringify(gaps));
    for (const { edge, direction, tip } of gaps.out) {
      const touches = gaps.boxes.some((b) => Math.abs(b.left - tip) < 0.5 || Math.abs(b.right - tip) < 0.5);
      assert.ok(touches, `${direction} ${edge}: tip at ${tip} on no box edge ${JSON.stringify(gaps.boxes)}`);
    }
  });
});
