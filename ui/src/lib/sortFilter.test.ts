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
  typedRunState,
  type SortFilterContext,
  type SortFilterState,
} from './sortFilter';

const table = { schema: 'public', table: 'people' };
/** A panel showing the rows of `shownBase` as it is (the editor holding that text unless given). */
const ctx = (shownBase: string, extra: Partial<SortFilterContext> = {}): SortFilterContext => ({
  hasConnection: true,
  editorText: shownBase,
  table: null,
  engine: 'postgres',
  tieBreaker: [],
  shown: { base: shownBase.trim(), wrapped: false },
  ...extra,
});
/** The same panel once the wrapped rows of a step around `base` are shown. */
const wrappedCtx = (base: string, editorText: string, extra: Partial<SortFilterContext> = {}): SortFilterContext =>
  ctx(base, { editorText, shown: { base, wrapped: true }, ...extra });
const ageOver30: FilterState = {
  conditions: [{ id: '1', column: 'age', columnType: 'number', operator: 'greater_than', value: '30' }],
  logic: 'AND',
};

describe('sorting by header clicks', () => {
  test('asc, desc, then off restores and runs the unwrapped text', () => {
    const base = 'SELECT * FROM items';
    const asc = toggleSortStep(INITIAL_SORT_FILTER, 'name', ctx(base));
    expect(asc.run?.statement).toBe('SELECT * FROM (SELECT * FROM items\n) AS filtered_data ORDER BY "name" ASC');
    expect(asc.editorText).toBe(asc.run?.statement);
    expect(asc.run?.wrapper).toEqual({ base, filters: 0 });
    expect(asc.state.applied).toEqual({ count: 0 });
    expect(asc.cache).toEqual(INITIAL_SORT_FILTER.builder);

    const desc = toggleSortStep(asc.state, 'name', wrappedCtx(base, asc.editorText!));
    expect(desc.run?.statement).toBe('SELECT * FROM (SELECT * FROM items\n) AS filtered_data ORDER BY "name" DESC');

    const off = toggleSortStep(desc.state, 'name', wrappedCtx(base, desc.editorText!));
    expect(off).toMatchObject({ run: { statement: base, wrapper: null }, editorText: base });
    expect(off.state.applied).toBeNull();
    expect(off.state.sort).toEqual({ column: null, direction: 'asc' });
  });

  test('a pending condition goes along with the sort', () => {
    const state: SortFilterState = { ...INITIAL_SORT_FILTER, builder: ageOver30 };
    const step = toggleSortStep(state, 'name', ctx('SELECT * FROM items;'));
    expect(step.run?.statement).toBe('SELECT * FROM (SELECT * FROM items\n) AS filtered_data WHERE "age" > 30 ORDER BY "name" ASC');
    expect(step.state.applied?.count).toBe(1);
  });

  test("a condition on a column the shown rows lack stays unapplied: a typed statement's rows, a sort", () => {
    const state: SortFilterState = { ...INITIAL_SORT_FILTER, builder: ageOver30 };
    const step = toggleSortStep(state, 'name', ctx('SELECT id, name FROM users', { columns: ['id', 'name'] }));
    expect(step.run?.statement).toBe('SELECT * FROM (SELECT id, name FROM users\n) AS filtered_data ORDER BY "name" ASC');
    expect(step.state.applied?.count).toBe(0);
    expect(step.state.builder).toBe(ageOver30);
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
    expect(step.run?.statement).toBe(`SELECT * FROM (${inside}
) AS filtered_data ORDER BY ${name} ASC${keep}`);
  });

  test('the primary key breaks ties after the sort column, also under a filter', () => {
    const sorted = toggleSortStep(INITIAL_SORT_FILTER, 'age', ctx('SELECT * FROM items', { tieBreaker: ['id'] }));
    expect(sorted.run?.statement).toBe('SELECT * FROM (SELECT * FROM items\n) AS filtered_data ORDER BY "age" ASC, "id" ASC');
    const desc = toggleSortStep(sorted.state, 'age', wrappedCtx('SELECT * FROM items', sorted.editorText!, { tieBreaker: ['id'] }));
    expect(desc.run?.statement).toBe('SELECT * FROM (SELECT * FROM items\n) AS filtered_data ORDER BY "age" DESC, "id" ASC');
    const filtered = applyBuilderStep(
      { ...desc.state, builder: ageOver30 },
      wrappedCtx('SELECT * FROM items', desc.editorText!, { tieBreaker: ['a', 'b'] }),
    );
    expect(filtered.run?.statement).toBe(
      'SELECT * FROM (SELECT * FROM items\n) AS filtered_data WHERE "age" > 30 ORDER BY "age" DESC, "a" ASC, "b" ASC',
    );
    // Sorting by the key itself needs no tie-breaker.
    expect(toggleSortStep(INITIAL_SORT_FILTER, 'id', ctx('SELECT 1', { tieBreaker: ['id'] })).run?.statement).toBe(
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
    expect(step.run?.statement).toBe('SELECT * FROM (SELECT * FROM items\n) AS filtered_data WHERE "age" > 30');
    expect(step.cache).toBe(ageOver30);
  });

  test.each<[string, FilterState['conditions'], string | null, number]>([
    ['an empty value', [{ id: 'c', column: 'created', columnType: 'date', operator: 'equals', value: '' }], null, 0],
    [
      'an empty second value of a between',
      [{ id: 'c', column: 'age', columnType: 'number', operator: 'between', value: '1', value2: '' }],
      null,
      0,
    ],
    [
      'one empty beside one typed',
      [
        { id: 'a', column: 'created', columnType: 'date', operator: 'equals', value: '' },
        { id: 'b', column: 'age', columnType: 'number', operator: 'greater_than', value: '30' },
      ],
      'SELECT * FROM (SELECT * FROM items\n) AS filtered_data WHERE "age" > 30',
      1,
    ],
    [
      'the empty text of a text column, which is a value',
      [{ id: 'c', column: 'note', columnType: 'text', operator: 'equals', value: '' }],
      `SELECT * FROM (SELECT * FROM items\n) AS filtered_data WHERE "note" = ''`,
      1,
    ],
    ['none needed by is null', [{ id: 'c', column: 'created', columnType: 'date', operator: 'is_null', value: '' }], 'SELECT * FROM (SELECT * FROM items\n) AS filtered_data WHERE "created" IS NULL', 1],
  ])('a condition without its value is not applied: %s', (_, conditions, run, count) => {
    const builder = { conditions, logic: 'AND' as const };
    const step = applyBuilderStep({ ...INITIAL_SORT_FILTER, builder }, ctx('SELECT * FROM items'));
    expect(step.run?.statement ?? null).toBe(run);
    expect(step.state.builder).toBe(builder);
    expect(step.state.applied?.count ?? 0).toBe(count);
  });

  test('a second apply wraps the held base, not the wrapped text', () => {
    const first = applyBuilderStep({ ...INITIAL_SORT_FILTER, builder: ageOver30 }, ctx('SELECT * FROM items'));
    const again = toggleSortStep(first.state, 'age', wrappedCtx('SELECT * FROM items', first.editorText!));
    expect(again.run?.statement).toBe('SELECT * FROM (SELECT * FROM items\n) AS filtered_data WHERE "age" > 30 ORDER BY "age" ASC');
  });

  test('a typed statement that ran after a sort is what the next sort wraps and a reset returns to', () => {
    const orders = 'SELECT * FROM "orders"';
    const sorted = toggleSortStep(INITIAL_SORT_FILTER, 'id', ctx(orders, { tieBreaker: ['id'] }));
    expect(sorted.run?.wrapper).toEqual({ base: orders, filters: 0 });
    // The user types another statement and runs it: its rows are shown as they are.
    const typed = 'SELECT id, name FROM users WHERE id >= 2';
    const afterTyped = typedRunState(sorted.state);
    expect(afterTyped.sort).toEqual({ column: null, direction: 'asc' });
    expect(afterTyped.applied).toBeNull();
    const byName = toggleSortStep(afterTyped, 'name', ctx(typed));
    expect(byName.run).toEqual({
      statement: 'SELECT * FROM (SELECT id, name FROM users WHERE id >= 2\n) AS filtered_data ORDER BY "name" ASC',
      wrapper: { base: typed, filters: 0 },
    });
    expect(byName.editorText).toBe(byName.run?.statement);
    const desc = toggleSortStep(byName.state, 'name', wrappedCtx(typed, byName.editorText!));
    const off = toggleSortStep(desc.state, 'name', wrappedCtx(typed, desc.editorText!));
    expect(off.run).toEqual({ statement: typed, wrapper: null });
    expect(clearSortFilterStep(byName.state, wrappedCtx(typed, byName.editorText!, { table })).run).toEqual({ statement: typed, wrapper: null });
  });

  test.each<[string, SortFilterState, SortFilterContext, string | undefined]>([
    ['the held base', { ...INITIAL_SORT_FILTER, applied: { count: 0 } }, wrappedCtx('SELECT 1', 'x'), 'SELECT 1'],
    ['the shown row query of a table tab', { ...INITIAL_SORT_FILTER, builder: ageOver30 }, ctx('SELECT 2', { table }), 'SELECT 2'],
    ["a table's plain form without a result", { ...INITIAL_SORT_FILTER, builder: ageOver30 }, ctx('x', { table, shown: null }), 'SELECT * FROM "people"'],
    ["a table's plain form for a shown data change", { ...INITIAL_SORT_FILTER, builder: ageOver30 }, ctx('DELETE FROM t RETURNING *', { table }), 'SELECT * FROM "people"'],
    ['nothing in the query view', { ...INITIAL_SORT_FILTER, builder: ageOver30 }, ctx('DELETE FROM t RETURNING *'), undefined],
    ['nothing for unwrapped rows in the query view', { ...INITIAL_SORT_FILTER, builder: ageOver30 }, ctx('SELECT 3'), undefined],
  ])('clear runs %s', (_, state, context, run) => {
    const step = clearSortFilterStep(state, context);
    expect(step.run?.statement).toBe(run);
    expect(step.state).toEqual(INITIAL_SORT_FILTER);
    expect(step.cache).toEqual(INITIAL_SORT_FILTER.builder);
  });

  test('"Clear all" is offered for pending conditions, a sort or applied conditions', () => {
    expect(showsClear(INITIAL_SORT_FILTER)).toBe(false);
    expect(showsClear({ ...INITIAL_SORT_FILTER, builder: ageOver30 })).toBe(true);
    expect(showsClear({ ...INITIAL_SORT_FILTER, sort: { column: 'a', direction: 'asc' } })).toBe(true);
    expect(showsClear({ ...INITIAL_SORT_FILTER, applied: { count: 0 } })).toBe(false);
  });
});

describe('restoreSortFilter', () => {
  test.each<[string, FilterState | null, number, SortFilterState]>([
    ['no cache', null, 1, INITIAL_SORT_FILTER],
    ['cache without filtered rows held', ageOver30, 0, { ...INITIAL_SORT_FILTER, builder: ageOver30 }],
    ['cache with filtered rows held', ageOver30, 1, { ...INITIAL_SORT_FILTER, builder: ageOver30, applied: { count: 1 } }],
  ])('%s', (_, cached, heldFilters, expected) => {
    expect(restoreSortFilter(cached, heldFilters)).toEqual(expected);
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
