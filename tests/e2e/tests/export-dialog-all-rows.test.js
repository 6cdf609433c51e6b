// "All rows": a 120,000-row MariaDB table under a filter (the core pages through the wrapped
// statement, the file holds exactly the filtered rows, one success toast names the file) and an
// SQLite table with its exact count.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { waitForAnswer } from '../lib/harness.js';
import {
  dialogExportButton,
  exportDialog,
  openExportDialog,
  scopeRadio,
  sentArgs,
  startExportSession,
  toasts,
  waitForToast,
} from '../lib/export.js';
import {
  PEOPLE_ROWS,
  myExec,
  openSeededTable,
  person,
  schemaOf,
  serverAvailable,
  waitForGridRows,
  waitForQueriesSettled,
} from '../lib/seed_query.js';
import { useOwnDatabases } from '../lib/databases.js';

useOwnDatabases(import.meta.url);

const ROWS = 120000;
const AFTER = 10000;

describe('export of all rows on mysql', { skip: !serverAvailable('mysql') && 'mysql server not configured' }, () => {
  let session;
  let page;
  let out;

  before(async () => {
    const seed = () =>
      myExec(`
        DROP TABLE IF EXISTS ex_big;
        CREATE TABLE ex_big (id INT PRIMARY KEY, name VARCHAR(32) NOT NULL, grp INT NOT NULL);
        INSERT INTO ex_big SELECT seq, CONCAT('n,', seq), seq % 10 FROM seq_1_to_${ROWS};
        ANALYZE TABLE ex_big;
      `);
    session = await startExportSession('mysql', { saveAs: 'big.csv', seed });
    page = session.page;
    out = session.savePath;
  });
  after(async () => {
    await session?.stop();
  });

  test('"All rows" with a filter writes exactly the filtered rows', async () => {
    await openSeededTable(page, 'mysql', 'ex_big');
    await waitForGridRows(page, 100);
    await page.getByTitle('Toggle filter builder').click();
    const builder = page.getByTestId('filter-builder');
    await builder.getByRole('button', { name: 'Add Condition' }).click();
    const condition = builder.getByTestId('filter-condition').nth(0);
    await condition.getByLabel('Column').selectOption('id');
    await condition.getByLabel('Operator').selectOption('greater_than');
    await condition.getByLabel('Value').fill(String(AFTER));
    await builder.getByRole('button', { name: 'Apply All' }).click();
    await waitForQueriesSettled(page);
    await page.getByText('Filters Applied').waitFor();
    const wrapped = await page.getByRole('textbox', { name: 'SQL editor' }).inputValue();
    assert.match(wrapped, /AS filtered_data WHERE/);

    await openExportDialog(page);
    const dialog = exportDialog(page);
    // The filtered statement is counted exactly: the count of what the file gets.
    await dialog.getByTestId('export-count-line').getByText(`${(ROWS - AFTER).toLocaleString('en-US')} rows`).waitFor();
    await scopeRadio(page, 'all').check();
    await dialogExportButton(page).click();
    await waitForAnswer(page, 'export_csv_chunked', 1, 60000);
    await dialog.waitFor({ state: 'detached' });

    const table = `${schemaOf('mysql')}.ex_big`;
    const done = `${(ROWS - AFTER).toLocaleString('en-US')} rows from ${table} exported to big.csv`;
    await waitForToast(page, 'Export Complete', done);
    assert.deepEqual(
      (await toasts(page)).filter((t) => t.type === 'success'),
      [{ type: 'success', title: 'Export Complete', message: done }],
    );

    const [args] = await sentArgs(page, 'export_csv_chunked');
    assert.equal(args.sql, wrapped);
    assert.equal(args.includeHeaders, true);
    assert.equal(args.tableName, table);
    assert.equal(args.totalRows, ROWS - AFTER);

    const lines = readFileSync(out, 'utf8').split('\n');
    assert.equal(lines.pop(), '');
    assert.equal(lines.shift(), 'id,name,grp');
    assert.equal(lines.length, ROWS - AFTER);
    const ids = lines.map((l) => Number(l.split(',')[0])).sort((a, b) => a - b);
    assert.equal(ids[0], AFTER + 1);
    assert.equal(ids.at(-1), ROWS);
    assert.equal(new Set(ids).size, ROWS - AFTER);
    const id = AFTER + 4242;
    assert.ok(lines.includes(`${id},"n,${id}",${id % 10}`));
  });
});

describe('export of all rows on sqlite', () => {
  let session;
  let page;
  let out;

  before(async () => {
    session = await startExportSession('sqlite', { saveAs: 'all.csv' });
    page = session.page;
    out = session.savePath;
  });
  after(async () => {
    await session?.stop();
  });

  test('"All rows" with the exact count writes every row', async () => {
    await openSeededTable(page, 'sqlite', 'qp_people');
    await waitForGridRows(page, 100);
    await openExportDialog(page);
    const dialog = exportDialog(page);
    // SQLite counts exactly: no estimate mark and no exact-count link.
    await dialog.getByTestId('export-count-line').getByText(`${PEOPLE_ROWS} rows`).waitFor();
    assert.equal(await dialog.getByRole('button', { name: '(get exact count)' }).count(), 0);
    await scopeRadio(page, 'all').check();
    assert.equal(
      await dialog.getByTestId('export-summary').textContent(),
      `You are exporting ${PEOPLE_ROWS} rows × 3 columns⚠ Exporting all rows may take longer for large tables.`,
    );
    await dialogExportButton(page).click();
    await waitForAnswer(page, 'export_csv_chunked');
    await waitForToast(page, 'Export Complete', `${PEOPLE_ROWS} rows from main.qp_people exported to all.csv`);

    const lines = readFileSync(out, 'utf8').split('\n');
    assert.equal(lines.pop(), '');
    assert.equal(lines.shift(), 'id,name,age');
    const expected = [];
    for (let id = 1; id <= PEOPLE_ROWS; id++) {
      const p = person(id);
      expected.push(`${p.id},${p.name},${p.age}`);
    }
    assert.deepEqual(lines.sort(), expected.sort());
  });
});
