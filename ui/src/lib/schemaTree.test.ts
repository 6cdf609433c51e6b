import { describe, expect, it } from 'vitest';
import type { SchemaInfo } from '../bridge/types';
import { orderSchemas, tableKey, tableMatches, visibleTables } from './schemaTree';

const schema = (name: string, tables: string[] = []): SchemaInfo => ({
  name,
  tables: tables.map((t) => ({ name: t, columns: [], primary_key: [] })),
});

describe('orderSchemas', () => {
  it.each<[string[], string[]]>([
    [['audit', 'public', 'zeta'], ['public', 'audit', 'zeta']],
    [['b', 'a', 'C'], ['a', 'b', 'C']],
    [['main'], ['main']],
    [['Public', 'public'], ['public', 'Public']],
    [[], []],
  ])('%j -> %j', (names, ordered) => {
    expect(orderSchemas(names.map((n) => schema(n))).map((s) => s.name)).toEqual(ordered);
  });
});

describe('tableMatches', () => {
  it.each<[string, string, boolean]>([
    ['customers', '', true],
    ['customers', '   ', true],
    ['customers', 'CUST', true],
    ['Customers', 'cust', true],
    ['customers', 'omer', true],
    ['customers', 'orders', false],
    // Surrounding spaces count once the text is not blank.
    ['customers', ' cust', false],
    ['order items', 'r i', true],
  ])('%j with %j: %s', (name, search, passes) => {
    expect(tableMatches(name, search)).toBe(passes);
  });
});

describe('visibleTables', () => {
  it('keeps the tree order and filters by the search', () => {
    const s = schema('public', ['users', 'orders', 'user_roles']);
    expect(visibleTables(s, 'USER').map((t) => t.name)).toEqual(['users', 'user_roles']);
    expect(visibleTables(s, 'nothing')).toEqual([]);
  });
});

describe('tableKey', () => {
  it('joins schema and table with a dot', () => {
    expect(tableKey('public', 'users')).toBe('public.users');
  });
});
