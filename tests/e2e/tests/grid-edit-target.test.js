// Grid edits act only on the rows they were made on: the connection that produced the shown rows,
// the tab's own table, no statement run again behind the user's back, one tick one row.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { coreCall, launchBrowser, seedSqlite, startHost } from '../lib/harness.js';
import { closeSeededPage, connectionPayload, myExec, openSeededPage, openSeededTable, pgExec, saveAndConnect, schemaOf, sentQueries, serverAvailable, waitForGridRows, waitForQueriesSettled } from '../lib/seed_query.js';
import { connectionRow, openTableFromSidebar } from '../lib/ui.js';
import { useOwnDatabases } from '../lib/databases.js';

useOwnDatabases(import.meta.url);

const USERS = [
  [1, 'ann', 10],
  [2, 'bob', 20],
  [3, 'cid', 30],
  [4, 'dan', 40],
  [5, 'eve', 50],
];
const usersValues = USERS.map(([id, name, credits]) => `(${id}, '${name}', ${credits})`).join(', ');

const OTHER_CONNECTION = 'Editing is off: these rows come from another connection than the active one.';
const OTHER_STATEMENT = 'Editing is off: these rows come from another statement than this table’s own.';

function seedSqliteUsers(file, extra = '') {
  seedSqlite(
    file,
    `DROP TABLE IF EXISTS gt_orders; DROP TABLE IF EXISTS gt_users;
     CREATE TABLE gt_users (id INTEGER PRIMARY KEY, name TEXT NOT NULL, credits INTEGER NOT NULL);
     INSERT INTO gt_users VALUES ${usersValues};
     CREATE TABLE gt_orders (id INTEGER PRIMARY KEY, user_id INTEGER, total INTEGER);
     INSERT INTO gt_orders VALUES (1, 5, 100), (2, 4, 200), (3, 3, 300);
     ${extra}`,
  );
}

/** Creates gt_users and gt_orders on the engine; returns the saved connection's payload. */
function seed(engine, dir) {
  if (engine === 'postgres') {
    pgExec(`
      DROP TABLE IF EXISTS gt_orders, gt_users;
      CREATE TABLE gt_users (id integer PRIMARY KEY, name text NOT NULL, credits integer NOT NULL);
      INSERT INTO gt_users VALUES ${usersValues};
      CREATE TABLE gt_orders (id integer PRIMARY KEY, user_id integer, total integer);
      INSERT INTO gt_orders VALUES (1, 5, 100), (2, 4, 200), (3, 3, 300);
    `);
    return connectionPayload('postgres', 'gt-postgres');
  }
  if (engine === 'mysql') {
    myExec(`
      DROP TABLE IF EXISTS gt_orders, gt_users;
      CREATE TABLE gt_users (id INT PRIMARY KEY, name VARCHAR(16) NOT NULL, credits INT NOT NULL);
      INSERT INTO gt_users VALUES ${usersValues};
      CREATE TABLE gt_orders (id INT PRIMARY KEY, user_id INT, total INT);
      INSERT INTO gt_orders VALUES (1, 5, 100), (2, 4, 200), (3, 3, 300);
    `);
    return connectionPayload('mysql', 'gt-mysql');
  }
  const file = join(dir, 'target.db');
  seedSqliteUsers(file);
  return connectionPayload('sqlite', 'gt-sqlite', file);
}

/** The ids in a table, read through the engine's own client. */
function ids(engine, payload, table) {
  const sql = `SELECT id FROM ${table} ORDER BY id`;
  const e = process.env;
  let out;
  if (engine === 'postgres') {
    out = execFileSync(
      'psql',
      ['-X', '-q', '-At', '-h', e.TESSIVA_PG_HOST, '-p', e.TESSIVA_PG_PORT, '-U', e.TESSIVA_PG_USER, '-d', e.TESSIVA_PG_DB, '-c', sql],
      { env: { ...e, PGPASSWORD: e.TESSIVA_PG_PASSWORD, PGSSLMODE: 'require' }, encoding: 'utf8' },
    );
  } else if (engine === 'mysql') {
    out = execFileSync(
      'mariadb',
      ['--no-defaults', '-N', '-B', '-h', e.TESSIVA_MY_HOST, '-P', e.TESSIVA_MY_PORT, '-u', e.TESSIVA_MY_USER, e.TESSIVA_MY_DB, '-e', sql],
      { env: { ...e, MYSQL_PWD: e.TESSIVA_MY_PASSWORD }, encoding: 'utf8' },
    );
  } else {
    out = execFileSync('sqlite3', [payload.database, sql], { encoding: 'utf8' });
  }
  return out.trim().split('\n').filter((l) => l !== '').map(Number);
}

/** The table as a statement names it on the engine (qualified on MariaDB, whose session database the page does not know). */
function tableRef(engine, table) {
  return engine === 'mysql' ? `\`${process.env.TESSIVA_MY_DB}\`.\`${table}\`` : table;
}

const grid = (page) => page.getByTestId('data-grid');
const editor = (page) => page.getByLabel('SQL editor');
const offBanner = (page) => page.getByTestId('editing-off-banner');
const rowWithFirstCell = (page, text) =>
  grid(page)
    .locator('tbody tr')
    .filter({ has: page.locator('td:not([data-aux])').first().getByText(text, { exact: true }) });

async function runInEditor(page, sql) {
  await editor(page).fill(sql);
  await page.getByRole('button', { name: 'Run Query' }).click();
  await waitForQueriesSettled(page);
}

/** Deletes the row whose first cell reads `id` through its bin button, when the grid offers one. */
async function deleteRowIfOffered(page, id) {
  const row = rowWithFirstCell(page, id);
  if ((await row.getByTitle('Delete row').count()) === 0) return false;
  await row.getByTitle('Delete row').click();
  await row.getByTitle('Confirm delete').click();
  await row.waitFor({ state: 'detached', timeout: 10000 }).catch(() => undefined);
  return true;
}

describe('grid edits on SQLite', () => {
  let host;
  let browser;
  let page;
  let payload;

  before(async () => {
    host = await startHost();
    payload = connectionPayload('sqlite', 'Staging', join(host.home, 'staging.db'));
    seedSqliteUsers(payload.database, `CREATE TABLE gt_tags (tag TEXT, note TEXT); INSERT INTO gt_tags VALUES ('a', 'one'), ('a', 'two'), ('b', 'three');`);
    browser = await launchBrowser();
    page = await (await browser.newContext()).newPage();
    await saveAndConnect(page, host, payload);
  });
  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  test('one tick ticks one row even where the first column repeats', async () => {
    await openTableFromSidebar(page, 'gt_tags', schemaOf('sqlite'));
    await waitForGridRows(page, 3);
    await grid(page).locator('tbody tr[data-row="1"]').getByLabel('Select row').check();
    assert.equal(await grid(page).locator('tbody tr[data-selected="true"]').count(), 1);
    assert.match(await page.getByTestId('selection-banner').textContent(), /^1 row selected/);
    assert.equal(await grid(page).locator('tbody tr[data-row="2"]').getByLabel('Select row').isChecked(), false);
  });

  test('closing the Data view with a cell editor open leaves no edit to discard', async () => {
    // Tabs: gt_tags first, gt_users (active) last. Open an editor in gt_users, go to Structure,
    // then to the first tab.
    await openTableFromSidebar(page, 'gt_tags', schemaOf('sqlite'));
    await waitForGridRows(page, 3);
    await openSeededTable(page, 'sqlite', 'gt_users');
    await waitForGridRows(page, 5);
    await grid(page).locator('tbody tr[data-row="3"] td:not([data-aux])').nth(1).click();
    await page.getByRole('textbox', { name: 'Cell value' }).waitFor();
    await page.getByRole('button', { name: 'Structure', exact: true }).click();
    await page.getByRole('tab').nth(0).click();
    await page.getByRole('tab').nth(0).and(page.locator('[aria-selected="true"]')).waitFor({ timeout: 5000 });
    assert.equal(await page.getByRole('dialog').count(), 0);
  });

});


describe('grid edits with two SQLite connections', () => {
  let host;
  let browser;
  let page;
  let staging;
  let prod;

  before(async () => {
    host = await startHost();
    staging = connectionPayload('sqlite', 'Staging', join(host.home, 'staging.db'));
    prod = connectionPayload('sqlite', 'Prod', join(host.home, 'prod.db'));
    seedSqliteUsers(staging.database);
    seedSqliteUsers(prod.database);
    browser = await launchBrowser();
    page = await (await browser.newContext()).newPage();
    await page.goto(host.url);
    await coreCall(page, host, 'save_connection', { payload: prod });
    await saveAndConnect(page, host, staging);
  });
  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  test('rows of a connection that is no longer active are not edited', async () => {
    await openSeededTable(page, 'sqlite', 'gt_users');
    await waitForGridRows(page, 5);
    await connectionRow(page, 'Prod').click();
    await page.getByTestId('header-connection').getByText('Prod', { exact: true }).waitFor({ timeout: 15000 });
    await page.getByRole('tab').last().click();
    await waitForGridRows(page, 5);
    // Whatever the grid offers, no row of Prod goes.
    await deleteRowIfOffered(page, '1');
    assert.deepEqual(ids('sqlite', prod, 'gt_users'), [1, 2, 3, 4, 5]);
    assert.deepEqual(ids('sqlite', staging, 'gt_users'), [1, 2, 3, 4, 5]);
    assert.equal(await offBanner(page).textContent(), OTHER_CONNECTION);
    assert.equal(await page.getByTestId('editing-banner').count(), 0);
    assert.equal(await grid(page).getByTitle('Delete row').count(), 0);
  });
});

// The engines' suites are independent (each has its own host, page and data): they run side by
// side, while the cases of one suite, which share its page, run one after the other.
describe('grid edits follow the shown statement on every engine', { concurrency: true }, () => {
  for (const engine of ['sqlite', 'postgres', 'mysql']) {
    describe(`grid edits follow the shown statement on ${engine}`, { concurrency: 1, skip: !serverAvailable(engine) && `${engine} server not configured` }, () => {
      let host;
      let browser;
      let page;
      let payload;

      before(async () => {
        ({ host, browser, page, payload } = await openSeededPage(engine, seed));
        await openSeededTable(page, engine, 'gt_users');
        await waitForGridRows(page, 5);
      });
      after(async () => {
        await closeSeededPage({ host, browser });
      });

      test('rows of another table run in the tab are read-only; a statement reading the tab’s table alone stays editable', async () => {
        seed(engine, host.home);
        await runInEditor(page, `SELECT * FROM ${tableRef(engine, 'gt_orders')}`);
        await waitForGridRows(page, 3);
        // Whatever the grid offers, neither user 2 nor order 2 goes.
        await deleteRowIfOffered(page, '2');
        assert.deepEqual(ids(engine, payload, 'gt_users'), [1, 2, 3, 4, 5]);
        assert.deepEqual(ids(engine, payload, 'gt_orders'), [1, 2, 3]);
        assert.equal(await offBanner(page).textContent(), OTHER_STATEMENT);
        assert.equal(await grid(page).getByTitle('Delete row').count(), 0);

        await runInEditor(page, `SELECT * FROM ${tableRef(engine, 'gt_users')} WHERE id >= 2 ORDER BY id`);
        await waitForGridRows(page, 4);
        await page.getByTestId('editing-banner').waitFor();
        assert.equal(await deleteRowIfOffered(page, '2'), true);
        await waitForGridRows(page, 3);
        assert.deepEqual(ids(engine, payload, 'gt_users'), [1, 3, 4, 5]);
        assert.deepEqual(ids(engine, payload, 'gt_orders'), [1, 2, 3]);
      });

      test('"Add Row" never runs a data-changing statement again, shown or only typed', async () => {
        seed(engine, host.home);
        // A data-changing statement's rows are not the table's own: they are shown read-only, with
        // no "Add Row" that would run it again.
        await runInEditor(page, `DELETE FROM ${tableRef(engine, 'gt_users')} WHERE credits > 45 RETURNING *`);
        assert.deepEqual(ids(engine, payload, 'gt_users'), [1, 2, 3, 4]);
        await waitForGridRows(page, 1);
        assert.equal(await rowWithFirstCell(page, '5').count(), 1, 'the grid shows the deleted row');
        assert.equal(await offBanner(page).textContent(), OTHER_STATEMENT);
        assert.equal(await page.getByTestId('editing-banner').count(), 0);
        assert.equal(await page.getByTitle('Add new row').count(), 0);
        assert.deepEqual(ids(engine, payload, 'gt_users'), [1, 2, 3, 4], 'the DELETE ran once');

        // The table's own rows, then a DELETE typed but never run: the insert reloads the shown rows.
        const shown = `SELECT * FROM ${tableRef(engine, 'gt_users')}`;
        await runInEditor(page, shown);
        await page.getByTestId('editing-banner').waitFor();
        await editor(page).fill(`DELETE FROM ${tableRef(engine, 'gt_users')} WHERE id = 1`);
        const before = (await sentQueries(page)).length;
        await page.getByTitle('Add new row').click();
        const form = page.getByRole('dialog', { name: 'Add New Row' });
        await form.getByLabel('id').fill('7');
        await form.getByLabel('name').fill('gus');
        await form.getByLabel('credits').fill('70');
        await form.getByRole('button', { name: 'Add Row' }).click();
        await form.waitFor({ state: 'detached' });
        await rowWithFirstCell(page, '7').waitFor();
        await waitForQueriesSettled(page);
        const runs = (await sentQueries(page)).slice(before);
        assert.deepEqual(
          runs.map((r) => [r.sql, r.offset]),
          [[shown, 0]],
        );
        assert.ok(ids(engine, payload, 'gt_users').includes(1), 'the typed DELETE never ran');
        assert.ok(ids(engine, payload, 'gt_users').includes(7));
      });
    });
  }
});

describe('the cell value viewer on postgres', { skip: !serverAvailable('postgres') && 'postgres server not configured' }, () => {
  let host;
  let browser;
  let page;

  before(async () => {
    host = await startHost();
    const payload = connectionPayload('postgres', 'gt-viewer');
    browser = await launchBrowser();
    page = await (await browser.newContext()).newPage();
    await saveAndConnect(page, host, payload);
    await page.getByTitle('Query Editor').click();
  });
  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  test('a result that lands while the viewer is open closes it instead of showing another row’s value', async () => {
    await runInEditor(page, "SELECT repeat('a', 200) AS v");
    await waitForGridRows(page, 1);
    // The next statement answers later; the viewer opens on the first result meanwhile.
    await editor(page).fill("SELECT repeat('b', 200) AS v FROM pg_sleep(1.5)");
    await editor(page).press('Control+Enter');
    await grid(page).locator('tbody td:not([data-aux])').first().click();
    const viewer = page.getByTestId('cell-value-viewer');
    await viewer.waitFor();
    assert.equal(await page.getByTestId('cell-value-text').textContent(), 'a'.repeat(200));
    await waitForQueriesSettled(page);
    await page.getByTestId('data-grid').getByText(/^b{100}/).waitFor();
    const shown = (await viewer.count()) > 0 ? await page.getByTestId('cell-value-text').textContent() : null;
    assert.equal(shown, null, 'the viewer closed with its row');
  });
});
