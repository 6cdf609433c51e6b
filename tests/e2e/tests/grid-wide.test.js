// A result far wider than the window: the grid keeps the columns near the visible part in the
// document and follows the scroller, so every column is still reachable and shows its own values
// in its own place.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { launchBrowser, seedSqlite, startHost } from '../lib/harness.js';
import { openSeededTable, saveAndConnect, waitForGridRows } from '../lib/seed_query.js';

const COLUMNS = 300;

/** The header names in the document, the first row's texts under them and each header's left edge against its cell's. */
function shown(page) {
  return page.getByTestId('data-grid').evaluate((table) => {
    const row = table.querySelector('tbody > tr');
    const cells = Array.from(row.cells).filter((td) => !td.hasAttribute('data-aux'));
    // The leading columns ("#", and the checkbox and "Actions" of an editable grid) come first.
    const heads = Array.from(table.querySelectorAll('thead th')).slice(row.cells.length - cells.length);
    return {
      names: heads.map((h) => h.textContent.trim()),
      values: cells.map((c) => c.textContent),
      aligned: heads.every((h, i) => Math.abs(h.getBoundingClientRect().left - cells[i].getBoundingClientRect().left) < 1),
      rowWidth: row.getBoundingClientRect().width,
    };
  });
}

describe('a 300-column result in the data grid', () => {
  let host;
  let browser;
  let page;
  before(async () => {
    host = await startHost();
    const file = join(host.home, 'wide.db');
    const cols = Array.from({ length: COLUMNS - 1 }, (_, i) => `c${i + 1} INTEGER`).join(', ');
    const vals = Array.from({ length: COLUMNS - 1 }, (_, i) => `i * 1000 + ${i + 1}`).join(', ');
    seedSqlite(
      file,
      `CREATE TABLE wide (id INTEGER PRIMARY KEY, ${cols});
       WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30)
       INSERT INTO wide SELECT i, ${vals} FROM n;`,
    );
    browser = await launchBrowser();
    page = await (await browser.newContext({ viewport: { width: 1400, height: 900 } })).newPage();
    await saveAndConnect(page, host, { name: 'wide', db_type: 'sqlite', host: '', port: 0, database: file, user: '', password: '', ssl_mode: 'disable' });
    await openSeededTable(page, 'sqlite', 'wide');
    await waitForGridRows(page, 30);
  });
  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  // The grid's own scroller: the nearest ancestor that scrolls.
  const scrollTo = (where) =>
    page.getByTestId('data-grid').evaluate((grid, w) => {
      let area = grid.parentElement;
      while (area && !['auto', 'scroll'].includes(getComputedStyle(area).overflowX)) area = area.parentElement;
      area.scrollLeft = w === 'end' ? area.scrollWidth : w === 'start' ? 0 : area.scrollWidth / 2;
    }, where);

  for (const [where, first, last] of [
    ['start', 'id', null],
    ['middle', null, null],
    ['end', null, `c${COLUMNS - 1}`],
    ['start', 'id', null],
  ]) {
    test(`scrolled to the ${where}: the columns there are shown, each with its own values, in its own place`, async () => {
      await scrollTo(where);
      await page.waitForFunction(
        ([f, l]) => {
          const names = Array.from(document.querySelectorAll('[data-testid="data-grid"] thead th'), (h) => h.textContent.trim());
          return (f === null || names.includes(f)) && (l === null || names[names.length - 1] === l);
        },
        [first, last],
      );
      const view = await shown(page);
      assert.ok(view.names.length < COLUMNS / 2, `${view.names.length} columns in the document`);
      assert.equal(view.values.length, view.names.length);
      if (first) assert.equal(view.names[0], first);
      view.names.forEach((name, i) => {
        const expected = name === 'id' ? '1' : String(1000 + Number(name.slice(1)));
        assert.equal(view.values[i], expected, `column ${name}`);
      });
      assert.ok(view.aligned, 'every header stands over its own cells');
      // Left-out columns keep their tracks: the row is as wide as all 300 columns.
      assert.ok(view.rowWidth > COLUMNS * 56, `row width ${view.rowWidth}`);
    });
  }
});
