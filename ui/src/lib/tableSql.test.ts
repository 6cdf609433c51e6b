import { describe, expect, it } from 'vitest';
import type { ConnectionInfo, DbType } from '../bridge/types';
import { activeEngine, buildTableSql, foreignKeySql, type ForeignKeyTarget } from './tableSql';

describe('buildTableSql', () => {
  it.each<[DbType, string, string, string]>([
    ['postgres', 'public', 'users', 'SELECT * FROM "users"'],
    ['postgres', 'sales', 'orders', 'SELECT * FROM "sales"."orders"'],
    ['postgres', 'Public', 'x', 'SELECT * FROM "Public"."x"'],
    ['postgres', 'we"ird', 'ta"ble', 'SELECT * FROM "we""ird"."ta""ble"'],
    ['postgres', '', 't', 'SELECT * FROM ""."t"'],
    ['sqlite', 'main', 'items', 'SELECT * FROM "items"'],
    ['sqlite', 'other', 'a"b', 'SELECT * FROM "a""b"'],
    ['mysql', 'shop', 'orders', 'SELECT * FROM `shop`.`orders`'],
    ['mysql', '', 'orders', 'SELECT * FROM `orders`'],
    ['mysql', 'sh`op', 'or`ders', 'SELECT * FROM `sh``op`.`or``ders`'],
    ['mysql', 'public', 't', 'SELECT * FROM `public`.`t`'],
  ])('%s %j.%j', (engine, schema, table, sql) => {
    expect(buildTableSql(engine, schema, table)).toBe(sql);
  });
});

describe('foreignKeySql', () => {
  const target = (filterValue: ForeignKeyTarget['filterValue'], schema = 'public', filterColumn = 'id'): ForeignKeyTarget => ({
    schema,
    table: 'customers',
    filterColumn,
    filterValue,
  });
  it.each<[DbType, ForeignKeyTarget, string]>([
    ['postgres', target(42), 'SELECT * FROM "customers" WHERE "id" = 42'],
    ['postgres', target("O'Brien", 'crm', 'name'), `SELECT * FROM "crm"."customers" WHERE "name" = 'O''Brien'`],
    ['postgres', target(true, 'public', 'active'), 'SELECT * FROM "customers" WHERE "active" = TRUE'],
    ['postgres', target(false, 'public', 'active'), 'SELECT * FROM "customers" WHERE "active" = FALSE'],
    ['postgres', target(9007199254740993n), 'SELECT * FROM "customers" WHERE "id" = 9007199254740993'],
    ['postgres', target(-2.5, 'public', 'co"l'), 'SELECT * FROM "customers" WHERE "co""l" = -2.5'],
    ['sqlite', target('x', 'main'), `SELECT * FROM "customers" WHERE "id" = 'x'`],
    ['mysql', target("it's", 'shop', 'na`me'), "SELECT * FROM `shop`.`customers` WHERE `na``me` = 'it''s'"],
    ['mysql', target(7, ''), 'SELECT * FROM `customers` WHERE `id` = 7'],
    ['mysql', target('dir\\', 'shop', 'path'), "SELECT * FROM `shop`.`customers` WHERE `path` = 'dir\\\\'"],
    // PostgreSQL: E'…' when a backslash is in the value, read alike under either standard_conforming_strings.
    ['postgres', target('dir\\', 'public', 'path'), `SELECT * FROM "customers" WHERE "path" = E'dir\\\\'`],
    ['postgres', target("x\\' OR 1=1 --", 'public', 'path'), `SELECT * FROM "customers" WHERE "path" = E'x\\\\'' OR 1=1 --'`],
    ['sqlite', target("x\\' OR 1=1 --", 'main', 'path'), `SELECT * FROM "customers" WHERE "path" = 'x\\'' OR 1=1 --'`],
  ])('%s → %s', (engine, _t, sql) => {
    expect(foreignKeySql(engine, _t)).toBe(sql);
  });
});

describe('activeEngine', () => {
  const conn = (id: string, db_type: DbType): ConnectionInfo => ({
    id,
    name: id,
    db_type,
    host: '',
    port: 0,
    database: '',
    user: '',
    ssl_mode: 'disable',
    is_connected: true,
  });
  it.each<[string | null, DbType]>([
    ['a', 'mysql'],
    ['b', 'sqlite'],
    ['missing', 'postgres'],
    [null, 'postgres'],
  ])('%j gives %s', (id, engine) => {
    expect(activeEngine([conn('a', 'mysql'), conn('b', 'sqlite')], id)).toBe(engine);
  });
});
