// On PostgreSQL: a filter condition whose operator needs a value and has none is not sent (the
// builder says so beside it), a numeric(12,2) column gets the number operators, and after a failed
// run the grid keeps its rows and its footer below its header.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, startHost } from '../lib/harness.js';
import {
  connectionPayload,
  engineSql,
  gridRows,
  saveAndConnect,
  sentQueries,
  serverAvailable,
  waitForGridRows,
  waitForQueriesSettled,
} from '../lib/seed_query.js';
import { openTableFromSidebar } from '../lib/ui.js';

const DB = 'page_filter_empty_value';
const ROWS = 40;
const editor = (page) => page.getByRole('textbox', { name: 'SQL editor' });

/** Where the grid's header, its rows and the footer are on screen, within the result area. */
async function gridLayout(page) {
  return page.evaluate(() => {
    const box = (el) => {
      const r = el.getBoundingClientRect();
      return { top: Math.round(r.top), bottom: Math.round(r.bottom) };
    };
    const area = document.querySelector('[data-testid="result-area"]');
    const grid = area.querySelector('[data-testid="data-grid"]');
    const footer = area.querySelector('[data-testid="result-footer"]');
    const head = box(grid.querySelector('thead'));
    const foot = box(footer);
    // Rows that show at least half of themselves between the header and the footer.
    const visibleRows = Array.from(grid.querySelectorAll('tbody > tr')).filter((tr) => {
      const r = tr.getBoundingClientRect();
      return r.height > 0 && Math.min(r.bottom, foot.top) - Math.max(r.top, head.bottom) >= r.height / 2;
    }).length;
    return { area: box(area), head, footer: foot, visibleRows };
  });
}

/** The header, some rows and the footer are all on screen, one under the other. */
function assertLaidOut(layout) {
  const text = JSON.stringify(layout);
  assert.ok(layout.footer.top >= layout.head.bottom, `the header does not cover the footer: ${text}`);
  assert.ok(layout.visibleRows >= 3, `rows show between the header and the footer: ${text}`);
}

describe('empty filter values on PostgreSQL', { skip: !serverAvailable('postgres') && 'postgres server not configured' }, () => {
  let host;
  let browser;
  let page;

  before(async () => {
    engineSql('postgres', `DROP DATABASE IF EXISTS ${DB} WITH (FORCE); CREATE DATABASE ${DB};`);
    engineSql(
      'postgres',
      `CREATE TABLE events (id integer PRIMARY KEY, created timestamptz NOT NULL, amount numeric(12,2) NOT NULL);
       INSERT INTO events SELECT i, timestamptz '2024-01-01 00:00:00+00' + i * interval '1 day', i * 1.25 FROM generate_series(1, ${ROWS}) AS i;`,
      { database: DB },
    );
    host = await startHost();
    browser = await launchBrowser();
    page = await (await browser.newContext({ viewport: { width: 1400, height: 720 } })).newPage();
    await saveAndConnect(page, host, { ...connectionPayload('postgres', 'empty-value'), database: DB });
    await openTableFromSidebar(page, 'events', 'public');
    await waitForGridRows(page, ROWS);
  });
  after(async () => {
    await browser?.close();
    await host?.stop();
    engineSql('postgres', `DROP DATABASE IF EXISTS ${DB} WITH (FORCE);`);
  });

  test('"created =" without a value is not applied and says so', async () => {
    await page.getByTitle('Toggle filter builder').click();
    const builder = page.getByTestId('filter-builder');
    await builder.getByRole('button', { name: 'Add Condition' }).click();
    const condition = builder.getByTestId('filter-condition').first();
    await condition.getByLabel('Column').selectOption('created');
    await condition.getByLabel('Operator').selectOption('equals');
    assert.equal(await condition.getByTestId('condition-note').textContent(), 'Not applied: no value');
    const sent = (await sentQueries(page)).length;
    await builder.getByRole('button', { name: 'Apply All' }).click();
    await condition.getByLabel('Value').press('Enter');
    await waitForQueriesSettled(page);
    assert.equal((await sentQueries(page)).length, sent, 'nothing was sent');
    assert.equal(await page.getByTestId('error-banner').count(), 0);
    assert.equal(await page.getByText('Filters Applied').count(), 0);
    await waitForGridRows(page, ROWS);
    assertLaidOut(await gridLayout(page));

    // With a value typed, the same condition applies.
    await condition.getByLabel('Value').fill('2024-01-05');
    assert.equal(await condition.getByTestId('condition-note').count(), 0);
    await condition.getByLabel('Value').press('Enter');
    await waitForQueriesSettled(page);
    assert.equal((await sentQueries(page)).at(-1).sql, `SELECT * FROM (SELECT * FROM "events"\n) AS filtered_data WHERE "created" = '2024-01-05'`);
    await condition.getByRole('button', { name: 'Remove condition' }).click();
    await page.getByRole('button', { name: 'Clear all' }).click();
    await waitForQueriesSettled(page);
    await waitForGridRows(page, ROWS);
  });

  test('numeric(12,2) is filtered with the number operators', async () => {
    const builder = page.getByTestId('filter-builder');
    if ((await builder.count()) === 0) await page.getByTitle('Toggle filter builder').click();
    await builder.getByRole('button', { name: 'Add Condition' }).click();
    const condition = builder.getByTestId('filter-condition').first();
    await condition.getByLabel('Column').selectOption('amount');
    const operators = await condition.getByLabel('Operator').locator('option').allTextContents();
    assert.deepEqual(operators, ['=', '≠', '>', '≥', '<', '≤', 'between', 'is null', 'is not null']);
    await condition.getByLabel('Operator').selectOption('greater_than_or_equals');
    await condition.getByLabel('Value').fill('45');
    await condition.getByLabel('Value').press('Enter');
    await waitForQueriesSettled(page);
    const run = await page.evaluate(() => (window.__e2eCalls || []).filter((c) => c.cmd === 'run_query').at(-1));
    assert.equal(run.ok, true, run.error);
    assert.equal(run.args.sql, `SELECT * FROM (SELECT * FROM "events"\n) AS filtered_data WHERE "amount" >= 45`);
    assert.deepEqual(
      (await gridRows(page)).map((r) => Number(r[0])),
      [36, 37, 38, 39, 40],
    );
    await page.getByRole('button', { name: 'Clear all' }).click();
    await waitForQueriesSettled(page);
    await waitForGridRows(page, ROWS);
  });

  test('after a failed run the grid keeps its rows under its header and the footer below them', async () => {
    assertLaidOut(await gridLayout(page));
    await editor(page).fill(`SELECT * FROM events WHERE created = ''`);
    await editor(page).press('Control+Enter');
    await waitForQueriesSettled(page);
    const banner = page.getByTestId('error-banner');
    await banner.waitFor();
    assert.match(await banner.textContent(), /Query error: .*invalid input syntax for type timestamp with time zone/);
    await waitForGridRows(page, ROWS);
    assertLaidOut(await gridLayout(page));
  });
});
