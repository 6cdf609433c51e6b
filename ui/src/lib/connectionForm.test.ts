import { describe, expect, it } from 'vitest';
import type { ConnectionInfo, DbType } from '../bridge/types';
import {
  applyImport,
  buildPayload,
  initialFields,
  NEW_CONNECTION_FIELDS,
  payloadPort,
  switchEngine,
  testCheck,
  testFeedback,
  type ConnectionFields,
} from './connectionForm';

const fields = (change: Partial<ConnectionFields> = {}): ConnectionFields => ({ ...NEW_CONNECTION_FIELDS, ...change });

const info = (change: Partial<ConnectionInfo> = {}): ConnectionInfo => ({
  id: 'c1',
  name: 'prod',
  db_type: 'postgres',
  host: 'db.local',
  port: 6543,
  database: 'app',
  user: 'alice',
  ssl_mode: 'require',
  is_connected: false,
  ...change,
});

describe('initialFields', () => {
  it('a new connection starts from the defaults', () => {
    expect(initialFields(null)).toEqual({
      name: '',
      db_type: 'postgres',
      host: 'localhost',
      port: '5432',
      database: 'postgres',
      user: 'postgres',
      password: '',
      ssl_mode: 'disable',
    });
  });
  it('an edited connection starts from its values, never with a password', () => {
    expect(initialFields(info())).toEqual({
      name: 'prod',
      db_type: 'postgres',
      host: 'db.local',
      port: '6543',
      database: 'app',
      user: 'alice',
      password: '',
      ssl_mode: 'require',
    });
  });
  it('an edited SQLite connection fills empty host and user with the defaults, port "0"', () => {
    const f = initialFields(info({ db_type: 'sqlite', host: '', port: 0, user: '', database: '/tmp/a.db', ssl_mode: 'disable' }));
    expect(f).toMatchObject({ db_type: 'sqlite', host: 'localhost', user: 'postgres', port: '0', database: '/tmp/a.db' });
    expect(buildPayload(f, 'c1')).toEqual({
      id: 'c1',
      name: 'prod',
      db_type: 'sqlite',
      host: 'localhost',
      port: 0,
      database: '/tmp/a.db',
      user: 'postgres',
      password: '',
      ssl_mode: 'disable',
    });
  });
});

describe('switchEngine', () => {
  it.each<[DbType, Partial<ConnectionFields>, DbType, Partial<ConnectionFields>]>([
    ['postgres', { port: '5432' }, 'mysql', { port: '3306' }],
    ['mysql', { port: '3306' }, 'postgres', { port: '5432' }],
    ['postgres', { port: '6000' }, 'mysql', { port: '6000' }],
    ['mysql', { port: '5432' }, 'postgres', { port: '5432' }],
    ['postgres', { port: '3306' }, 'mysql', { port: '3306' }],
    ['postgres', { port: '5432', ssl_mode: 'require' }, 'sqlite', { port: '5432', ssl_mode: 'disable' }],
    ['mysql', { ssl_mode: 'require' }, 'postgres', { ssl_mode: 'require' }],
    ['sqlite', { port: '0' }, 'mysql', { port: '0' }],
  ])('%s %j -> %s %j', (from, before, to, after) => {
    const start = fields({ db_type: from, ...before });
    expect(switchEngine(start, to)).toEqual({ ...start, ...after, db_type: to });
  });
});

describe('payloadPort', () => {
  it.each<[DbType, string, number]>([
    ['postgres', '5433', 5433],
    ['postgres', '', 5432],
    ['postgres', '0', 5432],
    ['mysql', '0', 3306],
    ['mysql', '', 3306],
    ['mysql', 'abc', 3306],
    ['postgres', '12abc', 12],
    ['postgres', '-5', 5432],
    ['postgres', '007', 7],
    ['sqlite', '5432', 0],
    ['sqlite', '', 0],
  ])('%s %j -> %d', (engine, text, port) => {
    expect(payloadPort(engine, text)).toBe(port);
  });
});

describe('buildPayload', () => {
  it('a new connection has no id key', () => {
    const p = buildPayload(fields({ name: 'n', password: 'pw' }));
    expect(p).toEqual({
      name: 'n',
      db_type: 'postgres',
      host: 'localhost',
      port: 5432,
      database: 'postgres',
      user: 'postgres',
      password: 'pw',
      ssl_mode: 'disable',
    });
    expect('id' in p).toBe(false);
  });
  it('a save of an edited connection carries its id', () => {
    expect(buildPayload(fields({ port: '' , db_type: 'mysql' }), 'abc')).toMatchObject({ id: 'abc', port: 3306, db_type: 'mysql' });
  });
});

describe('testCheck', () => {
  it.each<[string, Partial<ConnectionFields>, boolean, string | null]>([
    ['new without password', {}, false, 'Password is required'],
    ['edited without password', {}, true, null],
    ['blank host', { password: 'x', host: '  ' }, false, 'Host is required'],
    ['blank database', { password: 'x', database: ' ' }, false, 'Database is required'],
    ['blank user', { password: 'x', user: '' }, false, 'User is required'],
    ['password is checked before host', { host: '' }, false, 'Password is required'],
    ['sqlite without a path', { db_type: 'sqlite', database: '' }, false, 'Database file path is required'],
    ['sqlite needs no password, host or user', { db_type: 'sqlite', host: '', user: '', database: '/a.db' }, false, null],
    ['everything given', { password: 'x' }, false, null],
  ])('%s', (_, change, editing, expected) => {
    expect(testCheck(fields(change), editing)).toBe(expected);
  });
});

describe('testFeedback', () => {
  it.each<[Parameters<typeof testFeedback>[0], { ok: boolean; message: string }]>([
    [{ ok: true, server_version: 'PostgreSQL 15.8 (Debian 15.8-0+deb12u1) on x86_64', error: null }, { ok: true, message: 'Connected! PostgreSQL 15.8' }],
    [{ ok: true, server_version: '10.11.6-MariaDB-0+deb12u1', error: null }, { ok: true, message: 'Connected! 10.11.6-MariaDB-0+deb12u1' }],
    [{ ok: false, server_version: null, error: 'password authentication failed' }, { ok: false, message: 'password authentication failed' }],
    [{ ok: false, server_version: null, error: null }, { ok: false, message: 'Connection failed' }],
  ])('%j', (answer, expected) => {
    expect(testFeedback(answer)).toEqual(expected);
  });
});

describe('applyImport', () => {
  it('fills every field from the URL, the engine switch does not run', () => {
    const start = fields({ name: 'kept', port: '5432', password: 'old', ssl_mode: 'require' });
    expect(
      applyImport(start, { db_type: 'mysql', host: 'h', port: 5432, database: 'd', user: 'u', password: '' }),
    ).toEqual({ name: 'kept', db_type: 'mysql', host: 'h', port: '5432', database: 'd', user: 'u', password: '', ssl_mode: 'require' });
  });
  it('takes the name and TLS choice when the URL gives them', () => {
    expect(
      applyImport(fields(), { db_type: 'postgres', name: 'N', host: 'h', port: 1, database: 'd', user: 'u', password: 'p', ssl_mode: 'require' }),
    ).toMatchObject({ name: 'N', port: '1', ssl_mode: 'require', password: 'p' });
  });
});
