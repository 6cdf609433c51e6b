// The query panel's state across remounts and connection changes, and the SQL that the page
// builds itself: "Load More Rows" after the panel is shown again, a run that outlives its panel,
// a schema answer of a connection no longer active, paging after a connection change, a
// data-changing statement never re-run by header clicks, a statement ending in a comment
// sorted, and pattern filters whose typed text holds wildcards.
import { after, afterEach, before, describe, test } from 'node:test';
import { rmSync } from 'node:fs';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { join } from 'node:path';
import { coreCall, launchBrowser, nextFrames, recordCallsScript, seedSqlite, startHost, tempDir, waitForAnswer } from '../lib/harness.js';
import {
  gridRows,
  connectionPayload,
  myExec,
  pgExec,
  saveAndConnect,
  schemaOf,
  sentQueries,
  serverAvailable,
  waitForGridRows,
  waitForQueriesSettled,
} from '../lib/seed_query.js';
import { connectionRow, listedTables, openSchemaGroup, openTableFromSidebar } from '../lib/ui.js';
import { useOwnDatabases } from '../lib/databases.js';

useOwnDatabases(import.meta.url);

const ITEMS = 250;
const editor = (page) => page.getByRole('textbox', { name: 'SQL editor' });
const loadMore = (page) => page.getByRole('button', { name: 'Load More Rows' });
const header = (page, name) => page.getByTestId('data-grid').locator('thead th', { hasText: name });

/** items(id 1..250, label "<label> <id>", weight (id * 37) % 251): distinct weights in another order than id. */
function seedItems(file, label = 'item') {
  seedSqlite(
    file,
    `CREATE TABLE items (id INTEGER PRIMARY KEY, label TEXT NOT NULL, weight INTEGER NOT NULL);
     WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${ITEMS})
     INSERT INTO items SELECT i, '${label} ' || i, (i * 37) % 251 FROM n;`,
  );
}

/** Rows of `sql` as the sqlite3 shell reads them, each cell as the grid shows it. */
function sqliteRows(file, sql) {
  const out = execFileSync('sqlite3', ['-json', file, sql]).toString().trim();
  return (out === '' ? [] : JSON.parse(out)).map((r) => Object.values(r).map(String));
}

function sqlitePayload(name, file) {
  return connectionPayload('sqlite', name, file);
}

async function runInEditor(page, sql) {
  await editor(page).fill(sql);
  await page.getByRole('button', { name: 'Run Query' }).click();
  await waitForQueriesSettled(page);
}

async function answeredQueries(page) {
  return page.evaluate(() => (window.__e2eCalls || []).filter((c) => c.cmd === 'run_query' && c.answeredAt !== undefined).length);
}

/** Saves every payload, reloads the page and waits for the saved-connection list. */
async function saveAll(page, host, payloads) {
  await page.addInitScript(recordCallsScript);
  await page.goto(host.url);
  for (const payload of payloads) await coreCall(page, host, 'save_connection', { payload });
  await page.reload();
  await waitForAnswer(page, 'list_connections');
}

async function connectFromList(page, name) {
  await page.getByTestId('sidebar').locator(`[data-connection="${name}"]`).getByRole('button', { name: 'Connect', exact: true }).click();
  await page.getByTestId('header-connection').getByText(name, { exact: true }).waitFor({ timeout: 15000 });
}

async function newPage(browser) {
  return (await browser.newContext()).newPage();
}

describe('query panel state on SQLite', () => {
  let dir;
  let file;
  let otherFile;
  let browser;
  let host;
  let page;

  before(async () => {
    dir = tempDir();
    file = join(dir, 'items.db');
    otherFile = join(dir, 'other.db');
    seedItems(file);
    seedItems(otherFile, 'other');
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    rmSync(dir, { recursive: true, force: true });
  });

  /** A fresh page host with the two saved connections, the first one connected. */
  async function connected() {
    host = await startHost();
    page = await newPage(browser);
    await saveAll(page, host, [sqlitePayload('items', file), sqlitePayload('other', otherFile)]);
    await connectFromList(page, 'items');
    await waitForAnswer(page, 'get_schema', 1, 15000);
  }
  afterEach(async () => {
    await page?.close();
    await host?.stop();
  });

  test('"Load More Rows" after Logs and back continues the sorted statement', async () => {
    await connected();
    await page.getByTitle('Query Editor').click();
    await runInEditor(page, 'SELECT * FROM items');
    await waitForGridRows(page, 100);
    await header(page, 'weight').click();
    await header(page, 'weight').click();
    await waitForQueriesSettled(page);
    await page.getByTestId('sort-note').getByText('Sorted by: weight (desc)').waitFor();

    await page.getByTitle('Logs').click();
    await page.getByTitle('Query Editor').click();
    await loadMore(page).click();
    await waitForGridRows(page, 200);
    await waitForQueriesSettled(page);
    const expected = sqliteRows(file, 'SELECT * FROM items ORDER BY weight DESC LIMIT 200');
    assert.deepEqual(await gridRows(page), expected);
  });

  test('"Load More Rows" after switching tabs continues the sorted statement', async () => {
    await connected();
    await openTableFromSidebar(page, 'items');
    await waitForGridRows(page, 100);
    await header(page, 'weight').click();
    await waitForQueriesSettled(page);
    await page.getByTestId('sort-note').getByText('Sorted by: weight (asc)').waitFor();

    await openTableFromSidebar(page, 'items');
    await waitForQueriesSettled(page);
    await page.getByRole('tab').nth(0).click();
    await loadMore(page).click();
    await waitForGridRows(page, 200);
    await waitForQueriesSettled(page);
    const expected = sqliteRows(file, 'SELECT * FROM items ORDER BY weight ASC LIMIT 200');
    assert.deepEqual(await gridRows(page), expected);
  });

  test('after the active connection changes, the rows of the first are not continued on the second', async () => {
    await connected();
    await page.getByTitle('Query Editor').click();
    await runInEditor(page, 'SELECT * FROM items ORDER BY id');
    await waitForGridRows(page, 100);
    await loadMore(page).waitFor();

    await connectionRow(page, 'other').click();
    await page.getByTestId('header-connection').getByText('other', { exact: true }).waitFor({ timeout: 15000 });
    // Whatever the panel offers now, no page of the second connection joins the first one's rows.
    if ((await loadMore(page).count()) > 0) {
      await loadMore(page).click();
      await waitForQueriesSettled(page);
    }
    const rows = await gridRows(page);
    assert.ok(rows.length >= 100, `the first connection's rows stay (${rows.length})`);
    assert.ok(rows.every((r) => r[1].startsWith('item ')), 'every row comes from the first connection');
    const later = (await sentQueries(page)).filter((q) => q.offset > 0);
    assert.deepEqual(later, []);
  });

  test('header clicks and "Clear all" never run DELETE … RETURNING again', async () => {
    await connected();
    await page.getByTitle('Query Editor').click();
    const before = Number(sqliteRows(file, 'SELECT COUNT(*) FROM items')[0][0]);
    await runInEditor(page, 'DELETE FROM items WHERE id = (SELECT MIN(id) FROM items) RETURNING *');
    await waitForGridRows(page, 1);
    for (let i = 0; i < 3; i++) {
      await header(page, 'label').click();
      await waitForQueriesSettled(page);
    }
    await header(page, 'label').click();
    await waitForQueriesSettled(page);
    const clear = page.getByRole('button', { name: 'Clear all' });
    if ((await clear.count()) > 0) {
      await clear.click();
      await waitForQueriesSettled(page);
    }
    assert.equal(Number(sqliteRows(file, 'SELECT COUNT(*) FROM items')[0][0]), before - 1);
    assert.equal((await sentQueries(page)).filter((q) => q.sql.includes('DELETE')).length, 1);
  });

  test('a statement ending in a line comment sorts', async () => {
    await connected();
    await page.getByTitle('Query Editor').click();
    // With its own LIMIT the core runs the text as it is, without a paging wrapper of its own.
    await runInEditor(page, 'SELECT * FROM items WHERE id BETWEEN 10 AND 14 LIMIT 5 -- five of them');
    await waitForGridRows(page, 5);
    await header(page, 'weight').click();
    await waitForQueriesSettled(page);
    assert.equal(await page.getByTestId('error-banner').count(), 0);
    assert.deepEqual(await gridRows(page), sqliteRows(file, 'SELECT * FROM items WHERE id BETWEEN 10 AND 14 ORDER BY weight'));
  });
});

// The last label is x, a backslash, y (MySQL reads a backslash in quotes as an escape).
const marks = (backslash) => `(1, '50%'), (2, '500'), (3, 'a_b'), (4, 'axb'), (5, 'x${backslash}y')`;
const MARKS = marks('\\');

// Wildcards typed into contains / starts with / ends with match themselves on every engine.
const PATTERN_ENGINES = {
  sqlite: {
    seed: (file) =>
      seedSqlite(file, `CREATE TABLE qs_marks (id INTEGER PRIMARY KEY, label TEXT); INSERT INTO qs_marks VALUES ${MARKS};`),
  },
  postgres: { seed: () => pgExec(`DROP TABLE IF EXISTS qs_marks; CREATE TABLE qs_marks (id integer PRIMARY KEY, label text); INSERT INTO qs_marks VALUES ${MARKS};`) },
  mysql: { seed: () => myExec(`DROP TABLE IF EXISTS qs_marks; CREATE TABLE qs_marks (id INT PRIMARY KEY, label VARCHAR(16)); INSERT INTO qs_marks VALUES ${marks('\\\\')};`) },
};

function payloadOf(engine, dir) {
  if (engine === 'postgres') return connectionPayload('postgres', 'pg');
  if (engine === 'mysql') return connectionPayload('mysql', 'my');
  return sqlitePayload('marks', join(dir, 'marks.db'));
}

// The engines' suites are independent (each has its own host, page and data): they run side by
// side, while the cases of one suite, which share its page, run one after the other.
describe('pattern filters on every engine', { concurrency: true }, () => {
  for (const engine of Object.keys(PATTERN_ENGINES)) {
    describe(`pattern filters on ${engine}`, { concurrency: 1, skip: !serverAvailable(engine) && `${engine} server not configured` }, () => {
      let host;
      let browser;
      let page;

      before(async () => {
        host = await startHost();
        const payload = payloadOf(engine, host.home);
        PATTERN_ENGINES[engine].seed(payload.database);
        browser = await launchBrowser();
        page = await newPage(browser);
        await saveAndConnect(page, host, payload);
        await openTableFromSidebar(page, 'qs_marks', schemaOf(engine));
        await waitForGridRows(page, 5);
      });
      after(async () => {
        await browser?.close();
        await host?.stop();
      });

      for (const [operator, value, labels] of [
        ['contains', '50%', ['50%']],
        ['contains', 'a_b', ['a_b']],
        ['starts with', '5', ['50%', '500']],
        ['ends with', '\\y', ['x\\y']],
      ]) {
        test(`${operator} "${value}" matches literally`, async () => {
          const builder = page.getByTestId('filter-builder');
          if ((await builder.count()) === 0) await page.getByTitle('Toggle filter builder').click();
          if ((await builder.getByTestId('filter-condition').count()) === 0) {
            await builder.getByRole('button', { name: 'Add Condition' }).click();
          }
          const condition = builder.getByTestId('filter-condition').first();
          await condition.getByLabel('Column').selectOption('label');
          await condition.getByLabel('Operator').selectOption({ label: operator });
          await condition.getByLabel('Value').fill(value);
          await builder.getByRole('button', { name: 'Apply All' }).click();
          await waitForQueriesSettled(page);
          assert.equal(await page.getByTestId('error-banner').count(), 0);
          const shown = (await gridRows(page)).map((r) => r[1]).sort();
          assert.deepEqual(shown, labels);
        });
      }
    });
  }
});

describe('a run that outlives its panel, and schema answers of another connection', { skip: !serverAvailable('postgres') && 'postgres server not configured' }, () => {
  let host;
  let browser;

  before(async () => {
    host = await startHost();
    pgExec(`
      DROP TABLE IF EXISTS qs_slow, qs_locked;
      CREATE TABLE qs_slow (id integer PRIMARY KEY, label text NOT NULL);
      INSERT INTO qs_slow SELECT i, 'slow ' || i FROM generate_series(1, ${ITEMS}) AS i;
      CREATE TABLE qs_locked (id integer DEFAULT 1);
    `);
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  test('a slow sort whose panel is left and shown again changes nothing there', async () => {
    const page = await newPage(browser);
    await saveAndConnect(page, host, payloadOf('postgres'));
    await page.getByTitle('Query Editor').click();
    // The sleep runs once per execution: every run of this text (wrapped or not) takes ~1.5 s.
    const base = 'SELECT q.* FROM qs_slow q, (SELECT pg_sleep(1.5)) AS s ORDER BY q.id';
    await runInEditor(page, base);
    await waitForGridRows(page, 100);
    const answered = await answeredQueries(page);
    await header(page, 'label').click();
    await header(page, 'label').click();
    await page.getByRole('button', { name: 'Running...' }).waitFor();
    await page.getByTitle('Logs').click();
    await page.getByTitle('Query Editor').click();
    await waitForAnswer(page, 'run_query', answered + 2, 15000);
    await waitForQueriesSettled(page);
    const ids = (rows) => rows.map((r) => Number(r[0]));
    assert.deepEqual(ids(await gridRows(page)), Array.from({ length: 100 }, (_, i) => i + 1));
    assert.equal(await page.getByTestId('sort-note').count(), 0);
    await loadMore(page).click();
    await waitForQueriesSettled(page);
    assert.deepEqual(ids(await gridRows(page)), Array.from({ length: 200 }, (_, i) => i + 1));
    await page.close();
  });

  test('connecting SQLite while a slow PostgreSQL schema loads keeps the SQLite tree', async () => {
    const page = await newPage(browser);
    const file = join(host.home, 'fast.db');
    seedSqlite(file, 'CREATE TABLE fast_only (id INTEGER PRIMARY KEY);');
    await saveAll(page, host, [{ ...payloadOf('postgres'), name: 'slowpg' }, sqlitePayload('fast', file)]);

    // A lock on a table with a default holds PostgreSQL's schema read until the lock goes.
    const e = process.env;
    const locker = spawn(
      'psql',
      ['-X', '-q', '-h', e.TESSIVA_PG_HOST, '-p', e.TESSIVA_PG_PORT, '-U', e.TESSIVA_PG_USER, '-d', e.TESSIVA_PG_DB],
      { env: { ...e, PGPASSWORD: e.TESSIVA_PG_PASSWORD, PGSSLMODE: 'require' }, stdio: ['pipe', 'pipe', 'inherit'] },
    );
    locker.stdin.write("BEGIN; LOCK TABLE qs_locked IN ACCESS EXCLUSIVE MODE; SELECT 'locked';\n");
    await new Promise((resolve) => locker.stdout.on('data', (d) => String(d).includes('locked') && resolve()));
    try {
      await connectFromList(page, 'slowpg');
      await connectionRow(page, 'fast').click();
      await page.getByTestId('header-connection').getByText('fast', { exact: true }).waitFor({ timeout: 15000 });
      await waitForAnswer(page, 'get_schema', 1, 15000);
    } finally {
      locker.stdin.end('COMMIT;\n');
    }
    await waitForAnswer(page, 'get_schema', 2, 15000);
    await nextFrames(page);
    await openSchemaGroup(page, 'main');
    assert.deepEqual(await listedTables(page, 'main'), ['fast_only']);
    assert.equal(await page.getByTestId('sidebar').locator('[data-schema="public"]').count(), 0);
    await page.close();
  });
});

// The core reads no table structure on MySQL yet, so link cells never appear there; this test
// hands the page the structure that MariaDB's own catalogue holds for qs_child (its answer to
// get_table_structure is replaced in the page), and the statement that the link opens then runs
// on the real server.
const childStructure = (schema) => ({
  schema,
  table: 'qs_child',
  columns: [
    { name: 'id', data_type: 'int', nullable: false, default: null, is_primary_key: true, is_foreign_key: false, is_unique: true, foreign_key_ref: null },
    {
      name: 'parent_code',
      data_type: 'varchar(16)',
      nullable: true,
      default: null,
      is_primary_key: false,
      is_foreign_key: true,
      is_unique: false,
      foreign_key_ref: { schema, table: 'qs_parent', column: 'code', on_delete: 'NO ACTION', on_update: 'NO ACTION' },
    },
  ],
  primary_key: { name: 'PRIMARY', columns: ['id'] },
  foreign_keys: [],
  indexes: [],
  check_constraints: [],
});

/** Replaces the core's answers to get_table_structure with `structure`, inside the page. */
const structureAnswerScript = (structure) => {
  const Native = window.WebSocket;
  const asked = new Set();
  class Substituting extends Native {
    send(data) {
      try {
        const m = JSON.parse(data);
        if (m.cmd === 'get_table_structure') asked.add(m.id);
      } catch {}
      return super.send(data);
    }
    set onmessage(handler) {
      super.onmessage = (ev) => {
        try {
          const m = JSON.parse(ev.data);
          if (asked.has(m.id)) {
            asked.delete(m.id);
            return handler(new MessageEvent('message', { data: JSON.stringify({ id: m.id, ok: true, value: structure }) }));
          }
        } catch {}
        return handler(ev);
      };
    }
  }
  window.WebSocket = Substituting;
};

describe('a MariaDB link value ending in a backslash', { skip: !serverAvailable('mysql') && 'mysql server not configured' }, () => {
  let host;
  let browser;

  before(async () => {
    host = await startHost();
    myExec(`
      DROP TABLE IF EXISTS qs_child, qs_parent;
      CREATE TABLE qs_parent (code VARCHAR(16) PRIMARY KEY, label VARCHAR(32));
      INSERT INTO qs_parent VALUES ('dir\\\\', 'the directory'), ('dir', 'not this one');
      CREATE TABLE qs_child (id INT PRIMARY KEY, parent_code VARCHAR(16), FOREIGN KEY (parent_code) REFERENCES qs_parent(code));
      INSERT INTO qs_child VALUES (1, 'dir\\\\');
    `);
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  test('following it opens exactly the referenced row', async () => {
    const page = await newPage(browser);
    const schema = schemaOf('mysql');
    await page.addInitScript(structureAnswerScript, childStructure(schema));
    await saveAndConnect(page, host, payloadOf('mysql'));
    await openTableFromSidebar(page, 'qs_child', schema);
    await waitForGridRows(page, 1);
    const link = page.getByTestId('data-grid').locator('td[data-link="true"]');
    await link.click();
    await page.getByRole('tab').nth(1).waitFor();
    await waitForQueriesSettled(page);
    assert.equal(await page.getByTestId('error-banner').count(), 0);
    await waitForGridRows(page, 1);
    assert.deepEqual(await gridRows(page), [['dir\\', 'the directory']]);
    await page.close();
  });
});
