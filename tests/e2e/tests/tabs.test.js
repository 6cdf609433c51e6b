import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { calls, launchBrowser, seedSqlite, startHost } from '../lib/harness.js';
import { gridRows, saveAndConnect, waitForGridRows } from '../lib/seed_query.js';
import { openTableFromSidebar, tabStrip, waitForTable } from '../lib/ui.js';

const PLACEHOLDER = 'Select a table from the sidebar to view its data';

describe('table tabs against a seeded SQLite file', () => {
  let host;
  let browser;
  let page;
  before(async () => {
    host = await startHost();
    const file = join(host.home, 'shop.db');
    seedSqlite(
      file,
      `CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT);
       CREATE TABLE u (id INTEGER PRIMARY KEY, t_id INTEGER REFERENCES t(id));
       INSERT INTO t VALUES (1, 'one'), (2, 'two');
       INSERT INTO u VALUES (10, 1);`,
    );
    browser = await launchBrowser();
    const context = await browser.newContext();
    page = await context.newPage();
    await saveAndConnect(page, host, {
      name: 'shop',
      db_type: 'sqlite',
      host: '',
      port: 0,
      database: file,
      user: '',
      password: '',
      ssl_mode: 'disable',
    });
  });
  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  test('connecting shows the connection in the header and its tables in the sidebar', async () => {
    await page.getByText(PLACEHOLDER).waitFor();
    await page.getByTestId('header-connection').getByText('shop').waitFor({ timeout: 10000 });
    await waitForTable(page, 't');
    // The bundled SQLite's version, as the core reported it on connecting.
    const [connect] = (await calls(page)).filter((c) => c.cmd === 'connect');
    assert.equal(connect.value.server_version, '3.52.0');
    assert.equal(await page.getByTestId('server-version').textContent(), '3.52.0');
  });

  test('the same table twice is captioned "t" and "t (2)"; the new tab is active', async () => {
    await openTableFromSidebar(page, 't');
    await openTableFromSidebar(page, 't');
    assert.deepEqual(await tabStrip(page), { captions: ['t', 't (2)'], selected: 1 });
    assert.equal(await page.getByText(PLACEHOLDER).count(), 0);
  });

  test('closing the active tab activates the last tab, not its neighbour', async () => {
    await openTableFromSidebar(page, 'u');
    assert.deepEqual(await tabStrip(page), { captions: ['t', 't (2)', 'u'], selected: 2 });
    await page.getByRole('tab').nth(0).click();
    assert.deepEqual(await tabStrip(page), { captions: ['t', 't (2)', 'u'], selected: 0 });
    await page.getByRole('tab').nth(0).getByRole('button', { name: 'Close tab' }).click();
    // The former "t (2)" is now the first tab of t and takes the bare name.
    assert.deepEqual(await tabStrip(page), { captions: ['t', 'u'], selected: 1 });
  });

  test('a middle click closes a tab without selecting it', async () => {
    await openTableFromSidebar(page, 't');
    assert.deepEqual(await tabStrip(page), { captions: ['t', 'u', 't (2)'], selected: 2 });
    await page.getByRole('tab').nth(1).click({ button: 'middle' });
    assert.deepEqual(await tabStrip(page), { captions: ['t', 't (2)'], selected: 1 });
  });

  test('sub-views switch without touching the tab strip', async () => {
    await page.getByRole('button', { name: 'Structure', exact: true }).click();
    await page.getByRole('button', { name: 'Data', exact: true }).click();
    assert.deepEqual(await tabStrip(page), { captions: ['t', 't (2)'], selected: 1 });
  });

  test('closing the last tabs shows the placeholder', async () => {
    await page.getByRole('tab').nth(1).getByRole('button', { name: 'Close tab' }).click();
    assert.deepEqual(await tabStrip(page), { captions: ['t'], selected: 0 });
    await page.getByRole('tab').nth(0).getByRole('button', { name: 'Close tab' }).click();
    assert.deepEqual(await tabStrip(page), { captions: [], selected: -1 });
    await page.getByText(PLACEHOLDER).waitFor();
  });

  test('disconnecting closes every tab and keeps the view', async () => {
    await openTableFromSidebar(page, 't');
    await openTableFromSidebar(page, 'u');
    assert.equal((await tabStrip(page)).captions.length, 2);
    await page.getByTestId('sidebar').getByRole('button', { name: 'Disconnect' }).click();
    await page.getByTestId('header-connection').getByText('Not connected').waitFor({ timeout: 10000 });
    assert.deepEqual(await tabStrip(page), { captions: [], selected: -1 });
    await page.getByText(PLACEHOLDER).waitFor();
    assert.equal(await page.getByTestId('server-version').count(), 0);
  });
});

// A grid made anew for rows already loaded puts the first screen's rows in first and the rest just
// after: every loaded row must still come, in order, and the grid must stop saying it is busy.
describe('a tab shown again with several pages loaded', () => {
  const ROWS = 250;
  let host;
  let browser;
  let page;
  before(async () => {
    host = await startHost();
    const file = join(host.home, 'pages.db');
    seedSqlite(
      file,
      `CREATE TABLE big (id INTEGER PRIMARY KEY, label TEXT);
       WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${ROWS})
       INSERT INTO big SELECT i, 'label ' || i FROM n;
       CREATE TABLE small (id INTEGER PRIMARY KEY);
       INSERT INTO small VALUES (1);`,
    );
    browser = await launchBrowser();
    page = await (await browser.newContext()).newPage();
    await saveAndConnect(page, host, { name: 'pages', db_type: 'sqlite', host: '', port: 0, database: file, user: '', password: '', ssl_mode: 'disable' });
  });
  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  test('shows every loaded row, in order', async () => {
    await openTableFromSidebar(page, 'big');
    await waitForGridRows(page, 100);
    for (const rows of [200, ROWS]) {
      await page.getByRole('button', { name: 'Load More Rows' }).click();
      await waitForGridRows(page, rows);
    }
    await openTableFromSidebar(page, 'small');
    await waitForGridRows(page, 1);
    await page.getByRole('tab').filter({ hasText: 'big' }).click();
    await waitForGridRows(page, ROWS);
    const expected = Array.from({ length: ROWS }, (_, i) => [String(i + 1), `label ${i + 1}`]);
    assert.deepEqual(await gridRows(page), expected);
  });
});
