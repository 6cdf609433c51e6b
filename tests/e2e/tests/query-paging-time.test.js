// How long the grid takes to append the 100th page (10,000 loaded rows). Reported, not asserted:
// absolute times on shared machines say little.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { launchBrowser, seedSqlite, startHost } from '../lib/harness.js';
import { openSeededTable, saveAndConnect, waitForGridRows } from '../lib/seed_query.js';

describe('paging time', () => {
  let host;
  let browser;
  let page;

  before(async () => {
    host = await startHost();
    const file = join(host.home, 'many.db');
    seedSqlite(
      file,
      `CREATE TABLE qp_many (id INTEGER PRIMARY KEY, label TEXT, amount REAL, flag INTEGER, note TEXT);
       WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10100)
       INSERT INTO qp_many SELECT i, 'row ' || i, i * 1.5, i % 2, CASE WHEN i % 3 = 0 THEN NULL ELSE 'note ' || i END FROM n;`,
    );
    browser = await launchBrowser();
    page = await (await browser.newContext()).newPage();
    await saveAndConnect(page, host, {
      name: 'many',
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

  test('appending the 100th page', async () => {
    await openSeededTable(page, 'sqlite', 'qp_many');
    await waitForGridRows(page, 100);
    // Scoped to the footer: a page-wide role query would weigh every row's "Delete row" button.
    const loadMore = page.getByTestId('result-footer').getByRole('button', { name: 'Load More Rows' });
    for (let pageNo = 2; pageNo < 100; pageNo++) {
      await loadMore.click();
      await waitForGridRows(page, pageNo * 100, 30000);
    }
    // From the click to the 10,000th row being in the document and painted.
    const ms = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const button = Array.from(document.querySelectorAll('button')).find((b) => b.textContent === 'Load More Rows');
          const grid = document.querySelector('[data-testid="data-grid"]');
          const start = performance.now();
          const check = () => {
            if (grid.tBodies[0].rows.length === 10000) {
              requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start), 0));
            } else {
              requestAnimationFrame(check);
            }
          };
          button.click();
          requestAnimationFrame(check);
        }),
    );
    await waitForGridRows(page, 10000);
    console.log(`appending the 100th page (10,000 loaded rows): ${ms.toFixed(0)} ms`);
    assert.ok(ms > 0);
  });
});
