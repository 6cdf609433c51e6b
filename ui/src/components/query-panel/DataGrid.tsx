// The result grid: a "#" column and one column per result column, sortable headers, link cells
// for foreign-key columns. Rows are memoised and take only per-row values (the row, its index,
// stable callbacks), so appending a page renders only the new rows. Column widths are fixed once
// per column set and every row lays out on its own, skipped by the browser while off screen: an
// append or a keystroke costs the same at 10,000 rows as at 100, and every row stays in the
// document.
import { ChevronDown, ChevronUp, ExternalLink } from 'lucide-react';
import { memo, useState, type CSSProperties } from 'react';
import type { CellValue, ForeignKeyRef } from '../../bridge/types';
import type { SortDirection } from '../../lib/filterSql';
import { cellTitle, formatCell } from '../../lib/formatCell';
import { columnWidths, gridTemplate, type TextMeasure } from '../../lib/gridColumns';

/** Width of the "#" column: five digits in the small monospace font, with the cell padding. */
const NUMBER_COLUMN_PX = 72;

let canvas: HTMLCanvasElement | null = null;

/** Text widths in the grid's fonts (0.875rem body text, 0.75rem spaced capitals in the header). */
function canvasMeasure(): TextMeasure {
  canvas ??= document.createElement('canvas');
  const ctx = canvas.getContext('2d');
  const family = getComputedStyle(document.body).fontFamily || 'sans-serif';
  const rem = parseFloat(getComputedStyle(document.documentElement).fontSize) || 16;
  const width = (font: string, text: string, spacing = 0) => {
    if (!ctx) return text.length * rem * 0.55;
    ctx.font = font;
    return ctx.measureText(text).width + spacing * text.length;
  };
  return {
    body: (text) => width(`${0.875 * rem}px ${family}`, text),
    header: (text) => width(`600 ${0.75 * rem}px ${family}`, text.toUpperCase(), 0.05 * 0.75 * rem),
  };
}

export interface DataGridProps {
  columns: string[];
  rows: CellValue[][];
  /** Per column position: the reference of a foreign-key column, else null. */
  linkRefs: (ForeignKeyRef | null)[];
  sortColumn: string | null;
  sortDirection: SortDirection;
  /** Whether the headers sort (false for a statement that may not be run again). */
  sortable: boolean;
  /** A click on a header; stable across renders so that the grid stays memoised. */
  onHeaderClick: (column: string) => void;
  /** A click on a cell; stable across renders so that rows stay memoised. */
  onCellClick: (rowIdx: number, colIdx: number) => void;
}

function valueText(value: CellValue): string {
  return typeof value === 'object' && value !== null ? cellTitle(value) : String(value);
}

function Cell({ value, link, onClick }: { value: CellValue; link: ForeignKeyRef | null; onClick: () => void }) {
  if (value === null || value === undefined) {
    return (
      <td className="text-xs text-slate-600 italic" title="">
        NULL
      </td>
    );
  }
  const isLink = link !== null;
  const linkTitle = isLink ? `Go to ${link.schema}.${link.table} where ${link.column} = ${valueText(value)}` : '';
  if (typeof value === 'boolean') {
    return (
      <td
        className={`${value ? 'text-emerald-400' : 'text-rose-400'} ${isLink ? 'cursor-pointer' : ''}`}
        title={isLink ? linkTitle : String(value)}
        onClick={isLink ? onClick : undefined}
      >
        {value ? 'true' : 'false'}
      </td>
    );
  }
  const { display, isTruncated } = formatCell(value);
  const marker = isTruncated && <span className="ml-1 text-xs text-cyan-500">[...]</span>;
  if (isLink) {
    return (
      <td
        className="group/link cursor-pointer text-indigo-400 hover:text-indigo-300"
        title={linkTitle}
        onClick={onClick}
        data-link="true"
      >
        <span className={isTruncated ? 'text-amber-200' : undefined}>{display}</span>
        {marker}
        <ExternalLink size={11} className="ml-1 inline opacity-50 group-hover/link:opacity-100" />
      </td>
    );
  }
  return (
    <td
      className={isTruncated ? 'cursor-pointer' : undefined}
      title={isTruncated ? 'Click to expand' : cellTitle(value)}
      onClick={isTruncated ? onClick : undefined}
    >
      <span className={isTruncated ? 'text-amber-200' : undefined}>{display}</span>
      {marker}
    </td>
  );
}

interface RowProps {
  row: CellValue[];
  rowIdx: number;
  width: number;
  linkRefs: (ForeignKeyRef | null)[];
  onCellClick: (rowIdx: number, colIdx: number) => void;
}

const Row = memo(function Row({ row, rowIdx, width, linkRefs, onCellClick }: RowProps) {
  const cells = [];
  for (let c = 0; c < width; c++) {
    cells.push(<Cell key={c} value={row[c] ?? null} link={linkRefs[c] ?? null} onClick={() => onCellClick(rowIdx, c)} />);
  }
  return (
    <tr>
      <td className="text-center font-mono text-xs text-[var(--text-muted)]">{rowIdx + 1}</td>
      {cells}
    </tr>
  );
});

function blockStarts(count: number): number[] {
  const starts = [];
  for (let s = 0; s < count; s += BLOCK_ROWS) starts.push(s);
  return starts;
}

/** Rows per body block: the unit that the browser skips while off screen. Even, so stripes run on. */
export const BLOCK_ROWS = 100;
/** A body row's height (padding, one line, border): a block's size until it has been shown. */
const ROW_REM = 2.875;

interface RowBlockProps {
  rows: CellValue[][];
  start: number;
  end: number;
  width: number;
  linkRefs: (ForeignKeyRef | null)[];
  onCellClick: (rowIdx: number, colIdx: number) => void;
}

/** Equal when the block holds the same row objects: a filled block skips every later append. */
function sameBlock(a: RowBlockProps, b: RowBlockProps): boolean {
  if (a.start !== b.start || a.end !== b.end || a.width !== b.width || a.linkRefs !== b.linkRefs || a.onCellClick !== b.onCellClick) {
    return false;
  }
  for (let i = a.start; i < a.end; i++) if (a.rows[i] !== b.rows[i]) return false;
  return true;
}

const RowBlock = memo(function RowBlock({ rows, start, end, width, linkRefs, onCellClick }: RowBlockProps) {
  const out = [];
  for (let i = start; i < end; i++) {
    out.push(<Row key={i} row={rows[i]} rowIdx={i} width={width} linkRefs={linkRefs} onCellClick={onCellClick} />);
  }
  return <tbody style={{ containIntrinsicHeight: `auto ${(end - start) * ROW_REM}rem` }}>{out}</tbody>;
}, sameBlock);

export const DataGrid = memo(function DataGrid({
  columns,
  rows,
  linkRefs,
  sortColumn,
  sortDirection,
  sortable,
  onHeaderClick,
  onCellClick,
}: DataGridProps) {
  // Measured when the column set changes, from the rows held then (the first page).
  const columnsKey = JSON.stringify(columns);
  const [sized, setSized] = useState<{ key: string; template: string } | null>(null);
  let template = sized?.template ?? '';
  if (sized === null || sized.key !== columnsKey) {
    template = gridTemplate([NUMBER_COLUMN_PX], columnWidths(columns, rows, canvasMeasure()));
    setSized({ key: columnsKey, template });
  }
  return (
    <table className="data-grid" data-testid="data-grid" style={{ '--grid-columns': template } as CSSProperties}>
      <thead>
        <tr>
          <th className="text-center">#</th>
          {columns.map((name, i) => {
            const sorted = sortColumn === name;
            return (
              <th
                key={i}
                className={sortable ? 'cursor-pointer select-none' : 'select-none'}
                title={sortable ? `Sort by ${name}${sorted ? ' (click again to reverse, third click to clear)' : ''}` : name}
                onClick={sortable ? () => onHeaderClick(name) : undefined}
              >
                <span className="inline-flex items-center gap-1">
                  {name}
                  {sorted &&
                    (sortDirection === 'asc' ? (
                      <ChevronUp size={12} className="text-cyan-400" aria-label="ascending" />
                    ) : (
                      <ChevronDown size={12} className="text-cyan-400" aria-label="descending" />
                    ))}
                </span>
              </th>
            );
          })}
        </tr>
      </thead>
      {rows.length === 0 && <tbody />}
      {blockStarts(rows.length).map((start) => (
        <RowBlock
          key={start}
          rows={rows}
          start={start}
          end={Math.min(rows.length, start + BLOCK_ROWS)}
          width={columns.length}
          linkRefs={linkRefs}
          onCellClick={onCellClick}
        />
      ))}
    </table>
  );
});
