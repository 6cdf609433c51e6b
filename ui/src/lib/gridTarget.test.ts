import { describe, expect, test } from 'vitest';
import type { DbType, SchemaTree } from '../bridge/types';
import { decideGrid, readsOnlyTable, statementTable, type GridTab } from './gridTarget';
import type { HeldResult, TableRef, Wrapper } from './queryRun';

const USERS: TableRef = { schema: 'main', table: 'users' };
const PG_USERS: TableRef = { schema: 'public', table: 'users' };
const MY_USERS: TableRef = { schema: 'shop', table: 'users' };

describe('readsOnlyTable', () => {
  test.each<[string, DbType, TableRef, string, boolean]>([
    ['the opening statement', 'sqlite', USERS, 'SELECT * FROM "users"', true],
    ['a WHERE and ORDER BY', 'sqlite', USERS, 'select * from users where id > 2 order by name desc;', true],
    ['plain column names', 'sqlite', USERS, 'SELECT id, "name" FROM main.users WHERE credits > 1', true],
    ['a sub-query that only filters', 'sqlite', USERS, 'SELECT * FROM users WHERE id IN (SELECT user_id FROM orders)', true],
    ['a trailing comment', 'sqlite', USERS, 'SELECT * FROM users -- note', true],
    ['another table', 'sqlite', USERS, 'SELECT * FROM orders', false],
    ['a table whose name starts the same', 'sqlite', USERS, 'SELECT * FROM users2', false],
    ['a join', 'sqlite', USERS, 'SELECT * FROM users JOIN orders ON orders.user_id = users.id', false],
    ['a comma join', 'sqlite', USERS, 'SELECT * FROM users, orders', false],
    ['an alias', 'sqlite', USERS, 'SELECT * FROM users u', false],
    ['a union', 'sqlite', USERS, 'SELECT * FROM users WHERE id = 1 UNION SELECT * FROM orders', false],
    ['a derived table', 'sqlite', USERS, 'SELECT * FROM (SELECT * FROM orders) AS users', false],
    ['a renamed column', 'sqlite', USERS, 'SELECT name AS id FROM users', false],
    ['an expression', 'sqlite', USERS, 'SELECT credits + 1 FROM users', false],
    ['DISTINCT', 'sqlite', USERS, 'SELECT DISTINCT name FROM users', false],
    ['a GROUP BY', 'sqlite', USERS, 'SELECT * FROM users GROUP BY name', false],
    ['an UPDATE … RETURNING', 'sqlite', USERS, 'UPDATE users SET credits = credits + 1 WHERE id = 3 RETURNING *', false],
    ['a DELETE', 'sqlite', USERS, 'DELETE FROM users WHERE id = 3', false],
    ['a second statement', 'sqlite', USERS, 'SELECT * FROM users; DELETE FROM users', false],
    ['a CTE', 'sqlite', USERS, 'WITH x AS (SELECT * FROM orders) SELECT * FROM users', false],
    ['PostgreSQL public unqualified', 'postgres', PG_USERS, 'SELECT * FROM users', true],
    ['PostgreSQL quoted upper case', 'postgres', PG_USERS, 'SELECT * FROM "Users"', false],
    ['PostgreSQL folded upper case', 'postgres', PG_USERS, 'SELECT * FROM USERS', true],
    ['PostgreSQL other schema', 'postgres', PG_USERS, 'SELECT * FROM audit.users', false],
    ['PostgreSQL dollar quotes', 'postgres', PG_USERS, 'SELECT * FROM users WHERE name = $$a$$', true],
    ['a join inside a dollar quote is text', 'postgres', PG_USERS, "SELECT * FROM users WHERE name = $q$ JOIN orders $q$", true],
    ['a join after a dollar quote', 'postgres', PG_USERS, 'SELECT * FROM users WHERE name = $$a$$ UNION SELECT * FROM orders', false],
    ['MySQL executable comment holding the condition', 'mysql', MY_USERS, 'SELECT * FROM shop.users /*! WHERE id = 1 */', true],
    ['MySQL backslash in a string', 'mysql', MY_USERS, "SELECT * FROM shop.users WHERE a = 'x\\' JOIN t' ", true],
    ['MySQL qualified', 'mysql', MY_USERS, 'SELECT * FROM `shop`.`users` WHERE id = 1', true],
    ['MySQL unqualified (the session database is not known)', 'mysql', MY_USERS, 'SELECT * FROM users', false],
    ['MySQL executable comment', 'mysql', MY_USERS, 'SELECT * FROM shop.users /*! UNION SELECT * FROM orders */', false],
  ])('%s', (_, engine, table, sql, expected) => {
    expect(readsOnlyTable(sql, table, engine)).toBe(expected);
  });
});

const held = (over: Partial<HeldResult['source']> = {}, columns = ['id', 'name', 'credits']): HeldResult => ({
  columns,
  rows: [[1, 'ann', 10]],
  has_more: true,
  source: { connectionId: 'staging', statement: 'SELECT * FROM "users"', nextOffset: 1, table: USERS, wrapper: null, ...over },
});

const schemaWith = (primaryKey: string[]): SchemaTree => ({
  schemas: [{ name: 'main', tables: [{ name: 'users', columns: [], primary_key: primaryKey }] }],
});

const tab = (over: Partial<GridTab> = {}): GridTab => ({
  table: USERS,
  engine: 'sqlite',
  schema: schemaWith(['id']),
  ...over,
});

describe('decideGrid', () => {
  test.each<[string, HeldResult | null, string | null, GridTab, string | null, string | null]>([
    ['rows of the tab’s table on the active connection', held(), 'staging', tab(), null, 'staging'],
    ['rows of another connection', held(), 'prod', tab(), 'other-connection', null],
    ['no open connection', held(), null, tab(), 'other-connection', null],
    ['rows of another statement', held({ statement: 'SELECT * FROM orders', table: null }), 'staging', tab(), 'other-statement', null],
    ['rows recorded for another table', held({ table: { schema: 'main', table: 'orders' } }), 'staging', tab(), 'other-statement', null],
    ['repeated column names', held({}, ['id', 'id']), 'staging', tab(), 'repeated-columns', null],
    ['a composite key', held(), 'staging', tab({ schema: schemaWith(['id', 'name']) }), 'composite-key', null],
    ['the query view', held({ table: null }), 'staging', tab({ table: null }), null, null],
    ['no held result', null, 'staging', tab(), null, null],
    ['a statement without columns', held({}, []), 'staging', tab(), null, null],
  ])('%s', (_, h, active, t, off, target) => {
    const d = decideGrid(h, active, t);
    expect(d.off).toBe(off);
    expect(d.target?.connectionId ?? null).toBe(target);
  });

  test.each<[string, string[], number, number]>([
    ['the primary key picks and names rows', ['id'], 0, 0],
    ['without a primary key the first column picks rows, the row object names them', [], 0, -1],
  ])('%s', (_, primaryKey, keyIdx, identityIdx) => {
    const d = decideGrid(held(), 'staging', tab({ schema: schemaWith(primaryKey) }));
    expect(d.target?.keyIdx).toBe(keyIdx);
    expect(d.target?.identityIdx).toBe(identityIdx);
  });

  const sortedUsers = { base: 'SELECT * FROM "users"', filters: 0 };
  test.each<[string, string, Wrapper | null, string]>([
    ['the shown statement when it is a row query', 'SELECT * FROM users WHERE id > 2', null, 'SELECT * FROM users WHERE id > 2'],
    ['a sorted wrapper of it', 'SELECT * FROM (SELECT * FROM "users"\n) AS filtered_data ORDER BY "id" DESC', sortedUsers, 'SELECT * FROM (SELECT * FROM "users"\n) AS filtered_data ORDER BY "id" DESC'],
    ['else the tab’s opening statement', 'UPDATE users SET credits = 1 RETURNING *', null, 'SELECT * FROM "users"'],
  ])('after an insert it reloads %s', (_, statement, wrapper, reload) => {
    const d = decideGrid(held({ statement, wrapper }), 'staging', tab());
    expect(d.reload).toEqual({ statement: reload, table: USERS, wrapper: reload === statement ? wrapper : null });
  });

  test.each<[string, HeldResult | null, string | null, string | null]>([
    ['the shown row query', held({ statement: ' SELECT * FROM orders ' }), 'staging', 'SELECT * FROM orders'],
    ['the base under a shown wrapper', held({ statement: 'SELECT * FROM (SELECT 1\n) AS filtered_data', wrapper: { base: 'SELECT 1', filters: 1 } }), 'staging', 'SELECT 1'],
    ['nothing for a shown data change', held({ statement: 'DELETE FROM users RETURNING *' }), 'staging', null],
    ['nothing without a result', null, 'staging', null],
    ['nothing without a connection', held(), null, null],
  ])('a sort or filter wraps %s', (_, h, active, base) => {
    expect(decideGrid(h, active, tab()).wrapBase).toBe(base);
  });

  test.each<[string, HeldResult, string | null, boolean]>([
    ['more rows on the same connection', held(), 'staging', true],
    ['more rows of another connection', held(), 'prod', false],
    ['no more rows', { ...held(), has_more: false }, 'staging', false],
  ])('"Load More Rows" with %s', (_, h, active, offered) => {
    expect(decideGrid(h, active, tab()).nextPage !== null).toBe(offered);
  });
});

describe('statementTable', () => {
  const t = { table: USERS, engine: 'sqlite' as DbType };
  test.each<[string, string, string | null, HeldResult | null, string | null, TableRef | null]>([
    ['the opening statement', 'SELECT * FROM "users"', null, null, 'staging', USERS],
    ['a statement reading the table alone', 'SELECT * FROM users WHERE id = 2', null, null, 'staging', USERS],
    ['another table', 'SELECT * FROM orders', null, null, 'staging', null],
    ['a wrapper of the table', 'SELECT * FROM (SELECT * FROM "users"\n) AS filtered_data', 'SELECT * FROM "users"', null, 'staging', USERS],
    ['a wrapper of another table', 'SELECT * FROM (SELECT * FROM orders\n) AS filtered_data', 'SELECT * FROM orders', null, 'staging', null],
    ['the shown wrapper run again', 'W', null, held({ statement: 'W' }), 'staging', USERS],
    ['a new wrapper of the shown base', 'W2', 'B', held({ statement: 'W', wrapper: { base: 'B', filters: 0 } }), 'staging', USERS],
    ['the shown statement of another connection', 'W', null, held({ statement: 'W' }), 'prod', null],
  ])('%s', (_, statement, base, h, connectionId, expected) => {
    expect(statementTable(statement, base, h, connectionId, t)).toEqual(expected);
  });

  test('the query view has no table', () => {
    expect(statementTable('SELECT * FROM users', null, null, 'staging', { table: null, engine: 'sqlite' })).toBeNull();
  });
});
