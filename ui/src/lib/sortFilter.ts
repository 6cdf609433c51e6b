// The query panel's sort and filter state: "unwrapped" (the shown statement's rows as they are)
// or "wrapped" (the shown statement runs inside "SELECT * FROM (…) AS filtered_data" with a WHERE
// and an ORDER BY). The statement under a wrapper is never kept here: it is the held result's own
// (sourceBase), so a typed statement that ran becomes the next base. Every transition is a pure
// step that says what the panel does next: which editor text to show, which statement to run,
// which filter state to cache.
import type { DbType } from '../bridge/types';
import {
  EMPTY_FILTER_STATE,
  applicableConditions,
  buildWhereClause,
  toggleSort as nextSort,
  wrapSortAndFilter,
  type SortState,
} from './filterSql';
import type { FilterState } from './filters';
import type { Wrapper } from './queryRun';
import { isRowQuery } from './rowQuery';
import { buildTableSql } from './tableSql';

/** Applied wrapping: the applied-condition count. */
export interface Applied {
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

/** The statement whose rows are on screen, as the held result records it. */
export interface ShownStatement {
  /** The statement under its wrapper, or the statement itself. */
  base: string;
  /** Whether the rows on screen come from a sort/filter wrapper around `base`. */
  wrapped: boolean;
}

/** What a step needs to know about the panel. */
export interface SortFilterContext {
  hasConnection: boolean;
  editorText: string;
  table: { schema: string; table: string } | null;
  engine: DbType;
  /** Sorted after the sort column so that tied rows keep one order between pages: the table's primary key, when known and in the result. */
  tieBreaker: readonly string[];
  /** The held result's statement; null while none is held. */
  shown: ShownStatement | null;
  /** The held result's columns, when one is held: a condition on another column is not applied. */
  columns?: readonly string[];
}

/** A statement that a step runs from offset 0, and the wrapper it is (null: run as it is). */
export interface StepRun {
  statement: string;
  wrapper: Wrapper | null;
}

/** A step's outcome: the next state and what the panel does about it. */
export interface SortFilterStep {
  state: SortFilterState;
  /** The editor text to show (never reported to the host). */
  editorText?: string;
  /** The statement to run at offset 0. */
  run?: StepRun;
  /** The filter state to store in the host's cache. */
  cache?: FilterState;
}

export const UNSORTED: SortState = { column: null, direction: 'asc' };

export const INITIAL_SORT_FILTER: SortFilterState = {
  sort: UNSORTED,
  builder: EMPTY_FILTER_STATE,
  builderOpen: false,
  applied: null,
};

/**
 * The state of a panel that is mounted (or shows another table): no sort, builder closed; cached
 * conditions return to the builder and count as applied only when the held rows are filtered.
 */
export function restoreSortFilter(cached: FilterState | null | undefined, heldFilters: number): SortFilterState {
  if (!cached || cached.conditions.length === 0) return INITIAL_SORT_FILTER;
  if (heldFilters === 0) return { ...INITIAL_SORT_FILTER, builder: cached };
  return { ...INITIAL_SORT_FILTER, builder: cached, applied: { count: heldFilters } };
}

/** The state once a statement typed by the user runs: its rows are neither sorted nor filtered by the panel. */
export function typedRunState(state: SortFilterState): SortFilterState {
  return { ...state, sort: UNSORTED, applied: null };
}

/** The tie-breaker of a sort: the primary key's columns when every one of them is a result column, else none. */
export function tieBreakerColumns(primaryKey: readonly string[] | null, columns: readonly string[] | undefined): string[] {
  if (!primaryKey || primaryKey.length === 0 || !columns) return [];
  return primaryKey.every((k) => columns.includes(k)) ? [...primaryKey] : [];
}

/** The statement that a new wrapper would go around, or null when there is none that may be wrapped. */
export function wrappableBase(shown: ShownStatement | null, engine: DbType): string | null {
  if (!shown) return null;
  // Only row queries are wrapped: anything else would run again behind the user's back.
  return isRowQuery(shown.base, engine) ? shown.base : null;
}

/**
 * Sorting and filtering by `sort` and the applicable conditions of `filter` (one still lacking a
 * value stays in the builder, unapplied); unwraps when both are gone.
 */
export function applySortAndFilter(
  state: SortFilterState,
  sort: SortState,
  filter: FilterState,
  ctx: SortFilterContext,
): SortFilterStep {
  if (!ctx.hasConnection) return { state };
  // A condition left from another statement names a column these rows lack: it stays in the
  // builder, unapplied, instead of failing the run.
  const conditions = applicableConditions(filter.conditions).filter((c) => !ctx.columns || ctx.columns.includes(c.column));
  if (sort.column === null && conditions.length === 0) {
    const next = { ...state, sort, builder: filter, applied: null };
    if (!ctx.shown || !ctx.shown.wrapped) return { state: next };
    const base = ctx.shown.base;
    return { state: next, editorText: base, run: { statement: base, wrapper: null } };
  }
  const base = wrappableBase(ctx.shown, ctx.engine);
  if (base === null) return { state };
  const where = buildWhereClause(conditions, filter.logic, ctx.engine);
  const wrapped = wrapSortAndFilter(base, where, sort.column, sort.direction, ctx.engine, ctx.tieBreaker);
  const filters = conditions.length;
  return {
    state: { ...state, sort, builder: filter, applied: { count: filters } },
    editorText: wrapped,
    run: { statement: wrapped, wrapper: { base, filters } },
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

/**
 * "Clear all" / "Clear": empties the builder and the sort, then shows the held statement
 * unwrapped; a table tab without a held result runs the table's plain form.
 */
export function clearSortFilterStep(state: SortFilterState, ctx: SortFilterContext): SortFilterStep {
  const cleared: SortFilterState = { ...state, sort: UNSORTED, builder: EMPTY_FILTER_STATE, applied: null };
  // A shown statement that is not a row query is never run again; the tab's table is shown instead.
  const shownBase = ctx.shown && (ctx.shown.wrapped || ctx.table) ? wrappableBase(ctx.shown, ctx.engine) : null;
  const base = shownBase ?? (ctx.table ? buildTableSql(ctx.engine, ctx.table.schema, ctx.table.table) : null);
  if (base === null) return { state: cleared, cache: EMPTY_FILTER_STATE };
  return { state: cleared, cache: EMPTY_FILTER_STATE, editorText: base, run: { statement: base, wrapper: null } };
}

/** Whether the toolbar offers "Clear all". */
export function showsClear(state: SortFilterState): boolean {
  return state.builder.conditions.length > 0 || state.sort.column !== null || (state.applied?.count ?? 0) > 0;
}
