// A query panel's run: which token is current, on which connection and with which exact
// statement it runs, and where the next page starts. Pure transitions; the panel's hook holds
// the state and checks every answer against it.
import type { QueryResult } from '../bridge/types';

/** A table as a tab names it. */
export interface TableRef {
  schema: string;
  table: string;
}

/** A sort/filter wrapper: the statement it goes around and how many filter conditions it applies. */
export interface Wrapper {
  base: string;
  filters: number;
}

/** What produced the rows of a held result: "Load More Rows" continues exactly this. */
export interface RunSource {
  connectionId: string;
  /** The statement as sent to the core (sorted/filtered statements included). */
  statement: string;
  /** The offset of the next page: rows received so far by this statement. */
  nextOffset: number;
  /** The tab's table when the rows are known to be that table's own rows, else null. */
  table: TableRef | null;
  /** The sort/filter wrapper that `statement` is; null for a statement run as it is. */
  wrapper: Wrapper | null;
}

/** Whose rows a run shows and which wrapper it is: carried from the run to the held result. */
export type RunOrigin = Pick<RunSource, 'table' | 'wrapper'>;

/** The statement that the held rows are shown from: what a new sort or filter wraps and a reset returns to. */
export function sourceBase(source: RunSource): string {
  return source.wrapper ? source.wrapper.base : source.statement.trim();
}

/** The result a panel's host holds, with the run that produced it. */
export interface HeldResult extends QueryResult {
  source: RunSource;
}

/** The run in flight, or none. */
export interface RunState {
  token: string | null;
  connectionId: string | null;
  statement: string | null;
  offset: number;
  table: TableRef | null;
  wrapper: Wrapper | null;
}

export const IDLE_RUN: RunState = { token: null, connectionId: null, statement: null, offset: 0, table: null, wrapper: null };

export type RunAction =
  | {
      type: 'start';
      token: string;
      connectionId: string;
      statement: string;
      offset: number;
      table: TableRef | null;
      wrapper: Wrapper | null;
    }
  /** The run of `token` answered or failed; only the current one ends the running state. */
  | { type: 'settle'; token: string }
  /** The connection changed or the panel went away: whatever runs is dropped when it answers. */
  | { type: 'abandon' };

export function runReducer(state: RunState, action: RunAction): RunState {
  switch (action.type) {
    case 'start':
      const { token, connectionId, statement, offset, table, wrapper } = action;
      return { token, connectionId, statement, offset, table, wrapper };
    case 'settle':
      return state.token === action.token ? IDLE_RUN : state;
    case 'abandon':
      return state.token === null ? state : IDLE_RUN;
  }
}

/** Whether an answer of `token` may still change the panel. */
export function isCurrentRun(state: RunState, token: string): boolean {
  return state.token !== null && state.token === token;
}

function sameSource(a: RunSource, connectionId: string, statement: string): boolean {
  return a.connectionId === connectionId && a.statement === statement;
}

/** Whether two column lists are the same names in the same order. */
export function sameColumns(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((name, i) => name === b[i]);
}

/**
 * The held result after an answer of `run`: a first page replaces it; a further page is appended
 * only to rows of the same connection and statement with the same columns (anything else keeps
 * what is held; the panel starts the statement over when only the columns differ).
 */
export function withAnswer(held: HeldResult | null, run: RunState, answer: QueryResult): HeldResult | null {
  if (run.connectionId === null || run.statement === null) return held;
  const source: RunSource = {
    connectionId: run.connectionId,
    statement: run.statement,
    nextOffset: run.offset + answer.rows.length,
    table: run.table,
    wrapper: run.wrapper,
  };
  if (run.offset === 0) return { columns: answer.columns, rows: answer.rows, has_more: answer.has_more, source };
  if (!held || !sameSource(held.source, run.connectionId, run.statement) || held.source.nextOffset !== run.offset) {
    return held;
  }
  if (!sameColumns(held.columns, answer.columns)) return held;
  return { columns: answer.columns, rows: held.rows.concat(answer.rows), has_more: answer.has_more, source };
}

/** The page that "Load More Rows" asks for on `connectionId`, or null when the held rows cannot be continued there. */
export function nextPage(held: HeldResult | null, connectionId: string | null): RunSource | null {
  if (!held || !held.has_more || connectionId === null || held.source.connectionId !== connectionId) return null;
  return held.source;
}
