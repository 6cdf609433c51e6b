// SQL text that the page builds itself to open a table or follow a foreign-key value.
import { stringifyJson } from '../bridge/jsonCodec';
import type { CellValue, ConnectionInfo, DbType } from '../bridge/types';
import { backtickQuote, dialectOf, doubleQuote } from './dialect';

/** Where a foreign-key value leads: the referenced table and the column/value to match. */
export interface ForeignKeyTarget {
  schema: string;
  table: string;
  filterColumn: string;
  filterValue: CellValue;
}

export { backtickQuote, doubleQuote } from './dialect';

/**
 * The engine of the active connection's record. Without one nothing is built or sent, and a
 * disconnected panel is given "postgres" for its (unused) dialect.
 */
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

/** A value as an SQL literal: the engine's text literal, TRUE/FALSE, numbers as digits. */
export function foreignKeyLiteral(value: CellValue, engine: DbType): string {
  const quote = dialectOf(engine).textLiteral;
  switch (typeof value) {
    case 'boolean':
      return value ? 'TRUE' : 'FALSE';
    case 'number':
    case 'bigint':
      return value.toString();
    case 'string':
      return quote(value);
    default:
      // Never null here; a JSON document is compared as its text.
      return quote(stringifyJson(value));
  }
}

/** The statement of the tab that shows the referenced rows of a foreign-key value. */
export function foreignKeySql(engine: DbType, target: ForeignKeyTarget): string {
  const column = dialectOf(engine).quoteName(target.filterColumn);
  return (
    'SELECT * FROM ' +
    tableReference(engine, target.schema, target.table) +
    ' WHERE ' +
    column +
    ' = ' +
    foreignKeyLiteral(target.filterValue, engine)
  );
}
