// What the rows on screen may be used for. A grid edit, delete or insert names a connection, a
// table and a row; all three come from the held result (where its rows came from), never from
// whatever is active or typed now. One pure decision per render: editable or not and why, where
// the row commands go, what to reload after an insert, which base a sort/filter wraps, and
// which page "Load More Rows" may append.
import type { CellValue, DbType, SchemaTree } from '../bridge/types';
import { isOpeningSql } from './filterSql';
import { nextPage, sourceBase, type HeldResult, type RunSource, type TableRef, type Wrapper } from './queryRun';
import { editKeyColumn, tablePrimaryKey } from './rowEdit';
import { defaultDialect, isStatementToken, lexSql } from './sqlLexer';
import { isRowQuery } from './rowQuery';
import { wrappableBase, type ShownStatement } from './sortFilter';
import { buildTableSql } from './tableSql';

/** A row as the user pointed at it: the held row object itself, never its position or a value in it. */
export type RowRef = CellValue[];

type Token =
  | { kind: 'word'; text: string }
  | { kind: 'name'; text: string }
  | { kind: 'literal' }
  | { kind: 'punct'; text: string };

/** A quoted name's text: the quotes dropped, a doubled closing quote read once. */
function unquoted(text: string): string {
  const close = text[0] === '[' ? ']' : text[0];
  const inner = text.endsWith(close) && text.length >= 2 ? text.slice(1, -1) : text.slice(1);
  return close === ']' ? inner : inner.split(close + close).join(close);
}

/** The tokens of `sql` without comments, read by the engine's rules (MySQL's executable comments as statement text). */
function tokenize(sql: string, engine: DbType): Token[] {
  const out: Token[] = [];
  for (const t of lexSql(sql, defaultDialect(engine))) {
    if (!isStatementToken(t.kind) || t.kind === 'code_open' || t.kind === 'code_close') continue;
    if (t.kind === 'string') out.push({ kind: 'literal' });
    // A U& name holds escapes that are not read here: it matches no table.
    else if (t.kind === 'name') out.push(/^[Uu]&/.test(t.text) ? { kind: 'literal' } : { kind: 'name', text: unquoted(t.text) });
    else if (t.kind === 'word') out.push(/^[A-Za-z_]/.test(t.text) ? { kind: 'word', text: t.text } : { kind: 'literal' });
    else out.push({ kind: 'punct', text: t.text });
  }
  return out;
}

const isWord = (t: Token | undefined, word: string) => t?.kind === 'word' && t.text.toUpperCase() === word;

// Words that, outside parentheses, bring rows from elsewhere or rows that are not table rows.
const OTHER_SOURCE = new Set([
  'FROM', 'JOIN', 'UNION', 'INTERSECT', 'EXCEPT', 'MINUS', 'GROUP', 'HAVING', 'WINDOW', 'INTO', 'FOR', 'LOCK',
  'RETURNING', 'DISTINCT', 'LATERAL',
]);
// Plain column names only in the select list: these words would be read as names otherwise.
const NOT_A_COLUMN = new Set(['DISTINCT', 'ALL', 'FROM', 'AS', 'TOP', 'SQL_CALC_FOUND_ROWS']);

/** Whether a name token names `name` on the engine (unquoted PostgreSQL names fold to lower case; the others match in any case). */
function namesAs(t: Token, name: string, engine: DbType): boolean {
  if (t.kind === 'name') return t.text === name;
  if (t.kind !== 'word') return false;
  return engine === 'postgres' ? t.text.toLowerCase() === name : t.text.toLowerCase() === name.toLowerCase();
}

/** Whether an unqualified table name resolves to `schema` without knowing the session's settings. */
function unqualifiedIs(engine: DbType, schema: string): boolean {
  return engine === 'sqlite' ? schema === 'main' : engine === 'postgres' ? schema === 'public' : schema === '';
}

/**
 * Whether `sql` provably reads rows of `table` alone: SELECT * or plain column names FROM that
 * table, then only WHERE / ORDER BY / LIMIT text without joins, unions or other row sources.
 */
export function readsOnlyTable(sql: string, table: TableRef, engine: DbType): boolean {
  if (!isRowQuery(sql, engine)) return false;
  const toks = tokenize(sql, engine);
  const isSemicolon = (t: Token) => t.kind === 'punct' && t.text === ';';
  while (toks.length > 0 && isSemicolon(toks[toks.length - 1])) toks.pop();
  let i = 0;
  if (!isWord(toks[i++], 'SELECT')) return false;
  const star = toks[i];
  if (star?.kind === 'punct' && star.text === '*') {
    i++;
  } else {
    for (;;) {
      const t = toks[i++];
      if (!t || (t.kind !== 'name' && t.kind !== 'word') || (t.kind === 'word' && NOT_A_COLUMN.has(t.text.toUpperCase()))) return false;
      const sep = toks[i];
      if (sep?.kind === 'punct' && sep.text === ',') {
        i++;
        continue;
      }
      break;
    }
  }
  if (!isWord(toks[i++], 'FROM')) return false;
  const first = toks[i++];
  if (!first) return false;
  const dot = toks[i];
  if (dot?.kind === 'punct' && dot.text === '.') {
    const second = toks[i + 1];
    if (!second || !namesAs(first, table.schema, engine) || !namesAs(second, table.table, engine)) return false;
    i += 2;
  } else if (!unqualifiedIs(engine, table.schema) || !namesAs(first, table.table, engine)) {
    return false;
  }
  const rest = toks.slice(i);
  if (rest.length === 0) return true;
  if (!isWord(rest[0], 'WHERE') && !(isWord(rest[0], 'ORDER') && isWord(rest[1], 'BY')) && !isWord(rest[0], 'LIMIT')) return false;
  let depth = 0;
  for (const t of rest) {
    if (t.kind === 'punct') {
      if (t.text === '(') depth++;
      else if (t.text === ')' && --depth < 0) return false;
      else if (t.text === ';') return false;
    } else if (depth === 0 && t.kind === 'word' && OTHER_SOURCE.has(t.text.toUpperCase())) {
      return false;
    }
  }
  return depth === 0;
}

/** The panel's tab as the decision sees it. */
export interface GridTab {
  /** The tab's table; null in the query view. */
  table: TableRef | null;
  /** The active connection's engine and schema tree. */
  engine: DbType;
  schema: SchemaTree | null;
}

/** The statement whose rows the held result shows, for the sort and filter steps. */
export function shownStatement(held: HeldResult | null): ShownStatement | null {
  return held ? { base: sourceBase(held.source), wrapped: held.source.wrapper !== null } : null;
}

/**
 * The table whose rows a run of `statement` shows: for a sort/filter wrapper that of its `base`.
 * The shown statement run again keeps what its rows were; else only the tab's opening statement
 * or a statement that provably reads the tab's table alone.
 */
export function statementTable(
  statement: string,
  base: string | null,
  held: HeldResult | null,
  connectionId: string | null,
  tab: Pick<GridTab, 'table' | 'engine'>,
): TableRef | null {
  const table = tab.table;
  if (!table) return null;
  const text = base ?? statement;
  if (held && held.source.connectionId === connectionId && (held.source.statement === text || sourceBase(held.source) === text)) {
    return held.source.table;
  }
  if (isOpeningSql(text, tab.engine, table) || readsOnlyTable(text, table, tab.engine)) return table;
  return null;
}

/** Why the rows on screen are shown read-only. */
export type EditOff = 'other-connection' | 'other-statement' | 'repeated-columns' | 'composite-key';

/** Where row commands go: the connection and table of the shown rows and the key that picks a row. */
export interface EditTarget {
  connectionId: string;
  schema: string;
  table: string;
  /** The column whose value picks a row, null when none can be chosen. */
  keyColumn: string | null;
  /** Its position in the result, -1 when the result does not hold it. */
  keyIdx: number;
  /** Position of the table's own single primary-key column (a row's identity), else -1. */
  identityIdx: number;
  /** The schema tree's key columns, empty when it names none. */
  primaryKey: string[];
}

export interface GridDecision {
  /** Set when the grid is editable. */
  target: EditTarget | null;
  /** Why it is not, when a table tab shows rows; null otherwise. */
  off: EditOff | null;
  /** The statement (with its rows' table and its wrapper) to run from offset 0 after an insert. */
  reload: { statement: string; table: TableRef | null; wrapper: Wrapper | null } | null;
  /** The statement a new sort/filter wraps, null when none may be wrapped. */
  wrapBase: string | null;
  /** The page "Load More Rows" asks for; null when the held rows cannot be continued. */
  nextPage: RunSource | null;
}

function hasRepeats(names: readonly string[]): boolean {
  return new Set(names).size !== names.length;
}

/** The one decision about the held rows for the active connection and the panel's tab. */
export function decideGrid(held: HeldResult | null, activeConnectionId: string | null, tab: GridTab): GridDecision {
  const wrapBase = activeConnectionId !== null ? wrappableBase(shownStatement(held), tab.engine) : null;
  const decision: GridDecision = { target: null, off: null, reload: null, wrapBase, nextPage: nextPage(held, activeConnectionId) };
  const table = tab.table;
  if (!held || !table || held.columns.length === 0) return decision;
  const source = held.source;
  if (source.connectionId !== activeConnectionId) return { ...decision, off: 'other-connection' };
  if (!source.table || source.table.schema !== table.schema || source.table.table !== table.table) {
    return { ...decision, off: 'other-statement' };
  }
  if (hasRepeats(held.columns)) return { ...decision, off: 'repeated-columns' };
  const primaryKey = tablePrimaryKey(tab.schema, table) ?? [];
  if (primaryKey.length > 1) return { ...decision, off: 'composite-key' };
  const keyColumn = editKeyColumn(held.columns, tab.schema, table);
  const keyIdx = keyColumn === null ? -1 : held.columns.indexOf(keyColumn);
  const identityIdx = primaryKey.length === 1 ? held.columns.indexOf(primaryKey[0]) : -1;
  const reload = isRowQuery(source.statement, tab.engine)
    ? { statement: source.statement, table: source.table, wrapper: source.wrapper }
    : { statement: buildTableSql(tab.engine, table.schema, table.table), table, wrapper: null };
  return {
    ...decision,
    target: { connectionId: source.connectionId, schema: table.schema, table: table.table, keyColumn, keyIdx, identityIdx, primaryKey },
    reload,
  };
}
