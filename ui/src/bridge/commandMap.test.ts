// The command map is checked by the compiler: the lines marked below must not compile (the
// build's type check fails if any of them does), and the rest must.
import { describe, expect, test } from 'vitest';
import type { ConnectResult, QueryResult, SchemaTree } from './types';
import { invoke } from './transport';

// Never called: only compiled.
export function compileOnly(): void {
  const answered: Promise<ConnectResult> = invoke('connect', { connectionId: 'c' });
  const rows: Promise<QueryResult> = invoke('run_query', { connectionId: 'c', sql: 'SELECT 1', limit: 1, offset: 0, queryToken: 't' });
  const logs: Promise<string[]> = invoke('get_logs');
  // @ts-expect-error -- a misspelt command name
  invoke('conect', { connectionId: 'c' });
  // @ts-expect-error -- a wrong answer type
  const wrong: Promise<SchemaTree> = invoke('connect', { connectionId: 'c' });
  // @ts-expect-error -- a missing argument
  invoke('get_schema', {});
  // @ts-expect-error -- an argument of the wrong type
  invoke('cancel_query', { connectionId: 'c', queryToken: 1 });
  // @ts-expect-error -- arguments for a command that takes none
  invoke('get_logs', { connectionId: 'c' });
  void [answered, rows, logs, wrong];
}

describe('the command map', () => {
  test('is a compile-time contract', () => {
    expect(typeof compileOnly).toBe('function');
  });
});
