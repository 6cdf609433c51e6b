import { describe, expect, test } from 'vitest';
import type { DbType } from '../bridge/types';
import { isRowQuery } from './rowQuery';

describe('isRowQuery', () => {
  test.each<[string, DbType]>([
    ['SELECT * FROM items', 'postgres'],
    ['  select 1;', 'postgres'],
    ['-- note\nSELECT 1 -- trailing', 'sqlite'],
    ['/* c */ (SELECT 1)', 'postgres'],
    ['WITH x AS (SELECT 1 AS a) SELECT * FROM x', 'postgres'],
    ['VALUES (1), (2)', 'postgres'],
    ['TABLE items', 'postgres'],
    ["SELECT 'delete from t; update' AS s", 'postgres'],
    ['SELECT "into" FROM t', 'postgres'],
    ["SELECT 'it\\'s; DELETE' AS s", 'mysql'],
    ['SELECT $$ DELETE $$', 'postgres'],
  ])('%s is a row query', (sql, engine) => {
    expect(isRowQuery(sql, engine)).toBe(true);
  });

  test.each<[string, DbType]>([
    ['DELETE FROM items RETURNING *', 'postgres'],
    ['UPDATE items SET a = 1 RETURNING *', 'postgres'],
    ['INSERT INTO items VALUES (1) RETURNING *', 'sqlite'],
    ['WITH d AS (DELETE FROM items RETURNING *) SELECT * FROM d', 'postgres'],
    ['SELECT * INTO copy FROM items', 'postgres'],
    ['SELECT * FROM items FOR UPDATE', 'postgres'],
    ['SELECT 1; DELETE FROM items', 'sqlite'],
    ['SELECT 1 /*!; DELETE FROM items */', 'mysql'],
    ['EXPLAIN ANALYZE DELETE FROM items', 'postgres'],
    ['', 'postgres'],
    ['-- only a comment', 'postgres'],
  ])('%s is not', (sql, engine) => {
    expect(isRowQuery(sql, engine)).toBe(false);
  });
});
