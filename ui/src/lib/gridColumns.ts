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
