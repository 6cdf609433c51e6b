// Foreign-key link cells are PostgreSQL's only: on MariaDB and SQLite a table with a real foreign
// key shows its referencing values as plain cells. PostgreSQL runs the same steps to show that
// they do reach the links where there are any.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { calls, launchBrowser, nextFrames, startHost, waitForAnswer } from '../lib/harness.js';
import { connectionPayload, engineSql, gridRows, openSeededTable, saveAndConnect, serverAvailable, waitForGridRows } from '../lib/seed_query.js';
import { useOwnDatabases } from '../lib/databases.js';

useOwnDatabases(import.meta.url);

const PARENTS = "(1, 'one'), (2, 'two')";
const CHILDREN = '(1, 1), (2, 2), (3, NULL)';

const ENGINES = [
  {
    engine: 'postgres',
    links: 2,
    seed: `CREATE TABLE fl_parent (id integer PRIMARY KEY, name text NOT NULL);
      CREATE TABLE fl_child (id integer PRIMARY KEY, parent_id integer REFERENCES fl_parent (id));`,
    referenced: `SELECT confrelid::regclass::text FROM pg_constraint WHERE conrelid = 'fl_child'::regclass AND contype = 'f'`,
  },
  {
    engine: 'mysql',
    links: 0,
    seed: `CREATE TABLE fl_parent (id INT PRIMARY KEY, name VARCHAR(16) NOT NULL) ENGINE = InnoDB;
      CREATE TABLE fl_child (id INT PRIMARY KEY, parent_id INT, FOREIGN KEY (parent_id) REFERENCES fl_parent (id)) ENGINE = InnoDB;`,
    referenced: `SELECT REFERENCED_TABLE_NAME FROM information_schema.KEY_COLUMN_USAGE
      WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'fl_child' AND REFERENCED_TABLE_NAME IS NOT NULL`,
  },
  {
    engine: 'sqlite',
    links: 0,
    seed: `CREATE TABLE fl_parent (id INTEGER PRIMARY KEY, name TEXT NOT NULL);
      CREATE TABLE fl_child (id INTEGER PRIMARY KEY, parent_id INTEGER REFERENCES fl_parent (id));`,
    referenced: `SELECT "table" FROM pragma_foreign_key_list('fl_child')`,
  },
];

// The engines' suites are independent (each has its own host, page and data): they run side by
// side, while the cases of one suite, which share its page, run one after the other.
describe('link cells on every engine', { concurrency: true }, () => {
  for (const { engine, links, seed, referenced } of ENGINES) {
    describe(`link cells on ${engine}`, { concurrency: 1, skip: !serverAvailable(engine) && `${engine} server not configured` }, () => {
      let host;
      let browser;
      let page;
      let file;

      before(async () => {
        host = await startHost();
        file = join(host.home, 'links.db');
        engineSql(engine, `${seed}\nINSERT INTO fl_parent VALUES ${PARENTS};\nINSERT INTO fl_child VALUES ${CHILDREN};`, { file });
        browser = await launchBrowser();
        page = await (await browser.newContext()).newPage();
        await saveAndConnect(page, host, connectionPayload(engine, `fl-${engine}`, file));
      });
      after(async () => {
        await browser?.close();
        await host?.stop();
      });

      test(`a table with a foreign key shows ${links} link cells`, async () => {
        // The key is real on the server.
        assert.equal(engineSql(engine, referenced, { rows: true, file }), 'fl_parent');

        await openSeededTable(page, engine, 'fl_child');
        await waitForGridRows(page, 3);
        assert.deepEqual(
          (await gridRows(page)).map((r) => r.slice(0, 2)).sort((a, b) => Number(a[0]) - Number(b[0])),
          [
            ['1', '1'],
            ['2', '2'],
            ['3', 'NULL'],
          ],
        );
        // The page has had the core's answer on the table's keys and drawn what follows from it.
        await waitForAnswer(page, 'get_table_structure');
        const asked = (await calls(page)).filter((c) => c.cmd === 'get_table_structure');
        assert.deepEqual(
          asked.map((c) => c.args.table),
          ['fl_child'],
        );
        await nextFrames(page);
        if (links > 0) await page.getByTestId('data-grid').locator('td[data-link="true"]').first().waitFor({ timeout: 10000 });
        assert.equal(await page.getByTestId('data-grid').locator('td[data-link="true"]').count(), links);
      });
    });
  }
});
