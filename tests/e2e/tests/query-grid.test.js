// The query panel on each engine against a seeded 250-row table: the automatic first run,
// paging, sorting, a "Match ANY" filter, the preview text, "Clear all", row counts, big keys.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { BIG_KEY, closeSeededPage, expectedMatchAny, gridRowCount, gridRows, openSeededPage, openSeededTable, person, schemaOf, seedEngine, sentQueries, serverAvailable, waitForGridRows, waitForQueriesSettled } from '../lib/seed_query.js';
import { useOwnDatabases } from '../lib/databases.js';

useOwnDatabases(import.meta.url);

const ENGINES = {
  postgres: {
    plain: 'SELECT * FROM "qp_people"',
    orderBy: (dir) => ` ORDER BY "age" ${dir}, "id" ASC`,
    where: `"name"::text ILIKE '%' || '7' || '%' OR "age" >= 75`,
  },
  mysql: {
    plain: () => `SELECT * FROM \`${schemaOf('mysql')}\`.\`qp_people\``,
    orderBy: (dir) => ` ORDER BY \`age\` ${dir}, \`id\` ASC /*!LIMIT 18446744073709551615*/`,
    where: "`name` LIKE CONCAT('%', '7', '%') OR `age` >= 75",
  },
  sqlite: {
    plain: 'SELECT * FROM "qp_people"',
    orderBy: (dir) => ` ORDER BY "age" ${dir}, "id" ASC`,
    where: `"name" LIKE '%' || '7' || '%' OR "age" >= 75`,
  },
};

function plainOf(engine) {
  const p = ENGINES[engine].plain;
  return typeof p === 'function' ? p() : p;
}

const editor = (page) => page.getByRole('textbox', { name: 'SQL editor' });
const loadMore = (page) => page.getByRole('button', { name: 'Load More Rows' });

async function lastQuery(page) {
  const sent = await sentQueries(page);
  return sent[sent.length - 1];
}

// The engines' suites are independent (each has its own host, page and data): they run side by
// side, while the cases of one suite, which share its page, run one after the other.
describe('query panel on every engine', { concurrency: true }, () => {
  for (const engine of Object.keys(ENGINES)) {
    describe(`query panel on ${engine}`, { concurrency: 1, skip: !serverAvailable(engine) && `${engine} server not configured` }, () => {
      let host;
      let browser;
      let page;
      const plain = plainOf(engine);

      before(async () => {
        ({ host, browser, page } = await openSeededPage(engine, seedEngine));
      });
      after(async () => {
        await closeSeededPage({ host, browser });
      });

      test('a table tab runs at once: 100 rows and "Load More Rows"', async () => {
        await openSeededTable(page, engine, 'qp_people');
        await waitForGridRows(page, 100);
        assert.equal(await editor(page).inputValue(), plain);
        const first = await lastQuery(page);
        assert.deepEqual([first.sql, first.limit, first.offset], [plain, 100, 0]);
        assert.match(first.queryToken, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
        await loadMore(page).waitFor();
        assert.equal(await page.getByTestId('rows-badge').textContent(), '100 rows');
        assert.equal(await page.getByTestId('columns-badge').textContent(), engine === 'postgres' ? '4 columns' : '3 columns');
        assert.match(await page.getByTestId('footer-counts').textContent(), /^Loaded: 100 rows•\d columns•Total: Count rows$/);
      });

      test('loading more twice gives all 250 rows and no button', async () => {
        await loadMore(page).click();
        await waitForGridRows(page, 200);
        await loadMore(page).click();
        await waitForGridRows(page, 250);
        await waitForQueriesSettled(page);
        assert.equal(await loadMore(page).count(), 0);
        const offsets = (await sentQueries(page)).map((q) => q.offset);
        assert.deepEqual(offsets.slice(-3), [0, 100, 200]);
        const rows = await gridRows(page);
        assert.deepEqual(
          rows.map((r) => Number(r[0])),
          Array.from({ length: 250 }, (_, i) => i + 1),
        );
        assert.match(await page.getByTestId('footer-counts').textContent(), /^Loaded: 250 rows/);
      });

      test('sorting by a header: asc, desc, then off reruns the unwrapped text', async () => {
        const header = page.getByTestId('data-grid').locator('th', { hasText: /^age$/ });
        assert.equal(await header.getAttribute('title'), 'Sort by age');

        await header.click();
        await waitForQueriesSettled(page);
        await waitForGridRows(page, 100);
        const asc = `SELECT * FROM (${plain}\n) AS filtered_data${ENGINES[engine].orderBy('ASC')}`;
        assert.equal(await editor(page).inputValue(), asc);
        assert.equal((await lastQuery(page)).sql, asc);
        assert.equal(await header.getAttribute('title'), 'Sort by age (click again to reverse, third click to clear)');
        assert.equal(await page.getByTestId('sort-note').textContent(), 'Sorted by: age (asc)');
        let ages = (await gridRows(page)).map((r) => Number(r[2]));
        assert.deepEqual(ages, [...ages].sort((a, b) => a - b));
        assert.equal(ages[0], 18);

        await header.click();
        await waitForQueriesSettled(page);
        await page.getByTestId('sort-note').getByText('Sorted by: age (desc)').waitFor();
        ages = (await gridRows(page)).map((r) => Number(r[2]));
        assert.deepEqual(ages, [...ages].sort((a, b) => b - a));
        assert.equal(ages[0], 77);
        // Paging continues the sorted statement.
        await loadMore(page).click();
        await waitForGridRows(page, 200);
        const paged = await lastQuery(page);
        assert.deepEqual([paged.sql, paged.offset], [`SELECT * FROM (${plain}\n) AS filtered_data${ENGINES[engine].orderBy('DESC')}`, 100]);
        ages = (await gridRows(page)).map((r) => Number(r[2]));
        assert.deepEqual(ages, [...ages].sort((a, b) => b - a));

        await header.click();
        await waitForQueriesSettled(page);
        await waitForGridRows(page, 100);
        assert.equal(await editor(page).inputValue(), plain);
        assert.equal((await lastQuery(page)).sql, plain);
        assert.equal(await page.getByTestId('sort-note').count(), 0);
        assert.equal(await page.getByText('Filters Applied').count(), 0);
      });

      test('two conditions under "Match ANY" give exactly the expected rows; "Show SQL" shows the text', async () => {
        await page.getByTitle('Toggle filter builder').click();
        const builder = page.getByTestId('filter-builder');
        await builder.getByText('No filters. Click "+ Add Condition" to start filtering.').waitFor();
        await builder.getByRole('button', { name: 'Add Condition' }).click();
        await builder.getByRole('button', { name: 'Add Condition' }).click();
        const conditions = builder.getByTestId('filter-condition');
        await conditions.nth(0).getByLabel('Column').selectOption('name');
        await conditions.nth(0).getByLabel('Operator').selectOption('contains');
        await conditions.nth(0).getByLabel('Value').fill('7');
        await conditions.nth(1).getByLabel('Column').selectOption('age');
        await conditions.nth(1).getByLabel('Operator').selectOption('greater_than_or_equals');
        await conditions.nth(1).getByLabel('Value').fill('75');
        await builder.getByRole('button', { name: 'Match ANY' }).click();
        assert.equal((await conditions.nth(1).textContent()).startsWith('OR'), true);

        await builder.getByRole('button', { name: 'Show SQL' }).click();
        assert.equal(await page.getByTestId('filter-sql-text').textContent(), ENGINES[engine].where);
        await builder.getByRole('button', { name: 'Hide SQL' }).waitFor();

        await builder.getByRole('button', { name: 'Apply All' }).click();
        await waitForQueriesSettled(page);
        const expected = expectedMatchAny();
        await waitForGridRows(page, expected.length);
        const wrapped = `SELECT * FROM (${plain}\n) AS filtered_data WHERE ${ENGINES[engine].where}`;
        assert.equal((await lastQuery(page)).sql, wrapped);
        assert.equal(await editor(page).inputValue(), wrapped);
        const rows = await gridRows(page);
        assert.deepEqual(
          rows.map((r) => Number(r[0])),
          expected,
        );
        for (const r of rows) assert.equal(r[1], person(Number(r[0])).name);
        assert.equal(await page.getByTestId('applied-count').textContent(), '2');
        await page.getByText('Filters Applied').waitFor();
        await page.getByText(`• Showing ${expected.length} of ${expected.length} rows`).waitFor();
        assert.equal(await loadMore(page).count(), 0);
      });

      test('"Clear all" restores the plain table', async () => {
        await page.getByRole('button', { name: 'Clear all' }).click();
        await waitForQueriesSettled(page);
        await waitForGridRows(page, 100);
        assert.equal(await editor(page).inputValue(), plain);
        assert.equal((await lastQuery(page)).sql, plain);
        assert.equal(await page.getByText('Filters Applied').count(), 0);
        assert.equal(await page.getByTestId('applied-count').count(), 0);
        assert.equal(await page.getByTestId('filter-condition').count(), 0);
        await loadMore(page).waitFor();
      });

      test('the row count: "~" for an estimate, "(exact)" counts', async () => {
        const count = page.getByTestId('row-count');
        await count.getByRole('button', { name: 'Count rows' }).click();
        if (engine === 'sqlite') {
          // SQLite always counts.
          await count.getByText('Total: 250 rows').waitFor();
          assert.equal(await count.getByRole('button', { name: '(exact)' }).count(), 0);
          return;
        }
        await count.getByRole('button', { name: '(exact)' }).waitFor();
        assert.match(await count.textContent(), /^Total: ~[\d,-]+ rows\(exact\)$/);
        if (engine === 'postgres') assert.equal(await count.textContent(), 'Total: ~250 rows(exact)');
        await count.getByRole('button', { name: '(exact)' }).click();
        if (engine === 'postgres') {
          await count.getByText('Total: 250 rows').waitFor();
          assert.equal(await count.getByRole('button', { name: '(exact)' }).count(), 0);
        } else {
          // MySQL answers its statistics whatever is asked.
          await page.waitForFunction(() => (window.__e2eCalls || []).filter((c) => c.cmd === 'get_table_row_count' && c.answeredAt).length >= 2);
          assert.match(await count.textContent(), /^Total: ~[\d,]+ rows\(exact\)$/);
        }
      });

      test(`a bigint key ${BIG_KEY} is shown exactly`, async () => {
        await openSeededTable(page, engine, 'qp_bigkeys');
        await waitForGridRows(page, 2);
        const ids = (await gridRows(page)).map((r) => r[0]).sort();
        assert.deepEqual(ids, ['1', BIG_KEY]);
        const cell = page.getByTestId('data-grid').locator('td', { hasText: BIG_KEY });
        assert.equal(await cell.textContent(), BIG_KEY);
        // Its editor starts from the exact digits too.
        await cell.click();
        assert.equal(await page.getByRole('textbox', { name: 'Cell value' }).inputValue(), BIG_KEY);
        await page.getByRole('textbox', { name: 'Cell value' }).press('Escape');
        assert.equal(await gridRowCount(page), 2);
      });
    });
  }
});
