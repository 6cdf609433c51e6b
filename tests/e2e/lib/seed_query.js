// Seeded tables for the query panel's end-to-end tests, on each engine, and the steps that the
// tests share: connecting, opening a seeded table, reading the grid.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { coreCall, launchBrowser, recordCallsScript, seedSqlite, startHost, waitForAnswer } from './harness.js';
import { connectTo, openTableFromSidebar } from './ui.js';

export const PEOPLE_ROWS = 250;
export const BIG_KEY = '9007199254740993';

/** The seeded people rows: id 1..250, name "person_<id>", age derived from id. */
export function person(id) {
  return { id, name: `person_${id}`, age: ((id * 7) % 60) + 18 };
}

/** Ids of the "name contains 7 OR age ≥ 75" filter, ascending. */
export function expectedMatchAny() {
  const ids = [];
  for (let id = 1; id <= PEOPLE_ROWS; id++) {
    const p = person(id);
    if (p.name.includes('7') || p.age >= 75) ids.push(id);
  }
  return ids;
}

function peopleValues() {
  const rows = [];
  for (let id = 1; id <= PEOPLE_ROWS; id++) {
    const p = person(id);
    rows.push(`(${p.id}, '${p.name}', ${p.age})`);
  }
  return rows.join(',\n');
}

/** Whether the server variables of an engine are set; under CI a missing server is a failure. */
export function serverAvailable(engine) {
  const need =
    engine === 'postgres'
      ? ['TESSIVA_PG_HOST', 'TESSIVA_PG_PORT', 'TESSIVA_PG_USER', 'TESSIVA_PG_PASSWORD', 'TESSIVA_PG_DB']
      : engine === 'mysql'
        ? ['TESSIVA_MY_HOST', 'TESSIVA_MY_PORT', 'TESSIVA_MY_USER', 'TESSIVA_MY_PASSWORD', 'TESSIVA_MY_DB']
        : [];
  const missing = need.filter((v) => !process.env[v]);
  if (missing.length === 0) return true;
  if (process.env.CI === 'true') throw new Error(`${engine} test server not configured: ${missing.join(', ')} unset`);
  return false;
}

/**
 * Runs SQL through the engine's own command-line client ("postgres": psql over TLS, "mysql":
 * mariadb; the password goes through the environment, never the command line; "sqlite": sqlite3 on
 * `file`; in `database` and on `port` when given, else the test server's). With `rows` the statement's rows come back as
 * trimmed lines of tab-separated text; without it the SQL is a script and its standard output
 * comes back as it is.
 */
export function engineSql(engine, sql, { rows = false, file = '', database = '', port = '' } = {}) {
  const e = process.env;
  let program;
  let args;
  let env = e;
  if (engine === 'postgres') {
    program = 'psql';
    args = ['-X', '-q', '-v', 'ON_ERROR_STOP=1', '-h', e.TESSIVA_PG_HOST, '-p', port || e.TESSIVA_PG_PORT, '-U', e.TESSIVA_PG_USER, '-d', database || e.TESSIVA_PG_DB];
    if (rows) args.push('-At', '-F', '\t');
    env = { ...e, PGPASSWORD: e.TESSIVA_PG_PASSWORD, PGSSLMODE: 'require' };
  } else if (engine === 'mysql') {
    program = 'mariadb';
    args = ['--no-defaults', '-h', e.TESSIVA_MY_HOST, '-P', port || e.TESSIVA_MY_PORT, '-u', e.TESSIVA_MY_USER, database || e.TESSIVA_MY_DB];
    if (rows) args.push('-N', '-B');
    env = { ...e, MYSQL_PWD: e.TESSIVA_MY_PASSWORD };
  } else {
    program = 'sqlite3';
    args = rows ? ['-separator', '\t', file] : [file];
  }
  const out = execFileSync(program, args, {
    input: sql,
    env,
    encoding: 'utf8',
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  return rows ? out.trim() : out;
}

/** Runs psql on `sql` (in the test database, or `database`); answers its standard output. */
export function pgExec(sql, database = '') {
  return engineSql('postgres', sql, { database });
}

/** Runs the mariadb client on `sql` in the test database; answers its standard output (tab-separated, no headers). */
export function myExec(sql) {
  return engineSql('mysql', sql, { rows: true });
}

const DOC = {
  alpha: 'a long JSON document that the grid cuts and the value viewer shows whole',
  beta: [1, 2, 3],
  gamma: { id: 7, label: 'nested' },
  items: [
    { id: 1, label: 'first item' },
    { id: 2, label: 'second item' },
  ],
};

/** The document of qp_docs row 1, as the value viewer should show it. */
export const LONG_DOC_TEXT = JSON.stringify(DOC, null, 2);

/**
 * Creates the engine's tables: qp_people (250 rows), qp_orders (foreign key to qp_people),
 * qp_bigkeys (a key beyond 2^53) and, on PostgreSQL, qp_docs (a long jsonb value).
 * Returns the saved connection's payload (the SQLite file lives in `dir`).
 */
/**
 * A saved-connection payload for the engine's test server (`postgres`, `mysql`), or for the SQLite
 * file `file`.
 */
export function connectionPayload(engine, name, file = '') {
  const e = process.env;
  if (engine === 'postgres' || engine === 'mysql') {
    const v = engine === 'postgres' ? 'PG' : 'MY';
    return {
      name,
      db_type: engine,
      host: e[`TESSIVA_${v}_HOST`],
      port: Number(e[`TESSIVA_${v}_PORT`]),
      database: e[`TESSIVA_${v}_DB`],
      user: e[`TESSIVA_${v}_USER`],
      password: e[`TESSIVA_${v}_PASSWORD`],
      ssl_mode: 'require',
    };
  }
  return { name, db_type: 'sqlite', host: '', port: 0, database: file, user: '', password: '', ssl_mode: 'disable' };
}

export function seedEngine(engine, dir) {
  if (engine === 'postgres') {
    pgExec(`
      DROP TABLE IF EXISTS qp_orders, qp_people, qp_bigkeys, qp_docs;
      CREATE TABLE qp_people (id integer PRIMARY KEY, name text NOT NULL, age integer NOT NULL, price numeric(10,2));
      INSERT INTO qp_people (id, name, age) VALUES ${peopleValues()};
      UPDATE qp_people SET price = id + 0.5;
      CREATE TABLE qp_orders (id integer PRIMARY KEY, person_id integer REFERENCES qp_people(id));
      INSERT INTO qp_orders VALUES (1, 5), (2, 42), (3, NULL);
      CREATE TABLE qp_bigkeys (id bigint PRIMARY KEY, label text);
      INSERT INTO qp_bigkeys VALUES (${BIG_KEY}, 'big'), (1, 'small');
      CREATE TABLE qp_docs (id integer PRIMARY KEY, doc jsonb);
      INSERT INTO qp_docs VALUES (1, '${JSON.stringify(DOC)}');
      ANALYZE qp_people;
    `);
    return connectionPayload('postgres', 'qp-postgres');
  }
  if (engine === 'mysql') {
    myExec(`
      DROP TABLE IF EXISTS qp_orders, qp_people, qp_bigkeys;
      CREATE TABLE qp_people (id INT PRIMARY KEY, name VARCHAR(64) NOT NULL, age INT NOT NULL);
      INSERT INTO qp_people (id, name, age) VALUES ${peopleValues()};
      CREATE TABLE qp_orders (id INT PRIMARY KEY, person_id INT, FOREIGN KEY (person_id) REFERENCES qp_people(id));
      INSERT INTO qp_orders VALUES (1, 5), (2, 42), (3, NULL);
      CREATE TABLE qp_bigkeys (id BIGINT PRIMARY KEY, label VARCHAR(16));
      INSERT INTO qp_bigkeys VALUES (${BIG_KEY}, 'big'), (1, 'small');
      ANALYZE TABLE qp_people;
    `);
    return connectionPayload('mysql', 'qp-mysql');
  }
  const file = join(dir, 'query.db');
  seedSqlite(
    file,
    `CREATE TABLE qp_people (id INTEGER PRIMARY KEY, name TEXT NOT NULL, age INTEGER NOT NULL);
     INSERT INTO qp_people (id, name, age) VALUES ${peopleValues()};
     CREATE TABLE qp_orders (id INTEGER PRIMARY KEY, person_id INTEGER REFERENCES qp_people(id));
     INSERT INTO qp_orders VALUES (1, 5), (2, 42), (3, NULL);
     CREATE TABLE qp_bigkeys (id INTEGER PRIMARY KEY, label TEXT);
     INSERT INTO qp_bigkeys VALUES (${BIG_KEY}, 'big'), (1, 'small');`,
  );
  return connectionPayload('sqlite', 'qp-sqlite', file);
}

/** The schema group that the sidebar lists the seeded tables under. */
export function schemaOf(engine) {
  if (engine === 'postgres') return 'public';
  if (engine === 'mysql') return process.env.TESSIVA_MY_DB;
  return 'main';
}

/** Saves the connection, reloads the page and connects through the sidebar. */
export async function saveAndConnect(page, host, payload) {
  await page.addInitScript(recordCallsScript);
  await page.goto(host.url);
  await coreCall(page, host, 'save_connection', { payload });
  await page.reload();
  await waitForAnswer(page, 'list_connections');
  await connectTo(page, payload.name);
  await page.getByTestId('header-connection').getByText(payload.name).waitFor({ timeout: 15000 });
  await waitForAnswer(page, 'get_schema', 1, 15000);
}

/**
 * One engine suite's own host, data and browser, connected: `seedFn(engine, home)` answers the
 * connection payload. Close it with closeSeededPage.
 */
export async function openSeededPage(engine, seedFn) {
  const host = await startHost();
  const payload = seedFn(engine, host.home);
  const browser = await launchBrowser();
  const page = await (await browser.newContext()).newPage();
  await saveAndConnect(page, host, payload);
  return { host, browser, page, payload };
}

/** Ends what openSeededPage started (either part may be missing after a failed start). */
export async function closeSeededPage({ host, browser }) {
  await browser?.close();
  await host?.stop();
}

/** Opens a seeded table from the sidebar and waits for its first page in the grid. */
export async function openSeededTable(page, engine, table) {
  await openTableFromSidebar(page, table, schemaOf(engine));
  await page.getByTestId('data-grid').waitFor({ timeout: 15000 });
}

// The grid's body comes in several <tbody> blocks: rows are counted across all of them.

/**
 * The grid once every row it holds is in the document: a grid made anew puts the rows below its
 * first screen in just after that screen shows, and says aria-busy until then.
 */
export function settledGrid(page) {
  return page.locator('[data-testid="data-grid"]:not([aria-busy="true"])');
}

/** The grid's body rows: the text of each data cell (not "#", the checkbox or "Actions"). */
export async function gridRows(page) {
  return settledGrid(page).evaluate((table) =>
    Array.from(table.querySelectorAll('tbody > tr'), (tr) =>
      Array.from(tr.cells)
        .filter((td) => !td.hasAttribute('data-aux'))
        .map((td) => td.textContent),
    ),
  );
}

/** The number of body rows in the grid. */
export async function gridRowCount(page) {
  return settledGrid(page).evaluate((table) => table.querySelectorAll('tbody > tr').length);
}

/** Waits until the grid has exactly `n` body rows and none still to come. */
export async function waitForGridRows(page, n, timeout = 15000) {
  await page.waitForFunction(
    (count) => {
      const t = document.querySelector('[data-testid="data-grid"]');
      return t !== null && t.getAttribute('aria-busy') !== 'true' && t.querySelectorAll('tbody > tr').length === count;
    },
    n,
    { timeout },
  );
}

/** The `sql` of every run_query the page sent, in order. */
export async function sentQueries(page) {
  return page.evaluate(() => (window.__e2eCalls || []).filter((c) => c.cmd === 'run_query').map((c) => c.args));
}

/** Waits until every run_query the page sent has been answered. */
export async function waitForQueriesSettled(page, timeout = 15000) {
  await page.waitForFunction(
    () => (window.__e2eCalls || []).filter((c) => c.cmd === 'run_query').every((c) => c.answeredAt !== undefined),
    null,
    { timeout },
  );
}
