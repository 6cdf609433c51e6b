// Row editing in the grid on each engine against real tables: cell edits with confirmation,
// failures, single and bulk delete, "Add Row", composite keys, keys that match several rows,
// big keys, exact digits, and a selection that survives a sort without naming other rows.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { seedSqlite } from '../lib/harness.js';
import { BIG_KEY, closeSeededPage, connectionPayload, engineSql, myExec, openSeededPage, openSeededTable, pgExec, sentQueries, serverAvailable, settledGrid, waitForGridRows, waitForQueriesSettled } from '../lib/seed_query.js';
import { useOwnDatabases } from '../lib/databases.js';

useOwnDatabases(import.meta.url);

const NEAR_KEY = '9007199254740992';
const WIDE = '123456789012345678901234567890.12';

function itemsValues() {
  return Array.from({ length: 8 }, (_, i) => `(${i + 1}, 'item_${i + 1}', ${i + 1})`).join(', ');
}

/** Creates the tables on one engine; returns the saved connection's payload. */
function seed(engine, dir) {
  if (engine === 'postgres') {
    pgExec(`
      DROP TABLE IF EXISTS ge_refs, ge_items, ge_pairs, ge_nokey, ge_big;
      CREATE TABLE ge_items (id integer PRIMARY KEY, name text NOT NULL, qty integer DEFAULT 5, amount numeric(40,2));
      INSERT INTO ge_items (id, name, qty) VALUES ${itemsValues()};
      CREATE TABLE ge_refs (id integer PRIMARY KEY, item_id integer REFERENCES ge_items(id));
      INSERT INTO ge_refs VALUES (1, 6);
      CREATE TABLE ge_pairs (a integer, b integer, label text, PRIMARY KEY (a, b));
      INSERT INTO ge_pairs VALUES (1, 1, 'x'), (1, 2, 'y');
      CREATE TABLE ge_nokey (code integer, label text);
      INSERT INTO ge_nokey VALUES (7, 'a'), (7, 'b'), (8, 'c');
      CREATE TABLE ge_big (id bigint PRIMARY KEY, label text);
      INSERT INTO ge_big VALUES (${BIG_KEY}, 'big'), (${NEAR_KEY}, 'near');
    `);
    return connectionPayload('postgres', 'ge-postgres');
  }
  if (engine === 'mysql') {
    myExec(`
      DROP TABLE IF EXISTS ge_refs, ge_items, ge_pairs, ge_nokey, ge_big;
      CREATE TABLE ge_items (id INT PRIMARY KEY, name VARCHAR(64) NOT NULL, qty INT DEFAULT 5, amount DECIMAL(40,2));
      INSERT INTO ge_items (id, name, qty) VALUES ${itemsValues()};
      CREATE TABLE ge_refs (id INT PRIMARY KEY, item_id INT, FOREIGN KEY (item_id) REFERENCES ge_items(id));
      INSERT INTO ge_refs VALUES (1, 6);
      CREATE TABLE ge_pairs (a INT, b INT, label VARCHAR(8), PRIMARY KEY (a, b));
      INSERT INTO ge_pairs VALUES (1, 1, 'x'), (1, 2, 'y');
      CREATE TABLE ge_nokey (code INT, label VARCHAR(8));
      INSERT INTO ge_nokey VALUES (7, 'a'), (7, 'b'), (8, 'c');
      CREATE TABLE ge_big (id BIGINT PRIMARY KEY, label VARCHAR(8));
      INSERT INTO ge_big VALUES (${BIG_KEY}, 'big'), (${NEAR_KEY}, 'near');
    `);
    return connectionPayload('mysql', 'ge-mysql');
  }
  const file = join(dir, 'editing.db');
  seedSqlite(
    file,
    `CREATE TABLE ge_items (id INTEGER PRIMARY KEY, name TEXT NOT NULL, qty INTEGER DEFAULT 5, amount NUMERIC);
     INSERT INTO ge_items (id, name, qty) VALUES ${itemsValues()};
     CREATE TABLE ge_refs (id INTEGER PRIMARY KEY, item_id INTEGER REFERENCES ge_items(id));
     INSERT INTO ge_refs VALUES (1, 6);
     CREATE TABLE ge_pairs (a INTEGER, b INTEGER, label TEXT, PRIMARY KEY (a, b));
     INSERT INTO ge_pairs VALUES (1, 1, 'x'), (1, 2, 'y');
     CREATE TABLE ge_nokey (code INTEGER, label TEXT);
     INSERT INTO ge_nokey VALUES (7, 'a'), (7, 'b'), (8, 'c');
     CREATE TABLE ge_big (id INTEGER PRIMARY KEY, label TEXT);
     INSERT INTO ge_big VALUES (${BIG_KEY}, 'big'), (${NEAR_KEY}, 'near');`,
  );
  return connectionPayload('sqlite', 'ge-sqlite', file);
}

/** A fresh SELECT through the engine's own client: the rows as lines of tab-separated text. */
function select(engine, payload, sql) {
  return engineSql(engine, sql, { rows: true, file: payload.database });
}

const grid = (page) => page.getByTestId('data-grid');
const rowAt = (page, position) => grid(page).locator(`tbody tr[data-row="${position}"]`);
const dataCell = (row, column) => row.locator('td:not([data-aux])').nth(column);
/** The body row whose first data cell reads `id`. */
const rowWithId = (page, id) =>
  grid(page)
    .locator('tbody tr')
    .filter({ has: page.locator('td:not([data-aux])').first().getByText(id, { exact: true }) });
const cellEditor = (page) => page.getByRole('textbox', { name: 'Cell value' });
const confirmDialog = (page) => page.getByRole('dialog', { name: 'Confirm Update' });
const banner = (page) => page.getByTestId('error-banner');

async function firstColumnTexts(page) {
  return settledGrid(page).evaluate((t) =>
    Array.from(t.querySelectorAll('tbody > tr'), (tr) => tr.querySelector('td:not([data-aux])').textContent),
  );
}

async function dismissBanner(page) {
  if ((await banner(page).count()) > 0) await page.getByRole('button', { name: 'Dismiss error' }).click();
}

/** Opens the editor on a cell, types `text`, asks to save and confirms with "Update". */
async function editAndConfirm(page, cell, text) {
  await cell.click();
  await cellEditor(page).fill(text);
  await cellEditor(page).press('Enter');
  await confirmDialog(page).waitFor();
  await confirmDialog(page).getByRole('button', { name: 'Update' }).click();
}

// The engines' suites are independent (each has its own host, page and data): they run side by
// side, while the cases of one suite, which share its page, run one after the other.
describe('grid editing on every engine', { concurrency: true }, () => {
  for (const engine of ['postgres', 'mysql', 'sqlite']) {
    describe(`grid editing on ${engine}`, { concurrency: 1, skip: !serverAvailable(engine) && `${engine} server not configured` }, () => {
      let host;
      let browser;
      let page;
      let payload;

      before(async () => {
        ({ host, browser, page, payload } = await openSeededPage(engine, seed));
      });
      after(async () => {
        await closeSeededPage({ host, browser });
      });

      test('an edited cell shows the sent value and is stored; Escape cancels', async () => {
        await openSeededTable(page, engine, 'ge_items');
        await waitForGridRows(page, 8);
        const banner = page.getByTestId('editing-banner');
        assert.match(await banner.textContent(), /Editing table: .*\.ge_items• Primary key: id/);

        const row = rowWithId(page, '2');
        await dataCell(row, 1).click();
        assert.equal(await cellEditor(page).inputValue(), 'item_2');
        await cellEditor(page).fill('changed?');
        await cellEditor(page).press('Escape');
        assert.equal(await cellEditor(page).count(), 0);
        assert.equal(await dataCell(row, 1).textContent(), 'item_2');

        await dataCell(row, 1).click();
        await cellEditor(page).fill("it's new");
        await cellEditor(page).press('Enter');
        await confirmDialog(page).waitFor();
        assert.equal(await page.getByTestId('old-value').textContent(), 'item_2');
        assert.equal(await page.getByTestId('new-value').textContent(), "it's new");
        // The backdrop closes only the confirmation; the editor stays.
        await page.locator('.modal-overlay').click({ position: { x: 5, y: 5 } });
        await confirmDialog(page).waitFor({ state: 'detached' });
        assert.equal(await cellEditor(page).inputValue(), "it's new");
        await page.getByTitle('Save (Enter)').click();
        await confirmDialog(page).getByRole('button', { name: 'Update' }).click();
        await confirmDialog(page).waitFor({ state: 'detached' });
        assert.equal(await dataCell(row, 1).textContent(), "it's new");
        assert.equal(select(engine, payload, 'SELECT name FROM ge_items WHERE id = 2'), "it's new");

        // A number goes as a number: blanks around it are gone.
        await editAndConfirm(page, dataCell(row, 2), ' 0x2A ');
        await confirmDialog(page).waitFor({ state: 'detached' });
        assert.equal(await dataCell(row, 2).textContent(), '42');
        assert.equal(select(engine, payload, 'SELECT qty FROM ge_items WHERE id = 2'), '42');
        // No reload: the grid changed in place.
        assert.equal((await sentQueries(page)).length, 1);
      });

      test('a number with more digits than a double keeps them, or is refused', async () => {
        const row = rowWithId(page, '1');
        await editAndConfirm(page, dataCell(row, 3), WIDE);
        if (engine === 'sqlite') {
          await banner(page).waitFor();
          assert.equal(
            await banner(page).textContent(),
            `Update failed: ${WIDE} cannot be stored exactly: SQLite keeps numbers as 64-bit integers or doubles`,
          );
          assert.equal(select(engine, payload, 'SELECT amount IS NULL FROM ge_items WHERE id = 1'), '1');
          await confirmDialog(page).getByRole('button', { name: 'Cancel' }).click();
          await cellEditor(page).press('Escape');
          await dismissBanner(page);
        } else {
          await confirmDialog(page).waitFor({ state: 'detached' });
          assert.equal(await dataCell(row, 3).textContent(), WIDE);
          assert.equal(select(engine, payload, 'SELECT amount FROM ge_items WHERE id = 1'), WIDE);
        }
      });

      test('a failed update keeps the confirmation open with "Update" enabled', async () => {
        const row = rowWithId(page, '3');
        await editAndConfirm(page, dataCell(row, 1), '');
        await banner(page).waitFor();
        assert.match(await banner(page).textContent(), /^Update failed: .+/);
        const update = confirmDialog(page).getByRole('button', { name: 'Update' });
        await update.waitFor();
        assert.equal(await update.isEnabled(), true);
        assert.equal(await page.getByTestId('new-value').textContent(), 'NULL');
        await confirmDialog(page).getByRole('button', { name: 'Cancel' }).click();
        await cellEditor(page).press('Escape');
        await dismissBanner(page);
        assert.equal(select(engine, payload, 'SELECT name FROM ge_items WHERE id = 3'), 'item_3');
      });

      test('a single delete waits for its confirmation and can be cancelled', async () => {
        const row = rowWithId(page, '8');
        await row.getByTitle('Delete row').click();
        await row.getByTitle('Cancel').click();
        await row.getByTitle('Delete row').waitFor();
        await row.getByTitle('Delete row').click();
        await row.getByTitle('Confirm delete').click();
        await waitForGridRows(page, 7);
        assert.equal(select(engine, payload, 'SELECT COUNT(*) FROM ge_items WHERE id = 8'), '0');
      });

      test('bulk delete of rows 3 and 6, where 6 is referenced: 3 goes, the report lists 6', async () => {
        assert.deepEqual(await firstColumnTexts(page), ['1', '2', '3', '4', '5', '6', '7']);
        await rowAt(page, 3).getByLabel('Select row').check();
        await rowAt(page, 6).getByLabel('Select row').check();
        const selection = page.getByTestId('selection-banner');
        assert.match(await selection.textContent(), /^2 rows selected/);
        await selection.getByRole('button', { name: 'Delete Selected' }).click();
        const dialog = page.getByRole('dialog', { name: 'Confirm Bulk Delete' });
        await dialog.getByRole('button', { name: 'Delete 2 Rows' }).click();
        await dialog.waitFor({ state: 'detached' });
        await waitForGridRows(page, 6);
        assert.deepEqual(await firstColumnTexts(page), ['1', '2', '4', '5', '6', '7']);
        const report = await banner(page).textContent();
        assert.ok(report.startsWith('Deleted 1 rows. Errors:\nRow 6: Delete failed: '), report);
        assert.equal(report.match(/^Row \d+: /gm).length, 1);
        assert.equal(await page.getByTestId('selection-banner').count(), 0);
        assert.equal(select(engine, payload, 'SELECT id FROM ge_items WHERE id IN (3, 6) ORDER BY id'), '6');
        await dismissBanner(page);
      });

      test('"Add Row" leaves empty fields to their defaults and reloads the first page', async () => {
        const runsBefore = (await sentQueries(page)).length;
        await page.getByTitle('Add new row').click();
        const form = page.getByRole('dialog', { name: 'Add New Row' });
        await form.getByLabel('id').fill('100');
        await form.getByLabel('name').fill('added');
        await form.getByRole('button', { name: 'Add Row' }).click();
        await form.waitFor({ state: 'detached' });
        await waitForQueriesSettled(page);
        const runs = await sentQueries(page);
        assert.equal(runs.length, runsBefore + 1);
        assert.equal(runs[runs.length - 1].offset, 0);
        const added = rowWithId(page, '100');
        await added.waitFor();
        assert.equal(await dataCell(added, 1).textContent(), 'added');
        assert.equal(await dataCell(added, 2).textContent(), '5');
        assert.equal(select(engine, payload, 'SELECT qty FROM ge_items WHERE id = 100'), '5');
      });

      test('after a sort the selection still names the ticked row only', async () => {
        await rowWithId(page, '1').getByLabel('Select row').check();
        const idHeader = grid(page).locator('th', { hasText: /^id$/ });
        await idHeader.click();
        await waitForQueriesSettled(page);
        await idHeader.click();
        await waitForQueriesSettled(page);
        const ids = await firstColumnTexts(page);
        assert.equal(ids[0], '100');
        assert.equal(ids[ids.length - 1], '1');
        assert.match(await page.getByTestId('selection-banner').textContent(), /^1 row selected/);
        const ticked = grid(page).locator('tbody tr[data-selected="true"]');
        assert.equal(await ticked.count(), 1);
        assert.equal(await dataCell(ticked, 0).textContent(), '1');
        await page.getByRole('button', { name: 'Delete Selected' }).click();
        await page.getByRole('dialog', { name: 'Confirm Bulk Delete' }).getByRole('button', { name: 'Delete 1 Row' }).click();
        await waitForGridRows(page, ids.length - 1);
        assert.equal(select(engine, payload, 'SELECT id FROM ge_items ORDER BY id'), ['2', '4', '5', '6', '7', '100'].join('\n'));
      });

      test('a composite key disables editing', async () => {
        await openSeededTable(page, engine, 'ge_pairs');
        await waitForGridRows(page, 2);
        assert.equal(
          await page.getByTestId('composite-key-banner').textContent(),
          '⚠ Editing disabled: Table has a composite primary key (a, b)',
        );
        assert.equal(await page.getByTestId('editing-banner').count(), 0);
        assert.equal(await grid(page).getByLabel('Select row').count(), 0);
        await dataCell(rowAt(page, 1), 2).click();
        await dataCell(rowAt(page, 1), 2).dblclick();
        assert.equal(await page.getByTestId('cell-editor').count(), 0);
      });

      test('without a primary key, a repeated first-column value changes no row', async () => {
        await openSeededTable(page, engine, 'ge_nokey');
        await waitForGridRows(page, 3);
        assert.match(await page.getByTestId('editing-banner').textContent(), /• No primary key found \(using first column\)/);
        const first = rowAt(page, 1);
        await editAndConfirm(page, dataCell(first, 1), 'z');
        await banner(page).waitFor();
        assert.equal(await banner(page).textContent(), 'Update failed: 2 rows match code = 7; nothing was changed');
        await confirmDialog(page).getByRole('button', { name: 'Cancel' }).click();
        await cellEditor(page).press('Escape');
        await dismissBanner(page);
        await first.getByTitle('Delete row').click();
        await first.getByTitle('Confirm delete').click();
        await banner(page).waitFor();
        assert.equal(await banner(page).textContent(), 'Delete failed: 2 rows match code = 7; nothing was changed');
        await first.getByTitle('Cancel').click();
        await dismissBanner(page);
        assert.equal(select(engine, payload, 'SELECT code, label FROM ge_nokey ORDER BY label'), '7\ta\n7\tb\n8\tc');
      });

      test(`the key ${BIG_KEY} is edited and deleted exactly`, async () => {
        await openSeededTable(page, engine, 'ge_big');
        await waitForGridRows(page, 2);
        const big = rowWithId(page, BIG_KEY);
        // Saving an unedited cell writes the same digits back.
        await editAndConfirm(page, dataCell(big, 0), BIG_KEY);
        await confirmDialog(page).waitFor({ state: 'detached' });
        assert.equal(select(engine, payload, 'SELECT COUNT(*) FROM ge_big'), '2');
        await editAndConfirm(page, dataCell(big, 1), 'changed');
        await confirmDialog(page).waitFor({ state: 'detached' });
        assert.equal(select(engine, payload, 'SELECT id, label FROM ge_big ORDER BY id'), `${NEAR_KEY}\tnear\n${BIG_KEY}\tchanged`);
        await big.getByTitle('Delete row').click();
        await big.getByTitle('Confirm delete').click();
        await waitForGridRows(page, 1);
        assert.equal(select(engine, payload, 'SELECT id, label FROM ge_big'), `${NEAR_KEY}\tnear`);
      });

      if (engine === 'sqlite') {
        test('an open cell editor holds a tab switch until it is discarded', async () => {
          await openSeededTable(page, engine, 'ge_nokey');
          await waitForGridRows(page, 3);
          await dataCell(rowAt(page, 3), 1).click();
          await cellEditor(page).waitFor();
          await page.getByRole('tab').filter({ hasText: 'ge_pairs' }).click();
          const dialog = page.getByRole('dialog').filter({ hasText: 'Unsaved Changes' });
          await dialog.getByRole('button', { name: 'Cancel' }).click();
          assert.equal(await cellEditor(page).inputValue(), 'c');
          await cellEditor(page).press('Escape');
          await page.getByRole('tab').filter({ hasText: 'ge_pairs' }).click();
          await page.getByTestId('composite-key-banner').waitFor();
          assert.equal(await dialog.count(), 0);
        });
      }

      if (engine === 'postgres') {
        test('a double click on a link cell edits instead of navigating', async () => {
          await openSeededTable(page, engine, 'ge_refs');
          await waitForGridRows(page, 1);
          const link = grid(page).locator('td[data-link="true"]');
          await link.waitFor({ timeout: 10000 });
          const tabs = await page.getByRole('tab').count();
          await link.dblclick();
          assert.equal(await cellEditor(page).inputValue(), '6');
          // Well past the wait for a double click: no new tab opened.
          await page.waitForTimeout(600);
          assert.equal(await page.getByRole('tab').count(), tabs);
          await cellEditor(page).press('Escape');
        });
      }
    });
  }
});
