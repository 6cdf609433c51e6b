// Column widths of the data grid, worked out once per column set from the header names and the
// first rows. Fixed widths let every row lay out on its own, so an appended page never makes the
// browser lay out (or paint) the rows already there.
import type { CellValue } from '../bridge/types';
import { formatCell } from './formatCell';

/** Body cells are at most 20rem wide; narrower columns take what their texts need. */
export const MAX_COLUMN_PX = 320;
export const MIN_COLUMN_PX = 56;
/** Left and right padding of a cell (1rem each), plus room for the sort chevron or link symbol. */
const CELL_EXTRA_PX = 32 + 16;
/** How many rows are read to size the columns. */
export const SIZING_ROWS = 100;

export interface TextMeasure {
  /** The width of a body cell's text. */
  body: (text: string) => number;
  /** The width of a header's text (upper case, spaced). */
  header: (text: string) => number;
}

/** Pixel widths per column: the widest of the header and the first rows' texts, within the bounds. */
export function columnWidths(columns: string[], rows: CellValue[][], measure: TextMeasure): number[] {
  const sample = rows.slice(0, SIZING_ROWS);
  return columns.map((name, c) => {
    let widest = measure.header(name);
    for (const row of sample) widest = Math.max(widest, measure.body(formatCell(row[c]).display));
    return Math.min(MAX_COLUMN_PX, Math.max(MIN_COLUMN_PX, Math.ceil(widest + CELL_EXTRA_PX)));
  });
}

/** The grid's track list: fixed leading columns, then the data columns; the last one takes the spare width. */
export function gridTemplate(leading: number[], widths: number[]): string {
  const all = [...leading, ...widths];
  return all.map((w, i) => (i === all.length - 1 ? `minmax(${w}px, 1fr)` : `${w}px`)).join(' ');
}

/** The data columns a wide grid puts in the document: [from, to), by position. */
export interface ColumnRange {
  from: number;
  to: number;
}

/** How far beyond the visible width columns are kept, on each side, so a short scroll shows no gap. */
export const OVERSCAN_PX = 800;

/**
 * The data columns that meet the visible span widened by OVERSCAN_PX on each side; `left` is the
 * scroll offset and `width` the visible width of the grid's scroller, `leading` the width of the
 * columns before the data columns. Every column when they all fit.
 */
export function visibleColumns(widths: number[], leading: number, left: number, width: number): ColumnRange {
  const start = left - OVERSCAN_PX;
  const end = left + width + OVERSCAN_PX;
  let from = widths.length;
  let to = widths.length;
  let x = leading;
  for (let c = 0; c < widths.length; c++) {
    const next = x + widths[c];
    if (from === widths.length && next > start) from = c;
    if (x >= end) {
      to = c;
      break;
    }
    x = next;
  }
  return { from: Math.min(from, to), to };
}
