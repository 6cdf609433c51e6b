// How the sidebar shows a schema tree: group order, the table search and the selection key.
import type { SchemaInfo, TableInfo } from '../bridge/types';

/** "public" first, then the other schemas by the locale-aware comparison of their names. */
export function orderSchemas(schemas: readonly SchemaInfo[]): SchemaInfo[] {
  const rest = schemas.filter((s) => s.name !== 'public').sort((a, b) => a.name.localeCompare(b.name));
  return [...schemas.filter((s) => s.name === 'public'), ...rest];
}

/** Whether a table passes the search: every table for a blank search, else a case-blind substring match. */
export function tableMatches(tableName: string, search: string): boolean {
  if (search.trim() === '') return true;
  // The search text is used as typed, surrounding spaces included.
  return tableName.toLowerCase().includes(search.toLowerCase());
}

/** The tables of a schema that pass the search, in the tree's order. */
export function visibleTables(schema: SchemaInfo, search: string): TableInfo[] {
  return schema.tables.filter((t) => tableMatches(t.name, search));
}

/** The selection key of a table: schema name, ".", table name. */
export function tableKey(schema: string, table: string): string {
  return `${schema}.${table}`;
}
