import { describe, expect, test } from 'vitest';
import type { DbType } from '../bridge/types';
import {
  buildWhereClause,
  columnKindOf,
  filterColumnsOf,
  filterOperators,
  isOpeningSql,
  newCondition,
  withColumn,
  withOperator,
  operatorNeedsSecondValue,
  operatorNeedsValue,
  sqlLiteral,
  toggleSort,
  wrapSortAndFilter,
  type SortState,
} from './filterSql';
import type { FilterCondition } from './filters';

function cond(column: string, operator: string, value = '', value2?: string): FilterCondition {
  return { id: column + operator, column, columnType: 'text', operator, value, value2 };
}

describe('columnKindOf', () => {
  test.each([
    ['boolean', 'boolean'],
    ['BOOL', 'boolean'],
    ['uuid', 'uuid'],
    ['integer', 'number'],
    ['bigint', 'number'],
    ['smallserial', 'number'],
    ['numeric', 'number'],
    ['decimal', 'number'],
    ['real', 'number'],
    ['double precision', 'number'],
    ['float8', 'number'],
    ['money', 'number'],
    ['interval', 'number'],
    ['point', 'number'],
    ['int(11)', 'number'],
    ['numeric(10,2)', 'number'],
    ['date', 'date'],
    ['timestamp with time zone', 'date'],
    ['time without time zone', 'date'],
    ['datetime', 'date'],
    ['character varying', 'text'],
    ['jsonb', 'text'],
    ['', 'text'],
  ])('%s → %s', (type, kind) => {
    expect(columnKindOf(type)).toBe(kind);
  });
});

// The type texts that the three engines report for their columns (PostgreSQL's format_type,
// MariaDB's DATA_TYPE, SQLite's declared type), read off real servers.
describe('columnKindOf over the engines\' own type texts', () => {
  test.each<[string, string, string]>([
    ['postgres', 'smallint', 'number'],
    ['postgres', 'integer', 'number'],
    ['postgres', 'bigint', 'number'],
    ['postgres', 'numeric', 'number'],
    ['postgres', 'numeric(12,2)', 'number'],
    ['postgres', 'numeric(10,0)', 'number'],
    ['postgres', 'numeric(12,2)[]', 'number'],
    ['postgres', 'numeric(5,0)[]', 'number'],
    ['postgres', 'integer[]', 'number'],
    ['postgres', 'real', 'number'],
    ['postgres', 'double precision', 'number'],
    ['postgres', 'money', 'number'],
    ['postgres', 'date', 'date'],
    ['postgres', 'date[]', 'date'],
    ['postgres', 'time without time zone', 'date'],
    ['postgres', 'time with time zone', 'date'],
    ['postgres', 'timestamp without time zone', 'date'],
    ['postgres', 'timestamp with time zone', 'date'],
    ['postgres', 'timestamp(3) with time zone', 'date'],
    ['postgres', 'boolean', 'boolean'],
    ['postgres', 'uuid', 'uuid'],
    ['postgres', 'character varying(20)', 'text'],
    ['mysql', 'tinyint', 'number'],
    ['mysql', 'smallint', 'number'],
    ['mysql', 'mediumint', 'number'],
    ['mysql', 'int', 'number'],
    ['mysql', 'bigint', 'number'],
    ['mysql', 'decimal', 'number'],
    ['mysql', 'float', 'number'],
    ['mysql', 'double', 'number'],
    ['mysql', 'date', 'date'],
    ['mysql', 'datetime', 'date'],
    ['mysql', 'timestamp', 'date'],
    ['mysql', 'time', 'date'],
    ['mysql', 'uuid', 'uuid'],
    ['mysql', 'varchar', 'text'],
    ['sqlite', 'INTEGER', 'number'],
    ['sqlite', 'INT', 'number'],
    ['sqlite', 'BIGINT', 'number'],
    ['sqlite', 'NUMERIC', 'number'],
    ['sqlite', 'NUMERIC(12,2)', 'number'],
    ['sqlite', 'DECIMAL', 'number'],
    ['sqlite', 'DECIMAL(10, 2)', 'number'],
    ['sqlite', 'REAL', 'number'],
    ['sqlite', 'DOUBLE PRECISION', 'number'],
    ['sqlite', 'FLOAT', 'number'],
    ['sqlite', 'DATE', 'date'],
    ['sqlite', 'DATETIME', 'date'],
    ['sqlite', 'TIMESTAMP', 'date'],
    ['sqlite', 'TIME', 'date'],
    ['sqlite', 'BOOLEAN', 'boolean'],
    ['sqlite', 'BOOL', 'boolean'],
    ['sqlite', 'UUID', 'uuid'],
    ['sqlite', 'VARCHAR(20)', 'text'],
    ['sqlite', '', 'text'],
  ])('%s %j → %s', (_, type, kind) => {
    expect(columnKindOf(type)).toBe(kind);
  });
});

describe('filterOperators', () => {
  test.each([
    ['text', ['equals', 'not_equals', 'contains', 'not_contains', 'starts_with', 'ends_with', 'is_empty', 'is_not_empty', 'is_null', 'is_not_null']],
    ['number', ['equals', 'not_equals', 'greater_than', 'greater_than_or_equals', 'less_than', 'less_than_or_equals', 'between', 'is_null', 'is_not_null']],
    ['date', ['equals', 'not_equals', 'before', 'after', 'date_between', 'is_null', 'is_not_null']],
    ['boolean', ['is_true', 'is_false', 'is_null', 'is_not_null']],
    ['uuid', ['equals', 'not_equals', 'is_null', 'is_not_null']],
  ] as const)('%s', (kind, ids) => {
    expect(filterOperators(kind).map((o) => o.value)).toEqual(ids);
  });

  test('labels', () => {
    expect(filterOperators('number').map((o) => o.label)).toEqual(['=', '≠', '>', '≥', '<', '≤', 'between', 'is null', 'is not null']);
    expect(filterOperators('text')[3]).toEqual({ value: 'not_contains', label: 'does not contain' });
    expect(filterOperators('date')[4]).toEqual({ value: 'date_between', label: 'between' });
  });

  test('which operators take values', () => {
    for (const op of ['is_null', 'is_not_null', 'is_empty', 'is_not_empty', 'is_true', 'is_false']) {
      expect(operatorNeedsValue(op)).toBe(false);
    }
    for (const op of ['equals', 'contains', 'between', 'before']) expect(operatorNeedsValue(op)).toBe(true);
    expect(['between', 'date_between', 'equals'].map(operatorNeedsSecondValue)).toEqual([true, true, false]);
  });
});

describe('sqlLiteral', () => {
  // Values by engine: [postgres, mysql, sqlite].
  test.each<[string, string, string, string]>([
    ["O'Brien", "'O''Brien'", "'O''Brien'", "'O''Brien'"],
    ['42', '42', '42', '42'],
    [' 42 ', ' 42 ', ' 42 ', ' 42 '],
    ['', "''", "''", "''"],
    ['-3.5e+2', '-3.5e+2', '-3.5e+2', '-3.5e+2'],
    ['007', '007', '007', '007'],
    // 0x/0o/0b integers as their value: no engine reads all three forms as numbers.
    ['0x1F', '31', '31', '31'],
    ['0O17', '15', '15', '15'],
    ['0b101', '5', '5', '5'],
    ['.5', "'.5'", "'.5'", "'.5'"],
    ['-0x1F', "'-0x1F'", "'-0x1F'", "'-0x1F'"],
    ['12abc', "'12abc'", "'12abc'", "'12abc'"],
    ['2024-01-31', "'2024-01-31'", "'2024-01-31'", "'2024-01-31'"],
    ['   ', "'   '", "'   '", "'   '"],
    ['a\\b', "E'a\\\\b'", "'a\\\\b'", "'a\\b'"],
    ["x\\' OR 1=1 --", "E'x\\\\'' OR 1=1 --'", "'x\\\\'' OR 1=1 --'", "'x\\'' OR 1=1 --'"],
  ])('%j', (value, postgres, mysql, sqlite) => {
    expect([sqlLiteral(value, 'postgres'), sqlLiteral(value, 'mysql'), sqlLiteral(value, 'sqlite')]).toEqual([postgres, mysql, sqlite]);
  });
});

describe('buildWhereClause', () => {
  const nameOrAge = [cond('name', 'contains', 'ab'), cond('age', 'greater_than_or_equals', '30')];
  test.each<[DbType, string]>([
    ['postgres', `"name"::text ILIKE '%' || 'ab' || '%' OR "age" >= 30`],
    ['mysql', "`name` LIKE CONCAT('%', 'ab', '%') OR `age` >= 30"],
    ['sqlite', `"name" LIKE '%' || 'ab' || '%' OR "age" >= 30`],
  ])('name contains ab OR age ≥ 30 on %s', (engine, text) => {
    expect(buildWhereClause(nameOrAge, 'OR', engine)).toBe(text);
  });

  test.each<[DbType, string]>([
    ['postgres', `"we""ird" = 'x' AND "a" BETWEEN 1 AND 5 AND ("s" = '' OR "s" IS NULL)`],
    ['mysql', "`we\"ird` = 'x' AND `a` BETWEEN 1 AND 5 AND (`s` = '' OR `s` IS NULL)"],
    ['sqlite', `"we""ird" = 'x' AND "a" BETWEEN 1 AND 5 AND ("s" = '' OR "s" IS NULL)`],
  ])('quoted names, between and is_empty on %s', (engine, text) => {
    const list = [cond('we"ird', 'equals', 'x'), cond('a', 'between', '1', '5'), cond('s', 'is_empty')];
    expect(buildWhereClause(list, 'AND', engine)).toBe(text);
  });

  test('a backtick in a MySQL name is doubled', () => {
    expect(buildWhereClause([cond('a`b', 'is_null')], 'AND', 'mysql')).toBe('`a``b` IS NULL');
  });

  test.each<[string, string, string | undefined, string]>([
    ['equals', 'v', undefined, `"c" = 'v'`],
    ['unknown_op', 'v', undefined, `"c" = 'v'`],
    ['not_equals', '3', undefined, `"c" != 3`],
    ['not_contains', 'x', undefined, `"c"::text NOT ILIKE '%' || 'x' || '%'`],
    ['starts_with', 'x', undefined, `"c"::text ILIKE 'x' || '%'`],
    ['ends_with', 'x', undefined, `"c"::text ILIKE '%' || 'x'`],
    ['is_not_empty', '', undefined, `("c" != '' AND "c" IS NOT NULL)`],
    ['greater_than', '1', undefined, `"c" > 1`],
    ['after', '2024-01-01', undefined, `"c" > '2024-01-01'`],
    ['before', '2024-01-01', undefined, `"c" < '2024-01-01'`],
    ['less_than', '1', undefined, `"c" < 1`],
    ['less_than_or_equals', '1', undefined, `"c" <= 1`],
    ['date_between', '2024-01-01', '2024-02-01', `"c" BETWEEN '2024-01-01' AND '2024-02-01'`],
    ['between', '1', undefined, `"c" BETWEEN 1 AND `],
    ['between', '1', '', `"c" BETWEEN 1 AND `],
    ['is_true', '', undefined, `"c" = TRUE`],
    ['is_false', '', undefined, `"c" = FALSE`],
    ['is_null', '', undefined, `"c" IS NULL`],
    ['is_not_null', '', undefined, `"c" IS NOT NULL`],
  ])('PostgreSQL %s', (operator, value, value2, text) => {
    expect(buildWhereClause([cond('c', operator, value, value2)], 'AND', 'postgres')).toBe(text);
  });

  test.each<[DbType, string]>([
    ['mysql', "`c` NOT LIKE CONCAT('%', 'x', '%') AND `c` LIKE CONCAT('x', '%') AND `c` LIKE CONCAT('%', 'x')"],
    ['sqlite', `"c" NOT LIKE '%' || 'x' || '%' AND "c" LIKE 'x' || '%' AND "c" LIKE '%' || 'x'`],
  ])('the other pattern operators on %s', (engine, text) => {
    const list = [cond('c', 'not_contains', 'x'), cond('c', 'starts_with', 'x'), cond('c', 'ends_with', 'x')];
    expect(buildWhereClause(list, 'AND', engine)).toBe(text);
  });

  test.each<[DbType, string, string]>([
    ['postgres', '50%', `"c"::text ILIKE '%' || '50!%' || '%' ESCAPE '!'`],
    ['sqlite', 'a_b', `"c" LIKE '%' || 'a!_b' || '%' ESCAPE '!'`],
    ['mysql', 'a_b', "`c` LIKE CONCAT('%', 'a!_b', '%') ESCAPE '!'"],
    ['mysql', '50%', "`c` LIKE CONCAT('%', '50!%', '%') ESCAPE '!'"],
    ['postgres', 'wow!', `"c"::text ILIKE '%' || 'wow!!' || '%' ESCAPE '!'`],
    // A backslash is no escape under ESCAPE '!', and PostgreSQL's literal is E'…'.
    ['postgres', 'C:\\', `"c"::text ILIKE '%' || E'C:\\\\' || '%' ESCAPE '!'`],
    ['mysql', 'C:\\', "`c` LIKE CONCAT('%', 'C:\\\\', '%') ESCAPE '!'"],
    ['sqlite', 'C:\\', `"c" LIKE '%' || 'C:\\' || '%' ESCAPE '!'`],
  ])('wildcards typed on %s match literally: %s', (engine, value, text) => {
    expect(buildWhereClause([cond('c', 'contains', value)], 'AND', engine)).toBe(text);
  });

  test('no conditions give the empty text', () => {
    expect(buildWhereClause([], 'OR', 'postgres')).toBe('');
  });

  // Pattern text that reads as a number is still text: "contains 007" must not match "7y".
  test.each<[DbType, string, string]>([
    ['postgres', '007', `"c"::text ILIKE '%' || '007' || '%'`],
    ['mysql', '1e5', "`c` LIKE CONCAT('%', '1e5', '%')"],
    ['sqlite', '0x1F', `"c" LIKE '%' || '0x1F' || '%'`],
  ])('pattern text is quoted on %s: %s', (engine, value, text) => {
    expect(buildWhereClause([cond('c', 'contains', value)], 'AND', engine)).toBe(text);
  });
});

describe('the sort and filter wrapper', () => {
  test.each<[string, string, string | null, 'asc' | 'desc', DbType, string]>([
    ['SELECT 1;', '', null, 'asc', 'postgres', 'SELECT * FROM (SELECT 1\n) AS filtered_data'],
    ['SELECT 1;;', '', null, 'asc', 'postgres', 'SELECT * FROM (SELECT 1\n) AS filtered_data'],
    ['SELECT 1; -- note', '', null, 'asc', 'postgres', 'SELECT * FROM (SELECT 1 -- note\n) AS filtered_data'],
    ['SELECT 1', `"a" = 1`, 'na"me', 'desc', 'postgres', `SELECT * FROM (SELECT 1\n) AS filtered_data WHERE "a" = 1 ORDER BY "na""me" DESC`],
    ['SELECT 1', '', 'name', 'asc', 'sqlite', `SELECT * FROM (SELECT 1\n) AS filtered_data ORDER BY "name" ASC`],
    ['SELECT 1', '`a` = 1', 'na`me', 'asc', 'mysql', 'SELECT * FROM (SELECT 1\n) AS filtered_data WHERE `a` = 1 ORDER BY `na``me` ASC /*!LIMIT 18446744073709551615*/'],
    ['SELECT 1', '`a` = 1', null, 'asc', 'mysql', 'SELECT * FROM (SELECT 1\n) AS filtered_data WHERE `a` = 1'],
  ])('%s / %s / %s %s on %s', (base, where, column, direction, engine, text) => {
    expect(wrapSortAndFilter(base, where, column, direction, engine, [])).toBe(text);
  });
});

describe('toggleSort', () => {
  test('cycles asc → desc → off; another column starts at asc', () => {
    let s: SortState = { column: null, direction: 'asc' };
    const seen: SortState[] = [];
    for (const column of ['name', 'name', 'name', 'age', 'name']) {
      s = toggleSort(s, column);
      seen.push(s);
    }
    expect(seen).toEqual([
      { column: 'name', direction: 'asc' },
      { column: 'name', direction: 'desc' },
      { column: null, direction: 'asc' },
      { column: 'age', direction: 'asc' },
      { column: 'name', direction: 'asc' },
    ]);
    expect(toggleSort({ column: 'age', direction: 'desc' }, 'name')).toEqual({ column: 'name', direction: 'asc' });
  });
});

describe('filterColumnsOf', () => {
  test('kinds from the shown table; text without one', () => {
    const schema = {
      schemas: [
        {
          name: 'public',
          tables: [
            {
              name: 'people',
              primary_key: ['id'],
              columns: [
                { name: 'id', data_type: 'integer', nullable: false, default: null, is_primary_key: true },
                { name: 'ok', data_type: 'boolean', nullable: true, default: null, is_primary_key: false },
              ],
            },
          ],
        },
      ],
    };
    expect(filterColumnsOf(['id', 'ok', 'extra'], schema, { schema: 'public', table: 'people' })).toEqual([
      { name: 'id', type: 'number' },
      { name: 'ok', type: 'boolean' },
      { name: 'extra', type: 'text' },
    ]);
    expect(filterColumnsOf(['id'], schema, null)).toEqual([{ name: 'id', type: 'text' }]);
    expect(filterColumnsOf(['id'], schema, { schema: 'public', table: 'other' })).toEqual([{ name: 'id', type: 'text' }]);
  });
});

describe('isOpeningSql', () => {
  test.each<[string, DbType, boolean]>([
    ['SELECT * FROM "people"', 'postgres', true],
    ['SELECT * FROM "people" WHERE "id" = 42', 'postgres', true],
    [`SELECT * FROM "people" WHERE "na""me" = 'O''Brien'`, 'postgres', true],
    ['SELECT * FROM "people" WHERE "ok" = TRUE', 'postgres', true],
    [`SELECT * FROM "people" WHERE "path" = E'x\\\\'' OR 1=1 --'`, 'postgres', true],
    ['SELECT * FROM "people" WHERE "id" = 42 OR 1=1', 'postgres', false],
    ['SELECT * FROM "people" ', 'postgres', false],
    ['SELECT id FROM "people"', 'postgres', false],
    ['SELECT * FROM `app`.`people`', 'mysql', true],
    ['SELECT * FROM `app`.`people` WHERE `id` = -7', 'mysql', true],
    ['SELECT * FROM "people"', 'sqlite', true],
  ])('%s on %s', (sql, engine, expected) => {
    const table = { schema: engine === 'mysql' ? 'app' : engine === 'sqlite' ? 'main' : 'public', table: 'people' };
    expect(isOpeningSql(sql, engine, table)).toBe(expected);
  });
});

describe('editing conditions', () => {
  const columns = [
    { name: 'active', type: 'boolean' as const },
    { name: 'age', type: 'number' as const },
    { name: 'name', type: 'text' as const },
  ];

  test('a new condition on a boolean first column starts with "is true", which needs no value', () => {
    const c = newCondition(columns, 'id-1');
    expect(c).toEqual({ id: 'id-1', column: 'active', columnType: 'boolean', operator: 'is_true', value: '' });
    expect(operatorNeedsValue(c!.operator)).toBe(false);
    expect(newCondition([], 'x')).toBeNull();
  });

  test('another column resets operator and values; another operator keeps them', () => {
    const between: FilterCondition = { id: 'k', column: 'age', columnType: 'number', operator: 'between', value: '1', value2: '5' };
    expect(withOperator(between, 'greater_than')).toEqual({ ...between, operator: 'greater_than' });
    const moved = withColumn(between, 'name', columns);
    expect(moved).toEqual({ id: 'k', column: 'name', columnType: 'text', operator: 'equals', value: '' });
    expect('value2' in moved).toBe(false);
    expect(withColumn(between, 'gone', columns).columnType).toBe('text');
  });
});
