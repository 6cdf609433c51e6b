// Reading a connection URL (postgres://, postgresql://, mysql://, mariadb://, sqlite://) into
// the fields of the connection form. Parsing goes through the page's own WHATWG `URL`.
import type { DbType, SslMode } from '../bridge/types';

/** What an imported URL fills into the form. */
export interface ImportedConnection {
  db_type: DbType;
  /** From the `name` query parameter, when present and not empty. */
  name?: string;
  host: string;
  port: number;
  database: string;
  user: string;
  password: string;
  /** Absent when the URL names no (known) TLS choice. */
  ssl_mode?: SslMode;
}

/**
 * Hosted PostgreSQL services that only take TLS connections: a host name containing one of
 * these turns on "require" when the URL itself names no TLS choice.
 */
export const HOSTED_POSTGRES_DOMAINS: readonly string[] = [
  'neon.tech',
  'supabase.co',
  'supabase.com',
  'render.com',
  'amazonaws.com',
  'postgres.database.azure.com',
  'aivencloud.com',
  'ondigitalocean.com',
  'rlwy.net',
  'railway.app',
  'timescale.com',
  'tsdb.cloud.timescale.com',
  'cockroachlabs.cloud',
  'elephantsql.com',
  'crunchydata.com',
  'postgresbridge.com',
  'xata.sh',
  'prisma.io',
];

const SCHEME = /^(postgres|postgresql|mysql|mariadb|sqlite):\/\//i;

const SSL_VALUES: Record<string, SslMode> = {
  disable: 'disable',
  allow: 'disable',
  require: 'require',
  prefer: 'require',
  'verify-ca': 'require',
  'verify-full': 'require',
};

function decode(text: string): string | null {
  try {
    return decodeURIComponent(text);
  } catch {
    return null;
  }
}

function sslModeOf(url: URL): SslMode | undefined {
  const raw = url.searchParams.get('sslmode') || url.searchParams.get('ssl') || '';
  // Compared exactly: "Require" is not a known value.
  if (Object.prototype.hasOwnProperty.call(SSL_VALUES, raw)) return SSL_VALUES[raw];
  const host = url.hostname.toLowerCase();
  if (HOSTED_POSTGRES_DOMAINS.some((d) => host.includes(d))) return 'require';
  return undefined;
}

/**
 * The form fields a connection URL names, or null when it is not one of the five schemes,
 * does not parse, holds an undecodable user name or password, or (sqlite) names no path.
 * A sqlite path keeps one leading "/" so that sqlite:///home/u/x.db names /home/u/x.db.
 */
export function parseConnectionUrl(text: string): ImportedConnection | null {
  let source = text.trim();
  const scheme = SCHEME.exec(source);
  if (!scheme) return null;
  const rest = source.slice(scheme[0].length);
  const given = scheme[1].toLowerCase();
  if (given === 'postgres' || given === 'postgresql') source = 'postgresql://' + rest;
  else if (given === 'mariadb' || given === 'mysql') source = 'mysql://' + rest;
  else source = 'sqlite://' + rest;

  let url: URL;
  try {
    url = new URL(source);
  } catch {
    return null;
  }

  if (url.protocol === 'sqlite:') {
    const path = decode(url.pathname);
    if (path === null) return null;
    const bare = path.replace(/^\/+/, '');
    if (bare === '') return null;
    return { db_type: 'sqlite', host: '', port: 0, database: '/' + bare, user: '', password: '', ssl_mode: 'disable' };
  }

  const engine: DbType = url.protocol === 'mysql:' ? 'mysql' : 'postgres';
  const user = decode(url.username);
  const password = decode(url.password);
  if (user === null || password === null) return null;
  const result: ImportedConnection = {
    db_type: engine,
    host: url.hostname,
    port: url.port !== '' ? Number(url.port) : engine === 'mysql' ? 3306 : 5432,
    database: url.pathname.slice(1) || (engine === 'mysql' ? 'mysql' : 'postgres'),
    user,
    password,
  };
  const name = url.searchParams.get('name');
  if (name) result.name = name;
  const ssl = sslModeOf(url);
  if (ssl) result.ssl_mode = ssl;
  return result;
}
