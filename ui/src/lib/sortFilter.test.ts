import { describe, expect, test } from 'vitest';
import type { FilterState } from './filters';
import {
  INITIAL_SORT_FILTER,
  applyBuilderStep,
  clearSortFilterStep,
  restoreSortFilter,
  showsClear,
  tieBreakerColumns,
  toggleSortStep,
  type SortFilterContext,
  type SortFilterState,
} from './sortFilter';

const table = { schema: 'public', table: 'people' };
const ctx = (editorText: string, extra: Partial<SortFilterContext> = {}): SortFilterContext => ({
  hasConnection: true,
  editorText,
  table: null,
  engine: 'postgres',
  tieBreaker: [],
  ...extra,
});
const ageOver30: FilterState = {
  conditions: [{ id: '1', column: 'age', columnType: 'number', operator: 'greater_than', value: '30' }],
  logic: 'AND',
};

describe('sorting by header clicks', () => {
  test('asc, desc, then off restores and runs the unwrapped text', () => {
    const base = 'SELECT * FROM items';
    const asc = toggleSortStep(INITIAL_SORT_FILTER, 'name', ctx(base));
    expect(asc.run).toBe('SELECT * FROM (SELECT * FROM items\n) AS filtered_data ORDER BY "name" ASC');
    expect(asc.editorText).toBe(asc.run);
    expect(asc.state.applied).toEqual({ baseSql: base, count: 0 });
    expect(asc.cache).toEqual(INITIAL_SORT_FILTER.builder);

    const desc = toggleSortStep(asc.state, 'name', ctx(asc.editorText!));
    expect(desc.run).toBe('SELECT * FROM (SELECT * FROM items\n) AS filtered_data ORDER BY "name" DESC');

    const off = toggleSortStep(desc.state, 'name', ctx(desc.editorText!));
    expect(off).toMatchObject({ run: base, editorText: base });
    expect(off.state.applied).toBeNull();
    expect(off.state.sort).toEqual({ column: null, direction: 'asc' });
  });

  test('a pending condition goes along with the sort', () => {
    const state: SortFilterState = { ...INITIAL_SORT_FILTER, builder: ageOver30 };
    const step = toggleSortStep(state, 'name', ctx('SELECT * FROM items;'));
    expect(step.run).toBe('SELECT * FROM (SELECT * FROM items\n) AS filtered_data WHERE "age" > 30 ORDER BY "name" ASC');
    expect(step.state.applied?.count).toBe(1);
  });

  test.each<[string, SortFilterContext['engine'], string]>([
    ['SELECT * FROM items -- newest first', 'sqlite', 'SELECT * FROM items -- newest first'],
    ['SELECT * FROM items; -- note', 'postgres', 'SELECT * FROM items -- note'],
    ['SELECT * FROM items;\n-- note\n/* and more */;', 'postgres', 'SELECT * FROM items\n-- note\n/* and more */'],
    ['SELECT * FROM items; # note', 'mysql', 'SELECT * FROM items # note'],
  ])('trailing semicolons go, comments stay inside the wrapper: %j on %s', (sql, engine, inside) => {
    const step = toggleSortStep(INITIAL_SORT_FILTER, 'id', ctx(sql, { engine }));
    const name = engine === 'mysql' ? '`id`' : '"id"';
    const keep = engine === 'mysql' ? ' /*!LIMIT 18446744073709551615*/' : '';
    expect(step.run).toBe(`SELECT * FROM (${inside}\n) AS filtered_data ORDER BY ${name} ASC${keep}`);
  });

  test('the primary key breaks ties after the sort column, also under a filter', () => {
    const sorted = toggleSortStep(INITIAL_SORT_FILTER, 'age', ctx('SELECT * FROM items', { tieBreaker: ['id'] }));
    expect(sorted.run).toBe('SELECT * FROM (SELECT * FROM items\n) AS filtered_data ORDER BY "age" ASC, "id" ASC');
    const desc = toggleSortStep(sorted.state, 'age', ctx(sorted.editorText!, { tieBreaker: ['id'] }));
    expect(desc.run).toBe('SELECT * FROM (SELECT * FROM items\n) AS filtered_data ORDER BY "age" DESC, "id" ASC');
    const filtered = applyBuilderStep({ ...desc.state, builder: ageOver30 }, ctx(desc.editorText!, { tieBreaker: ['a', 'b'] }));
    expect(filtered.run).toBe(
      'SELECT * FROM (SELECT * FROM items\n) AS filtered_data WHERE "age" > 30 ORDER BY "age" DESC, "a" ASC, "b" ASC',
    );
    // Sorting by the key itself needs no tie-breaker.
    expect(toggleSortStep(INITIAL_SORT_FILTER, 'id', ctx('SELECT 1', { tieBreaker: ['id'] })).run).toBe(
      'SELECT * FROM (SELECT 1\n) AS filtered_data ORDER BY "id" ASC',
    );
  });

  test.each(['DELETE FROM items RETURNING *', 'UPDATE items SET a = 1 RETURNING *', 'WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d'])(
    'a data-changing statement is never wrapped: %s',
    (sql) => {
      const step = toggleSortStep(INITIAL_SORT_FILTER, 'id', ctx(sql));
      expect(step).toEqual({ state: INITIAL_SORT_FILTER });
      expect(applyBuilderStep({ ...INITIAL_SORT_FILTER, builder: ageOver30 }, ctx(sql)).run).toBeUndefined();
    },
  );

  test('without a connection nothing runs', () => {
    expect(toggleSortStep(INITIAL_SORT_FILTER, 'id', ctx('SELECT 1', { hasConnection: false })).run).toBeUndefined();
  });
});

describe('applying and clearing', () => {
  test('apply needs a text and a sort or a condition', () => {
    expect(applyBuilderStep(INITIAL_SORT_FILTER, ctx('SELECT 1')).run).toBeUndefined();
    expect(applyBuilderStep({ ...INITIAL_SORT_FILTER, builder: ageOver30 }, ctx('  ')).run).toBeUndefined();
    const step = applyBuilderStep({ ...INITIAL_SORT_FILTER, builder: ageOver30 }, ctx('SELECT * FROM items'));
    expect(step.run).toBe('SELECT * FROM (SELECT * FROM items\n) AS filtered_data WHERE "age" > 30');
    expect(step.cache).toBe(ageOver30);
  });

  test('a second apply wraps the held base, not the wrapped text', () => {
    const first = applyBuilderStep({ ...INITIAL_SORT_FILTER, builder: ageOver30 }, ctx('SELECT * FROM items'));
    const again = toggleSortStep(first.state, 'age', ctx(first.editorText!));
    expect(again.run).toBe('SELECT * FROM (SELECT * FROM items\n) AS filtered_data WHERE "age" > 30 ORDER BY "age" ASC');
  });

  test.each<[string, SortFilterState, SortFilterContext, string | undefined]>([
    ['the held base', { ...INITIAL_SORT_FILTER, applied: { baseSql: 'SELECT 1', count: 0 } }, ctx('x'), 'SELECT 1'],
    ["a table's plain form", { ...INITIAL_SORT_FILTER, builder: ageOver30 }, ctx('x', { table }), 'SELECT * FROM "people"'],
    ['nothing in the query view', { ...INITIAL_SORT_FILTER, builder: ageOver30 }, ctx('DELETE FROM t RETURNING *'), undefined],
  ])('clear runs %s', (_, state, context, run) => {
    const step = clearSortFilterStep(state, context);
    expect(step.run).toBe(run);
    expect(step.state).toEqual(INITIAL_SORT_FILTER);
    expect(step.cache).toEqual(INITIAL_SORT_FILTER.builder);
  });

  test('"Clear all" is offered for pending conditions, a sort or applied conditions', () => {
    expect(showsClear(INITIAL_SORT_FILTER)).toBe(false);
    expect(showsClear({ ...INITIAL_SORT_FILTER, builder: ageOver30 })).toBe(true);
    expect(showsClear({ ...INITIAL_SORT_FILTER, sort: { column: 'a', direction: 'asc' } })).toBe(true);
    expect(showsClear({ ...INITIAL_SORT_FILTER, applied: { baseSql: null, count: 0 } })).toBe(false);
  });
});

describe('restoreSortFilter', () => {
  test.each<[string, FilterState | null, boolean, string, SortFilterState]>([
    ['no cache', null, true, 'SELECT * FROM "people"', INITIAL_SORT_FILTER],
    ['cache without a held result', ageOver30, false, 'SELECT * FROM "people"', { ...INITIAL_SORT_FILTER, builder: ageOver30 }],
    [
      'cache with a held result',
      ageOver30,
      true,
      'SELECT * FROM "people"',
      { ...INITIAL_SORT_FILTER, builder: ageOver30, applied: { baseSql: 'SELECT * FROM "people"', count: 1 } },
    ],
    [
      'a wrapped host text',
      ageOver30,
      true,
      'SELECT * FROM (x) AS filtered_data',
      { ...INITIAL_SORT_FILTER, builder: ageOver30, applied: { baseSql: null, count: 1 } },
    ],
  ])('%s', (_, cached, held, initialSql, expected) => {
    expect(restoreSortFilter(cached, held, initialSql, table, 'postgres')).toEqual(expected);
  });
});

describe('tieBreakerColumns', () => {
  test.each<[string, string[] | null, string[] | undefined, string[]]>([
    ['the key in the result', ['id'], ['id', 'name'], ['id']],
    ['a composite key in the result', ['a', 'b'], ['b', 'x', 'a'], ['a', 'b']],
    ['a key column missing from the result', ['a', 'b'], ['a', 'x'], []],
    ['no key', [], ['id'], []],
    ['an unknown table', null, ['id'], []],
    ['no result', ['id'], undefined, []],
  ])('%s', (_, key, columns, expected) => {
    expect(tieBreakerColumns(key, columns)).toEqual(expected);
  });
});
