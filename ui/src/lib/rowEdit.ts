// Row editing in the grid: the key column, cell texts, and what a typed text sends.
//
// Typed numbers keep their digits: a text that a double carries exactly goes as a number, an
// integer of up to 64 bits as a BigInt (written with all its digits by the bridge), and any
// other number as its digits in a text, which PostgreSQL and MySQL turn into the column's type
// exactly (or refuse). SQLite keeps numbers as 64-bit integers or doubles only, so there such a
// number is refused instead of being stored rounded.
import type { CellValue, DbType, SchemaTree } from '../bridge/types';
import type { HeldResult } from './queryRun';
import { stringifyJson } from '../bridge/jsonCodec';
import { readNumberText } from './numberText';

export interface TableContext {
  schema: string;
  table: string;
}

/** The shown table's primary-key columns when the schema tree holds the table, else null. */
export function tablePrimaryKey(schema: SchemaTree | null, ctx: TableContext | null | undefined): string[] | null {
  if (!schema || !ctx) return null;
  const s = schema.schemas.find((x) => x.name === ctx.schema);
  const t = s?.tables.find((x) => x.name === ctx.table);
  return t ? t.primary_key : null;
}

/** The column whose value selects a row: a single primary key, else "id" (any case), else the first column. */
export function editKeyColumn(
  columns: string[] | null | undefined,
  schema: SchemaTree | null,
  ctx: TableContext | null | undefined,
): string | null {
  if (!columns || columns.length === 0) return null;
  const pk = tablePrimaryKey(schema, ctx);
  if (pk && pk.length > 0) return pk.length === 1 ? pk[0] : null;
  return columns.find((c) => c.toLowerCase() === 'id') ?? columns[0];
}

/** A cell's value as edit text: empty for null, compact JSON for objects and arrays. */
export function cellEditText(value: CellValue | undefined): string {
  if (value === null || value === undefined) return '';
  if (typeof value === 'boolean') return value ? 'true' : 'false';
  if (typeof value === 'object') return stringifyJson(value);
  return String(value);
}

/** A cell's previous value as the confirmation shows it: "NULL" for null. */
export function cellOldValue(value: CellValue | undefined): string {
  return value === null || value === undefined ? 'NULL' : cellEditText(value);
}

/** What a text sends, or why it cannot be sent unchanged. */
export type TypedValue = { ok: true; value: CellValue } | { ok: false; error: string };

const MAX_SAFE = BigInt(Number.MAX_SAFE_INTEGER);
const INT64_MIN = -(2n ** 63n);
const UINT64_MAX = 2n ** 64n - 1n;

/** A decimal text as sign, significant digits and exponent, so equal values compare equal. */
function canonicalDecimal(text: string): string {
  const m = /^([+-]?)(\d*)(?:\.(\d*))?(?:[eE]([+-]?\d+))?$/.exec(text);
  if (!m) return text;
  const frac = m[3] ?? '';
  let digits = (m[2] + frac).replace(/^0+/, '');
  if (digits === '') return '0';
  let exp = BigInt(m[4] ?? '0') - BigInt(frac.length);
  const trimmed = digits.replace(/0+$/, '');
  exp += BigInt(digits.length - trimmed.length);
  digits = trimmed;
  return `${m[1] === '-' ? '-' : ''}${digits}e${exp}`;
}

/**
 * The value of a number-like text (trimmed: decimal, or an integer with 0x/0o/0b), or null when
 * the text does not read as a number.
 */
export function readNumber(text: string, engine: DbType): TypedValue | null {
  const read = readNumberText(text);
  if (read === null) return null;
  if (read.kind === 'integer') {
    const big = read.value;
    if (big <= MAX_SAFE && big >= -MAX_SAFE) return { ok: true, value: Number(big) };
    if (big >= INT64_MIN && big <= UINT64_MAX) return { ok: true, value: big };
    return exactDigits(big.toString(), engine);
  }
  const n = Number(read.text);
  if (Number.isFinite(n) && canonicalDecimal(String(n)) === canonicalDecimal(read.text)) return { ok: true, value: n };
  return exactDigits(read.text, engine);
}

function exactDigits(digits: string, engine: DbType): TypedValue {
  if (engine === 'sqlite') {
    return {
      ok: false,
      error: `${digits} cannot be stored exactly: SQLite keeps numbers as 64-bit integers or doubles`,
    };
  }
  return { ok: true, value: digits };
}

/** A cell edit's text as the value sent: NULL (any case) or empty → null, exactly true/false, numbers, else the text. */
export function editTextToValue(text: string, engine: DbType): TypedValue {
  if (text === '' || text.toLowerCase() === 'null') return { ok: true, value: null };
  if (text === 'true') return { ok: true, value: true };
  if (text === 'false') return { ok: true, value: false };
  return readNumber(text, engine) ?? { ok: true, value: text };
}

/** An "Add Row" field's text as its value: like a cell edit, but true/false in any case. */
export function addRowFieldToValue(text: string, engine: DbType): TypedValue {
  if (text === '' || text.toLowerCase() === 'null') return { ok: true, value: null };
  const lower = text.toLowerCase();
  if (lower === 'true') return { ok: true, value: true };
  if (lower === 'false') return { ok: true, value: false };
  return readNumber(text, engine) ?? { ok: true, value: text };
}

/** The "Add Row" values: null and empty fields are left out so the columns take their defaults. */
export function addRowValues(
  columns: string[],
  texts: string[],
  engine: DbType,
): { ok: true; values: Record<string, CellValue> } | { ok: false; error: string } {
  const values: Record<string, CellValue> = {};
  for (let i = 0; i < columns.length; i++) {
    const v = addRowFieldToValue(texts[i] ?? '', engine);
    if (!v.ok) return { ok: false, error: `${columns[i]}: ${v.error}` };
    if (v.value === null || v.value === '') continue;
    values[columns[i]] = v.value;
  }
  return { ok: true, values };
}

// Rows without a key column in the result are told apart by the row object itself: a new
// result brings new objects, so such a selection never passes to other rows.
const rowIds = new WeakMap<CellValue[], number>();
let nextRowId = 1;

/** The identity a selection holds for a row: its key value when the result has the key column. */
export function rowKey(row: CellValue[], keyIdx: number): string {
  if (keyIdx >= 0) return 'k' + stringifyJson(row[keyIdx] ?? null);
  let id = rowIds.get(row);
  if (id === undefined) {
    id = nextRowId++;
    rowIds.set(row, id);
  }
  return 'r' + id;
}

/** The selected rows' positions among the loaded rows, ascending. */
export function selectedPositions(rows: CellValue[][], keyIdx: number, selection: ReadonlySet<string>): number[] {
  if (selection.size === 0) return [];
  const out: number[] = [];
  for (let i = 0; i < rows.length; i++) if (selection.has(rowKey(rows[i], keyIdx))) out.push(i);
  return out;
}

/** The selection without the keys that no loaded row has any more (the same set when nothing went). */
export function pruneSelection(rows: CellValue[][], keyIdx: number, selection: ReadonlySet<string>): ReadonlySet<string> {
  if (selection.size === 0) return selection;
  const present = new Set<string>();
  for (const row of rows) {
    const k = rowKey(row, keyIdx);
    if (selection.has(k)) present.add(k);
  }
  return present.size === selection.size ? selection : present;
}

/** The bulk-delete report: "Deleted N rows. Errors:" and one "Row P: …" line per failure. */
export function bulkDeleteReport(successes: number, failures: string[]): string {
  return `Deleted ${successes} rows. Errors:\n${failures.join('\n')}`;
}

/** The held result with one row replaced by `next` (same position); unchanged when the row is gone. */
export function withRowReplaced<R extends HeldResult | null>(held: R, row: CellValue[], next: CellValue[]): R {
  if (!held) return held;
  const at = held.rows.indexOf(row);
  if (at < 0) return held;
  const rows = held.rows.slice();
  rows[at] = next;
  return { ...held, rows };
}

/**
 * The held result without the deleted rows. The rows after them moved up in the table, so the
 * next page starts that many rows earlier; otherwise "Load More Rows" would skip as many.
 */
export function withRowsRemoved(held: HeldResult | null, deleted: ReadonlySet<CellValue[]>): HeldResult | null {
  if (!held || deleted.size === 0) return held;
  const rows = held.rows.filter((r) => !deleted.has(r));
  const removed = held.rows.length - rows.length;
  return { ...held, rows, source: { ...held.source, nextOffset: Math.max(0, held.source.nextOffset - removed) } };
}
