// "All rows" under a filter on SQLite: the dialog shows, and the export sends as totalRows, the
// count of the filtered statement that it writes, and says that a filter applies; without a
// filter it is the entire table with the table's count.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, seedSqlite, startHost, tempDir, waitForAnswer } from '../lib/harness.js';
import { applyCondition } from '../lib/filter_ui.js';
import { dialogExportButton, exportDialog, openExportDialog, scopeRadio, sentArgs, waitForToast } from '../lib/export.js';
import { connectionPayload, openSeededTable, saveAndConnect, waitForGridRows } from '../lib/seed_query.js';

const ROWS = 29;
// Prices 5, 6, …, 33: 15 of them are at least 20.
const price = (id) => id + 4;
const ALL = Array.from({ length: ROWS }, (_, i) => i + 1);
const FILTERED = ALL.filter((id) => price(id) >= 20);

describe('export of all rows under a filter on sqlite', () => {
  let dir;
  let host;
  let browser;
  let page;
  let out;

  before(async () => {
    dir = tempDir('tessiva-export-count-');
    out = join(dir, 'products.csv');
    host = await startHost({ env: { TESSIVA_HOST_SAVE_PATH: out } });
    const file = join(host.home, 'shop.db');
    seedSqlite(
      file,
      `CREATE TABLE products (id INTEGER PRIMARY KEY, name TEXT NOT NULL, price INTEGER NOT NULL);
       INSERT INTO products VALUES ${ALL.map((id) => `(${id}, 'p${id}', ${price(id)})`).join(', ')};`,
    );
    browser = await launchBrowser();
    page = await (await browser.newContext()).newPage();
    await saveAndConnect(page, host, connectionPayload('sqlite', 'shop', file));
    await openSeededTable(page, 'sqlite', 'products');
    await waitForGridRows(page, ROWS);
  });
  after(async () => {
    await browser?.close();
    await host?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  const allCard = () => exportDialog(page).locator('[data-scope="all"]');

  test('without a filter: the entire table and its count', async () => {
    await openExportDialog(page);
    await allCard().getByText('All rows (entire table)').waitFor();
    await exportDialog(page).getByTestId('export-count-line').getByText(`${ROWS} rows`).waitFor();
    await exportDialog(page).getByRole('button', { name: 'Cancel' }).click();
    await exportDialog(page).waitFor({ state: 'detached' });
  });

  test('price ≥ 20: 15 rows shown, sent and written, under "filter applied"', async () => {
    const run = await applyCondition(page, { column: 'price', operator: 'greater_than_or_equals', value: '20' });
    assert.equal(run.ok, true, run.error);
    await waitForGridRows(page, FILTERED.length);

    await openExportDialog(page);
    const dialog = exportDialog(page);
    await allCard().getByText('All rows (filter applied)').waitFor();
    assert.equal(await dialog.getByText('All rows (entire table)').count(), 0);
    await dialog.getByTestId('export-count-line').getByText(`${FILTERED.length} rows`).waitFor();
    await scopeRadio(page, 'all').check();
    assert.match(await dialog.getByTestId('export-summary').textContent(), new RegExp(`^You are exporting ${FILTERED.length} rows × 3 columns`));
    await dialogExportButton(page).click();
    await waitForAnswer(page, 'export_csv_chunked');
    await waitForToast(page, 'Export Complete', `${FILTERED.length} rows from main.products exported to products.csv`);

    const [args] = await sentArgs(page, 'export_csv_chunked');
    assert.equal(args.totalRows, FILTERED.length);
    assert.match(args.sql, /AS filtered_data WHERE "price" >= 20$/);
    const lines = readFileSync(out, 'utf8').split('\n');
    assert.equal(lines.pop(), '');
    assert.equal(lines.shift(), 'id,name,price');
    assert.deepEqual(lines.map((l) => Number(l.split(',')[0])).sort((a, b) => a - b), FILTERED);
  });
});
