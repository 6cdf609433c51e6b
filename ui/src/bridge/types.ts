// Request and answer shapes of every core command and event, in the core's JSON forms
// (snake_case inside records). Integers beyond ±(2^53 - 1) arrive as BigInt (see jsonCodec).
import type { JsonValue } from './jsonCodec';

export type { JsonValue };

export type DbType = 'postgres' | 'mysql' | 'sqlite';
export type SslMode = 'disable' | 'require';

/** Connection settings as the page sends them; a new connection has no `id` (the key is left out). */
export interface ConnectionPayload {
  id?: string;
  name: string;
  db_type: DbType;
  host: string;
  port: number;
  database: string;
  user: string;
  password: string;
  ssl_mode: SslMode;
}

/** A saved connection as listed by the core; never carries a password. */
export interface ConnectionInfo {
  id: string;
  name: string;
  db_type: DbType;
  host: string;
  port: number;
  database: string;
  user: string;
  ssl_mode: SslMode;
  is_connected: boolean;
}

export interface ConnectResult {
  ok: boolean;
  server_version: string | null;
  error: string | null;
}

/** Payload of "connection-progress". */
export interface ConnectionProgress {
  phase: string;
  message: string;
  percent: number;
}

/** Payload of "schema-progress". */
export interface SchemaProgress {
  phase: string;
  message: string;
}

/** One cell: null, boolean, number (BigInt beyond the safe range), text or a JSON document. */
export type CellValue = JsonValue;

export interface QueryResult {
  columns: string[];
  rows: CellValue[][];
  has_more: boolean;
}

export interface ExportProgress {
  phase: string;
  rows_exported: number;
  total_rows: number | null;
  percent: number;
  message: string;
  export_id: string | null;
  table_name: string | null;
  file_path: string | null;
}

export interface ExportResult {
  success: boolean;
  rows_exported: number;
  error: string | null;
}

export interface ColumnInfo {
  name: string;
  data_type: string;
  nullable: boolean;
  default: string | null;
  is_primary_key: boolean;
}

export interface TableInfo {
  name: string;
  columns: ColumnInfo[];
  primary_key: string[];
}

export interface SchemaInfo {
  name: string;
  tables: TableInfo[];
}

export interface SchemaTree {
  schemas: SchemaInfo[];
}

export type ReferentialAction = 'NO ACTION' | 'RESTRICT' | 'CASCADE' | 'SET NULL' | 'SET DEFAULT';

export interface ForeignKeyRef {
  schema: string;
  table: string;
  column: string;
  on_delete: ReferentialAction;
  on_update: ReferentialAction;
}

export interface DetailedColumnInfo {
  name: string;
  data_type: string;
  nullable: boolean;
  default: string | null;
  is_primary_key: boolean;
  is_foreign_key: boolean;
  is_unique: boolean;
  foreign_key_ref: ForeignKeyRef | null;
}

export interface PrimaryKeyInfo {
  name: string;
  columns: string[];
}

export interface ForeignKeyInfo {
  name: string;
  columns: string[];
  referenced_schema: string;
  referenced_table: string;
  referenced_columns: string[];
  on_delete: ReferentialAction;
  on_update: ReferentialAction;
}

export interface IndexInfo {
  name: string;
  columns: string[];
  is_unique: boolean;
  is_primary: boolean;
  index_type: string;
}

export interface CheckConstraintInfo {
  name: string;
  definition: string;
}

export interface DetailedTableStructure {
  schema: string;
  table: string;
  columns: DetailedColumnInfo[];
  primary_key: PrimaryKeyInfo | null;
  foreign_keys: ForeignKeyInfo[];
  indexes: IndexInfo[];
  check_constraints: CheckConstraintInfo[];
}

export interface TableNode {
  schema: string;
  table: string;
}

export interface RelationshipEdge {
  from_schema: string;
  from_table: string;
  from_columns: string[];
  to_schema: string;
  to_table: string;
  to_columns: string[];
  constraint_name: string;
  on_delete: ReferentialAction;
  on_update: ReferentialAction;
}

export interface TableRelationships {
  center_table: TableNode;
  nodes: TableNode[];
  edges: RelationshipEdge[];
}

export interface RowCountResult {
  count: number | bigint;
  is_estimate: boolean;
}

export interface InstallationStatus {
  needs_install: boolean;
  current_path: string;
  platform: string;
}

/** Event names the core emits, with their payloads. */
export interface EventPayloads {
  'connection-progress': ConnectionProgress;
  'schema-progress': SchemaProgress;
  'export-progress': ExportProgress;
}
export type EventName = keyof EventPayloads;
