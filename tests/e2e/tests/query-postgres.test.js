// The query panel's PostgreSQL-only behaviour: cancelling a running statement, ignoring a
// superseded run, following a foreign key, the value viewer on a long JSON value, and pattern
// filters on a column that is not text.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, startHost } from '../lib/harness.js';
import { tabStrip } from '../lib/ui.js';
import {
  LONG_DOC_TEXT,
  gridRowCount,
  gridRows,
  openSeededTable,
  saveAndConnect,
  seedEngine,
  sentQueries,
  serverAvailable,
  waitForGridRows,
  waitForQueriesSettled,
} from '../lib/seed_query.js';
import { useOwnDatabases } from '../lib/databases.js';

useOwnDatabases(import.meta.url);

const editor = (page) => page.getByRole('textbox', { name: 'SQL editor' });

describe('query panel on PostgreSQL', { skip: !serverAvailable('postgres') && 'postgres server not configured' }, () => {
  let host;
  let browser;
  let page;

  before(async () => {
    host = await startHost();
    const payload = seedEngine('postgres', host.home);
    browser = await launchBrowser();
    page = await (await browser.newContext()).newPage();
    await saveAndConnect(page, host, payload);
  });
  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  test('"Cancel" stops SELECT pg_sleep(30) and shows the server\'s message', async () => {
    await page.getByTitle('Query Editor').click();
    await editor(page).fill('SELECT pg_sleep(30)');
    const started = Date.now();
    await page.getByRole('button', { name: 'Run Query' }).click();
    await page.getByRole('button', { name: 'Running...' }).waitFor();
    await page.getByRole('button', { name: 'Cancel', exact: true }).click();
    const banner = page.getByTestId('error-banner');
    await banner.waitFor({ timeout: 10000 });
    const text = await banner.textContent();
    assert.ok(text.startsWith('Query error: '), text);
    assert.match(text, /canceling statement due to user request/);
    assert.ok(Date.now() - started < 10000, 'cancelled well before the sleep ends');
    await page.getByRole('button', { name: 'Run Query' }).waitFor();
    assert.equal(await page.getByRole('button', { name: 'Cancel', exact: true }).count(), 0);
    const cancels = await page.evaluate(() => (window.__e2eCalls || []).filter((c) => c.cmd === 'cancel_query').map((c) => c.args));
    const runs = await sentQueries(page);
    assert.equal(cancels.length, 1);
    assert.equal(cancels[0].queryToken, runs[runs.length - 1].queryToken);
  });

  test('a run superseded by Ctrl+Enter is ignored: neither its failure nor its rows show', async () => {
    // Watches the page for anything of the superseded runs ever reaching the grid or the banner.
    await page.evaluate(() => {
      window.__sawStale = false;
      new MutationObserver(() => {
        const grid = document.querySelector('[data-testid="data-grid"]');
        const banner = document.querySelector('[data-testid="error-banner"]');
        if ((grid && grid.textContent.includes('stale-answer')) || banner) window.__sawStale = true;
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await page.getByRole('button', { name: 'Dismiss error' }).click();

    // A failure that arrives after the newer run started.
    await editor(page).fill("SELECT (pg_sleep(1)::text || 'x')::int AS boom");
    await page.getByRole('button', { name: 'Run Query' }).click();
    await page.getByRole('button', { name: 'Running...' }).waitFor();
    await editor(page).fill("SELECT 'fresh-one' AS v");
    await editor(page).press('Control+Enter');
    await waitForQueriesSettled(page);
    await waitForGridRows(page, 1);
    assert.deepEqual(await gridRows(page), [['fresh-one']]);

    // An answer that arrives after the newer run started.
    await editor(page).fill("SELECT pg_sleep(1)::text AS s, 'stale-answer' AS v");
    await page.getByRole('button', { name: 'Run Query' }).click();
    await page.getByRole('button', { name: 'Running...' }).waitFor();
    await editor(page).fill("SELECT 'fresh-two' AS v");
    await editor(page).press('Control+Enter');
    await waitForQueriesSettled(page);
    await page.getByTestId('data-grid').getByText('fresh-two').waitFor();

    assert.equal(await page.evaluate(() => window.__sawStale), false);
    // The query view shows no total row count.
    assert.equal(await page.getByTestId('row-count').count(), 0);
    assert.equal(await page.getByTestId('error-banner').count(), 0);
    // Ctrl+Enter adds no line break, and the editor keeps the newer text.
    assert.equal(await editor(page).inputValue(), "SELECT 'fresh-two' AS v");
    const runs = (await sentQueries(page)).slice(-4);
    assert.equal(new Set(runs.map((r) => r.queryToken)).size, 4);
  });

  test('a foreign-key cell opens the referenced row in a new tab', async () => {
    await openSeededTable(page, 'postgres', 'qp_orders');
    await waitForGridRows(page, 3);
    const link = page.getByTestId('data-grid').locator('td[data-link="true"]').first();
    await link.waitFor({ timeout: 10000 });
    // A table tab's grid is editable: a single click navigates, a double click would edit.
    assert.equal(await link.getAttribute('title'), 'Click to navigate to public.qp_people, double-click to edit');
    // The NULL reference is no link.
    assert.equal(await page.getByTestId('data-grid').locator('td[data-link="true"]').count(), 2);
    const before = (await tabStrip(page)).captions.length;
    await link.click();
    await page.waitForFunction((n) => document.querySelectorAll('[role="tab"]').length === n + 1, before);
    const strip = await tabStrip(page);
    assert.equal(strip.captions[strip.selected], 'qp_people');
    assert.equal(strip.selected, before);
    await waitForQueriesSettled(page);
    await waitForGridRows(page, 1);
    assert.equal(await editor(page).inputValue(), 'SELECT * FROM "qp_people" WHERE "id" = 5');
    assert.deepEqual((await gridRows(page))[0].slice(0, 3), ['5', 'person_5', String(((5 * 7) % 60) + 18)]);
  });

  test('the value viewer shows a long JSON value indented', async () => {
    // In a table tab a click edits; the free query view opens the viewer.
    await page.getByTitle('Query Editor').click();
    await editor(page).fill('SELECT id, doc FROM qp_docs');
    await page.getByRole('button', { name: 'Run Query' }).click();
    await waitForQueriesSettled(page);
    await waitForGridRows(page, 1);
    const cell = page.getByTestId('data-grid').locator('td[title="Click to expand"]');
    assert.equal(await cell.count(), 1);
    assert.equal(await cell.textContent(), JSON.stringify(JSON.parse(LONG_DOC_TEXT)).slice(0, 100) + '...[...]');
    await cell.click();
    const viewer = page.getByRole('dialog', { name: 'doc' });
    await viewer.waitFor();
    assert.equal(await page.getByTestId('cell-value-text').textContent(), LONG_DOC_TEXT);
    // A click on the backdrop closes it.
    await page.getByTestId('cell-value-viewer').click({ position: { x: 5, y: 5 } });
    await viewer.waitFor({ state: 'detached' });
  });

  test('a numeric(10,2) column is filtered as a number', async () => {
    await openSeededTable(page, 'postgres', 'qp_people');
    await waitForGridRows(page, 100);
    await page.getByTitle('Toggle filter builder').click();
    const builder = page.getByTestId('filter-builder');
    await builder.getByRole('button', { name: 'Add Condition' }).click();
    const condition = builder.getByTestId('filter-condition').first();
    await condition.getByLabel('Column').selectOption('price');
    const operators = await condition.getByLabel('Operator').locator('option').allTextContents();
    assert.deepEqual(operators, ['=', '≠', '>', '≥', '<', '≤', 'between', 'is null', 'is not null']);
    await condition.getByLabel('Operator').selectOption('greater_than');
    await condition.getByLabel('Value').fill('225.5');
    // Enter inside the builder applies.
    await condition.getByLabel('Value').press('Enter');
    await waitForQueriesSettled(page);
    await waitForGridRows(page, 25);
    assert.equal((await sentQueries(page)).at(-1).sql, `SELECT * FROM (SELECT * FROM "qp_people"\n) AS filtered_data WHERE "price" > 225.5`);
    const ids = (await gridRows(page)).map((r) => Number(r[0]));
    assert.deepEqual(
      ids,
      Array.from({ length: 25 }, (_, i) => 226 + i),
    );
    assert.equal(await page.getByTestId('error-banner').count(), 0);
  });

  test('a tab shown again restores its cached filter; "Clear all" then runs the plain table', async () => {
    // Leaves the filtered qp_people tab for another tab and comes back: a fresh panel.
    const strip = await tabStrip(page);
    const people = strip.selected;
    await page.getByRole('tab').nth(0).click();
    await page.getByRole('tab').nth(people).click();
    await page.getByText('Filters Applied').waitFor();
    assert.equal(await page.getByTestId('applied-count').textContent(), '1');
    assert.equal(await gridRowCount(page), 25);
    await page.getByTitle('Toggle filter builder').click();
    const condition = page.getByTestId('filter-builder').getByTestId('filter-condition');
    assert.equal(await condition.count(), 1);
    assert.equal(await condition.getByLabel('Column').inputValue(), 'price');
    assert.equal(await condition.getByLabel('Value').inputValue(), '225.5');
    await page.getByRole('button', { name: 'Clear all' }).click();
    await waitForQueriesSettled(page);
    await waitForGridRows(page, 100);
    assert.equal((await sentQueries(page)).at(-1).sql, 'SELECT * FROM "qp_people"');
    assert.equal(await page.getByText('Filters Applied').count(), 0);
  });
});
