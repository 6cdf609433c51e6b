// A seeded random walk of clicks over the page on every engine: open tables, switch tabs, sort,
// filter, type and run statements, load more, edit, delete, add and reload, in an order drawn from
// a seed. After every step that changes data the tables are read back through the engine's own
// client: exactly the row picked from the shown rows changed, to exactly the new value, or the page
// refused and said so and nothing changed. After every other step the grid holds what the shown
// statement answers. The suite walks one fixed seed, so that a run is repeatable; TESSIVA_WALK_SEED
// walks another ("random" draws one, printed), TESSIVA_WALK_STEPS sets the length.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { nextFrames, seedSqlite } from '../lib/harness.js';
import { closeSeededPage, connectionPayload, engineSql, gridRows, openSeededPage, schemaOf, serverAvailable, waitForQueriesSettled } from '../lib/seed_query.js';
import { openTableFromSidebar } from '../lib/ui.js';
import { useOwnDatabases } from '../lib/databases.js';

useOwnDatabases(import.meta.url);

const FIXED_SEED = 1435129642; // the seed that found the stale filter condition after a typed statement
const SEED =
  process.env.TESSIVA_WALK_SEED === 'random'
    ? Math.floor(Math.random() * 2 ** 31)
    : Number(process.env.TESSIVA_WALK_SEED || FIXED_SEED);
const STEPS = Number(process.env.TESSIVA_WALK_STEPS || 150);
const PAGE = 100;

/** mulberry32: a small PRNG whose whole state is one 32-bit number, so a seed replays a walk. */
function prng(seed) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  return {
    int: (n) => Math.floor(next() * n),
    pick(list) {
      return list[Math.floor(next() * list.length)];
    },
  };
}

// Every value of a sortable column is unique (or the whole row repeats), so that each sort has one
// answer the grid can be held to. wk_loose has no key and one row twice.
const ITEMS = 110;
const REFS = 20;
const pad = (n) => String(n).padStart(3, '0');
const itemRows = Array.from({ length: ITEMS }, (_, i) => [i + 1, `n_${pad(i + 1)}`, ((i + 1) * 37) % 211]);
const refRows = Array.from({ length: REFS }, (_, i) => [i + 1, ((i + 1) * 5) % 110 + 1, `r_${pad(i + 1)}`]);
const looseRows = [...Array.from({ length: 10 }, (_, i) => [i + 1, `l_${pad(i + 1)}`]), [3, 'l_003']];
const values = (rows) => rows.map((r) => `(${r.map((v) => (typeof v === 'number' ? v : `'${v}'`)).join(', ')})`).join(', ');

const TABLES = {
  wk_items: { key: 'id', columns: ['id', 'name', 'qty'], editable: { name: 'text', qty: 'int' } },
  wk_refs: { key: 'id', columns: ['id', 'item_id', 'note'], editable: { note: 'text' } },
  wk_loose: { key: 'code', columns: ['code', 'label'], editable: { label: 'text', code: 'int' } },
};

function ddl(engine) {
  const text = engine === 'sqlite' ? 'TEXT' : 'VARCHAR(32)';
  return `
    CREATE TABLE wk_items (id INTEGER PRIMARY KEY, name ${text} NOT NULL, qty INTEGER NOT NULL);
    INSERT INTO wk_items VALUES ${values(itemRows)};
    CREATE TABLE wk_refs (id INTEGER PRIMARY KEY, item_id INTEGER NOT NULL REFERENCES wk_items(id), note ${text} NOT NULL);
    INSERT INTO wk_refs VALUES ${values(refRows)};
    CREATE TABLE wk_loose (code INTEGER, label ${text});
    INSERT INTO wk_loose VALUES ${values(looseRows)};`;
}

function seed(engine, dir) {
  if (engine === 'sqlite') {
    const file = join(dir, 'walk.db');
    seedSqlite(file, ddl(engine));
    return connectionPayload('sqlite', 'walk-sqlite', file);
  }
  engineSql(engine, `DROP TABLE IF EXISTS wk_refs; DROP TABLE IF EXISTS wk_items; DROP TABLE IF EXISTS wk_loose; ${ddl(engine)}`);
  return connectionPayload(engine, `walk-${engine}`);
}

/** The rows a statement answers, read through the engine's own client, as lists of cell texts. */
function answer(engine, payload, sql) {
  const out = engineSql(engine, sql.trim().replace(/;?\s*$/, ';'), { rows: true, file: payload.database });
  return out === '' ? [] : out.split('\n').map((l) => l.split('\t'));
}

/** Every table's rows, in one order, as text lines. */
function snapshot(engine, payload) {
  const all = {};
  for (const [table, t] of Object.entries(TABLES)) {
    all[table] = answer(engine, payload, `SELECT ${t.columns.join(', ')} FROM ${table} ORDER BY ${t.columns.join(', ')}`).map((r) => r.join('\t'));
  }
  return all;
}

const sorted = (lines) => [...lines].sort();

const grid = (page) => page.getByTestId('data-grid');
const editor = (page) => page.getByLabel('SQL editor');
const cellEditor = (page) => page.getByRole('textbox', { name: 'Cell value' });
const confirmDialog = (page) => page.getByRole('dialog', { name: 'Confirm Update' });
const errorBanner = (page) => page.getByTestId('error-banner');

async function headerNames(page) {
  return grid(page).evaluate((t) => Array.from(t.querySelectorAll('thead th[title^="Sort by "]'), (th) => th.textContent.trim()));
}

/** The table the grid edits, from its banner; null when editing is off. */
async function editedTable(page) {
  if ((await page.getByTestId('editing-off-banner').count()) > 0) return null;
  if ((await page.getByTestId('composite-key-banner').count()) > 0) return null;
  const banner = page.getByTestId('editing-banner');
  if ((await banner.count()) === 0) return null;
  const m = /Editing table:\s*(\S+?)\s*•/.exec(await banner.textContent());
  return m ? m[1].split('.').pop().replace(/["`]/g, '') : null;
}

async function dismissError(page) {
  if ((await errorBanner(page).count()) > 0) await page.getByRole('button', { name: 'Dismiss error' }).click();
}

async function settle(page) {
  await waitForQueriesSettled(page);
  await page.waitForFunction(() => !document.querySelector('[data-testid="result-area"]')?.textContent.includes('Loading...'), null, {
    timeout: 15000,
  });
  await nextFrames(page);
}

const ENGINES = ['sqlite', 'postgres', 'mysql'];

describe('a random walk over the page', { concurrency: true }, () => {
  for (const engine of ENGINES) {
    describe(`a random walk on ${engine}`, { concurrency: 1, skip: !serverAvailable(engine) && `${engine} server not configured` }, () => {
      let host;
      let browser;
      let page;
      let payload;

      before(async () => {
        ({ host, browser, page, payload } = await openSeededPage(engine, seed));
      });
      after(async () => {
        await closeSeededPage({ host, browser });
        if (engine !== 'sqlite') engineSql(engine, 'DROP TABLE IF EXISTS wk_refs; DROP TABLE IF EXISTS wk_items; DROP TABLE IF EXISTS wk_loose;');
      });

      test(`every change lands on the picked row only, every grid holds its statement's rows (seed ${SEED})`, async () => {
        const seedHere = SEED + ENGINES.indexOf(engine);
        process.stdout.write(`random walk on ${engine}: TESSIVA_WALK_SEED=${SEED} (engine seed ${seedHere})\n`);
        const rnd = prng(seedHere);
        const ref = (table) => (engine === 'mysql' ? `\`${process.env.TESSIVA_MY_DB}\`.${table}` : table);
        const log = [];
        let gridShown = false;
        // The statement each tab shows: the last run sent from it (tabs are only ever added).
        const shownBy = new Map();
        let runsSeen = 0;
        const leftWith = new Map();
        let skipCheck = false;
        const selectedTab = () =>
          page.getByRole('tab').evaluateAll((tabs) => tabs.findIndex((t) => t.getAttribute('aria-selected') === 'true'));
        async function noteRuns() {
          const runs = await page.evaluate(() =>
            (window.__e2eCalls || []).filter((c) => c.cmd === 'run_query').map((c) => ({ sql: c.args.sql, offset: c.args.offset, ok: c.ok })),
          );
          const ran = runs.length > runsSeen;
          if (ran) shownBy.set(await selectedTab(), runs.at(-1));
          runsSeen = runs.length;
          return ran;
        }

        const statements = () => {
          const x = 20 + rnd.int(150);
          return [
            `SELECT * FROM ${ref('wk_items')} WHERE qty > ${x} ORDER BY qty`,
            `SELECT * FROM ${ref('wk_items')} ORDER BY name DESC`,
            `SELECT * FROM ${ref('wk_items')} WHERE id <= ${x}`,
            `SELECT r.id, r.note, i.name FROM ${ref('wk_refs')} r JOIN ${ref('wk_items')} i ON i.id = r.item_id ORDER BY r.id`,
            `SELECT * FROM ${ref('wk_refs')} WHERE item_id < ${x % 110} ORDER BY id`,
            `SELECT * FROM ${ref('wk_loose')} ORDER BY label`,
            `SELECT * FROM ${ref('wk_loose')}`,
          ];
        };

        /** Holds the grid to the last statement the page ran: its rows, in its order when it has one. */
        async function checkGrid(label) {
          if (!gridShown || (await grid(page).count()) === 0) return;
          const last = shownBy.get(await selectedTab());
          if (!last || last.ok !== true) return;
          const want = answer(engine, payload, last.sql);
          const shown = await gridRows(page);
          const n = shown.length;
          assert.ok(n === want.length || (n % PAGE === 0 && n < want.length), `${label}: ${n} rows shown of ${want.length}\n${last.sql}`);
          if (last.offset) {
            // "Load More" keeps the rows shown and adds later ones. The rows shown may be older than
            // the data (a tab is not read again when shown, an edit stays where it was, an update
            // moves a row in PostgreSQL's heap): the rows added are held to what the statement
            // answers, not to its order.
            const held = leftWith.get(await selectedTab()) || [];
            assert.deepEqual(shown.slice(0, held.length), held, `${label}: the rows shown stay`);
            const all = new Set(want.map((r) => r.join('\t')));
            for (const r of shown.slice(held.length)) assert.ok(all.has(r.join('\t')), `${label}: ${r} not answered by ${last.sql}`);
          } else if (/order\s+by/i.test(last.sql)) {
            assert.deepEqual(shown, want.slice(0, n), `${label}: ${last.sql}`);
          } else if (n === want.length) {
            assert.deepEqual(sorted(shown.map((r) => r.join('\t'))), sorted(want.map((r) => r.join('\t'))), `${label}: ${last.sql}`);
          } else {
            // A first page of an unordered statement: some of its rows.
            const all = new Set(want.map((r) => r.join('\t')));
            for (const r of shown) assert.ok(all.has(r.join('\t')), `${label}: ${r} not answered by ${last.sql}`);
          }
        }

        async function expectUnchanged(before, label) {
          assert.deepEqual(snapshot(engine, payload), before, `${label}: nothing was to change`);
        }

        /** The grid row to act on, picked among the rows shown: its position and cells. */
        async function pickRow() {
          const rows = await gridRows(page);
          if (rows.length === 0) return null;
          const i = rnd.int(rows.length);
          return { i, cells: rows[i], row: grid(page).locator('tbody > tr').nth(i) };
        }

        const actions = {
          async open() {
            const table = rnd.pick(Object.keys(TABLES));
            await openTableFromSidebar(page, table, schemaOf(engine));
            await grid(page).waitFor({ timeout: 15000 });
            await settle(page);
            gridShown = true;
            return `open ${table}`;
          },
          async tab() {
            const tabs = page.getByRole('tab');
            const n = await tabs.count();
            if (n < 2) return 'tab (only one)';
            const i = rnd.int(n);
            await tabs.nth(i).click();
            await settle(page);
            // A tab shown again holds the rows it showed when it was left: no run behind the user's back.
            if (leftWith.has(i) && (await grid(page).count()) > 0) assert.deepEqual(await gridRows(page), leftWith.get(i), `tab ${i} shows its rows again`);
            skipCheck = true;
            return `tab ${i}`;
          },
          async sort() {
            if (!gridShown) return 'sort (no grid)';
            const names = await headerNames(page);
            if (names.length === 0) return 'sort (no headers)';
            const name = rnd.pick(names);
            await grid(page).locator('thead th[title^="Sort by "]').nth(names.indexOf(name)).click();
            await settle(page);
            return `sort ${name}`;
          },
          async filter() {
            if (!gridShown) return 'filter (no grid)';
            const picked = await pickRow();
            if (!picked) return 'filter (no rows)';
            const names = await headerNames(page);
            const c = rnd.int(names.length);
            const builder = page.getByTestId('filter-builder');
            if ((await builder.count()) === 0) await page.getByTitle('Toggle filter builder').click();
            await builder.waitFor();
            if ((await builder.getByTestId('filter-condition').count()) === 0) await builder.getByRole('button', { name: 'Add Condition' }).click();
            const condition = builder.getByTestId('filter-condition').nth(0);
            await condition.getByLabel('Column').selectOption(names[c]);
            const offered = await condition.getByLabel('Operator').evaluate((s) => Array.from(s.options, (o) => o.value));
            const operator = rnd.pick(['equals', 'greater_than_or_equals'].filter((o) => offered.includes(o)));
            await condition.getByLabel('Operator').selectOption(operator);
            await condition.getByLabel('Value', { exact: true }).fill(picked.cells[c]);
            await builder.getByRole('button', { name: 'Apply All' }).click();
            await settle(page);
            return `filter ${names[c]} ${operator} ${picked.cells[c]}`;
          },
          async unfilter() {
            const clear = page.getByRole('button', { name: 'Clear all' });
            if ((await clear.count()) === 0) return 'unfilter (none)';
            await clear.click();
            await settle(page);
            return 'unfilter';
          },
          async statement() {
            if ((await editor(page).count()) === 0) await page.getByTitle('Query Editor').click();
            const sql = rnd.pick(statements());
            await editor(page).fill(sql);
            await page.getByRole('button', { name: 'Run Query' }).click();
            await settle(page);
            await grid(page).waitFor({ timeout: 15000 });
            gridShown = true;
            return `run ${sql}`;
          },
          async more() {
            const more = page.getByRole('button', { name: 'Load More Rows' });
            if ((await more.count()) === 0) return 'more (not offered)';
            const n = (await gridRows(page)).length;
            await more.click();
            await settle(page);
            await page.waitForFunction((k) => document.querySelectorAll('[data-testid="data-grid"] tbody > tr').length > k, n, { timeout: 15000 });
            return 'more';
          },
          async reload() {
            if (!gridShown || (await editor(page).count()) === 0) return 'reload (nothing shown)';
            await page.getByRole('button', { name: 'Run Query' }).click();
            await settle(page);
            return 'reload';
          },
          async edit(step) {
            if (!gridShown) return 'edit (no grid)';
            const picked = await pickRow();
            if (!picked) return 'edit (no rows)';
            const before = snapshot(engine, payload);
            const table = await editedTable(page);
            const names = await headerNames(page);
            if (!table) {
              // Read-only rows: a click opens no editor and nothing changes.
              await picked.row.locator('td:not([data-aux])').nth(rnd.int(names.length)).click();
              assert.equal(await cellEditor(page).count(), 0, 'no cell editor on read-only rows');
              await page.keyboard.press('Escape');
              assert.ok(
                (await page.getByTestId('editing-off-banner').count()) + (await page.getByTestId('composite-key-banner').count()) > 0,
                'read-only rows say why',
              );
              await expectUnchanged(before, 'read-only edit');
              return 'edit refused (read-only)';
            }
            const t = TABLES[table];
            const columns = Object.keys(t.editable).filter((c) => names.includes(c));
            if (columns.length === 0 || !names.includes(t.key)) return `edit (no editable column of ${table} shown)`;
            const column = rnd.pick(columns);
            const value = t.editable[column] === 'int' ? String(1000 + step) : `e_${pad(step)}`;
            const keyValue = picked.cells[names.indexOf(t.key)];
            await picked.row.locator('td:not([data-aux])').nth(names.indexOf(column)).click();
            await cellEditor(page).fill(value);
            await cellEditor(page).press('Enter');
            await confirmDialog(page).waitFor();
            await confirmDialog(page).getByRole('button', { name: 'Update' }).click();
            const keyIndex = t.columns.indexOf(t.key);
            const matches = before[table].filter((l) => l.split('\t')[keyIndex] === keyValue);
            if (matches.length !== 1) {
              await errorBanner(page).waitFor();
              assert.match(await errorBanner(page).textContent(), /^Update failed: /);
              await confirmDialog(page).getByRole('button', { name: 'Cancel' }).click();
              await cellEditor(page).press('Escape');
              await dismissError(page);
              await expectUnchanged(before, 'edit of a repeated key');
              return `edit refused (${table} ${t.key}=${keyValue} repeats)`;
            }
            await confirmDialog(page).waitFor({ state: 'detached' });
            assert.equal(await picked.row.locator('td:not([data-aux])').nth(names.indexOf(column)).textContent(), value);
            const fields = matches[0].split('\t');
            fields[t.columns.indexOf(column)] = value;
            const expected = { ...before, [table]: sorted([...before[table].filter((l) => l !== matches[0]), fields.join('\t')]) };
            const now = snapshot(engine, payload);
            assert.deepEqual(Object.fromEntries(Object.entries(now).map(([k, v]) => [k, sorted(v)])), Object.fromEntries(Object.entries(expected).map(([k, v]) => [k, sorted(v)])), `edit ${table} ${t.key}=${keyValue} ${column}=${value}`);
            return `edit ${table} ${t.key}=${keyValue} ${column}=${value}`;
          },
          async delete() {
            if (!gridShown) return 'delete (no grid)';
            const picked = await pickRow();
            if (!picked) return 'delete (no rows)';
            const before = snapshot(engine, payload);
            const table = await editedTable(page);
            if ((await picked.row.getByTitle('Delete row').count()) === 0) {
              assert.equal(table, null, 'an editable table offers delete');
              await expectUnchanged(before, 'delete not offered');
              return 'delete not offered';
            }
            assert.ok(table, 'delete is offered only on editable rows');
            const t = TABLES[table];
            const names = await headerNames(page);
            const keyValue = picked.cells[names.indexOf(t.key)];
            const keyIndex = t.columns.indexOf(t.key);
            const count = (await gridRows(page)).length;
            await picked.row.getByTitle('Delete row').click();
            await picked.row.getByTitle('Confirm delete').click();
            const matches = before[table].filter((l) => l.split('\t')[keyIndex] === keyValue);
            const referenced = table === 'wk_items' && before.wk_refs.some((l) => l.split('\t')[1] === keyValue);
            // Wait for one outcome: the row gone from the grid or a message.
            await page.waitForFunction(
              (n) => document.querySelectorAll('[data-testid="data-grid"] tbody > tr').length === n - 1 || document.querySelector('[data-testid="error-banner"]'),
              count,
              { timeout: 15000 },
            );
            const failed = (await errorBanner(page).count()) > 0;
            if (matches.length !== 1 || (referenced && engine !== 'sqlite')) {
              assert.ok(failed, `delete of ${table} ${t.key}=${keyValue} is refused`);
            }
            if (failed) {
              assert.match(await errorBanner(page).textContent(), /^Delete failed: /);
              if ((await picked.row.getByTitle('Cancel').count()) > 0) await picked.row.getByTitle('Cancel').click();
              await dismissError(page);
              await expectUnchanged(before, 'refused delete');
              return `delete refused (${table} ${t.key}=${keyValue})`;
            }
            const expected = { ...before, [table]: before[table].filter((l) => l !== matches[0]) };
            assert.deepEqual(snapshot(engine, payload), expected, `delete ${table} ${t.key}=${keyValue}`);
            return `delete ${table} ${t.key}=${keyValue}`;
          },
          async add(step) {
            const button = page.getByTitle('Add new row');
            if (!gridShown || (await button.count()) === 0) return 'add (not offered)';
            const table = await editedTable(page);
            assert.ok(table, 'rows are added only to an editable table');
            const before = snapshot(engine, payload);
            const t = TABLES[table];
            // A new reference goes to an item none references yet, so that the join's names stay unique.
            const referenced = new Set(before.wk_refs.map((l) => l.split('\t')[1]));
            const itemId = before.wk_items.map((l) => l.split('\t')[0]).find((id) => !referenced.has(id));
            const row = { wk_items: [300 + step, `a_${pad(step)}`, 3000 + step], wk_refs: [300 + step, itemId, `a_${pad(step)}`], wk_loose: [300 + step, `a_${pad(step)}`] }[table].map(String);
            await button.click();
            const form = page.getByRole('dialog', { name: 'Add New Row' });
            for (const [i, c] of t.columns.entries()) await form.getByLabel(c, { exact: true }).fill(row[i]);
            await form.getByRole('button', { name: 'Add Row' }).click();
            await form.waitFor({ state: 'detached' });
            await settle(page);
            const expected = { ...before, [table]: sorted([...before[table], row.join('\t')]) };
            const now = snapshot(engine, payload);
            assert.deepEqual({ ...now, [table]: sorted(now[table]) }, expected, `add to ${table}: ${row}`);
            return `add ${table} ${row}`;
          },
        };

        const weights = [
          ['open', 2],
          ['tab', 1],
          ['sort', 2],
          ['filter', 1],
          ['unfilter', 1],
          ['statement', 2],
          ['more', 1],
          ['reload', 1],
          ['edit', 3],
          ['delete', 2],
          ['add', 1],
        ];
        const bag = weights.flatMap(([name, w]) => Array(w).fill(name));
        const changing = new Set(['edit', 'delete', 'add']);

        await actions.open();
        await noteRuns();
        for (let step = 1; step <= STEPS; step++) {
          const name = rnd.pick(bag);
          let what;
          try {
            what = await actions[name](step);
            log.push(`${step} ${what}`);
            const ran = await noteRuns();
            if (!changing.has(name) && !skipCheck) {
              // A step that ran a statement shows its rows; one that ran none leaves the rows as they were.
              const tab = await selectedTab();
              if (ran) await checkGrid(`step ${step} ${what}`);
              else if (leftWith.has(tab) && (await grid(page).count()) > 0) assert.deepEqual(await gridRows(page), leftWith.get(tab), `step ${step} ${what}: rows unchanged`);
            }
            skipCheck = false;
            if ((await grid(page).count()) > 0) leftWith.set(await selectedTab(), await gridRows(page));
          } catch (err) {
            process.stderr.write(`walk on ${engine} failed at step ${step} (${name}), TESSIVA_WALK_SEED=${SEED}; last steps:\n${log.slice(-10).join('\n')}\n`);
            throw err;
          }
        }
      });
    });
  }
});
