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
  /**
   * A quick stand-in for `body`: the sum of the text's characters measured one by one. Shaping and
   * kerning keep a real width within a few per cent of it (mostly below), so only the texts with a
   * column's widest estimates need the exact measure; the cells' spare room for the sort chevron
   * covers the rest.
   */
  bodyEstimate?: (text: string) => number;
}

/** How many texts of a column, those with the widest estimates, are measured exactly. */
export const EXACT_TEXTS = 3;

/**
 * The widest exact width among the texts with the widest estimates; without an estimate, among all
 * texts. Stops at `cap`.
 */
function widestText(texts: string[], measure: TextMeasure, cap: number): number {
  const estimate = measure.bodyEstimate;
  let candidates = texts;
  if (estimate && texts.length > EXACT_TEXTS) {
    // The EXACT_TEXTS widest estimates, widest first; the earlier text wins a tie.
    const top: { text: string; w: number }[] = [];
    for (const text of texts) {
      const w = estimate(text);
      if (top.length === EXACT_TEXTS && w <= top[EXACT_TEXTS - 1].w) continue;
      let at = top.length;
      while (at > 0 && top[at - 1].w < w) at--;
      top.splice(at, 0, { text, w });
      if (top.length > EXACT_TEXTS) top.pop();
    }
    candidates = top.map((x) => x.text);
  }
  let widest = 0;
  for (let i = 0; i < candidates.length && widest < cap; i++) widest = Math.max(widest, measure.body(candidates[i]));
  return widest;
}

/** Pixel widths per column: the widest of the header and the first rows' texts, within the bounds. */
export function columnWidths(columns: string[], rows: CellValue[][], measure: TextMeasure): number[] {
  const sample = rows.slice(0, SIZING_ROWS);
  const cap = MAX_COLUMN_PX - CELL_EXTRA_PX;
  return columns.map((name, c) => {
    const header = measure.header(name);
    const body = header >= cap ? 0 : widestText(sample.map((row) => formatCell(row[c]).display), measure, cap);
    return Math.min(MAX_COLUMN_PX, Math.max(MIN_COLUMN_PX, Math.ceil(Math.max(header, body) + CELL_EXTRA_PX)));
  });
}

/**
 * The grid's track list for the data columns in `range`: the fixed leading columns, one track as
 * wide as the columns left out before the range, the range's own columns, one track for those left
 * out after it; the last track takes the spare width. Rows lay out over a few dozen tracks however
 * wide the result is, and keep the full width.
 */
export function gridTemplate(leading: number[], widths: number[], range: ColumnRange = { from: 0, to: widths.length }): string {
  const sum = (ws: number[]) => ws.reduce((a, b) => a + b, 0);
  const all = [
    ...leading,
    ...(range.from > 0 ? [sum(widths.slice(0, range.from))] : []),
    ...widths.slice(range.from, range.to),
    ...(range.to < widths.length ? [sum(widths.slice(range.to))] : []),
  ];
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
