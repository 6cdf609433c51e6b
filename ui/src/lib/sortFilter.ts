// The query panel's sort and filter state: "unwrapped" (the editor text runs as it is) or
// "wrapped" (the held base statement runs inside "SELECT * FROM (…) AS filtered_data" with a
// WHERE and an ORDER BY). Every transition is a pure step that says what the panel does next:
// which editor text to show, which statement to run, which filter state to cache.
import type { DbType } from '../bridge/types';
import {
  EMPTY_FILTER_STATE,
  buildWhereClause,
  sortFilterBase,
  toggleSort as nextSort,
  wrapSortAndFilter,
  type SortState,
} from './filterSql';
import type { FilterState } from './filters';
import { isRowQuery } from './rowQuery';
import { buildTableSql } from './tableSql';

/** Applied wrapping: the unwrapped statement under it (none when unknown) and the applied-condition count. */
export interface Applied {
  baseSql: string | null;
  count: number;
}

export interface SortFilterState {
  sort: SortState;
  /** The builder's conditions, applied or not. */
  builder: FilterState;
  builderOpen: boolean;
  /** Null while unwrapped ("Filters Applied" not shown). */
  applied: Applied | null;
}

/** What a step needs to know about the panel. */
export interface SortFilterContext {
  hasConnection: boolean;
  editorText: string;
  table: { schema: string; table: string } | null;
  engine: DbType;
  /** Sorted after the sort column so that tied rows keep one order between pages: the table's primary key, when known and in the result. */
  tieBreaker: readonly string[];
}

/** A step's outcome: the next state and what the panel does about it. */
export interface SortFilterStep {
  state: SortFilterState;
  /** The editor text to show (never reported to the host). */
  editorText?: string;
  /** The statement to run at offset 0. */
  run?: string;
  /** The filter state to store in the host's cache. */
  cache?: FilterState;
}

const UNSORTED: SortState = { column: null, direction: 'asc' };

export const INITIAL_SORT_FILTER: SortFilterState = {
  sort: UNSORTED,
  builder: EMPTY_FILTER_STATE,
  builderOpen: false,
  applied: null,
};

/**
 * The state of a panel that is mounted (or shows another table): no sort, builder closed; cached
 * conditions return to the builder and count as applied only when a result is held.
 */
export function restoreSortFilter(
  cached: FilterState | null | undefined,
  hasHeldResult: boolean,
  initialSql: string,
  table: { schema: string; table: string } | null,
  engine: DbType,
): SortFilterState {
  if (!cached || cached.conditions.length === 0) return INITIAL_SORT_FILTER;
  if (!hasHeldResult) return { ...INITIAL_SORT_FILTER, builder: cached };
  const baseSql = !initialSql.includes('AS filtered_data') && table ? buildTableSql(engine, table.schema, table.table) : null;
  return { ...INITIAL_SORT_FILTER, builder: cached, applied: { baseSql, count: cached.conditions.length } };
}

/** The tie-breaker of a sort: the primary key's columns when every one of them is a result column, else none. */
export function tieBreakerColumns(primaryKey: readonly string[] | null, columns: readonly string[] | undefined): string[] {
  if (!primaryKey || primaryKey.length === 0 || !columns) return [];
  return primaryKey.every((k) => columns.includes(k)) ? [...primaryKey] : [];
}

/** The statement that a new wrapper would go around, or null when there is none that may be wrapped. */
export function wrappableBase(state: SortFilterState, ctx: SortFilterContext): string | null {
  const base = sortFilterBase(state.applied?.baseSql ?? null, ctx.editorText, ctx.table, ctx.engine);
  // Only row queries are wrapped: anything else would run again behind the user's back.
  return isRowQuery(base, ctx.engine) ? base : null;
}

/** Sorting and filtering by `sort` and `filter`; unwraps when both are gone. */
export function applySortAndFilter(
  state: SortFilterState,
  sort: SortState,
  filter: FilterState,
  ctx: SortFilterContext,
): SortFilterStep {
  if (!ctx.hasConnection) return { state };
  if (sort.column === null && filter.conditions.length === 0) {
    const base = state.applied?.baseSql ?? null;
    if (state.applied === null || base === null) return { state: { ...state, sort, builder: filter } };
    return { state: { ...state, sort, builder: filter, applied: null }, editorText: base, run: base };
  }
  const base = wrappableBase(state, ctx);
  if (base === null) return { state };
  const where = buildWhereClause(filter.conditions, filter.logic, ctx.engine);
  const wrapped = wrapSortAndFilter(base, where, sort.column, sort.direction, ctx.engine, ctx.tieBreaker);
  return {
    state: { ...state, sort, builder: filter, applied: { baseSql: base, count: filter.conditions.length } },
    editorText: wrapped,
    run: wrapped,
    cache: filter,
  };
}

/** A header click: asc → desc → off on the sort column, asc on another; then sort with the builder's conditions. */
export function toggleSortStep(state: SortFilterState, column: string, ctx: SortFilterContext): SortFilterStep {
  return applySortAndFilter(state, nextSort(state.sort, column), state.builder, ctx);
}

/** "Apply All" / Enter: with a non-blank text and a sort or at least one condition. */
export function applyBuilderStep(state: SortFilterState, ctx: SortFilterContext): SortFilterStep {
  if (!ctx.hasConnection || ctx.editorText.trim() === '') return { state };
  if (state.builder.conditions.length === 0 && state.sort.column === null) return { state };
  return applySortAndFilter(state, state.sort, state.builder, ctx);
}

/** "Clear all" / "Clear": empties the builder and the sort, then runs the unwrapped text when there is one. */
export function clearSortFilterStep(state: SortFilterState, ctx: SortFilterContext): SortFilterStep {
  const cleared: SortFilterState = { ...state, sort: UNSORTED, builder: EMPTY_FILTER_STATE, applied: null };
  const base = state.applied?.baseSql ?? null;
  if (base !== null) return { state: cleared, cache: EMPTY_FILTER_STATE, editorText: base, run: base };
  if (ctx.table) {
    const plain = buildTableSql(ctx.engine, ctx.table.schema, ctx.table.table);
    return { state: cleared, cache: EMPTY_FILTER_STATE, editorText: plain, run: plain };
  }
  return { state: cleared, cache: EMPTY_FILTER_STATE };
}

/** Whether the toolbar offers "Clear all". */
export function showsClear(state: SortFilterState): boolean {
  return state.builder.conditions.length > 0 || state.sort.column !== null || (state.applied?.count ?? 0) > 0;
}
