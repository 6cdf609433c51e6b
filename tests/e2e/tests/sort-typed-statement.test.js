// A sort after a typed statement sorts that statement: open a table, sort it by a header, type
// another statement over another table and run it, then sort by one of its columns. On every
// engine the grid, its headers and the editor then hold the typed statement's rows, sorted;
// a third click returns to the typed statement, not to the table opened first.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { rmSync } from 'node:fs';
import { launchBrowser, seedSqlite, startHost, tempDir } from '../lib/harness.js';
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

const DB = 'page_sort_typed';
const TYPED = 'SELECT id, name FROM users WHERE id >= 2';
// users by id: zed, yan, ann, bob; the typed statement's rows by name: ann (3), bob (4), yan (2).
const SEED = `CREATE TABLE orders (id INTEGER PRIMARY KEY, user_id INTEGER NOT NULL, total INTEGER NOT NULL);
  INSERT INTO orders VALUES (1, 1, 40), (2, 2, 30), (3, 3, 20), (4, 4, 10);
  CREATE TABLE users (id INTEGER PRIMARY KEY, name VARCHAR(16) NOT NULL);
  INSERT INTO users VALUES (1, 'zed'), (2, 'yan'), (3, 'ann'), (4, 'bob');`;

const editor = (page) => page.getByRole('textbox', { name: 'SQL editor' });
const header = (page, name) =>
  page.getByTestId('data-grid').locator(`thead th[title="Sort by ${name}"], thead th[title^="Sort by ${name} ("]`);

/** The result columns' header names, in order. */
async function headerNames(page) {
  return page
    .getByTestId('data-grid')
    .evaluate((t) => Array.from(t.querySelectorAll('thead th[title^="Sort by "]'), (th) => th.textContent));
}

async function clickHeader(page, name) {
  const before = (await sentQueries(page)).length;
  await header(page, name).click();
  await page.waitForFunction((n) => (window.__e2eCalls || []).filter((c) => c.cmd === 'run_query').length > n, before);
  await waitForQueriesSettled(page);
}

/** The last run the page sent, with its outcome. */
async function lastRun(page) {
  return page.evaluate(() => {
    const c = (window.__e2eCalls || []).filter((x) => x.cmd === 'run_query').at(-1);
    return { sql: c.args.sql, ok: c.ok, error: c.error };
  });
}

const ENGINES = {
  sqlite: {
    available: () => true,
    setUp(dir) {
      const file = join(dir, `${DB}.db`);
      seedSqlite(file, SEED);
      return { payload: connectionPayload('sqlite', 'sort-typed-sqlite', file), schema: 'main' };
    },
    tearDown() {},
  },
  postgres: {
    available: () => serverAvailable('postgres'),
    setUp() {
      engineSql('postgres', `DROP DATABASE IF EXISTS ${DB} WITH (FORCE); CREATE DATABASE ${DB};`);
      engineSql('postgres', SEED, { database: DB });
      return { payload: { ...connectionPayload('postgres', 'sort-typed-postgres'), database: DB }, schema: 'public' };
    },
    tearDown() {
      engineSql('postgres', `DROP DATABASE IF EXISTS ${DB} WITH (FORCE);`);
    },
  },
  mysql: {
    available: () => serverAvailable('mysql'),
    setUp() {
      engineSql('mysql', `DROP DATABASE IF EXISTS ${DB}; CREATE DATABASE ${DB}; USE ${DB}; ${SEED}`);
      return { payload: { ...connectionPayload('mysql', 'sort-typed-mysql'), database: DB }, schema: DB };
    },
    tearDown() {
      engineSql('mysql', `DROP DATABASE IF EXISTS ${DB};`);
    },
  },
};

for (const [engine, setup] of Object.entries(ENGINES)) {
  describe(`a sort after a typed statement on ${engine}`, { skip: !setup.available() && `${engine} server not configured` }, () => {
    let dir;
    let host;
    let browser;
    let page;
    let schema;

    before(async () => {
      dir = tempDir(`${DB}-${engine}-`);
      const seeded = setup.setUp(dir);
      schema = seeded.schema;
      host = await startHost();
      browser = await launchBrowser();
      page = await (await browser.newContext()).newPage();
      await saveAndConnect(page, host, seeded.payload);
    });
    after(async () => {
      await browser?.close();
      await host?.stop();
      setup.tearDown();
      if (dir) rmSync(dir, { recursive: true, force: true });
    });

    test('sorts the typed statement, and the third click returns to it', async () => {
      await openTableFromSidebar(page, 'orders', schema);
      await waitForGridRows(page, 4);
      await clickHeader(page, 'id');
      assert.equal((await lastRun(page)).ok, true);

      await editor(page).fill(TYPED);
      await editor(page).press('Control+Enter');
      await waitForQueriesSettled(page);
      await waitForGridRows(page, 3);
      assert.deepEqual(await headerNames(page), ['id', 'name']);

      await clickHeader(page, 'name');
      const sorted = await lastRun(page);
      assert.equal(sorted.ok, true, `${sorted.sql}\n${sorted.error}`);
      assert.ok(sorted.sql.includes(TYPED), sorted.sql);
      assert.equal(await page.getByTestId('error-banner').count(), 0);
      assert.deepEqual(await headerNames(page), ['id', 'name']);
      assert.deepEqual(await gridRows(page), [
        ['3', 'ann'],
        ['4', 'bob'],
        ['2', 'yan'],
      ]);
      assert.equal(await editor(page).inputValue(), sorted.sql);
      assert.match(await page.getByTestId('result-area').textContent(), /Sorted by: name \(asc\)/);

      await clickHeader(page, 'name');
      assert.deepEqual((await gridRows(page)).map((r) => r[1]), ['yan', 'bob', 'ann']);
      await clickHeader(page, 'name');
      assert.deepEqual(await lastRun(page), { sql: TYPED, ok: true, error: undefined });
      assert.equal(await editor(page).inputValue(), TYPED);
      assert.deepEqual(await gridRows(page), [
        ['2', 'yan'],
        ['3', 'ann'],
        ['4', 'bob'],
      ]);
    });
  });
}
