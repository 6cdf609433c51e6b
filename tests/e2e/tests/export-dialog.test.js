// The CSV export dialogs on PostgreSQL: the current view written byte for byte, "All rows" in
// the query view, a failing "All rows" explained and retried with the current view, and a
// cancelled save dialog. The save dialog is answered by the page host's TESSIVA_HOST_SAVE_PATH.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { waitForAnswer } from '../lib/harness.js';
import {
  csvOf,
  dialogExportButton,
  exportDialog,
  exportErrorDialog,
  openExportDialog,
  scopeRadio,
  sentArgs,
  startExportSession,
  toasts,
  waitForToast,
} from '../lib/export.js';
import { gridRows, openSeededTable, pgExec, serverAvailable, waitForGridRows } from '../lib/seed_query.js';
import { useOwnDatabases } from '../lib/databases.js';

useOwnDatabases(import.meta.url);

const skip = !serverAvailable('postgres') && 'postgres server not configured';

const LARGE_ROWS = 1234567;

function seedTables() {
  pgExec(`
    DROP TABLE IF EXISTS ex_gone;
    CREATE TABLE ex_gone (id integer PRIMARY KEY, label text);
    INSERT INTO ex_gone VALUES (1, 'a'), (2, 'b'), (3, 'c');
    DROP TABLE IF EXISTS ex_large;
    CREATE TABLE ex_large (id integer, label text);
    INSERT INTO ex_large SELECT g, 'r' FROM generate_series(1, ${LARGE_ROWS}) AS g;
    ANALYZE ex_large;
  `);
}

describe('export dialogs on postgres', { skip }, () => {
  let session;
  let page;
  let out;

  before(async () => {
    session = await startExportSession('postgres', { saveAs: 'out.csv', seed: seedTables });
    page = session.page;
    out = session.savePath;
  });
  after(async () => {
    await session?.stop();
  });

  test('"Current view" writes the rows shown, byte for byte', async () => {
    await openSeededTable(page, 'postgres', 'qp_people');
    await waitForGridRows(page, 100);
    await openExportDialog(page);
    const dialog = exportDialog(page);
    await dialog.getByText('Table: public.qp_people').waitFor();
    // No count was known: the dialog asked for the estimate and shows it with the exact-count link.
    await dialog.getByRole('button', { name: '(get exact count)' }).waitFor();
    assert.match(await dialog.getByTestId('export-count-line').textContent(), /^~250 rows /);
    assert.equal((await sentArgs(page, 'get_table_row_count')).at(-1).exact, false);
    assert.equal(await scopeRadio(page, 'current').isChecked(), true);
    assert.equal(await dialog.locator('[data-scope="selected"]').count(), 0);
    assert.equal(await dialog.getByTestId('export-summary').textContent(), 'You are exporting 100 rows × 4 columns');

    await dialogExportButton(page).click();
    await waitForToast(page, 'Export Complete', '100 rows (current view) exported to out.csv');
    await dialog.waitFor({ state: 'detached' });
    assert.deepEqual((await sentArgs(page, 'plugin:dialog|save')).at(-1).defaultPath, 'public_qp_people.csv');

    const shown = await gridRows(page);
    assert.equal(readFileSync(out, 'utf8'), csvOf([['id', 'name', 'age', 'price'], ...shown]));
  });

  test('"Selected rows" writes two selected rows in grid order, without headers', async () => {
    // Same table, so the panel of the first test's tab is shown again with its rows.
    await openSeededTable(page, 'postgres', 'qp_people');
    await waitForGridRows(page, 100);
    const boxes = page.getByTestId('data-grid').getByRole('checkbox', { name: 'Select row' });
    await boxes.nth(7).check();
    await boxes.nth(2).check();
    await openExportDialog(page);
    const dialog = exportDialog(page);
    const selected = dialog.locator('[data-scope="selected"]');
    assert.equal(await selected.textContent(), 'Selected rows2 rows selected');
    await scopeRadio(page, 'selected').check();
    assert.equal(await dialog.getByTestId('export-summary').textContent(), 'You are exporting 2 rows × 4 columns');
    await dialog.getByLabel('Include column headers').uncheck();
    await dialogExportButton(page).click();
    await waitForToast(page, 'Export Complete', '2 rows (selected rows) exported to out.csv');

    const shown = await gridRows(page);
    assert.equal(readFileSync(out, 'utf8'), csvOf([shown[2], shown[7]]));
    assert.deepEqual((await sentArgs(page, 'export_csv')).at(-1).columns, []);
    await page.getByRole('button', { name: 'Clear Selection' }).click();
  });

  test('a very large "All rows" export waits for the risk to be confirmed', async () => {
    await openSeededTable(page, 'postgres', 'ex_large');
    await waitForGridRows(page, 100);
    await openExportDialog(page);
    const dialog = exportDialog(page);
    await dialog.getByRole('button', { name: '(get exact count)' }).waitFor();
    await scopeRadio(page, 'all').check();
    assert.match(await dialog.getByTestId('export-summary').textContent(), /^You are exporting ~[\d,]+ rows × 2 columns$/);
    await dialog.getByRole('button', { name: '(get exact count)' }).click();
    await dialog.getByTestId('export-count-line').getByText('1,234,567 rows').waitFor();
    assert.equal(await dialog.getByTestId('export-summary').textContent(), 'You are exporting 1,234,567 rows × 2 columns');
    const warning = dialog.getByTestId('export-size-warning');
    await warning.getByText('Very large export - may fail').waitFor();
    assert.match(await warning.textContent(), /Exporting 1,234,567\+ rows may fail due to database timeouts or memory limits\./);
    const button = dialogExportButton(page);
    assert.equal(await button.isDisabled(), true);
    assert.equal(await button.getAttribute('title'), 'Please confirm you understand the risks of large exports');
    await dialog.getByLabel('I understand this export may fail').check();
    assert.equal(await button.isEnabled(), true);
    assert.equal(await button.getAttribute('title'), null);
    // The dialog keeps its choices while closed.
    await dialog.getByRole('button', { name: 'Close' }).click();
    await openExportDialog(page);
    assert.equal(await scopeRadio(page, 'all').isChecked(), true);
    assert.equal(await dialog.getByLabel('I understand this export may fail').isChecked(), true);
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });
  });

  test('a failing "All rows" explains itself; "Export Current View Instead" comes back to the dialog', async () => {
    await openSeededTable(page, 'postgres', 'ex_gone');
    await waitForGridRows(page, 3);
    await openExportDialog(page);
    const dialog = exportDialog(page);
    await dialog.getByRole('button', { name: '(get exact count)' }).click();
    await page.waitForFunction(() =>
      document.querySelector('[data-testid="export-count-line"]')?.textContent === '3 rows ',
    );
    assert.equal((await sentArgs(page, 'get_table_row_count')).at(-1).exact, true);
    await scopeRadio(page, 'all').check();
    assert.equal(
      await dialog.getByTestId('export-summary').textContent(),
      'You are exporting 3 rows × 2 columns⚠ Exporting all rows may take longer for large tables.',
    );

    pgExec('DROP TABLE ex_gone;');
    await dialogExportButton(page).click();
    const error = exportErrorDialog(page);
    await error.getByText('Database Error', { exact: true }).waitFor();
    await error.getByText('What you can try:').waitFor();
    assert.equal(await exportDialog(page).count(), 0);
    await waitForToast(page, 'Export Failed', 'Failed to export public.ex_gone: Database Error');

    const chunked = (await sentArgs(page, 'export_csv_chunked')).at(-1);
    assert.equal(chunked.sql, 'SELECT * FROM "ex_gone"');
    assert.equal(chunked.totalRows, 3);
    assert.equal(chunked.tableName, 'public.ex_gone');
    assert.equal(chunked.includeHeaders, true);
    assert.match(chunked.exportId, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);

    assert.equal(await error.getByTestId('export-error-raw').count(), 0);
    await error.getByRole('button', { name: 'Show technical details' }).click();
    assert.match(await error.getByTestId('export-error-raw').textContent(), /does not exist/);

    await error.getByRole('button', { name: 'Export Current View Instead' }).click();
    await exportDialog(page).waitFor();
    assert.equal(await exportErrorDialog(page).count(), 0);
    assert.equal(await scopeRadio(page, 'current').isChecked(), true);
    await exportDialog(page).getByRole('button', { name: 'Cancel' }).click();
    await exportDialog(page).waitFor({ state: 'detached' });
  });

  test('in the query view "All rows" stays disabled; headers can be left out', async () => {
    await page.getByTitle('Query Editor').click();
    const editor = page.getByRole('textbox', { name: 'SQL editor' });
    await editor.fill("SELECT 1 AS a, 'x,y' AS b UNION ALL SELECT 2, NULL ORDER BY 1");
    await page.getByRole('button', { name: 'Run Query' }).click();
    await waitForGridRows(page, 2);
    await openExportDialog(page);
    const dialog = exportDialog(page);
    assert.equal(await dialog.getByText(/^Table: /).count(), 0);
    await scopeRadio(page, 'all').check();
    assert.equal(
      await dialog.getByTestId('export-summary').textContent(),
      'You are exporting ? rows × 2 columns⚠ Exporting all rows may take longer for large tables.',
    );
    const counted = (await sentArgs(page, 'get_table_row_count')).length;
    await dialog.getByRole('button', { name: 'Count rows' }).click();
    assert.equal(await dialogExportButton(page).isDisabled(), true);
    assert.equal((await sentArgs(page, 'get_table_row_count')).length, counted);

    await scopeRadio(page, 'current').check();
    await dialog.getByLabel('Include column headers').uncheck();
    await dialogExportButton(page).click();
    await waitForToast(page, 'Export Complete', '2 rows (current view) exported to out.csv');
    assert.equal((await sentArgs(page, 'plugin:dialog|save')).at(-1).defaultPath, 'export.csv');
    assert.deepEqual((await sentArgs(page, 'export_csv')).at(-1).columns, []);
    assert.equal(readFileSync(out, 'utf8'), '1,"x,y"\n2,\n');
  });
});

describe('a cancelled save dialog', { skip }, () => {
  let session;
  let page;

  before(async () => {
    // Without a save path the host answers the save dialog as cancelled.
    session = await startExportSession('postgres');
    page = session.page;
  });
  after(async () => {
    await session?.stop();
  });

  test('leaves the export dialog open and writes nothing', async () => {
    await openSeededTable(page, 'postgres', 'qp_people');
    await waitForGridRows(page, 100);
    await openExportDialog(page);
    await dialogExportButton(page).click();
    await waitForAnswer(page, 'plugin:dialog|save');
    await exportDialog(page).getByRole('button', { name: 'Export CSV' }).waitFor();
    assert.equal(await dialogExportButton(page).isEnabled(), true);
    assert.equal(await exportErrorDialog(page).count(), 0);
    assert.deepEqual(await sentArgs(page, 'export_csv'), []);
    assert.deepEqual(await sentArgs(page, 'export_csv_chunked'), []);
    assert.deepEqual(await toasts(page), []);
  });
});
