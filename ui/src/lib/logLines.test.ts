import { describe, expect, it } from 'vitest';
import { classifyLogLine, hasNewEntries, splitLogLine, type LogLineKind } from './logLines';

describe('classifyLogLine', () => {
  it.each<[string, LogLineKind]>([
    ['[2024-01-02 03:04:05] Connected successfully: main db', 'success'],
    ['[2024-01-02 03:04:05] Warning: password key moved', 'warning'],
    ['[2024-01-02 03:04:05] Chunked export complete: 10 rows', 'info'],
    ['[2024-01-02 03:04:05] Export completed', 'success'],
    ['[2024-01-02 03:04:05] Query error: syntax error, success never', 'error'],
    ['[2024-01-02 03:04:05] Connection FAILED', 'error'],
    ['[2024-01-02 03:04:05] Total failure', 'error'],
    ['[2024-01-02 03:04:05] warn about things', 'warning'],
    ['[2024-01-02 03:04:05] Disconnected from x', 'success'],
    ['[2024-01-02 03:04:05] Running query (limit 100, offset 0): SELECT 1', 'info'],
    ['[error-stamp] plain message', 'error'],
    ['', 'info'],
  ])('%j is %s', (entry, kind) => {
    expect(classifyLogLine(entry)).toBe(kind);
  });
});

describe('splitLogLine', () => {
  it.each<[string, string, string]>([
    ['[2024-01-02 03:04:05] Connected successfully: x', '2024-01-02 03:04:05', 'Connected successfully: x'],
    ['[2024-01-02 03:04:05]   spaced', '2024-01-02 03:04:05', 'spaced'],
    ['[2024-01-02 03:04:05]', '2024-01-02 03:04:05', ''],
    ['[a] [b] c', 'a', '[b] c'],
    ['no stamp here', '', 'no stamp here'],
    ['[] empty stamp', '', '[] empty stamp'],
    [' [x] leading blank', '', ' [x] leading blank'],
    ['[2024-01-02 03:04:05] first line\nsecond line', '2024-01-02 03:04:05', 'first line\nsecond line'],
    ['[2024-01-02 03:04:05] ends with break\n', '2024-01-02 03:04:05', 'ends with break\n'],
    ['[2024-01-02 03:04:05] Query error: ERROR: x\nLINE 1: SELECT\n       ^', '2024-01-02 03:04:05', 'Query error: ERROR: x\nLINE 1: SELECT\n       ^'],
    ['[broken\nstamp] text', '', '[broken\nstamp] text'],
    ['[unclosed stamp', '', '[unclosed stamp'],
  ])('%j', (entry, timestamp, message) => {
    expect(splitLogLine(entry)).toEqual({ timestamp, message });
  });
});

describe('hasNewEntries', () => {
  it.each<[string, string[], string[], boolean]>([
    ['the same entries polled again', ['a', 'b'], ['a', 'b'], false],
    ['an entry added', ['a', 'b'], ['a', 'b', 'c'], true],
    ['the oldest dropped for a new one', ['a', 'b'], ['b', 'c'], true],
    ['the first entries', [], ['a'], true],
    ['a cleared log', ['a'], [], false],
    ['fewer entries after a clear and one new', ['a', 'b', 'c'], ['d'], true],
  ])('%s', (_, previous, next, expected) => {
    expect(hasNewEntries(previous, next)).toBe(expected);
  });
});
