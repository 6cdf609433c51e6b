// Every filter operator on every engine: the builder's statement runs on the real server and
// selects exactly the rows that the operator means. Texts that look like numbers ("007",
// "1e5", "0x1F"), LIKE wildcards, quotes and backslashes are matched as typed text.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { launchBrowser, seedSqlite, startHost } from '../lib/harness.js';
import { applyCondition, lastRunIds, recordRunAnswersScript, settledGridIds } from '../lib/filter_ui.js';
import {
  connectionPayload,
  myExec,
  openSeededTable,
  pgExec,
  saveAndConnect,
  serverAvailable,
  waitForGridRows,
} from '../lib/seed_query.js';
import { useOwnDatabases } from '../lib/databases.js';

useOwnDatabases(import.meta.url);

const uid = (n) => `a0000000-0000-4000-8000-00000000000${n}`;

const ROWS = [
  { id: 1, name: '007', note: 'a', qty: 7, price: 1.5, born: '2020-01-01', flag: true, uid: uid(1) },
  { id: 2, name: '7y', note: '', qty: 70, price: 20, born: '2021-06-15', flag: false, uid: uid(2) },
  { id: 3, name: '100000', note: null, qty: 100000, price: 19.75, born: '2022-12-31', flag: true, uid: uid(3) },
  { id: 4, name: '50%', note: 'x', qty: 5, price: 50, born: '2023-03-03', flag: null, uid: null },
  { id: 5, name: '50 percent', note: 'b_c', qty: 31, price: null, born: null, flag: false, uid: uid(5) },
  { id: 6, name: 'C:\\dir', note: 'bxc', qty: 0, price: 0, born: '2019-07-04', flag: true, uid: uid(6) },
  { id: 7, name: "O'Brien", note: 'y', qty: -3, price: 2.25, born: '2024-02-29', flag: false, uid: uid(7) },
  { id: 8, name: 'Wow!', note: null, qty: 12, price: 3, born: '2020-01-02', flag: null, uid: uid(8) },
  { id: 9, name: '0x1F', note: 'z', qty: 31, price: 7, born: '2020-05-05', flag: true, uid: uid(9) },
];

const has = (text, part) => text !== null && text.toLowerCase().includes(part.toLowerCase());

// [column, operator, value, value2, which rows]; MySQL has no boolean type (BOOLEAN is TINYINT,
// offered the number operators), so the boolean cases run on PostgreSQL and SQLite.
const CASES = [
  ['name', 'equals', "O'Brien", undefined, (r) => r.name === "O'Brien"],
  ['name', 'not_equals', '7y', undefined, (r) => r.name !== '7y'],
  ['name', 'contains', '007', undefined, (r) => has(r.name, '007')],
  ['name', 'contains', '1e5', undefined, (r) => has(r.name, '1e5')],
  ['name', 'contains', '0x1F', undefined, (r) => has(r.name, '0x1F')],
  ['name', 'contains', '50%', undefined, (r) => has(r.name, '50%')],
  ['name', 'contains', "'", undefined, (r) => has(r.name, "'")],
  ['name', 'contains', '!', undefined, (r) => has(r.name, '!')],
  ['name', 'contains', '\\', undefined, (r) => has(r.name, '\\')],
  ['name', 'contains', 'WOW', undefined, (r) => has(r.name, 'wow')],
  ['name', 'not_contains', '0', undefined, (r) => !has(r.name, '0')],
  ['name', 'starts_with', '50', undefined, (r) => r.name.startsWith('50')],
  ['name', 'ends_with', '\\dir', undefined, (r) => r.name.endsWith('\\dir')],
  ['note', 'contains', 'b_c', undefined, (r) => has(r.note, 'b_c')],
  ['note', 'not_contains', 'b', undefined, (r) => r.note !== null && !has(r.note, 'b')],
  ['note', 'equals', '', undefined, (r) => r.note === ''],
  ['note', 'is_empty', undefined, undefined, (r) => r.note === '' || r.note === null],
  ['note', 'is_not_empty', undefined, undefined, (r) => r.note !== '' && r.note !== null],
  ['note', 'is_null', undefined, undefined, (r) => r.note === null],
  ['note', 'is_not_null', undefined, undefined, (r) => r.note !== null],
  ['qty', 'equals', '31', undefined, (r) => r.qty === 31],
  ['qty', 'equals', '1e5', undefined, (r) => r.qty === 100000],
  ['qty', 'not_equals', '31', undefined, (r) => r.qty !== 31],
  ['qty', 'greater_than', '31', undefined, (r) => r.qty > 31],
  ['qty', 'greater_than_or_equals', '31', undefined, (r) => r.qty >= 31],
  ['qty', 'less_than', '0', undefined, (r) => r.qty < 0],
  ['qty', 'less_than_or_equals', '7', undefined, (r) => r.qty <= 7],
  ['qty', 'between', '5', '31', (r) => r.qty >= 5 && r.qty <= 31],
  ['price', 'greater_than', '19.5', undefined, (r) => r.price !== null && r.price > 19.5],
  ['price', 'between', '1.5', '3', (r) => r.price !== null && r.price >= 1.5 && r.price <= 3],
  ['price', 'is_null', undefined, undefined, (r) => r.price === null],
  ['price', 'is_not_null', undefined, undefined, (r) => r.price !== null],
  ['born', 'equals', '2021-06-15', undefined, (r) => r.born === '2021-06-15'],
  ['born', 'not_equals', '2021-06-15', undefined, (r) => r.born !== null && r.born !== '2021-06-15'],
  ['born', 'before', '2020-01-02', undefined, (r) => r.born !== null && r.born < '2020-01-02'],
  ['born', 'after', '2023-03-03', undefined, (r) => r.born !== null && r.born > '2023-03-03'],
  ['born', 'date_between', '2020-01-01', '2020-12-31', (r) => r.born !== null && r.born >= '2020-01-01' && r.born <= '2020-12-31'],
  ['born', 'is_null', undefined, undefined, (r) => r.born === null],
  ['born', 'is_not_null', undefined, undefined, (r) => r.born !== null],
  ['flag', 'is_true', undefined, undefined, (r) => r.flag === true, ['postgres', 'sqlite']],
  ['flag', 'is_false', undefined, undefined, (r) => r.flag === false, ['postgres', 'sqlite']],
  ['flag', 'is_null', undefined, undefined, (r) => r.flag === null, ['postgres', 'sqlite']],
  ['flag', 'is_not_null', undefined, undefined, (r) => r.flag !== null, ['postgres', 'sqlite']],
  ['uid', 'equals', uid(2), undefined, (r) => r.uid === uid(2)],
  ['uid', 'not_equals', uid(2), undefined, (r) => r.uid !== null && r.uid !== uid(2)],
  ['uid', 'is_null', undefined, undefined, (r) => r.uid === null],
  ['uid', 'is_not_null', undefined, undefined, (r) => r.uid !== null],
];

function sqlText(v) {
  return v === null ? 'NULL' : `'${v.replaceAll("'", "''")}'`;
}

function values(engine) {
  return ROWS.map((r) => {
    // MySQL reads backslashes in quotes as escapes.
    const text = (v) => (engine === 'mysql' && v !== null ? sqlText(v.replaceAll('\\', '\\\\')) : sqlText(v));
    const flag = r.flag === null ? 'NULL' : engine === 'sqlite' ? (r.flag ? '1' : '0') : r.flag ? 'TRUE' : 'FALSE';
    const num = (v) => (v === null ? 'NULL' : String(v));
    return `(${r.id}, ${text(r.name)}, ${text(r.note)}, ${r.qty}, ${num(r.price)}, ${sqlText(r.born)}, ${flag}, ${sqlText(r.uid)})`;
  }).join(',\n');
}

const COLUMNS = 'id, name, note, qty, price, born, flag, uid';

const ENGINES = {
  postgres: {
    schema: 'public',
    seed() {
      pgExec(`
        DROP TABLE IF EXISTS fo_items;
        CREATE TABLE fo_items (id integer PRIMARY KEY, name text NOT NULL, note text, qty integer NOT NULL,
          price double precision, born date, flag boolean, uid uuid);
        INSERT INTO fo_items (${COLUMNS}) VALUES ${values('postgres')};
      `);
      return connectionPayload('postgres', 'fo-postgres');
    },
  },
  mysql: {
    schema: process.env.TESSIVA_MY_DB,
    seed() {
      myExec(`
        DROP TABLE IF EXISTS fo_items;
        CREATE TABLE fo_items (id INT PRIMARY KEY, name VARCHAR(32) NOT NULL, note VARCHAR(32), qty INT NOT NULL,
          price DOUBLE, born DATE, flag BOOLEAN, uid UUID);
        INSERT INTO fo_items (${COLUMNS}) VALUES ${values('mysql')};
      `);
      return connectionPayload('mysql', 'fo-mysql');
    },
  },
  sqlite: {
    schema: 'main',
    seed(dir) {
      const file = join(dir, 'filters.db');
      seedSqlite(
        file,
        `CREATE TABLE fo_items (id INTEGER PRIMARY KEY, name TEXT NOT NULL, note TEXT, qty INTEGER NOT NULL,
           price REAL, born DATE, flag BOOLEAN, uid UUID);
         INSERT INTO fo_items (${COLUMNS}) VALUES ${values('sqlite')};`,
      );
      return connectionPayload('sqlite', 'fo-sqlite', file);
    },
  },
};

// The engines' suites are independent (each has its own host, page and data): they run side by
// side, while the cases of one suite, which share its page, run one after the other.
describe('filter operators on every engine', { concurrency: true }, () => {
  for (const [engine, setup] of Object.entries(ENGINES)) {
    describe(`filter operators on ${engine}`, { concurrency: 1, skip: !serverAvailable(engine) && `${engine} server not configured` }, () => {
      let host;
      let browser;
      let page;

      before(async () => {
        host = await startHost();
        const payload = setup.seed(host.home);
        browser = await launchBrowser();
        page = await (await browser.newContext()).newPage();
        await page.addInitScript(recordRunAnswersScript);
        await saveAndConnect(page, host, payload);
        await openSeededTable(page, engine, 'fo_items');
        await waitForGridRows(page, ROWS.length);
      });
      after(async () => {
        await browser?.close();
        await host?.stop();
      });

      for (const [column, operator, value, value2, pick, engines] of CASES) {
        if (engines && !engines.includes(engine)) continue;
        const shown = value === undefined ? '' : ` ${JSON.stringify(value)}${value2 === undefined ? '' : ` and ${JSON.stringify(value2)}`}`;
        test(`${column} ${operator}${shown}`, async () => {
          const run = await applyCondition(page, { column, operator, value, value2 });
          assert.equal(run.ok, true, `${run.args.sql}\n${run.error}`);
          const expected = ROWS.filter(pick).map((r) => r.id);
          assert.deepEqual(await lastRunIds(page), expected, run.args.sql);
          assert.deepEqual(await settledGridIds(page, expected), expected, run.args.sql);
        });
      }
    });
  }
});
