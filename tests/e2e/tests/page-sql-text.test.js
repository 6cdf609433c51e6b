// The SQL text the page builds, run on the real engines: a statement that ends in "; -- note"
// runs and sorts; a sort whose values tie pages through every row exactly once; a link value
// with a backslash and a quote reaches exactly its row on PostgreSQL with
// standard_conforming_strings off; a "50%" filter works on MariaDB under NO_BACKSLASH_ESCAPES.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { coreCall, launchBrowser, seedSqlite, startHost } from '../lib/harness.js';
import { applyCondition, lastRunColumn, lastRunIds, recordRunAnswersScript, runQueries, waitForRunAfter } from '../lib/filter_ui.js';
import {
  connectionPayload,
  engineSql,
  gridRows,
  myExec,
  openSeededTable,
  pgExec,
  saveAndConnect,
  serverAvailable,
  waitForGridRows,
} from '../lib/seed_query.js';
import { useOwnDatabases } from '../lib/databases.js';

const OWN_DB = useOwnDatabases(import.meta.url);

const TIES = 250;
const tieValues = () => Array.from({ length: TIES }, (_, i) => `(${i + 1}, ${(i + 1) % 3}, 'row ${i + 1}')`).join(',\n');

const ENGINES = {
  postgres: () => {
    pgExec(`DROP TABLE IF EXISTS ps_ties; CREATE TABLE ps_ties (id integer PRIMARY KEY, grp integer NOT NULL, label text NOT NULL);
      INSERT INTO ps_ties VALUES ${tieValues()}; ANALYZE ps_ties;`);
    return connectionPayload('postgres', 'ps-postgres');
  },
  mysql: () => {
    myExec(`DROP TABLE IF EXISTS ps_ties; CREATE TABLE ps_ties (id INT PRIMARY KEY, grp INT NOT NULL, label VARCHAR(16) NOT NULL);
      INSERT INTO ps_ties VALUES ${tieValues()};`);
    return connectionPayload('mysql', 'ps-mysql');
  },
  sqlite: (dir) => {
    const file = join(dir, 'ties.db');
    seedSqlite(file, `CREATE TABLE ps_ties (id INTEGER PRIMARY KEY, grp INTEGER NOT NULL, label TEXT NOT NULL);
      INSERT INTO ps_ties VALUES ${tieValues()};`);
    return connectionPayload('sqlite', 'ps-sqlite', file);
  },
};

const editor = (page) => page.getByRole('textbox', { name: 'SQL editor' });

/** A browser page on a fresh host, connected to `payload`, recording run answers. */
async function session(payload, home) {
  const browser = await launchBrowser();
  const page = await (await browser.newContext()).newPage();
  await page.addInitScript(recordRunAnswersScript);
  return { browser, page, payload, home };
}

/** A fresh host seeded for `engine`, its page connected and showing ps_ties. */
async function tiesSession(engine) {
  const host = await startHost();
  const payload = ENGINES[engine](host.home);
  const { browser, page } = await session(payload, host.home);
  await saveAndConnect(page, host, payload);
  await openSeededTable(page, engine, 'ps_ties');
  await waitForGridRows(page, 100);
  return { host, browser, page };
}

/** Clicks the header of `column` and returns the run it started. */
async function sortBy(page, column) {
  const before = (await runQueries(page)).length;
  await page.getByTestId('data-grid').locator('th', { hasText: new RegExp(`^${column}$`) }).click();
  return waitForRunAfter(page, before);
}

for (const engine of Object.keys(ENGINES)) {
  describe(`statement text on ${engine}`, { skip: !serverAvailable(engine) && `${engine} server not configured` }, () => {
    let s;
    before(async () => {
      s = await tiesSession(engine);
    });
    after(async () => {
      await s?.browser.close();
      await s?.host.stop();
    });

    test('a statement ending in "; -- note" runs, and sorts', async () => {
      const { page } = s;
      const plain = await editor(page).inputValue();
      await editor(page).fill(`${plain}; -- note`);
      const before = (await runQueries(page)).length;
      await page.getByRole('button', { name: 'Run Query' }).click();
      let run = await waitForRunAfter(page, before);
      assert.equal(run.ok, true, run.error);
      assert.equal((await lastRunColumn(page)).length, 100);

      run = await sortBy(page, 'grp');
      assert.equal(run.ok, true, `${run.args.sql}\n${run.error}`);
      await page.getByTestId('sort-note').getByText('Sorted by: grp (asc)').waitFor();
      // The first page in grp order: the 83 rows of grp 0 (every third id), then 17 of grp 1.
      const expected = [...Array(83).fill('0'), ...Array(17).fill('1')];
      const grpColumn = async () => (await gridRows(page)).map((r) => r[1]);
      await page
        .waitForFunction(
          (want) => {
            const t = document.querySelector('[data-testid="data-grid"]');
            const got = Array.from(t.querySelectorAll('tbody > tr'), (tr) => Array.from(tr.cells).filter((td) => !td.hasAttribute('data-aux'))[1]?.textContent);
            return got.join(',') === want.join(',');
          },
          expected,
          { timeout: 10000 },
        )
        .catch(() => undefined);
      assert.deepEqual(await grpColumn(), expected);
    });
  });

  describe(`a tied sort on ${engine}`, { skip: !serverAvailable(engine) && `${engine} server not configured` }, () => {
    let s;
    before(async () => {
      s = await tiesSession(engine);
    });
    after(async () => {
      await s?.browser.close();
      await s?.host.stop();
    });

    test('pages through every row once, the primary key breaking the ties', async () => {
      const { page } = s;
      const run = await sortBy(page, 'grp');
      assert.equal(run.ok, true, `${run.args.sql}\n${run.error}`);
      for (const loaded of [200, TIES]) {
        const before = (await runQueries(page)).length;
        await page.getByRole('button', { name: 'Load More Rows' }).click();
        const more = await waitForRunAfter(page, before);
        assert.equal(more.ok, true, more.error);
        await waitForGridRows(page, loaded);
      }
      const rows = await page.getByTestId('data-grid').evaluate((t) =>
        Array.from(t.querySelectorAll('tbody > tr'), (tr) =>
          Array.from(tr.cells)
            .filter((td) => !td.hasAttribute('data-aux'))
            .map((td) => Number(td.textContent)),
        ),
      );
      const ids = rows.map((r) => r[0]);
      assert.equal(new Set(ids).size, TIES, 'no row twice');
      // grp ascending, and within one grp the ids ascending.
      const expected = [...rows].sort((a, b) => a[1] - b[1] || a[0] - b[0]).map((r) => r[0]);
      assert.deepEqual(ids, expected);
    });
  });
}

// A second database of the file's own, for the setting that belongs to it.
const SCS_DB = `${OWN_DB}_scs`;
const NASTY = "x\\' OR 1=1 --";

describe('a link value on PostgreSQL with standard_conforming_strings off', { skip: !serverAvailable('postgres') && 'postgres server not configured' }, () => {
  let host;
  let browser;
  let page;

  before(async () => {
    // The setting belongs to the test role in a database of its own, so no other test sees it.
    pgExec(`DROP DATABASE IF EXISTS ${SCS_DB} WITH (FORCE);`);
    pgExec(`CREATE DATABASE ${SCS_DB};`);
    pgExec(`ALTER ROLE CURRENT_USER IN DATABASE ${SCS_DB} SET standard_conforming_strings = off;`);
    // E'…' reads alike under either setting.
    pgExec(
      `CREATE TABLE sc_parent (code text PRIMARY KEY, label text NOT NULL);
       INSERT INTO sc_parent VALUES (E'x\\\\'' OR 1=1 --', 'the row'), ('plain', 'another'), ('other', 'a third');
       CREATE TABLE sc_child (id integer PRIMARY KEY, parent_code text REFERENCES sc_parent(code));
       INSERT INTO sc_child VALUES (1, E'x\\\\'' OR 1=1 --'), (2, 'plain');`,
      SCS_DB,
    );
    host = await startHost();
    const payload = { ...connectionPayload('postgres', 'scs-off'), database: SCS_DB };
    ({ browser, page } = await session(payload, host.home));
    await saveAndConnect(page, host, payload);
  });
  after(async () => {
    await browser?.close();
    await host?.stop();
    pgExec(`DROP DATABASE IF EXISTS ${SCS_DB} WITH (FORCE);`);
  });

  test('the setting is off for the connection', async () => {
    const id = (await coreCall(page, host, 'list_connections')).find((c) => c.name === 'scs-off').id;
    const answer = await coreCall(page, host, 'run_query', { connectionId: id, sql: 'SHOW standard_conforming_strings', queryToken: 'scs', limit: 1, offset: 0 });
    assert.deepEqual(answer.rows, [['off']]);
  });

  test('following the link reaches exactly its row', async () => {
    await openSeededTable(page, 'postgres', 'sc_child');
    await waitForGridRows(page, 2);
    const before = (await runQueries(page)).length;
    await page.getByTestId('data-grid').locator('td', { hasText: NASTY }).click();
    const run = await waitForRunAfter(page, before);
    assert.equal(run.ok, true, `${run.args.sql}\n${run.error}`);
    assert.deepEqual(await lastRunColumn(page), [NASTY], run.args.sql);
    await waitForGridRows(page, 1);
  });

  test('a filter on that value selects exactly its row', async () => {
    // In an sc_parent tab of its own, over all of its rows.
    await openSeededTable(page, 'postgres', 'sc_parent');
    await waitForGridRows(page, 3);
    await editor(page).fill('SELECT * FROM "sc_parent"');
    const before = (await runQueries(page)).length;
    await page.getByRole('button', { name: 'Run Query' }).click();
    assert.equal((await waitForRunAfter(page, before)).ok, true);
    await waitForGridRows(page, 3);
    for (const [operator, value] of [
      ['equals', NASTY],
      ['contains', "\\' OR"],
    ]) {
      const run = await applyCondition(page, { column: 'code', operator, value });
      assert.equal(run.ok, true, `${run.args.sql}\n${run.error}`);
      assert.deepEqual(await lastRunColumn(page), [NASTY], run.args.sql);
    }
  });
});

// The mode is the server's for every new session, so it is set on the second MariaDB server,
// which no other test of the page uses, and never on the one the other files share.
const NB_PORT = process.env.TESSIVA_MY_PORT_NOTLS;
const nbExec = (sql, database = OWN_DB) => engineSql('mysql', sql, { rows: true, database, port: NB_PORT });
const nbSkip = !serverAvailable('mysql') ? 'mysql server not configured' : !NB_PORT && notlsMissing();

function notlsMissing() {
  if (process.env.CI === 'true') throw new Error('TESSIVA_MY_PORT_NOTLS unset');
  return 'second mysql server not configured';
}

describe('a "50%" filter on MariaDB with NO_BACKSLASH_ESCAPES', { skip: nbSkip }, () => {
  let host;
  let browser;
  let page;
  let savedMode;

  before(async () => {
    nbExec(`DROP DATABASE IF EXISTS \`${OWN_DB}\`; CREATE DATABASE \`${OWN_DB}\`;`, 'mysql');
    nbExec(`CREATE TABLE nb_items (id INT PRIMARY KEY, name VARCHAR(16) NOT NULL);
      INSERT INTO nb_items VALUES (1, '50%'), (2, '50 percent'), (3, '5%0');`);
    // The server's mode for new sessions, put back when the test ends; the page connects after.
    savedMode = nbExec('SELECT @@GLOBAL.sql_mode;').trim();
    nbExec(`SET GLOBAL sql_mode = CONCAT_WS(',', NULLIF(@@GLOBAL.sql_mode, ''), 'NO_BACKSLASH_ESCAPES');`);
    host = await startHost();
    const payload = { ...connectionPayload('mysql', 'nbe'), port: Number(NB_PORT), ssl_mode: 'disable' };
    ({ browser, page } = await session(payload, host.home));
    await saveAndConnect(page, host, payload);
  });
  after(async () => {
    await browser?.close();
    await host?.stop();
    if (savedMode !== undefined) nbExec(`SET GLOBAL sql_mode = '${savedMode}';`);
    nbExec(`DROP DATABASE IF EXISTS \`${OWN_DB}\`;`, 'mysql');
  });

  test('the mode holds for the connection', async () => {
    const id = (await coreCall(page, host, 'list_connections')).find((c) => c.name === 'nbe').id;
    const answer = await coreCall(page, host, 'run_query', { connectionId: id, sql: 'SELECT @@SESSION.sql_mode', queryToken: 'nbe', limit: 1, offset: 0 });
    assert.match(answer.rows[0][0], /NO_BACKSLASH_ESCAPES/);
  });

  test('contains "50%" selects exactly the row with that text', async () => {
    await openSeededTable(page, 'mysql', 'nb_items');
    await waitForGridRows(page, 3);
    const run = await applyCondition(page, { column: 'name', operator: 'contains', value: '50%' });
    assert.equal(run.ok, true, `${run.args.sql}\n${run.error}`);
    assert.deepEqual(await lastRunIds(page), [1], run.args.sql);
  });
});
