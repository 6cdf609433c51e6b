import { describe, expect, test } from 'vitest';
import { IDLE_RUN, isCurrentRun, nextPage, runReducer, withAnswer, type HeldResult, type RunState } from './queryRun';

const USERS = { schema: 'main', table: 'users' };
const start = (token: string, connectionId: string, statement: string, offset: number): RunState =>
  runReducer(IDLE_RUN, { type: 'start', token, connectionId, statement, offset, table: USERS, wrapper: null });

const page = (ids: number[], hasMore = true) => ({ columns: ['id'], rows: ids.map((i) => [i]), has_more: hasMore });

describe('runReducer', () => {
  test('a newer run replaces the current token; only the current one settles', () => {
    const first = start('t1', 'a', 'SELECT 1', 0);
    const second = runReducer(first, { type: 'start', token: 't2', connectionId: 'a', statement: 'SELECT 2', offset: 0, table: null, wrapper: null });
    expect(isCurrentRun(second, 't1')).toBe(false);
    expect(isCurrentRun(second, 't2')).toBe(true);
    expect(runReducer(second, { type: 'settle', token: 't1' })).toBe(second);
    expect(runReducer(second, { type: 'settle', token: 't2' })).toEqual(IDLE_RUN);
  });

  test('abandoning drops the current run', () => {
    const abandoned = runReducer(start('t1', 'a', 'SELECT 1', 0), { type: 'abandon' });
    expect(isCurrentRun(abandoned, 't1')).toBe(false);
    expect(runReducer(IDLE_RUN, { type: 'abandon' })).toBe(IDLE_RUN);
  });
});

describe('withAnswer and nextPage', () => {
  const sorted = 'SELECT * FROM (SELECT * FROM t\n) AS filtered_data ORDER BY "id" DESC';
  const first = withAnswer(null, start('t1', 'a', sorted, 0), page([250, 249]))!;

  test('a first page records its statement, connection and next offset', () => {
    expect(first.source).toEqual({ connectionId: 'a', statement: sorted, nextOffset: 2, table: USERS, wrapper: null });
    expect(nextPage(first, 'a')).toEqual(first.source);
  });

  test('a further page of the same statement appends', () => {
    const more = withAnswer(first, start('t2', 'a', sorted, 2), page([248], false))!;
    expect(more.rows).toEqual([[250], [249], [248]]);
    expect(more.source?.nextOffset).toBe(3);
    expect(nextPage(more, 'a')).toBeNull();
  });

  test.each([
    ['another connection', start('t2', 'b', sorted, 2)],
    ['another statement', start('t2', 'a', 'SELECT * FROM t', 2)],
    ['another offset', start('t2', 'a', sorted, 7)],
  ])('a further page of %s keeps the held rows', (_, run) => {
    expect(withAnswer(first, run, page([1]))).toBe(first);
  });

  test.each([
    ['more columns', ['id'], ['id', 'name']],
    ['other names', ['id'], ['name']],
    ['another order', ['a', 'b'], ['b', 'a']],
  ])('a further page with %s is not appended', (_, held, answer) => {
    const shown = { ...first, columns: held };
    expect(withAnswer(shown, start('t2', 'a', sorted, 2), { columns: answer, rows: [[1, 'x']], has_more: false })).toBe(shown);
  });

  test.each<[string, HeldResult | null, string | null]>([
    ['no result', null, 'a'],
    ['another active connection', first, 'b'],
    ['no connection', first, null],
    ['no more rows', { ...first, has_more: false }, 'a'],
  ])('no next page with %s', (_, held, connectionId) => {
    expect(nextPage(held, connectionId)).toBeNull();
  });
});
