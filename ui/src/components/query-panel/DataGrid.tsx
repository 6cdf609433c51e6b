// The result grid: a "#" column and one column per result column, sortable headers, link cells
// for foreign-key columns; when editable, a checkbox column, an "Actions" column and the cell
// editor. Rows are memoised and take only primitives, so appending a page, ticking a row or
// typing in the editor renders only the rows concerned.
import { ChevronDown, ChevronUp, ExternalLink } from 'lucide-react';
import { memo } from 'react';
import type { CellValue, ForeignKeyRef } from '../../bridge/types';
import type { SortDirection } from '../../lib/filterSql';
import { cellTitle, formatCell } from '../../lib/formatCell';
import { rowKey } from '../../lib/rowEdit';
import { CellEditor } from './CellEditor';
import { ActionsCell, SelectAllHeader, SelectCell } from './EditCells';

/** What an editable grid shows. */
export interface GridEditing {
  keyIdx: number;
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
  value: CellValue;
  link: ForeignKeyRef | null;
  editable: boolean;
  /** The row's background (selected, waiting for delete), painted on the cells. */
  rowClass: string;
  onClick: () => void;
  onDoubleClick?: () => void;
}

function Cell({ value, link, editable, rowClass, onClick, onDoubleClick }: CellProps) {
  const isLink = link !== null && value !== null && value !== undefined;
  const linkTitle = isLink
    ? editable
      ? `Click to navigate to ${link.schema}.${link.table}, double-click to edit`
      : `Go to ${link.schema}.${link.table} where ${link.column} = ${valueText(value)}`
    : '';
  const editClass = editable && !isLink ? 'cursor-pointer hover:bg-slate-800/50' : '';
  const base = `${rowClass} ${editClass}`.trim();
  if (value === null || value === undefined) {
    return (
      <td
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
      className={`${isTruncated ? 'cursor-pointer' : ''} ${base}`.trim() || undefined}
      title={editable ? 'Click to edit' : isTruncated ? 'Click to expand' : cellTitle(value)}
      onClick={isTruncated || editable ? onClick : undefined}
      onDoubleClick={onDoubleClick}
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
  /** The editing operations (stable), or null when the grid is not editable. */
  edit: GridEditActions | null;
  selected: boolean;
  marked: boolean;
  editingCol: number;
  editText: string;
  saving: boolean;
}

const Row = memo(function Row(props: RowProps) {
  const { row, rowIdx, width, linkRefs, onCellClick, edit, selected, marked, editingCol, editText, saving } = props;
  const rowClass = marked ? 'bg-rose-900/20' : selected ? 'bg-cyan-900/20' : '';
  const cells = [];
  for (let c = 0; c < width; c++) {
    if (edit && c === editingCol) {
      cells.push(
        <td key={c} className="bg-slate-800 p-0" data-editing="true">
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
        value={row[c] ?? null}
        link={linkRefs[c] ?? null}
        editable={edit !== null}
        rowClass={rowClass}
        onClick={() => onCellClick(rowIdx, c)}
        onDoubleClick={edit ? () => edit.onCellDoubleClick(rowIdx, c) : undefined}
      />,
    );
  }
  return (
    <tr data-row={rowIdx + 1} data-selected={selected ? 'true' : undefined}>
      {edit && <SelectCell selected={selected} className={rowClass} onToggle={() => edit.onToggleRow(rowIdx)} />}
      <td className={`text-center font-mono text-xs text-[var(--text-muted)] ${rowClass}`} data-aux="position">
        {rowIdx + 1}
      </td>
      {edit && (
        <ActionsCell
          marked={marked}
          saving={saving}
          className={rowClass}
          onMark={() => edit.onMarkDelete(rowIdx)}
          onConfirm={edit.onConfirmDelete}
          onCancel={edit.onCancelDelete}
        />
      )}
      {cells}
    </tr>
  );
});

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
  return (
    <table className="data-grid" data-testid="data-grid">
      <thead>
        <tr>
          {edit && <SelectAllHeader allSelected={edit.allSelected} onToggle={edit.onToggleAll} />}
          <th className="text-center">#</th>
          {edit && <th className="text-center">Actions</th>}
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
      <tbody>
        {rows.map((row, i) => {
          const isEditing = edit !== null && edit.editingRowIdx === i;
          const isMarked = edit !== null && edit.markedRowIdx === i;
          return (
            <Row
              key={i}
              row={row}
              rowIdx={i}
              width={columns.length}
              linkRefs={linkRefs}
              onCellClick={onCellClick}
              edit={edit && edit.actions}
              selected={edit !== null && edit.selection.size > 0 && edit.selection.has(rowKey(row, edit.keyIdx))}
              marked={isMarked}
              editingCol={isEditing ? edit.editingColIdx : -1}
              editText={isEditing ? edit.editText : ''}
              saving={(isEditing || isMarked) && edit.saving}
            />
          );
        })}
      </tbody>
    </table>
  );
});
