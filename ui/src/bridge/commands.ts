// One async function per core command. Each resolves with the command's answer unchanged
// and rejects with the core's error text (a string) unchanged.
import type { SentConnectionPayload } from './commandMap';
import { invoke, subscribe } from './transport';
import type {
  CellValue,
  ConnectResult,
  ConnectionInfo,
  ConnectionPayload,
  DetailedTableStructure,
  EventName,
  EventPayloads,
  ExportResult,
  InstallationStatus,
  JsonValue,
  QueryResult,
  RowCountResult,
  SchemaTree,
  TableRelationships,
} from './types';

/** A payload without an id is sent without the `id` key at all. */
function payloadArg(payload: ConnectionPayload): SentConnectionPayload {
  if (payload.id !== undefined && payload.id !== null) return payload;
  const { id: _omitted, ...rest } = payload;
  return rest;
}

export function testConnection(config: ConnectionPayload): Promise<ConnectResult> {
  return invoke('test_connection', { config: payloadArg(config) });
}

export function openConnection(connectionId: string): Promise<ConnectResult> {
  return invoke('connect', { connectionId });
}

export function closeConnection(connectionId: string): Promise<true> {
  return invoke('disconnect', { connectionId });
}

export function runQuery(
  connectionId: string,
  sql: string,
  queryToken: string,
  limit?: number | null,
  offset?: number | null,
): Promise<QueryResult> {
  return invoke('run_query', { connectionId, sql, limit: limit ?? null, offset: offset ?? null, queryToken });
}

export function cancelQuery(connectionId: string, queryToken: string): Promise<boolean> {
  return invoke('cancel_query', { connectionId, queryToken });
}

export function listConnections(): Promise<ConnectionInfo[]> {
  return invoke('list_connections');
}

/** Resolves with the saved connection's id. */
export function saveConnection(payload: ConnectionPayload): Promise<string> {
  return invoke('save_connection', { payload: payloadArg(payload) });
}

export function deleteConnection(connectionId: string): Promise<true> {
  return invoke('delete_connection', { connectionId });
}

export function getSchema(connectionId: string): Promise<SchemaTree> {
  return invoke('get_schema', { connectionId });
}

export function getLogs(): Promise<string[]> {
  return invoke('get_logs');
}

export function clearLogs(): Promise<null> {
  return invoke('clear_logs');
}

export function updateRow(
  connectionId: string,
  schema: string,
  table: string,
  primaryKeyColumn: string,
  primaryKeyValue: CellValue,
  column: string,
  newValue: CellValue,
): Promise<true> {
  return invoke('update_row', { connectionId, schema, table, primaryKeyColumn, primaryKeyValue, column, newValue });
}

export function deleteRow(
  connectionId: string,
  schema: string,
  table: string,
  primaryKeyColumn: string,
  primaryKeyValue: CellValue,
): Promise<true> {
  return invoke('delete_row', { connectionId, schema, table, primaryKeyColumn, primaryKeyValue });
}

export function insertRow(
  connectionId: string,
  schema: string,
  table: string,
  values: Record<string, CellValue>,
): Promise<true> {
  return invoke('insert_row', { connectionId, schema, table, values });
}

export function checkInstallationStatus(): Promise<InstallationStatus> {
  return invoke('check_installation_status');
}

export function getTableRowCount(
  connectionId: string,
  schema: string,
  table: string,
  exact?: boolean | null,
): Promise<RowCountResult> {
  return invoke('get_table_row_count', { connectionId, schema, table, exact: exact ?? null });
}

/** Without headers the column list is sent empty, which tells the core to write none. */
export function exportCsv(rows: CellValue[][], columns: string[], path: string, includeHeaders = true): Promise<true> {
  return invoke('export_csv', { rows, columns: includeHeaders ? columns : [], path });
}

/** Opens the native save dialog for a CSV file; resolves with the chosen path, or null on cancel. */
export function pickExportPath(defaultPath = 'export.csv'): Promise<string | null> {
  return invoke('plugin:dialog|save', { defaultPath, filters: [{ name: 'CSV', extensions: ['csv'] }] });
}

export function exportCsvChunked(
  connectionId: string,
  sql: string,
  path: string,
  includeHeaders = true,
  totalRows: number | bigint | null = null,
  exportId: string | null = null,
  tableName: string | null = null,
): Promise<ExportResult> {
  return invoke('export_csv_chunked', { connectionId, sql, path, includeHeaders, totalRows, exportId, tableName });
}

export function getTableStructure(connectionId: string, schema: string, table: string): Promise<DetailedTableStructure> {
  return invoke('get_table_structure', { connectionId, schema, table });
}

export function getTableRelationships(
  connectionId: string,
  schema: string,
  table: string,
  includeInbound: boolean,
  depth: number,
): Promise<TableRelationships> {
  return invoke('get_table_relationships', { connectionId, schema, table, includeInbound, depth });
}

/** Subscribes to a core event; resolves with the function that ends the subscription. */
export function listenEvent<E extends EventName>(
  event: E,
  handler: (payload: EventPayloads[E]) => void,
): Promise<() => void> {
  return subscribe(event, (payload: JsonValue) => handler(payload as unknown as EventPayloads[E]));
}
