// SQL text that the page builds itself to open a table or follow a foreign-key value.
import { stringifyJson } from '../bridge/jsonCodec';
import type { CellValue, ConnectionInfo, DbType } from '../bridge/types';

/** Where a foreign-key value leads: the referenced table and the column/value to match. */
export interface ForeignKeyTarget {
  schema: string;
  table: string;
  filterColumn: string;
  filterValue: CellValue;
}

/** Double quotes around the name, inner double quotes doubled. */
export function doubleQuote(name: string): string {
  return '"' + name.replaceAll('"', '""') + '"';
}

/** Backticks around the name, inner backticks doubled. */
export function backtickQuote(name: string): string {
  return '`' + name.replaceAll('`', '``') + '`';
}

/** The engine of the active connection's record; "postgres" when there is none. */
export function activeEngine(connections: ConnectionInfo[], activeConnectionId: string | null): DbType {
  return connections.find((c) => c.id === activeConnectionId)?.db_type ?? 'postgres';
}

/** The table as written after FROM for the engine (PostgreSQL "public" and SQLite unqualified). */
export function tableReference(engine: DbType, schema: string, table: string): string {
  switch (engine) {
    case 'mysql':
      return schema === '' ? backtickQuote(table) : backtickQuote(schema) + '.' + backtickQuote(table);
    case 'sqlite':
      return doubleQuote(table);
    default:
      return schema === 'public' ? doubleQuote(table) : doubleQuote(schema) + '.' + doubleQuote(table);
  }
}

/** "SELECT * FROM " and the table reference. */
export function buildTableSql(engine: DbType, schema: string, table: string): string {
  return 'SELECT * FROM ' + tableReference(engine, schema, table);
}

/** A value as an SQL literal: quoted text with apostrophes doubled, TRUE/FALSE, numbers as digits. */
export function foreignKeyLiteral(value: CellValue): string {
  switch (typeof value) {
    case 'boolean':
      return value ? 'TRUE' : 'FALSE';
    case 'number':
    case 'bigint':
      return value.toString();
    case 'string':
      return "'" + value.replaceAll("'", "''") + "'";
    default:
      // Never null here; a JSON document is compared as its text.
      return "'" + stringifyJson(value).replaceAll("'", "''") + "'";
  }
}

/** The statement of the tab that shows the referenced rows of a foreign-key value. */
export function foreignKeySql(engine: DbType, target: ForeignKeyTarget): string {
  const column = engine === 'mysql' ? backtickQuote(target.filterColumn) : doubleQuote(target.filterColumn);
  return (
    'SELECT * FROM ' +
    tableReference(engine, target.schema, target.table) +
    ' WHERE ' +
    column +
    ' = ' +
    foreignKeyLiteral(target.filterValue)
  );
}
