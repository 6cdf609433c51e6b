// SQL text of the filter builder and of the query panel's sort/filter wrapper, per engine.
//
// PostgreSQL gets double-quoted names, ILIKE and "||"; MySQL backtick-quoted names, LIKE and
// CONCAT(); SQLite double-quoted names, LIKE and "||". The pattern operators compare the
// column's text ("c"::text on PostgreSQL) so that they also work on enum, json, uuid or numeric
// columns instead of failing on a missing operator.
import type { DbType, SchemaTree } from '../bridge/types';
import type { FilterColumnType, FilterCondition, FilterLogic, FilterState } from './filters';
import { backtickQuote, buildTableSql, doubleQuote } from './tableSql';

export type SortDirection = 'asc' | 'desc';

/** A column as the filter builder offers it: its name and its kind. */
export interface FilterColumn {
  name: string;
  type: FilterColumnType;
}

export interface FilterOperator {
  value: string;
  label: string;
}

export const EMPTY_FILTER_STATE: FilterState = { conditions: [], logic: 'AND' };

/** The filter kind of a column's data type (tested lower-cased, first match wins). */
export function columnKindOf(dataType: string): FilterColumnType {
  const t = dataType.toLowerCase();
  if (t === 'boolean' || t === 'bool') return 'boolean';
  if (t === 'uuid') return 'uuid';
  if (
    t.includes('int') ||
    t.includes('serial') ||
    t === 'numeric' ||
    t === 'decimal' ||
    t.includes('real') ||
    t.includes('double') ||
    t.includes('float') ||
    t === 'money'
  ) {
    return 'number';
  }
  if (t.includes('date') || t.includes('time')) return 'date';
  return 'text';
}

const OPS: Record<FilterColumnType, [string, string][]> = {
  text: [
    ['equals', '='],
    ['not_equals', '≠'],
    ['contains', 'contains'],
    ['not_contains', 'does not contain'],
    ['starts_with', 'starts with'],
    ['ends_with', 'ends with'],
    ['is_empty', 'is empty'],
    ['is_not_empty', 'is not empty'],
    ['is_null', 'is null'],
    ['is_not_null', 'is not null'],
  ],
  number: [
    ['equals', '='],
    ['not_equals', '≠'],
    ['greater_than', '>'],
    ['greater_than_or_equals', '≥'],
    ['less_than', '<'],
    ['less_than_or_equals', '≤'],
    ['between', 'between'],
    ['is_null', 'is null'],
    ['is_not_null', 'is not null'],
  ],
  date: [
    ['equals', '='],
    ['not_equals', '≠'],
    ['before', 'before'],
    ['after', 'after'],
    ['date_between', 'between'],
    ['is_null', 'is null'],
    ['is_not_null', 'is not null'],
  ],
  boolean: [
    ['is_true', 'is true'],
    ['is_false', 'is false'],
    ['is_null', 'is null'],
    ['is_not_null', 'is not null'],
  ],
  uuid: [
    ['equals', '='],
    ['not_equals', '≠'],
    ['is_null', 'is null'],
    ['is_not_null', 'is not null'],
  ],
};

/** The operators of a kind, in the order the builder lists them. */
export function filterOperators(kind: FilterColumnType): FilterOperator[] {
  return (OPS[kind] ?? OPS.text).map(([value, label]) => ({ value, label }));
}

const NO_VALUE = new Set(['is_null', 'is_not_null', 'is_empty', 'is_not_empty', 'is_true', 'is_false']);

export function operatorNeedsValue(operator: string): boolean {
  return !NO_VALUE.has(operator);
}

export function operatorNeedsSecondValue(operator: string): boolean {
  return operator === 'between' || operator === 'date_between';
}

const DECIMAL = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/;
const PREFIXED = /^0([xX][0-9a-fA-F]+|[oO][0-7]+|[bB][01]+)$/;

/** Whether a typed value reads as a number (decimal, or 0x/0o/0b integer), ignoring surrounding blanks. */
export function readsAsNumber(value: string): boolean {
  const t = value.trim();
  return t !== '' && (DECIMAL.test(t) || PREFIXED.test(t));
}

/**
 * A typed value as an SQL literal: '' for nothing, numbers bare exactly as typed, anything else
 * quoted with single quotes doubled. MySQL also reads backslashes as escapes inside quotes, so
 * there they are doubled too (else "a\" would swallow its closing quote).
 */
export function sqlLiteral(value: string, engine: DbType = 'postgres'): string {
  if (value === '') return "''";
  if (readsAsNumber(value)) return value;
  let text = value.replaceAll("'", "''");
  if (engine === 'mysql') text = text.replaceAll('\\', '\\\\');
  return "'" + text + "'";
}

/** A column, table or schema name quoted for the engine. */
export function quoteName(engine: DbType, name: string): string {
  return engine === 'mysql' ? backtickQuote(name) : doubleQuote(name);
}

type PatternShape = 'contains' | 'starts' | 'ends';

/** Typed text with the LIKE wildcards and the escape character escaped by a backslash. */
export function escapeLikeText(value: string): string {
  return value.replace(/[\\%_]/g, (ch) => '\\' + ch);
}

// The escape character as a literal: MySQL reads a backslash inside quotes as an escape itself.
const LIKE_ESCAPE: Record<DbType, string> = { postgres: " ESCAPE '\\'", sqlite: " ESCAPE '\\'", mysql: " ESCAPE '\\\\'" };

/** A contains / starts with / ends with term: the typed text matches literally, "%" and "_" included. */
function patternTerm(engine: DbType, column: string, value: string, negate: boolean, shape: PatternShape): string {
  const escaped = escapeLikeText(value);
  const v = sqlLiteral(escaped, engine);
  // Only text that holds a wildcard or a backslash needs the clause; the rest reads the same without it.
  const escape = escaped === value ? '' : LIKE_ESCAPE[engine];
  const not = negate ? 'NOT ' : '';
  if (engine === 'mysql') {
    const args = shape === 'contains' ? `'%', ${v}, '%'` : shape === 'starts' ? `${v}, '%'` : `'%', ${v}`;
    return `${column} ${not}LIKE CONCAT(${args})${escape}`;
  }
  const pattern = shape === 'contains' ? `'%' || ${v} || '%'` : shape === 'starts' ? `${v} || '%'` : `'%' || ${v}`;
  if (engine === 'sqlite') return `${column} ${not}LIKE ${pattern}${escape}`;
  return `${column}::text ${not}ILIKE ${pattern}${escape}`;
}

function conditionTerm(c: FilterCondition, engine: DbType): string {
  const col = quoteName(engine, c.column);
  const v = sqlLiteral(c.value, engine);
  const v2 = typeof c.value2 === 'string' && c.value2 !== '' ? sqlLiteral(c.value2, engine) : '';
  switch (c.operator) {
    case 'not_equals':
      return `${col} != ${v}`;
    case 'contains':
      return patternTerm(engine, col, c.value, false, 'contains');
    case 'not_contains':
      return patternTerm(engine, col, c.value, true, 'contains');
    case 'starts_with':
      return patternTerm(engine, col, c.value, false, 'starts');
    case 'ends_with':
      return patternTerm(engine, col, c.value, false, 'ends');
    case 'is_empty':
      return `(${col} = '' OR ${col} IS NULL)`;
    case 'is_not_empty':
      return `(${col} != '' AND ${col} IS NOT NULL)`;
    case 'greater_than':
    case 'after':
      return `${col} > ${v}`;
    case 'greater_than_or_equals':
      return `${col} >= ${v}`;
    case 'less_than':
    case 'before':
      return `${col} < ${v}`;
    case 'less_than_or_equals':
      return `${col} <= ${v}`;
    case 'between':
    case 'date_between':
      return `${col} BETWEEN ${v} AND ${v2}`;
    case 'is_true':
      return `${col} = TRUE`;
    case 'is_false':
      return `${col} = FALSE`;
    case 'is_null':
      return `${col} IS NULL`;
    case 'is_not_null':
      return `${col} IS NOT NULL`;
    default:
      return `${col} = ${v}`;
  }
}

/** The WHERE text of the conditions joined by the logic word; empty for no conditions. */
export function buildWhereClause(conditions: FilterCondition[], logic: FilterLogic, engine: DbType = 'postgres'): string {
  return conditions.map((c) => conditionTerm(c, engine)).join(logic === 'OR' ? ' OR ' : ' AND ');
}

/** The filter kind of every result column, from the shown table's entry in the schema tree. */
export function filterColumnsOf(
  columns: string[],
  schema: SchemaTree | null,
  table: { schema: string; table: string } | null | undefined,
): FilterColumn[] {
  const info = table
    ? schema?.schemas.find((s) => s.name === table.schema)?.tables.find((t) => t.name === table.table)
    : undefined;
  return columns.map((name) => {
    const column = info?.columns.find((c) => c.name === name);
    return { name, type: column ? columnKindOf(column.data_type) : 'text' };
  });
}

/** The text with one ";" taken off its very end. */
export function withoutTrailingSemicolon(sql: string): string {
  return sql.endsWith(';') ? sql.slice(0, -1) : sql;
}

// MariaDB drops an ORDER BY inside a derived table that has no LIMIT, and the core's paging
// puts our statement inside one. The largest LIMIT keeps the order without cutting rows; it
// stands in an executable comment because a plain LIMIT would stop the core from paging.
const MYSQL_KEEP_ORDER = ' /*!LIMIT 18446744073709551615*/';

/** The sort/filter wrapper around a base statement. */
export function wrapSortAndFilter(
  base: string,
  where: string,
  sortColumn: string | null,
  direction: SortDirection,
  engine: DbType = 'postgres',
): string {
  // The line break ends a "--" comment at the end of the base before the closing parenthesis.
  let sql = 'SELECT * FROM (' + withoutTrailingSemicolon(base) + '\n) AS filtered_data';
  if (where !== '') sql += ' WHERE ' + where;
  if (sortColumn !== null) {
    sql += ' ORDER BY ' + quoteName(engine, sortColumn) + ' ' + (direction === 'desc' ? 'DESC' : 'ASC');
    if (engine === 'mysql') sql += MYSQL_KEEP_ORDER;
  }
  return sql;
}

/**
 * The unwrapped statement under a new wrapper: the held base, else the editor text trimmed,
 * except that an already wrapped text of a shown table falls back to the table's plain form.
 */
export function sortFilterBase(
  heldBase: string | null,
  editorText: string,
  table: { schema: string; table: string } | null | undefined,
  engine: DbType = 'postgres',
): string {
  if (heldBase !== null) return heldBase;
  const trimmed = editorText.trim();
  if (table && trimmed.includes('AS filtered_data')) return buildTableSql(engine, table.schema, table.table);
  return trimmed;
}

export interface SortState {
  column: string | null;
  direction: SortDirection;
}

/** A header click: asc → desc → off on the sort column; another column starts at asc. */
export function toggleSort(current: SortState, column: string): SortState {
  if (current.column !== column) return { column, direction: 'asc' };
  if (current.direction === 'asc') return { column, direction: 'desc' };
  return { column: null, direction: 'asc' };
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

/**
 * Whether a table tab's text is still one that the page shell opens tabs with: the table's plain
 * form, or the plain form with the single "column = literal" of a followed foreign-key value.
 */
export function isOpeningSql(sql: string, engine: DbType, table: { schema: string; table: string }): boolean {
  const plain = buildTableSql(engine, table.schema, table.table);
  if (sql === plain) return true;
  const name = engine === 'mysql' ? '`(?:[^`]|``)+`' : '"(?:[^"]|"")+"';
  const literal = "(?:TRUE|FALSE|'(?:[^']|'')*'|[-+0-9.eE]+)";
  return new RegExp('^' + escapeRegExp(plain) + ' WHERE ' + name + ' = ' + literal + '$').test(sql);
}

/** A new condition on the first offered column, with that kind's first operator; null without columns. */
export function newCondition(columns: FilterColumn[], id: string): FilterCondition | null {
  const first = columns[0];
  if (!first) return null;
  return { id, column: first.name, columnType: first.type, operator: filterOperators(first.type)[0].value, value: '' };
}

/** The condition moved to another column: that column's kind and first operator, values emptied. */
export function withColumn(condition: FilterCondition, name: string, columns: FilterColumn[]): FilterCondition {
  const kind = columns.find((c) => c.name === name)?.type ?? 'text';
  return { id: condition.id, column: name, columnType: kind, operator: filterOperators(kind)[0].value, value: '' };
}

/** The condition with another operator; its values stay. */
export function withOperator(condition: FilterCondition, operator: string): FilterCondition {
  return { ...condition, operator };
}
