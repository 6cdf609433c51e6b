// SQL text of the filter builder and of the query panel's sort/filter wrapper, per engine
// (the engine's own text comes from its dialect record).
import type { DbType, SchemaTree } from '../bridge/types';
import { dialectOf, orderByClause, patternTerm, type SortDirection } from './dialect';
import type { FilterColumnType, FilterCondition, FilterLogic, FilterState } from './filters';
import { numberLiteral } from './numberText';
import { statementBody } from './statementText';
import { buildTableSql } from './tableSql';

export type { SortDirection } from './dialect';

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

/**
 * The type's name without its precision and array marks: "numeric(12,2)[]" and
 * "DECIMAL(10, 2)" name numeric and decimal.
 */
function bareTypeName(lowered: string): string {
  return lowered.replace(/\s*\([^)]*\)/g, '').replace(/(\s*\[\s*\])+$/, '').trim();
}

/** The filter kind of a column's data type (tested lower-cased, first match wins). */
export function columnKindOf(dataType: string): FilterColumnType {
  const t = dataType.toLowerCase();
  const bare = bareTypeName(t);
  if (t === 'boolean' || t === 'bool') return 'boolean';
  if (t === 'uuid') return 'uuid';
  if (
    t.includes('int') ||
    t.includes('serial') ||
    bare === 'numeric' ||
    bare === 'decimal' ||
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

/**
 * What a condition still lacks before it can be applied: its value, its second value, or nothing.
 * The empty text is a value of a text column; no number, date or uuid is empty.
 */
export function missingValue(c: FilterCondition): 'value' | 'second value' | null {
  if (c.columnType === 'text') return null;
  if (operatorNeedsValue(c.operator) && c.value === '') return 'value';
  if (operatorNeedsSecondValue(c.operator) && (c.value2 ?? '') === '') return 'second value';
  return null;
}

/** The conditions that can be applied: an empty value never goes to the server. */
export function applicableConditions(conditions: FilterCondition[]): FilterCondition[] {
  return conditions.filter((c) => missingValue(c) === null);
}

/**
 * A typed value as an SQL literal: '' for nothing, numbers bare (see numberLiteral), anything
 * else the engine's quoted text literal.
 */
export function sqlLiteral(value: string, engine: DbType): string {
  if (value === '') return "''";
  return numberLiteral(value) ?? dialectOf(engine).textLiteral(value);
}

/** A column, table or schema name quoted for the engine. */
export function quoteName(engine: DbType, name: string): string {
  return dialectOf(engine).quoteName(name);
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
export function buildWhereClause(conditions: FilterCondition[], logic: FilterLogic, engine: DbType): string {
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

/**
 * The sort/filter wrapper around a base statement. `tieBreaker`: the columns that tell rows
 * apart (the table's primary key), sorted after the sort column.
 */
export function wrapSortAndFilter(
  base: string,
  where: string,
  sortColumn: string | null,
  direction: SortDirection,
  engine: DbType,
  tieBreaker: readonly string[],
): string {
  // A line break before the parenthesis, as the core's wrapper has: it ends any line comment
  // that the scan could not see (a quote that the server reads otherwise).
  let sql = 'SELECT * FROM (' + statementBody(base, engine) + '\n) AS filtered_data';
  if (where !== '') sql += ' WHERE ' + where;
  if (sortColumn !== null) sql += orderByClause(engine, sortColumn, direction, tieBreaker);
  return sql;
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
  const literal = "(?:TRUE|FALSE|E?'(?:[^']|'')*'|[-+0-9.eE]+)";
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
