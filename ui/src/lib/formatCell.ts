// How a cell value (the core's JSON forms) is written in the grid, its tooltip and the value viewer.
import { stringifyJson } from '../bridge/jsonCodec';
import type { CellValue } from '../bridge/types';

/** Longest display text in the grid, in UTF-16 code units. */
export const CELL_DISPLAY_LIMIT = 100;

export interface FormattedCell {
  display: string;
  isTruncated: boolean;
}

function isDocument(value: unknown): value is object {
  return typeof value === 'object' && value !== null;
}

/** The value's whole text: compact JSON for objects and arrays, digits for big integers. */
function wholeText(value: CellValue): string {
  return isDocument(value) ? stringifyJson(value) : String(value);
}

/** The grid's text of a value: "NULL", "true"/"false", or its text cut at 100 characters + "...". */
export function formatCell(value: CellValue | undefined): FormattedCell {
  if (value === null || value === undefined) return { display: 'NULL', isTruncated: false };
  if (typeof value === 'boolean') return { display: value ? 'true' : 'false', isTruncated: false };
  const text = wholeText(value);
  if (text.length > CELL_DISPLAY_LIMIT) return { display: text.slice(0, CELL_DISPLAY_LIMIT) + '...', isTruncated: true };
  return { display: text, isTruncated: false };
}

/** A plain cell's tooltip: empty for null, compact JSON for documents, else the value as text. */
export function cellTitle(value: CellValue | undefined): string {
  if (value === null || value === undefined) return '';
  return wholeText(value);
}

function indent(value: CellValue, depth: number): string {
  if (Array.isArray(value)) {
    if (value.length === 0) return '[]';
    const pad = '  '.repeat(depth + 1);
    return '[\n' + value.map((v) => pad + indent(v, depth + 1)).join(',\n') + '\n' + '  '.repeat(depth) + ']';
  }
  if (isDocument(value)) {
    const entries = Object.entries(value as Record<string, CellValue>);
    if (entries.length === 0) return '{}';
    const pad = '  '.repeat(depth + 1);
    return (
      '{\n' +
      entries.map(([k, v]) => pad + JSON.stringify(k) + ': ' + indent(v, depth + 1)).join(',\n') +
      '\n' +
      '  '.repeat(depth) +
      '}'
    );
  }
  return stringifyJson(value);
}

/** The value viewer's text: "NULL", "true"/"false", JSON indented by 2 spaces, else the whole text. */
export function viewerText(value: CellValue | undefined): string {
  if (value === null || value === undefined) return 'NULL';
  if (typeof value === 'boolean') return value ? 'true' : 'false';
  if (isDocument(value)) return indent(value, 0);
  return String(value);
}
