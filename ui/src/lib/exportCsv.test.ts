import { describe, expect, test } from 'vitest';
import { parseJson } from '../bridge/jsonCodec';
import type { CellValue, DbType, ExportProgress } from '../bridge';
import {
  CONFIRM_LARGE_EXPORT_TITLE,
  allRowsLabel,
  allRowsSource,
  countOfAnswer,
  classifyExportError,
  completeExportMessage,
  defaultExportFileName,
  exportButtonState,
  exportSizeLevel,
  exportSummary,
  failedExportMessage,
  fileNameOf,
  groupDigits,
  localExportMessage,
  rowsForScope,
  sizeWarningText,
  takesProgress,
  type AllRowsSource,
  type ExportCounts,
  type RowCount,
  type TableRef,
} from './exportCsv';

const EN = 'en-US';

describe('classifyExportError', () => {
  test.each([
    // rule 1
    ['a statement time-out', 'Query failed: ERROR:  canceling statement due to statement timeout', 'Export Timed Out'],
    ['"timed out"', 'operation timed out', 'Export Timed Out'],
    ['time-out wins over connection', 'connection timeout', 'Export Timed Out'],
    // rule 2
    ['a connection reset by the peer', 'Query failed: could not receive data from server: Connection reset by peer', 'Connection Lost'],
    ['a closed socket', 'server closed the session unexpectedly', 'Connection Lost'],
    ['"network"', 'Network is unreachable', 'Connection Lost'],
    ['"eof"', 'unexpected EOF', 'Connection Lost'],
    // rule 3
    ['out of memory', 'Query failed: ERROR:  out of memory', 'Out of Memory'],
    ['"allocation failed"', 'allocation failed', 'Out of Memory'],
    // rule 4
    ['no space left on the disk', 'Failed to write file: No space left on device', 'File System Error'],
    ['permission denied', 'Failed to create file: Permission denied', 'File System Error'],
    ['a read-only file system', 'Failed to create file: Read-only file system', 'File System Error'],
    ['"disk full"', 'disk full', 'File System Error'],
    // rule 5
    ['a cancelled statement', 'Query failed: ERROR:  canceling statement due to user request', 'Export Cancelled'],
    ['"abort"', 'Aborted by user', 'Export Cancelled'],
    // rule 6
    ['a missing relation (PostgreSQL)', 'Query prepare failed: ERROR:  relation "public.gone" does not exist', 'Database Error'],
    ['a missing table (MariaDB)', "Query describe failed: Table 'tessiva.gone' doesn't exist", 'Database Error'],
    ['a failed page (SQLite)', 'Query failed: no such table: gone', 'Database Error'],
    ['"db error"', 'db error: ERROR: relation "x" does not exist', 'Database Error'],
    ['"database"', 'Unknown database', 'Database Error'],
    // rule 7
    ['anything else', 'Not connected', 'Export Failed'],
    ['an empty text', '', 'Export Failed'],
  ])('%s', (_name, error, title) => {
    const info = classifyExportError(error);
    expect(info.title).toBe(title);
    expect(info.isRecoverable).toBe(true);
    expect(info.rawError).toBe(error);
  });

  test('gives the whole explanation of a rule', () => {
    expect(classifyExportError('Failed to write file: No space left on device')).toEqual({
      title: 'File System Error',
      message: 'Could not write the export file to disk.',
      suggestions: [
        'Check that you have write permission to the selected folder',
        'Try saving to a different location',
        'Make sure you have enough disk space',
      ],
      isRecoverable: true,
      rawError: 'Failed to write file: No space left on device',
    });
    const fallback = classifyExportError('Not connected');
    expect(fallback.message).toBe('An unexpected error occurred during export.');
    expect(fallback.suggestions).toHaveLength(3);
  });

  test('turns a thrown Error into its text', () => {
    expect(classifyExportError(new Error('Connection reset')).rawError).toBe('Connection reset');
  });
});

describe('exportSizeLevel', () => {
  const big = parseJson('9007199254740993') as bigint;
  test.each([
    ['499,999', 499_999, 'none'],
    ['500,000', 500_000, 'warning'],
    ['999,999', 999_999, 'warning'],
    ['1,000,000', 1_000_000, 'danger'],
    ['an estimate of 1,234,567', 1_234_567, 'danger'],
    ['0', 0, 'none'],
    ['the unknown estimate -1', -1, 'none'],
    ['no count', null, 'none'],
    ['BigInt 0', 0n, 'none'],
    ['BigInt 500,000', 500_000n, 'warning'],
    ['beyond 2^53 (BigInt)', big, 'danger'],
  ])('scope "all" with %s', (_name, count, level) => {
    expect(exportSizeLevel('all', count as never)).toBe(level);
  });

  test.each(['current', 'selected'] as const)('scope "%s" never warns', (scope) => {
    expect(exportSizeLevel(scope, 5_000_000)).toBe('none');
  });
});

describe('digit grouping and the summary line', () => {
  const counts = (total: number | bigint | null, isEstimate: boolean): ExportCounts => ({
    currentRowCount: 1234,
    selectedRowCount: 2,
    totalRowCount: total,
    isEstimate,
  });

  test.each([
    [1234567, '1,234,567'],
    [999, '999'],
    [12345678901234567890n, '12,345,678,901,234,567,890'],
  ])('%s', (n, text) => {
    expect(groupDigits(n, EN)).toBe(text);
  });

  test.each([
    ['current view', 'current', counts(null, true), 'You are exporting 1,234 rows × 3 columns'],
    ['selected rows', 'selected', counts(null, true), 'You are exporting 2 rows × 3 columns'],
    ['all rows, estimate', 'all', counts(1_234_567, true), 'You are exporting ~1,234,567 rows × 3 columns'],
    ['all rows, exact', 'all', counts(1_234_567, false), 'You are exporting 1,234,567 rows × 3 columns'],
    ['all rows, exact BigInt', 'all', counts(9007199254740993n, false), 'You are exporting 9,007,199,254,740,993 rows × 3 columns'],
    ['all rows, no count', 'all', counts(null, false), 'You are exporting ? rows × 3 columns'],
  ] as const)('%s', (_name, scope, c, text) => {
    expect(exportSummary(scope, c, 3, EN)).toBe(text);
  });

  test.each([
    ['warning', 500_000, 'Exporting 500,000+ rows may take a long time. You can cancel and try a smaller export if needed.'],
    [
      'danger',
      1_234_567,
      'Exporting 1,234,567+ rows may fail due to database timeouts or memory limits. Consider exporting in smaller batches or adding filters.',
    ],
    ['danger', 10_000_000_000_000_000n, 'Exporting 10,000,000,000,000,000+ rows may fail'],
  ] as const)('the %s box for %s rows', (level, count, start) => {
    expect(sizeWarningText(level, count, EN).startsWith(start)).toBe(true);
  });
});

describe('exportButtonState', () => {
  test.each([
    ['current view', 'current', null, false, false, { disabled: false, title: undefined }],
    ['all rows without a count (query view)', 'all', null, false, false, { disabled: true, title: undefined }],
    ['all rows at 499,999', 'all', 499_999, false, false, { disabled: false, title: undefined }],
    ['all rows at 1,000,000, unconfirmed', 'all', 1_000_000, false, false, { disabled: true, title: CONFIRM_LARGE_EXPORT_TITLE }],
    ['all rows at 1,000,000, confirmed', 'all', 1_000_000, false, true, { disabled: false, title: undefined }],
    ['all rows at a BigInt count, unconfirmed', 'all', 2n ** 60n, false, false, { disabled: true, title: CONFIRM_LARGE_EXPORT_TITLE }],
    ['while exporting', 'current', null, true, false, { disabled: true, title: undefined }],
  ] as const)('%s', (_name, scope, total, exporting, ack, state) => {
    expect(exportButtonState(scope, total, exporting, ack)).toEqual(state);
  });
});

describe('file names', () => {
  test.each([
    ['a shown table', { schema: 'public', table: 'people' }, 'public_people.csv'],
    ['the query view', null, 'export.csv'],
  ])('default for %s', (_name, table, name) => {
    expect(defaultExportFileName(table)).toBe(name);
  });

  test.each([
    ['/tmp/out/people.csv', 'people.csv'],
    ['people.csv', 'people.csv'],
    ['C:\\Users\\me\\people.csv', 'C:\\Users\\me\\people.csv'],
  ])('the name of %s', (path, name) => {
    expect(fileNameOf(path)).toBe(name);
  });
});

describe('rowsForScope', () => {
  const rows = [[1], [2], [3], [4]];
  test.each([
    ['current: every loaded row', 'current', [2, 0], rows],
    ['selected: ascending positions', 'selected', [3, 0, 2], [[1], [3], [4]]],
    ['selected: positions beyond the loaded rows are left out', 'selected', [9, 1], [[2]]],
    ['selected: nothing selected', 'selected', [], []],
  ] as const)('%s', (_name, scope, selection, expected) => {
    expect(rowsForScope(rows, scope, new Set(selection))).toEqual(expected);
  });
});

describe('toast texts', () => {
  const progress = (over: Partial<ExportProgress>): ExportProgress => ({
    phase: 'complete',
    rows_exported: 120000,
    total_rows: 120000,
    percent: 99,
    message: 'Export complete! 120000 rows exported.',
    export_id: 'id-1',
    table_name: 'shop.orders',
    file_path: '/tmp/x/orders.csv',
    ...over,
  });

  test.each([
    ['with table and file', progress({}), '120,000 rows from shop.orders exported to orders.csv'],
    ['without table name', progress({ table_name: null }), '120,000 rows from data exported to orders.csv'],
    ['without file path', progress({ file_path: null }), '120,000 rows from shop.orders exported'],
  ])('complete, %s', (_name, p, text) => {
    expect(completeExportMessage(p, EN)).toBe(text);
  });

  test.each([
    ['current', 1500, '/home/me/people.csv', '1,500 rows (current view) exported to people.csv'],
    ['selected', 2, '/home/me/two.csv', '2 rows (selected rows) exported to two.csv'],
  ] as const)('%s', (scope, n, path, text) => {
    expect(localExportMessage(n, scope, path, EN)).toBe(text);
  });

  test.each([
    ['a table', { schema: 'public', table: 'people' }, 'Failed to export public.people: Database Error'],
    ['the query view', null, 'Failed to export data: Database Error'],
  ])('failure for %s', (_name, table, text) => {
    expect(failedExportMessage(table, 'Database Error')).toBe(text);
  });
});

describe('takesProgress', () => {
  const event = (export_id: string | null) => ({ export_id }) as ExportProgress;
  test.each([
    ['no current export: any event', null, 'other', true],
    ['the current export', 'a', 'a', true],
    ['another export', 'a', 'b', false],
    ['an event without id while one is current', 'a', null, false],
  ])('%s', (_name, current, id, taken) => {
    expect(takesProgress(current, event(id))).toBe(taken);
  });
});

describe('the count of an "All rows" export', () => {
  const people = { schema: 'public', table: 'people' };
  const wrapped = 'SELECT * FROM (SELECT * FROM "people"\n) AS filtered_data';
  test.each<[string, string, TableRef | null, DbType, { baseSql: string | null; count: number } | null, AllRowsSource, string]>([
    ['the plain table', 'SELECT * FROM "people"', people, 'postgres', null, { kind: 'table' }, 'All rows (entire table)'],
    ['the plain table with a semicolon', 'SELECT * FROM "people"; -- all', people, 'postgres', null, { kind: 'table' }, 'All rows (entire table)'],
    [
      'the table under a sort alone',
      `${wrapped} ORDER BY "age" ASC`,
      people,
      'postgres',
      { baseSql: 'SELECT * FROM "people"', count: 0 },
      { kind: 'table' },
      'All rows (entire table)',
    ],
    [
      'a filter',
      `${wrapped} WHERE "price" >= 20`,
      people,
      'postgres',
      { baseSql: 'SELECT * FROM "people"', count: 1 },
      {
        kind: 'statement',
        countSql: `SELECT COUNT(*) FROM (${wrapped} WHERE "price" >= 20\n) AS export_count`,
        filtered: true,
      },
      'All rows (filter applied)',
    ],
    [
      "the user's own statement",
      'SELECT id FROM `shop`.`people` WHERE id < 3;',
      { schema: 'shop', table: 'people' },
      'mysql',
      null,
      { kind: 'statement', countSql: 'SELECT COUNT(*) FROM (SELECT id FROM `shop`.`people` WHERE id < 3\n) AS export_count', filtered: false },
      'All rows (of this query)',
    ],
    ['a statement that writes is never counted', 'DELETE FROM "people" RETURNING *', people, 'sqlite', null, { kind: 'none' }, 'All rows (entire table)'],
    ['the query view', 'SELECT 1', null, 'postgres', null, { kind: 'none' }, 'All rows (entire table)'],
  ])('%s', (_, statement, table, engine, applied, source, label) => {
    const got = allRowsSource(statement, table, engine, applied);
    expect(got).toEqual(source);
    expect(allRowsLabel(got)).toBe(label);
  });

  test.each<[CellValue | undefined, RowCount | null]>([
    [15, 15],
    [0, 0],
    [12345678901234567890n, 12345678901234567890n],
    ['15', 15],
    ['12345678901234567890', 12345678901234567890n],
    [null, null],
    [undefined, null],
    [-1, null],
    ['x', null],
  ])('the answer %s counts %s', (value, count) => {
    expect(countOfAnswer(value)).toEqual(count);
  });
});
