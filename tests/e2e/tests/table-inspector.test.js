// The table inspector on the real page: the structure of a PostgreSQL table with composite and
// self-referencing keys, checks, a unique index and a long default; its relationship diagram;
// and the core's "not yet supported" answers on SQLite.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { calls, coreCall, launchBrowser, seedSqlite, startHost, waitForAnswer } from '../lib/harness.js';
import { diagram, drawing, hoverEdge, inspector, pgPayload, section, sections, showSubView, viewTransform } from '../lib/inspector.js';
import { connectionPayload, myExec, pgExec, saveAndConnect, serverAvailable } from '../lib/seed_query.js';
import { openTableFromSidebar, tabStrip } from '../lib/ui.js';
import { useOwnDatabases } from '../lib/databases.js';

useOwnDatabases(import.meta.url);

const LONG_NOTE = 'delivered to the back door unless somebody is at home';

const SEED = `
  DROP TABLE IF EXISTS ti_orders, ti_addresses, ti_regions, ti_countries, ti_customers CASCADE;
  CREATE TABLE ti_countries (code char(2) PRIMARY KEY);
  CREATE TABLE ti_regions (
    code char(2),
    country char(2) CONSTRAINT ti_regions_country_fk REFERENCES ti_countries (code),
    PRIMARY KEY (code, country)
  );
  CREATE TABLE ti_customers (
    id integer PRIMARY KEY,
    email text NOT NULL CONSTRAINT ti_customers_email_key UNIQUE,
    referrer_id integer CONSTRAINT ti_customers_referrer_fk REFERENCES ti_customers (id),
    CONSTRAINT ti_customers_email_check CHECK (position('@' in email) > 1)
  );
  CREATE TABLE ti_addresses (
    id integer PRIMARY KEY,
    customer_id integer NOT NULL CONSTRAINT ti_addresses_customer_fk REFERENCES ti_customers (id) ON DELETE CASCADE,
    region_code char(2),
    region_country char(2),
    status text NOT NULL DEFAULT 'new',
    note text DEFAULT '${LONG_NOTE}',
    CONSTRAINT ti_addresses_region_fk FOREIGN KEY (region_code, region_country)
      REFERENCES ti_regions (code, country) ON UPDATE CASCADE,
    CONSTRAINT ti_addresses_status_check CHECK (status IN ('new', 'verified'))
  );
  CREATE UNIQUE INDEX ti_addresses_customer_status_idx ON ti_addresses (customer_id, status);
  CREATE TABLE ti_orders (id integer PRIMARY KEY, address_id integer CONSTRAINT ti_orders_address_fk REFERENCES ti_addresses (id));
`;

const countOf = async (page, cmd) => (await calls(page)).filter((c) => c.cmd === cmd && c.answeredAt !== undefined).length;
const sorted = (list) => [...list].sort((a, b) => String(a).localeCompare(String(b)));

describe('table inspector on PostgreSQL', { skip: !serverAvailable('postgres') && 'postgres server not configured' }, () => {
  let host;
  let browser;
  let page;

  before(async () => {
    pgExec(SEED);
    host = await startHost();
    browser = await launchBrowser();
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(host.url).origin });
    page = await context.newPage();
    await saveAndConnect(page, host, pgPayload('ti-postgres'));
    await openTableFromSidebar(page, 'ti_addresses', 'public');
    await page.getByTestId('data-grid').waitFor({ timeout: 15000 });
  });
  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  test('Structure lists the columns with their marks and the four sections with their counts', async () => {
    await showSubView(page, 'Structure');
    await inspector(page).getByTestId('structure-view').waitFor({ timeout: 15000 });
    const rows = await inspector(page)
      .locator('[data-column]')
      .evaluateAll((trs) =>
        trs.map((tr) => {
          const cells = [...tr.querySelectorAll('td')].map((td) => td.textContent.trim());
          const marks = [...tr.querySelectorAll('[data-mark]')].map((m) => `${m.getAttribute('data-mark')}:${m.getAttribute('title')}`);
          return [cells[0], cells[1], cells[2], cells[3], cells[4], marks];
        }),
      );
    assert.deepEqual(rows, [
      ['id', 'integer', 'NOT NULL', '', '', ['primary:Primary Key']],
      ['customer_id', 'integer', 'NOT NULL', '', 'ti_customers.id', ['foreign:Foreign Key → public.ti_customers.id (ON DELETE CASCADE)']],
      ['region_code', 'character(2)', '—', '', 'ti_regions.code', ['foreign:Foreign Key → public.ti_regions.code (ON DELETE NO ACTION)']],
      ['region_country', 'character(2)', '—', '', 'ti_regions.country', ['foreign:Foreign Key → public.ti_regions.country (ON DELETE NO ACTION)']],
      // A unique index alone marks no column unique.
      ['status', 'text', 'NOT NULL', "'new'::text", '', []],
      ['note', 'text', '—', `'${LONG_NOTE}'::text▼`, '', []],
    ]);
    // The primary key's own index is not listed under "Indexes".
    assert.deepEqual(await sections(page), [
      ['Primary Key', 1],
      ['Foreign Keys', 2],
      ['Indexes', 1],
      ['Check Constraints', 1],
    ]);
  });

  test('the sections open to their items and are closed again when the view is shown anew', async () => {
    const texts = async (title) => {
      await section(page, title).getByRole('button').click();
      return section(page, title)
        .locator('[data-item]')
        .evaluateAll((els) => els.map((e) => e.innerText.replace(/\s+/g, ' ').trim()));
    };
    assert.deepEqual(await texts('Primary Key'), ['ti_addresses_pkey (id)']);
    assert.deepEqual(await texts('Foreign Keys'), [
      'ti_addresses_customer_fk customer_id → public.ti_customers(id) ON DELETE CASCADE • ON UPDATE NO ACTION',
      'ti_addresses_region_fk region_code, region_country → public.ti_regions(code, country) ON DELETE NO ACTION • ON UPDATE CASCADE',
    ]);
    assert.deepEqual(await texts('Indexes'), ['ti_addresses_customer_status_idx UNIQUE btree (customer_id, status)']);
    assert.deepEqual(await texts('Check Constraints'), [
      "ti_addresses_status_check CHECK ((status = ANY (ARRAY['new'::text, 'verified'::text])))",
    ]);

    const before = await countOf(page, 'get_table_structure');
    await showSubView(page, 'Relationships');
    await diagram(page).waitFor({ timeout: 15000 });
    await showSubView(page, 'Structure');
    await inspector(page).getByTestId('structure-view').waitFor();
    const expanded = await inspector(page)
      .locator('[data-section] > button')
      .evaluateAll((els) => els.map((e) => e.getAttribute('aria-expanded')));
    assert.deepEqual(expanded, ['false', 'false', 'false', 'false']);
    // The same table: the structure is not loaded again.
    assert.equal(await countOf(page, 'get_table_structure'), before);
  });

  test('a short default copies on click; a long one expands and copies through "Copy"', async () => {
    const status = inspector(page).locator('[data-column="status"]').getByTestId('copyable-value');
    assert.equal(await status.locator('[title]').getAttribute('title'), "'new'::text\n\nClick to copy");
    await status.getByTestId('copyable-text').click();
    await status.getByText('✓').waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "'new'::text");
    // The mark goes after 1500 ms.
    await status.getByText('✓').waitFor({ state: 'detached', timeout: 5000 });

    const note = inspector(page).locator('[data-column="note"]').getByTestId('copyable-value');
    assert.equal(await note.locator('[title]').getAttribute('title'), 'Click to expand');
    await note.getByTestId('copyable-text').click();
    assert.equal(await note.locator('[title]').getAttribute('title'), 'Click to collapse');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "'new'::text", 'expanding copies nothing');
    await note.getByRole('button', { name: 'Copy' }).click();
    await note.getByRole('button', { name: 'Copied!' }).waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), `'${LONG_NOTE}'::text`);
  });

  test('Relationships draws the table and the two tables it references', async () => {
    await showSubView(page, 'Relationships');
    const { nodes, edges } = await drawing(page);
    assert.deepEqual(nodes[0], ['public.ti_addresses', true]);
    assert.deepEqual(sorted(nodes.slice(1).map((n) => n[0])), ['public.ti_customers', 'public.ti_regions']);
    assert.deepEqual(sorted(edges.map((e) => e.join(' '))), ['ti_addresses_customer_fk outbound', 'ti_addresses_region_fk outbound']);
    const sent = (await calls(page)).filter((c) => c.cmd === 'get_table_relationships').at(-1).args;
    assert.equal(sent.depth, 1);
    assert.equal(sent.includeInbound, false);
  });

  test('hovering an edge shows its constraint, columns and actions; hovering a box names it', async () => {
    await hoverEdge(page, 'ti_addresses_customer_fk');
    const box = diagram(page).getByTestId('edge-hover');
    await box.waitFor();
    assert.equal(
      (await box.innerText()).replace(/\s+/g, ' ').trim(),
      'ti_addresses_customer_fk ti_addresses.customer_id → ti_customers.id ON DELETE CASCADE • ON UPDATE NO ACTION',
    );
    assert.equal(await diagram(page).locator('[data-edge="ti_addresses_customer_fk"] text').textContent(), 'customer_id');

    await diagram(page).locator('[data-node="public.ti_regions"] rect').nth(1).hover();
    const nodeBox = diagram(page).getByTestId('node-hover');
    await nodeBox.waitFor();
    assert.equal((await nodeBox.innerText()).replace(/\s+/g, ' ').trim(), 'public.ti_regions Click to inspect');
    assert.equal(await diagram(page).getByTestId('edge-hover').count(), 0);
  });

  test('the wheel zooms without scrolling; drag pans; the buttons step and reset', async () => {
    await diagram(page).getByTitle('Reset view').click();
    assert.deepEqual(await viewTransform(page), { x: 0, y: 0, zoom: 1 });
    const box = await diagram(page).boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + 20);
    await page.mouse.wheel(0, -100);
    await page.waitForFunction(() => document.querySelector('[data-testid="diagram-view"]').getAttribute('transform').includes('scale(1.1)'));
    await page.mouse.wheel(0, 100);
    await page.waitForFunction(() => /scale\(0\.99/.test(document.querySelector('[data-testid="diagram-view"]').getAttribute('transform')));
    const scrolled = await page.evaluate(() => [document.scrollingElement.scrollTop, document.querySelector('[data-testid="table-inspector"]').scrollTop]);
    assert.deepEqual(scrolled, [0, 0]);

    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2 + 50, box.y + 50, { steps: 5 });
    await page.mouse.up();
    const panned = await viewTransform(page);
    assert.deepEqual([panned.x, panned.y], [50, 30]);

    await diagram(page).getByTitle('Zoom in').click();
    assert.ok(Math.abs((await viewTransform(page)).zoom - 0.99 * 1.2) < 1e-9);
    await diagram(page).getByTitle('Zoom out').click();
    assert.ok(Math.abs((await viewTransform(page)).zoom - 0.99 * 1.2 * 0.8) < 1e-9);
    await diagram(page).getByTitle('Fit to screen').click();
    const size = await diagram(page).evaluate((el) => [el.clientWidth, el.clientHeight]);
    // The centre at x 400 and the right column at 700, y 250 and 350: 500 × 220 with the margins.
    const zoom = 0.9 * Math.min(size[0] / 500, size[1] / 220, 1.5);
    const fitted = await viewTransform(page);
    assert.ok(Math.abs(fitted.zoom - zoom) < 1e-6, `${fitted.zoom} vs ${zoom}`);
    assert.ok(Math.abs(fitted.x - (size[0] / 2 - 550 * zoom)) < 1e-6);
    assert.ok(Math.abs(fitted.y - (size[1] / 2 - 300 * zoom)) < 1e-6);
  });

  test('a drag or a button right after the wheel starts from the wheel\'s zoom', async () => {
    const layerTransform = () => page.getByTestId('diagram-view').evaluate((g) => g.closest('svg').parentElement.style.transform);
    const cases = [
      { name: 'drag', act: async (box) => {
        await page.mouse.down();
        await page.mouse.move(box.x + box.width / 2 + 50, box.y + 50, { steps: 5 });
        await page.mouse.up();
      }, expected: { x: 50, y: 30, zoom: 1.1 } },
      { name: 'Zoom in', act: () => diagram(page).getByTitle('Zoom in').click(), expected: { x: 0, y: 0, zoom: 1.1 * 1.2 } },
    ];
    for (const c of cases) {
      await diagram(page).getByTitle('Reset view').click();
      const box = await diagram(page).boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + 20);
      await page.mouse.wheel(0, -100);
      await c.act(box);
      const t = await viewTransform(page);
      assert.deepEqual([t.x, t.y], [c.expected.x, c.expected.y], c.name);
      assert.ok(Math.abs(t.zoom - c.expected.zoom) < 1e-9, `${c.name}: ${t.zoom}`);
      assert.equal(await layerTransform(), '', c.name);
    }
  });

  test('"Show inbound FKs" adds the referencing table on the left', async () => {
    await inspector(page).getByLabel('Show inbound FKs').check();
    await page.waitForFunction(() => document.querySelector('[data-node="public.ti_orders"]'), null, { timeout: 15000 });
    const { edges } = await drawing(page);
    assert.ok(edges.some((e) => e[0] === 'ti_orders_address_fk' && e[1] === 'inbound'), JSON.stringify(edges));
    const sent = (await calls(page)).filter((c) => c.cmd === 'get_table_relationships').at(-1).args;
    assert.equal(sent.includeInbound, true);
    await inspector(page).getByLabel('Show inbound FKs').uncheck();
    await page.waitForFunction(() => !document.querySelector('[data-node="public.ti_orders"]'), null, { timeout: 15000 });
  });

  test('"2 hops" asks the core for depth 2 and draws no table two hops away', async () => {
    const before = await countOf(page, 'get_table_relationships');
    await inspector(page).getByLabel('Depth').selectOption('2');
    await waitForAnswer(page, 'get_table_relationships', before + 1, 15000);
    const sent = (await calls(page)).filter((c) => c.cmd === 'get_table_relationships').at(-1).args;
    assert.equal(sent.depth, 2);
    // The core does answer the two-hop table ...
    const answer = await coreCall(page, host, 'get_table_relationships', { ...sent });
    assert.ok(answer.nodes.some((n) => n.table === 'ti_countries'));
    // ... and the diagram leaves it and its edge out.
    const { nodes, edges } = await drawing(page);
    assert.equal(nodes.some((n) => n[0] === 'public.ti_countries'), false);
    assert.equal(edges.some((e) => e[0] === 'ti_regions_country_fk'), false);
    await inspector(page).getByLabel('Depth').selectOption('1');
    await waitForAnswer(page, 'get_table_relationships', before + 2, 15000);
  });

  test('clicking a box opens that table in a new tab', async () => {
    await diagram(page).locator('[data-node="public.ti_customers"] rect').nth(1).click();
    await page.getByTestId('data-grid').waitFor({ timeout: 15000 });
    assert.deepEqual(await tabStrip(page), { captions: ['ti_addresses', 'ti_customers'], selected: 1 });
  });

  test('a self-reference is drawn outbound from the centre to itself; unique and key marks', async () => {
    await showSubView(page, 'Relationships');
    const { nodes, edges } = await drawing(page);
    assert.deepEqual(nodes, [['public.ti_customers', true]]);
    assert.deepEqual(edges, [['ti_customers_referrer_fk', 'outbound']]);
    await showSubView(page, 'Structure');
    await inspector(page).getByTestId('structure-view').waitFor({ timeout: 15000 });
    const marks = await inspector(page)
      .locator('[data-column]')
      .evaluateAll((trs) => trs.map((tr) => [tr.getAttribute('data-column'), [...tr.querySelectorAll('[data-mark]')].map((m) => m.getAttribute('data-mark'))]));
    assert.deepEqual(marks, [
      ['id', ['primary']],
      ['email', ['unique']],
      ['referrer_id', ['foreign']],
    ]);
    assert.deepEqual(await sections(page), [
      ['Primary Key', 1],
      ['Foreign Keys', 1],
      ['Indexes', 1],
      ['Check Constraints', 1],
    ]);
  });

  test('switching to another tab that shows Relationships keeps the inspector and its choices', async () => {
    await showSubView(page, 'Relationships');
    await diagram(page).waitFor({ timeout: 15000 });
    const before = await countOf(page, 'get_table_relationships');
    const structures = await countOf(page, 'get_table_structure');
    await inspector(page).getByLabel('Depth').selectOption('2');
    await waitForAnswer(page, 'get_table_relationships', before + 1, 15000);
    // ti_addresses still shows its Relationships view.
    await page.getByRole('tab').nth(0).click();
    await waitForAnswer(page, 'get_table_relationships', before + 2, 15000);
    const sent = (await calls(page)).filter((c) => c.cmd === 'get_table_relationships').at(-1).args;
    assert.deepEqual([sent.table, sent.depth, sent.includeInbound], ['ti_addresses', 2, false]);
    assert.equal(await inspector(page).getByLabel('Depth').inputValue(), '2');
    // A new table: its structure is loaded again.
    await waitForAnswer(page, 'get_table_structure', structures + 1, 15000);
    const last = (await calls(page)).filter((c) => c.cmd === 'get_table_structure').at(-1).args;
    assert.equal(last.table, 'ti_addresses');
    const { nodes } = await drawing(page);
    assert.deepEqual(nodes[0], ['public.ti_addresses', true]);
  });

  test('a table without keys of its own shows the empty state until inbound keys are asked for', async () => {
    await openTableFromSidebar(page, 'ti_countries', 'public');
    await page.getByTestId('data-grid').waitFor({ timeout: 15000 });
    await showSubView(page, 'Relationships');
    const empty = page.getByTestId('relationship-diagram-empty');
    await empty.waitFor({ timeout: 15000 });
    assert.equal(
      (await empty.innerText()).replace(/\s+/g, ' ').trim(),
      'No foreign key relationships found This table has no outbound or inbound foreign keys',
    );
    await inspector(page).getByLabel('Show inbound FKs').check();
    const { nodes, edges } = await drawing(page);
    assert.deepEqual(nodes, [
      ['public.ti_countries', true],
      ['public.ti_regions', false],
    ]);
    assert.deepEqual(edges, [['ti_regions_country_fk', 'inbound']]);
  });
});

// The other engines: the core answers that neither command is supported yet.
const OTHER_ENGINES = [
  {
    engine: 'SQLite',
    available: () => true,
    seed: (home) => {
      const file = join(home, 'inspect.db');
      seedSqlite(file, 'CREATE TABLE ti_parent (id INTEGER PRIMARY KEY); CREATE TABLE ti_child (id INTEGER PRIMARY KEY, parent_id INTEGER REFERENCES ti_parent(id));');
      return connectionPayload('sqlite', 'ti-sqlite', file);
    },
    schema: 'main',
  },
  {
    engine: 'MySQL',
    available: () => serverAvailable('mysql'),
    seed: () => {
      myExec(`DROP TABLE IF EXISTS ti_child, ti_parent;
        CREATE TABLE ti_parent (id INT PRIMARY KEY);
        CREATE TABLE ti_child (id INT PRIMARY KEY, parent_id INT, FOREIGN KEY (parent_id) REFERENCES ti_parent (id));`);
      return connectionPayload('mysql', 'ti-mysql');
    },
    schema: process.env.TESSIVA_MY_DB,
  },
];

for (const { engine, available, seed, schema } of OTHER_ENGINES) {
  describe(`table inspector on ${engine}`, { skip: !available() && `${engine} server not configured` }, () => {
    let host;
    let browser;
    let page;

    before(async () => {
      host = await startHost();
      const payload = seed(host.home);
      browser = await launchBrowser();
      page = await (await browser.newContext()).newPage();
      await saveAndConnect(page, host, payload);
      await openTableFromSidebar(page, 'ti_child', schema);
      await page.getByTestId('data-grid').waitFor({ timeout: 15000 });
    });
    after(async () => {
      await browser?.close();
      await host?.stop();
    });

    test('both views report the core\'s "not yet supported" error in the banner', async () => {
      const banner = page.getByTestId('error-banner');
      await showSubView(page, 'Structure');
      await banner.getByText(`Failed to load table structure: Table structure inspection is not yet supported for ${engine}`).waitFor({ timeout: 15000 });
      await inspector(page).getByText('No structure data available').waitFor();
      await page.getByRole('button', { name: 'Dismiss error' }).click();

      await showSubView(page, 'Relationships');
      await banner.getByText(`Failed to load relationships: Table relationships are not yet supported for ${engine}`).waitFor({ timeout: 15000 });
      await inspector(page).getByText('No relationship data available').waitFor();
    });
  });
}
