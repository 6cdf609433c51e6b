// Each test file works in PostgreSQL and MariaDB databases of its own, so that files can run side
// by side on the same servers: the databases are named from the file, made fresh when the file
// starts and dropped when it ends, also after a failure.
import { after } from 'node:test';
import { execFileSync } from 'node:child_process';
import { basename } from 'node:path';
import { fileURLToPath } from 'node:url';

const PG_VARS = ['TESSIVA_PG_HOST', 'TESSIVA_PG_PORT', 'TESSIVA_PG_USER', 'TESSIVA_PG_PASSWORD', 'TESSIVA_PG_DB'];
const MY_VARS = ['TESSIVA_MY_HOST', 'TESSIVA_MY_PORT', 'TESSIVA_MY_USER', 'TESSIVA_MY_PASSWORD', 'TESSIVA_MY_DB'];

function admin(engine, sql, { force = false } = {}) {
  const e = process.env;
  if (engine === 'postgres') {
    return execFileSync('psql', ['-X', '-q', '-v', 'ON_ERROR_STOP=1', '-h', e.TESSIVA_PG_HOST, '-p', e.TESSIVA_PG_PORT, '-U', e.TESSIVA_PG_USER, '-d', 'postgres'], {
      input: sql,
      env: { ...e, PGPASSWORD: e.TESSIVA_PG_PASSWORD, PGSSLMODE: 'require' },
      stdio: ['pipe', 'pipe', 'pipe'],
      encoding: 'utf8',
      timeout: 30000,
    });
  } else {
    return execFileSync('mariadb', ['--no-defaults', '-N', '-B', ...(force ? ['--force'] : []), '-h', e.TESSIVA_MY_HOST, '-P', e.TESSIVA_MY_PORT, '-u', e.TESSIVA_MY_USER], {
      input: sql,
      env: { ...e, MYSQL_PWD: e.TESSIVA_MY_PASSWORD },
      stdio: ['pipe', 'pipe', 'pipe'],
      encoding: 'utf8',
      timeout: 30000,
    });
  }
}

// Sessions a failed test left open would hold the drop up: PostgreSQL ends them itself (FORCE);
// on MariaDB they are ended first.
function drop(engine, db) {
  if (engine === 'postgres') return admin(engine, `DROP DATABASE IF EXISTS ${db} WITH (FORCE);`);
  const ids = admin(engine, `SELECT ID FROM information_schema.PROCESSLIST WHERE DB = '${db}' AND ID <> CONNECTION_ID();`)
    .split('\n')
    .filter((l) => /^\d+$/.test(l.trim()));
  const kills = ids.map((id) => `KILL CONNECTION ${id.trim()};`).join('\n');
  // A session may end by itself between the two statements: its KILL then fails, which is fine.
  try {
    if (kills) admin(engine, kills, { force: true });
  } catch {}
  return admin(engine, `DROP DATABASE IF EXISTS \`${db}\`;`);
}

/**
 * The database name a test file works in: "e2e_" and the file's name in lower-case letters,
 * digits and underscores, short enough for both engines.
 */
export function databaseNameFor(moduleUrl) {
  const stem = basename(fileURLToPath(moduleUrl)).replace(/\.test\.js$/, '');
  return `e2e_${stem.toLowerCase().replace(/[^a-z0-9]+/g, '_')}`.slice(0, 60);
}

/**
 * Gives the calling test file (`import.meta.url`) its own database on each configured server and
 * points TESSIVA_PG_DB / TESSIVA_MY_DB at them for the rest of the file; call it before anything
 * reads them. Answers the name. Servers that are not configured are left alone.
 */
export function useOwnDatabases(moduleUrl) {
  const name = databaseNameFor(moduleUrl);
  const made = [];
  for (const [engine, vars] of [
    ['postgres', PG_VARS],
    ['mysql', MY_VARS],
  ]) {
    if (vars.some((v) => !process.env[v])) continue;
    drop(engine, name);
    admin(engine, `CREATE DATABASE ${engine === 'mysql' ? `\`${name}\`` : name};`);
    made.push(engine);
    process.env[engine === 'postgres' ? 'TESSIVA_PG_DB' : 'TESSIVA_MY_DB'] = name;
  }
  let dropped = false;
  const dropAll = () => {
    if (dropped) return;
    dropped = true;
    for (const engine of made) {
      try {
        drop(engine, name);
      } catch (err) {
        process.stderr.write(`could not drop ${engine} database ${name}: ${err.stderr || err.message}\n`);
      }
    }
  };
  // After the file's own after-hooks have stopped its hosts; the exit handler covers a file
  // that ends without reaching them.
  after(dropAll);
  process.once('exit', dropAll);
  return name;
}
