// What the CSV export of the query panel decides without touching the page: the size level
// of a planned export, the texts of the dialog and the toasts, which rows a scope exports,
// and the explanation of a failed export. Row counts may be BigInt (exact integers beyond
// 2^53 arrive that way), so every count here is number | bigint.
import type { CellValue, DbType, ExportProgress } from '../bridge';
import { errorText } from './errors';
import { isRowQuery } from './rowQuery';
import { sameStatement, statementBody } from './statementText';
import { buildTableSql } from './tableSql';

export type ExportScope = 'current' | 'selected' | 'all';
export type ExportSizeLevel = 'none' | 'warning' | 'danger';
export type RowCount = number | bigint;

export const WARNING_ROWS = 500_000;
export const DANGER_ROWS = 1_000_000;

/** The count with the locale's digit grouping; BigInt keeps every digit. */
export function groupDigits(n: RowCount, locale?: string): string {
  return n.toLocaleString(locale);
}

/** Size level: only a known, non-zero count of the scope "all" warns. */
export function exportSizeLevel(scope: ExportScope, count: RowCount | null): ExportSizeLevel {
  // `==` on purpose: 0n === 0 is false, and a BigInt zero is still zero.
  if (scope !== 'all' || count === null || count == 0) return 'none';
  if (count >= DANGER_ROWS) return 'danger';
  if (count >= WARNING_ROWS) return 'warning';
  return 'none';
}

export interface ExportCounts {
  currentRowCount: number;
  selectedRowCount: number;
  totalRowCount: RowCount | null;
  isEstimate: boolean;
}

/** The count that the summary line shows for a scope: "~" marks an estimate, "?" no count. */
export function scopeCountText(scope: ExportScope, counts: ExportCounts, locale?: string): string {
  if (scope === 'current') return groupDigits(counts.currentRowCount, locale);
  if (scope === 'selected') return groupDigits(counts.selectedRowCount, locale);
  if (counts.totalRowCount === null) return '?';
  return (counts.isEstimate ? '~' : '') + groupDigits(counts.totalRowCount, locale);
}

/** "You are exporting 1,234 rows × 3 columns". */
export function exportSummary(scope: ExportScope, counts: ExportCounts, columnCount: number, locale?: string): string {
  return `You are exporting ${scopeCountText(scope, counts, locale)} rows × ${columnCount} columns`;
}

/** The text of the size box at "warning" or "danger"; empty at "none". */
export function sizeWarningText(level: ExportSizeLevel, count: RowCount | null, locale?: string): string {
  if (level === 'none' || count === null) return '';
  const n = groupDigits(count, locale);
  return level === 'danger'
    ? `Exporting ${n}+ rows may fail due to database timeouts or memory limits. Consider exporting in smaller batches or adding filters.`
    : `Exporting ${n}+ rows may take a long time. You can cancel and try a smaller export if needed.`;
}

export const CONFIRM_LARGE_EXPORT_TITLE = 'Please confirm you understand the risks of large exports';

/** Whether the dialog's "Export CSV" button is disabled, and its title when the risk is unconfirmed. */
export function exportButtonState(
  scope: ExportScope,
  totalRowCount: RowCount | null,
  isExporting: boolean,
  acknowledged: boolean,
): { disabled: boolean; title: string | undefined } {
  const needsAck = exportSizeLevel(scope, totalRowCount) === 'danger' && !acknowledged;
  const disabled = isExporting || (scope === 'all' && totalRowCount === null) || needsAck;
  return { disabled, title: needsAck ? CONFIRM_LARGE_EXPORT_TITLE : undefined };
}

export interface TableRef {
  schema: string;
  table: string;
}

/**
 * Where the count of an "All rows" export comes from: the table's count when the exported
 * statement reads the whole table (its plain form, or that form under a sort alone), the
 * statement's own count when it reads other rows (a filter, the user's own statement), and
 * none without a shown table or for a statement that is not a row query (never run to count).
 */
export type AllRowsSource = { kind: 'table' } | { kind: 'statement'; countSql: string; filtered: boolean } | { kind: 'none' };

/**
 * The source for exporting `statement` (the editor text) of a panel that shows `table`;
 * `applied`: the sort/filter wrapper in place (its unwrapped base and condition count), if any.
 */
export function allRowsSource(
  statement: string,
  table: TableRef | null | undefined,
  engine: DbType,
  applied: { baseSql: string | null; count: number } | null,
): AllRowsSource {
  if (!table) return { kind: 'none' };
  const plain = buildTableSql(engine, table.schema, table.table);
  const body = statementBody(statement.trim(), engine);
  if (sameStatement(body, plain, engine)) return { kind: 'table' };
  const filtered = (applied?.count ?? 0) > 0;
  if (applied && !filtered && applied.baseSql !== null && sameStatement(applied.baseSql, plain, engine)) {
    return { kind: 'table' };
  }
  if (!isRowQuery(body, engine)) return { kind: 'none' };
  return { kind: 'statement', countSql: `SELECT COUNT(*) FROM (${body}\n) AS export_count`, filtered };
}

/** The label of the "All rows" scope: "entire table" only when the export reads the whole table. */
export function allRowsLabel(source: AllRowsSource): string {
  if (source.kind === 'statement') return source.filtered ? 'All rows (filter applied)' : 'All rows (of this query)';
  return 'All rows (entire table)';
}

/** A count as a row query answers it (a number, or digits in a text for big counts); null when it is none. */
export function countOfAnswer(value: CellValue | undefined): RowCount | null {
  if (typeof value === 'number' && Number.isInteger(value) && value >= 0) return value;
  if (typeof value === 'bigint' && value >= 0n) return value;
  if (typeof value === 'string' && /^\d+$/.test(value)) {
    const big = BigInt(value);
    return big <= BigInt(Number.MAX_SAFE_INTEGER) ? Number(big) : big;
  }
  return null;
}

/** The save dialog's suggestion: "schema_table.csv" for a shown table, else "export.csv". */
export function defaultExportFileName(table: TableRef | null | undefined): string {
  return table ? `${table.schema}_${table.table}.csv` : 'export.csv';
}

/** "schema.table", or null in the query view. */
export function qualifiedTableName(table: TableRef | null | undefined): string | null {
  return table ? `${table.schema}.${table.table}` : null;
}

/** The file's name: after the last "/", or after the last backslash when that is empty. */
export function fileNameOf(path: string): string {
  return path.split('/').pop() || path.split('\\').pop() || '';
}

/** The rows a scope of the held rows exports: selected positions in ascending order. */
export function rowsForScope(rows: CellValue[][], scope: 'current' | 'selected', selection: Iterable<number>): CellValue[][] {
  if (scope === 'current') return rows;
  return [...selection]
    .filter((i) => Number.isInteger(i) && i >= 0 && i < rows.length)
    .sort((a, b) => a - b)
    .map((i) => rows[i]);
}

/** Message of the toast after a "current" or "selected" export. */
export function localExportMessage(rowCount: number, scope: 'current' | 'selected', path: string, locale?: string): string {
  const what = scope === 'current' ? 'current view' : 'selected rows';
  return `${groupDigits(rowCount, locale)} rows (${what}) exported to ${fileNameOf(path)}`;
}

/** Message of the toast that a "complete" progress event brings. */
export function completeExportMessage(progress: ExportProgress, locale?: string): string {
  const rows = groupDigits(progress.rows_exported as RowCount, locale);
  const text = `${rows} rows from ${progress.table_name ?? 'data'} exported`;
  return progress.file_path ? `${text} to ${fileNameOf(progress.file_path)}` : text;
}

/** Message of the "Export Failed" toast. */
export function failedExportMessage(table: TableRef | null | undefined, title: string): string {
  return `Failed to export ${qualifiedTableName(table) ?? 'data'}: ${title}`;
}

/** A progress event counts when no export is current, or when it belongs to the current one. */
export function takesProgress(currentExportId: string | null, progress: ExportProgress): boolean {
  return currentExportId === null || progress.export_id === currentExportId;
}

export interface ExportErrorInfo {
  title: string;
  message: string;
  suggestions: string[];
  isRecoverable: boolean;
  rawError: string;
}

interface ErrorRule {
  keywords: string[];
  title: string;
  message: string;
  suggestions: string[];
}

// Tested in order; the first rule with any keyword in the lower-cased text wins.
const ERROR_RULES: ErrorRule[] = [
  {
    keywords: ['timeout', 'timed out', 'canceling statement due to statement timeout'],
    title: 'Export Timed Out',
    message: 'The export took too long and was cancelled by the database.',
    suggestions: [
      'Export the current view instead of all rows',
      'Add filters to reduce the dataset size',
      'Try exporting during off-peak hours',
      'Ask your database administrator to increase timeout limits',
    ],
  },
  {
    keywords: ['connection', 'reset', 'closed', 'network', 'eof'],
    title: 'Connection Lost',
    message: 'The database connection was lost during export.',
    suggestions: [
      'Check your network connection',
      'Try reconnecting to the database',
      'Export smaller batches of data',
      'The database server may have restarted - try again',
    ],
  },
  {
    keywords: ['memory', 'out of memory', 'oom', 'allocation failed'],
    title: 'Out of Memory',
    message: "The export failed because there wasn't enough memory to process all the data.",
    suggestions: [
      'Export the current view instead of all rows',
      'Add filters to reduce the dataset size',
      'Close other applications to free up memory',
      'Export in smaller batches using LIMIT/OFFSET',
    ],
  },
  {
    keywords: ['permission denied', 'access denied', 'read-only', 'disk full', 'no space'],
    title: 'File System Error',
    message: 'Could not write the export file to disk.',
    suggestions: [
      'Check that you have write permission to the selected folder',
      'Try saving to a different location',
      'Make sure you have enough disk space',
    ],
  },
  {
    keywords: ['cancel', 'abort'],
    title: 'Export Cancelled',
    message: 'The export was cancelled.',
    suggestions: ['You can try exporting again when ready'],
  },
  {
    // The core reports a server's rejection of a statement behind these prefixes (the
    // server's own text, e.g. a missing relation, names no "database").
    keywords: ['db error', 'database', 'query prepare failed', 'query describe failed', 'query failed'],
    title: 'Database Error',
    message: 'The export failed due to a database error. This often happens with very large datasets.',
    suggestions: [
      'Export the current view instead of all rows',
      'Add a WHERE clause to filter the data',
      'Try exporting in smaller batches',
      'Use the SQL editor to run: COPY (SELECT ...) TO STDOUT',
    ],
  },
];

const FALLBACK_RULE: ErrorRule = {
  keywords: [],
  title: 'Export Failed',
  message: 'An unexpected error occurred during export.',
  suggestions: [
    'Try exporting the current view instead of all rows',
    'Add filters to reduce the dataset size',
    'Check the application logs for more details',
  ],
};

/** The explanation of a failed export, by the first rule whose keyword the error text holds. */
export function classifyExportError(error: unknown): ExportErrorInfo {
  const raw = errorText(error);
  const lower = raw.toLowerCase();
  const rule = ERROR_RULES.find((r) => r.keywords.some((k) => lower.includes(k))) ?? FALLBACK_RULE;
  return {
    title: rule.title,
    message: rule.message,
    suggestions: [...rule.suggestions],
    isRecoverable: true,
    rawError: raw,
  };
}
