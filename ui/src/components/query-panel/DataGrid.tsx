// The result grid: a "#" column and one column per result column, sortable headers, link cells
// for foreign-key columns. Rows are memoised and take only per-row values (the row, its index,
// stable callbacks), so appending a page renders only the new rows. Column widths are fixed once
// per column set and every row lays out on its own, skipped by the browser while off screen: an
// append or a keystroke costs the same at 10,000 rows as at 100, and every row stays in the
// document. A new grid puts in the rows of its first screen first and the others once that frame
// is on the display. An editable grid adds a checkbox column, an "Actions" column and the cell editor;
// a row takes only its own editing values (selected, marked, editing column and text), so
// ticking a row or typing in the editor renders that row's block alone.
import { ChevronDown, ChevronUp, ExternalLink } from 'lucide-react';
import { memo, useEffect, useRef, useState, type CSSProperties } from 'react';
import type { CellValue, ForeignKeyRef } from '../../bridge/types';
import type { SortDirection } from '../../lib/filterSql';
import { cellTitle, formatCell } from '../../lib/formatCell';
import { columnWidths, gridTemplate, type ColumnRange, type TextMeasure } from '../../lib/gridColumns';
import { rowKey } from '../../lib/rowEdit';
import { CellEditor } from './CellEditor';
import { ActionsCell, SelectAllHeader, SelectCell } from './EditCells';
import { useColumnWindow } from './useColumnWindow';

/** Width of the "#" column: five digits in the small monospace font, with the cell padding. */
const NUMBER_COLUMN_PX = 72;
/** The checkbox column and the "Actions" column (two small icon buttons) of an editable grid. */
const SELECT_COLUMN_PX = 48;
const ACTIONS_COLUMN_PX = 96;

let canvas: HTMLCanvasElement | null = null;
/** Per font, the width of each character met so far: a wide result measures few texts exactly. */
interface CharWidths {
  ascii: Float64Array;
  other: Map<number, number>;
}
const charWidths = new Map<string, CharWidths>();

/** Text widths in the grid's fonts (0.875rem body text, 0.75rem spaced capitals in the header). */
function canvasMeasure(): TextMeasure {
  canvas ??= document.createElement('canvas');
  const ctx = canvas.getContext('2d');
  const family = getComputedStyle(document.body).fontFamily || 'sans-serif';
  const rem = parseFloat(getComputedStyle(document.documentElement).fontSize) || 16;
  const bodyFont = `${0.875 * rem}px ${family}`;
  let lastFont = '';
  const width = (font: string, text: string, spacing = 0) => {
    if (!ctx) return text.length * rem * 0.55;
    // Setting the font parses it: once per change, not once per cell.
    if (font !== lastFont) {
      ctx.font = font;
      lastFont = font;
    }
    return ctx.measureText(text).width + spacing * text.length;
  };
  let known = charWidths.get(bodyFont);
  if (!known) charWidths.set(bodyFont, (known = { ascii: new Float64Array(128).fill(-1), other: new Map() }));
  const { ascii, other } = known;
  return {
    body: (text) => width(bodyFont, text),
    header: (text) => width(`600 ${0.75 * rem}px ${family}`, text.toUpperCase(), 0.05 * 0.75 * rem),
    bodyEstimate: (text) => {
      let sum = 0;
      for (let i = 0; i < text.length; i++) {
        const unit = text.charCodeAt(i);
        if (unit < 128) {
          let w = ascii[unit];
          if (w < 0) w = ascii[unit] = width(bodyFont, text[i]);
          sum += w;
          continue;
        }
        const point = text.codePointAt(i) ?? unit;
        if (point > 0xffff) i++;
        let w = other.get(point);
        if (w === undefined) other.set(point, (w = width(bodyFont, String.fromCodePoint(point))));
        sum += w;
      }
      return sum;
    },
  };
}

/** What an editable grid shows. */
export interface GridEditing {
  /** The column that tells rows apart for the ticks (see useRowSelection), -1 for the row object. */
  identityIdx: number;
  selection: ReadonlySet<string>;
  allSelected: boolean;
  editingRowIdx: number;
  editingColIdx: number;
  editText: string;
  markedRowIdx: number;
  saving: boolean;
  onToggleAll: () => void;
  /** One object for the whole life of the grid, so the memoised rows keep their props. */
  actions: GridEditActions;
}

/** The rows' editing operations, by row position. */
export interface GridEditActions {
  onToggleRow: (rowIdx: number) => void;
  onCellDoubleClick: (rowIdx: number, colIdx: number) => void;
  onEditTextChange: (text: string) => void;
  onSaveEdit: () => void;
  onCancelEdit: () => void;
  onMarkDelete: (rowIdx: number) => void;
  onConfirmDelete: () => void;
  onCancelDelete: () => void;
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
  /** Present when the grid is editable. */
  editing?: GridEditing | null;
}

function valueText(value: CellValue): string {
  return typeof value === 'object' && value !== null ? cellTitle(value) : String(value);
}

interface CellProps {
  style?: CSSProperties;
  value: CellValue;
  link: ForeignKeyRef | null;
  editable: boolean;
  onClick: () => void;
  onDoubleClick?: () => void;
}

function Cell({ style, value, link, editable, onClick, onDoubleClick }: CellProps) {
  const isLink = link !== null && value !== null && value !== undefined;
  const linkTitle = isLink
    ? editable
      ? `Click to navigate to ${link.schema}.${link.table}, double-click to edit`
      : `Go to ${link.schema}.${link.table} where ${link.column} = ${valueText(value)}`
    : '';
  const base = editable && !isLink ? 'cursor-pointer hover:bg-slate-800/50' : '';
  if (value === null || value === undefined) {
    return (
      <td
        style={style}
        className={`text-xs text-slate-600 italic ${base}`}
        title={editable ? 'Click to edit' : ''}
        onClick={editable ? onClick : undefined}
        onDoubleClick={onDoubleClick}
      >
        NULL
      </td>
    );
  }
  if (typeof value === 'boolean') {
    return (
      <td
        style={style}
        className={`${value ? 'text-emerald-400' : 'text-rose-400'} ${isLink ? 'cursor-pointer' : ''} ${base}`}
        title={isLink ? linkTitle : editable ? 'Click to edit' : String(value)}
        onClick={isLink || editable ? onClick : undefined}
        onDoubleClick={onDoubleClick}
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
        style={style}
        className={`group/link cursor-pointer text-indigo-400 hover:text-indigo-300 ${base}`}
        title={linkTitle}
        onClick={onClick}
        onDoubleClick={onDoubleClick}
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
      style={style}
      className={`${isTruncated ? 'cursor-pointer' : ''} ${base}`.trim() || undefined}
      title={editable ? 'Click to edit' : isTruncated ? 'Click to expand' : cellTitle(value)}
      onClick={isTruncated || editable ? onClick : undefined}
      onDoubleClick={onDoubleClick}
    >
      {isTruncated ? (
        <>
          <span className="text-amber-200">{display}</span>
          {marker}
        </>
      ) : (
        display
      )}
    </td>
  );
}

/** The first cell put in the document starts after the one track that stands for the columns left out before it. */
function placed(c: number, range: ColumnRange, leadingCount: number): CSSProperties | undefined {
  return c === range.from && c > 0 ? { gridColumnStart: leadingCount + 2 } : undefined;
}

interface RowProps {
  row: CellValue[];
  rowIdx: number;
  /** The data columns in the document. */
  range: ColumnRange;
  linkRefs: (ForeignKeyRef | null)[];
  onCellClick: (rowIdx: number, colIdx: number) => void;
  /** The editing operations (stable), or null when the grid is not editable. */
  edit: GridEditActions | null;
  selected: boolean;
  marked: boolean;
  editingCol: number;
  editText: string;
  saving: boolean;
}

const Row = memo(function Row(props: RowProps) {
  const { row, rowIdx, range, linkRefs, onCellClick, edit, selected, marked, editingCol, editText, saving } = props;
  const leadingCount = edit ? 3 : 1;
  // The row paints its own background (the grid's stripes and hover are on rows).
  const background = marked ? 'bg-rose-900/20' : selected ? 'bg-cyan-900/20' : undefined;
  const cells = [];
  for (let c = range.from; c < range.to; c++) {
    if (edit && c === editingCol) {
      cells.push(
        // The editor may be wider than its column: it shows over the cells beside it.
        <td
          key={c}
          className="relative z-[1] overflow-visible bg-slate-800 p-0"
          data-editing="true"
          style={placed(c, range, leadingCount)}
        >
          <CellEditor
            text={editText}
            saving={saving}
            onTextChange={edit.onEditTextChange}
            onSave={edit.onSaveEdit}
            onCancel={edit.onCancelEdit}
          />
        </td>,
      );
      continue;
    }
    cells.push(
      <Cell
        key={c}
        style={placed(c, range, leadingCount)}
        value={row[c] ?? null}
        link={linkRefs[c] ?? null}
        editable={edit !== null}
        onClick={() => onCellClick(rowIdx, c)}
        onDoubleClick={edit ? () => edit.onCellDoubleClick(rowIdx, c) : undefined}
      />,
    );
  }
  return (
    <tr className={background} data-row={rowIdx + 1} data-selected={selected ? 'true' : undefined}>
      {edit && <SelectCell selected={selected} onToggle={() => edit.onToggleRow(rowIdx)} />}
      <td className="text-center font-mono text-xs text-[var(--text-muted)]" data-aux="position">
        {rowIdx + 1}
      </td>
      {edit && (
        <ActionsCell
          marked={marked}
          saving={saving}
          onMark={() => edit.onMarkDelete(rowIdx)}
          onConfirm={edit.onConfirmDelete}
          onCancel={edit.onCancelDelete}
        />
      )}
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
export const BLOCK_ROWS = 20;
/** A body row's height (padding, one line, border): a block's size until it has been shown. */
const ROW_REM = 2.875;

/** Whole blocks of rows that fill a screen of the window's height, at least one. */
function firstScreenRows(): number {
  const rem = parseFloat(getComputedStyle(document.documentElement).fontSize) || 16;
  return Math.max(1, Math.ceil(window.innerHeight / (ROW_REM * rem) / BLOCK_ROWS)) * BLOCK_ROWS;
}

/**
 * How many of `count` rows a new grid puts in the document: at first the blocks that can be on
 * screen, then, once that frame is on the display, every row. Creating the rows below the fold
 * would otherwise hold back the rows in view.
 */
function useFirstScreen(count: number): number {
  const [first] = useState(firstScreenRows);
  const [complete, setComplete] = useState(false);
  useEffect(() => {
    // The second frame begins only once the first has gone to the display; the task queued then
    // runs after that frame's callbacks.
    let frame = 0;
    let task = 0;
    frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() => {
        frame = 0;
        task = window.setTimeout(() => setComplete(true), 0);
      });
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(task);
    };
  }, []);
  return complete ? count : Math.min(count, first);
}

interface RowBlockProps {
  rows: CellValue[][];
  start: number;
  end: number;
  range: ColumnRange;
  linkRefs: (ForeignKeyRef | null)[];
  onCellClick: (rowIdx: number, colIdx: number) => void;
  /** The editing operations (stable), or null when the grid is not editable. */
  edit: GridEditActions | null;
  /** Per row of the block, "1" when selected: a string, so equal selections compare equal. */
  selected: string;
  /** The editing row and column when inside this block, else -1; the text only then. */
  editingRow: number;
  editingCol: number;
  editText: string;
  markedRow: number;
  /** Only while the editing or marked row of this block waits for the core. */
  saving: boolean;
}

/** Equal when the block holds the same row objects and editing values: a filled block skips every later append. */
function sameBlock(a: RowBlockProps, b: RowBlockProps): boolean {
  if (a.start !== b.start || a.end !== b.end || a.range !== b.range || a.linkRefs !== b.linkRefs || a.onCellClick !== b.onCellClick) {
    return false;
  }
  if (
    a.edit !== b.edit ||
    a.selected !== b.selected ||
    a.editingRow !== b.editingRow ||
    a.editingCol !== b.editingCol ||
    a.editText !== b.editText ||
    a.markedRow !== b.markedRow ||
    a.saving !== b.saving
  ) {
    return false;
  }
  for (let i = a.start; i < a.end; i++) if (a.rows[i] !== b.rows[i]) return false;
  return true;
}

const RowBlock = memo(function RowBlock(props: RowBlockProps) {
  const { rows, start, end, range, linkRefs, onCellClick, edit, selected, editingRow, editingCol, editText, markedRow, saving } =
    props;
  const out = [];
  for (let i = start; i < end; i++) {
    const isEditing = i === editingRow;
    const isMarked = i === markedRow;
    out.push(
      <Row
        key={i}
        row={rows[i]}
        rowIdx={i}
        range={range}
        linkRefs={linkRefs}
        onCellClick={onCellClick}
        edit={edit}
        selected={selected.charCodeAt(i - start) === 0x31}
        marked={isMarked}
        editingCol={isEditing ? editingCol : -1}
        editText={isEditing ? editText : ''}
        saving={(isEditing || isMarked) && saving}
      />,
    );
  }
  return <tbody style={{ containIntrinsicHeight: `auto ${(end - start) * ROW_REM}rem` }}>{out}</tbody>;
}, sameBlock);

/** The block's selection flags ("" when nothing is selected). */
function selectedFlags(rows: CellValue[][], start: number, end: number, edit: GridEditing | null): string {
  if (!edit || edit.selection.size === 0) return '';
  let flags = '';
  for (let i = start; i < end; i++) flags += edit.selection.has(rowKey(rows[i], edit.identityIdx)) ? '1' : '0';
  return flags;
}

const inBlock = (idx: number, start: number, end: number) => (idx >= start && idx < end ? idx : -1);

export const DataGrid = memo(function DataGrid({
  columns,
  rows,
  linkRefs,
  sortColumn,
  sortDirection,
  sortable,
  onHeaderClick,
  onCellClick,
  editing,
}: DataGridProps) {
  const edit = editing ?? null;
  const leading = edit ? [SELECT_COLUMN_PX, NUMBER_COLUMN_PX, ACTIONS_COLUMN_PX] : [NUMBER_COLUMN_PX];
  // Measured when the column set changes, from the rows held then (the first page).
  const columnsKey = JSON.stringify([edit !== null, columns]);
  const [sized, setSized] = useState<{ key: string; widths: number[] } | null>(null);
  let widths = sized?.widths ?? [];
  if (sized === null || sized.key !== columnsKey) {
    widths = columnWidths(columns, rows, canvasMeasure());
    setSized({ key: columnsKey, widths });
  }
  const leadingPx = leading.reduce((a, b) => a + b, 0);
  const gridRef = useRef<HTMLTableElement>(null);
  const range = useColumnWindow(gridRef, widths, leadingPx);
  const leadingCount = leading.length;
  const template = gridTemplate(leading, widths, range);
  const shown = useFirstScreen(rows.length);
  return (
    <table
      ref={gridRef}
      className="data-grid"
      data-testid="data-grid"
      aria-colcount={leadingCount + columns.length}
      aria-busy={shown < rows.length || undefined}
      style={{ '--grid-columns': template } as CSSProperties}
    >
      <thead>
        <tr>
          {edit && <SelectAllHeader allSelected={edit.allSelected} onToggle={edit.onToggleAll} />}
          <th className="text-center">#</th>
          {edit && <th className="text-center">Actions</th>}
          {columns.slice(range.from, range.to).map((name, k) => {
            const i = range.from + k;
            const sorted = sortColumn === name;
            return (
              <th
                key={i}
                style={placed(i, range, leadingCount)}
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
      {blockStarts(shown).map((start) => {
        const end = Math.min(shown, start + BLOCK_ROWS);
        const editingRow = edit ? inBlock(edit.editingRowIdx, start, end) : -1;
        const markedRow = edit ? inBlock(edit.markedRowIdx, start, end) : -1;
        return (
          <RowBlock
            key={start}
            rows={rows}
            start={start}
            end={end}
            range={range}
            linkRefs={linkRefs}
            onCellClick={onCellClick}
            edit={edit && edit.actions}
            selected={selectedFlags(rows, start, end, edit)}
            editingRow={editingRow}
            editingCol={editingRow >= 0 && edit ? edit.editingColIdx : -1}
            editText={editingRow >= 0 && edit ? edit.editText : ''}
            markedRow={markedRow}
            saving={(editingRow >= 0 || markedRow >= 0) && edit !== null && edit.saving}
          />
        );
      })}
    </table>
  );
});
