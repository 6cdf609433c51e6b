// Every command (and shell operation) the page may send, by name: its argument object and its
// answer. `invoke` accepts only these names and answers only these types, so a misspelt name,
// a missing argument or a wrong answer type fails to compile.
import type {
  CellValue,
  ConnectResult,
  ConnectionInfo,
  ConnectionPayload,
  DetailedTableStructure,
  ExportResult,
  InstallationStatus,
  QueryResult,
  RowCountResult,
  SchemaTree,
  TableRelationships,
} from './types';

/** The argument object of a command that takes none. */
export type NoArgs = Record<string, never>;

/** A connection payload as sent: without an id the `id` key is left out. */
export type SentConnectionPayload = Omit<ConnectionPayload, 'id'> & { id?: string | null };

interface Table {
  connectionId: string;
  schema: string;
  table: string;
}

interface RowKey extends Table {
  primaryKeyColumn: string;
  primaryKeyValue: CellValue;
}

export interface CommandMap {
  test_connection: { args: { config: SentConnectionPayload }; answer: ConnectResult };
  connect: { args: { connectionId: string }; answer: ConnectResult };
  disconnect: { args: { connectionId: string }; answer: true };
  run_query: {
    args: { connectionId: string; sql: string; limit: number | null; offset: number | null; queryToken: string };
    answer: QueryResult;
  };
  cancel_query: { args: { connectionId: string; queryToken: string }; answer: boolean };
  list_connections: { args: NoArgs; answer: ConnectionInfo[] };
  save_connection: { args: { payload: SentConnectionPayload }; answer: string };
  delete_connection: { args: { connectionId: string }; answer: true };
  get_schema: { args: { connectionId: string }; answer: SchemaTree };
  get_logs: { args: NoArgs; answer: string[] };
  clear_logs: { args: NoArgs; answer: null };
  update_row: { args: RowKey & { column: string; newValue: CellValue }; answer: true };
  delete_row: { args: RowKey; answer: true };
  insert_row: { args: Table & { values: Record<string, CellValue> }; answer: true };
  check_installation_status: { args: NoArgs; answer: InstallationStatus };
  get_table_row_count: { args: Table & { exact: boolean | null }; answer: RowCountResult };
  export_csv: { args: { rows: CellValue[][]; columns: string[]; path: string }; answer: true };
  export_csv_chunked: {
    args: {
      connectionId: string;
      sql: string;
      path: string;
      includeHeaders: boolean;
      totalRows: number | bigint | null;
      exportId: string | null;
      tableName: string | null;
    };
    answer: ExportResult;
  };
  get_table_structure: { args: Table; answer: DetailedTableStructure };
  get_table_relationships: { args: Table & { includeInbound: boolean; depth: number }; answer: TableRelationships };
  'plugin:dialog|save': {
    args: { defaultPath: string; filters: { name: string; extensions: string[] }[] };
    answer: string | null;
  };
  'plugin:event|listen': { args: { event: string }; answer: null };
  'plugin:event|unlisten': { args: { event: string }; answer: null };
}

export type CommandName = keyof CommandMap;
export type CommandArgs<C extends CommandName> = CommandMap[C]['args'];
export type CommandAnswer<C extends CommandName> = CommandMap[C]['answer'];

/** The arguments after the name: none for a command without arguments, else its argument object. */
export type ArgsTail<C extends CommandName> = CommandArgs<C> extends NoArgs ? [] : [args: CommandArgs<C>];
