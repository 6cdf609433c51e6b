// The connection form's fields and the rules around them: initial values, the engine switch,
// the payload sent for a test or a save, the checks before a test and the test's message.
import type { ConnectionInfo, ConnectionPayload, ConnectResult, DbType, SslMode } from '../bridge/types';
import type { ImportedConnection } from './connectionUrl';

/** The form's fields; the port is held as the text in its field. */
export interface ConnectionFields {
  name: string;
  db_type: DbType;
  host: string;
  port: string;
  database: string;
  user: string;
  password: string;
  ssl_mode: SslMode;
}

export const NEW_CONNECTION_FIELDS: Readonly<ConnectionFields> = {
  name: '',
  db_type: 'postgres',
  host: 'localhost',
  port: '5432',
  database: 'postgres',
  user: 'postgres',
  password: '',
  ssl_mode: 'disable',
};

/** The fields a form starts with: the defaults, or the edited connection's values (empty texts take the defaults). */
export function initialFields(initialData: ConnectionInfo | null): ConnectionFields {
  if (!initialData) return { ...NEW_CONNECTION_FIELDS };
  const d = NEW_CONNECTION_FIELDS;
  return {
    name: initialData.name || d.name,
    db_type: initialData.db_type || d.db_type,
    host: initialData.host || d.host,
    port: String(initialData.port),
    database: initialData.database || d.database,
    user: initialData.user || d.user,
    // A saved password never comes back to the page.
    password: '',
    ssl_mode: initialData.ssl_mode || d.ssl_mode,
  };
}

/** A new choice of engine: the other engine's default port follows, SQLite turns TLS off; nothing else changes. */
export function switchEngine(fields: ConnectionFields, dbType: DbType): ConnectionFields {
  const next = { ...fields, db_type: dbType };
  if (dbType === 'mysql' && fields.port === '5432') next.port = '3306';
  else if (dbType === 'postgres' && fields.port === '3306') next.port = '5432';
  else if (dbType === 'sqlite') next.ssl_mode = 'disable';
  return next;
}

/** The port to send: 0 for SQLite, else the field's leading digits, else (none or 0) the engine's default. */
export function payloadPort(dbType: DbType, portText: string): number {
  if (dbType === 'sqlite') return 0;
  const digits = /^\d+/.exec(portText.trim());
  const port = digits ? Number.parseInt(digits[0], 10) : 0;
  if (port > 0) return port;
  return dbType === 'mysql' ? 3306 : 5432;
}

/** The settings sent to the core; `id` only when given (a save of an edited connection). */
export function buildPayload(fields: ConnectionFields, id?: string): ConnectionPayload {
  const payload: ConnectionPayload = {
    name: fields.name,
    db_type: fields.db_type,
    host: fields.host,
    port: payloadPort(fields.db_type, fields.port),
    database: fields.database,
    user: fields.user,
    password: fields.password,
    ssl_mode: fields.ssl_mode,
  };
  if (id !== undefined) payload.id = id;
  return payload;
}

/** The first check that keeps a test from running, or null when it may run. */
export function testCheck(fields: ConnectionFields, editing: boolean): string | null {
  const sqlite = fields.db_type === 'sqlite';
  if (!sqlite && fields.password === '' && !editing) return 'Password is required';
  if (!sqlite && fields.host.trim() === '') return 'Host is required';
  if (fields.database.trim() === '') return sqlite ? 'Database file path is required' : 'Database is required';
  if (!sqlite && fields.user.trim() === '') return 'User is required';
  return null;
}

export interface TestFeedback {
  ok: boolean;
  message: string;
}

/** The feedback for a test's answer: "Connected! " and the version's first two words, or the refusal. */
export function testFeedback(answer: ConnectResult): TestFeedback {
  if (answer.ok) {
    const words = (answer.server_version ?? '').split(' ').filter((w) => w !== '').slice(0, 2);
    return { ok: true, message: 'Connected! ' + words.join(' ') };
  }
  return { ok: false, message: answer.error || 'Connection failed' };
}

/** The fields after an import: the URL's values; the name and TLS choice only when the URL gave them. */
export function applyImport(fields: ConnectionFields, imported: ImportedConnection): ConnectionFields {
  return {
    ...fields,
    name: imported.name ? imported.name : fields.name,
    db_type: imported.db_type,
    host: imported.host,
    port: String(imported.port),
    database: imported.database,
    user: imported.user,
    password: imported.password,
    ssl_mode: imported.ssl_mode ?? fields.ssl_mode,
  };
}
