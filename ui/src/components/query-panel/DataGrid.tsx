// The result grid: a "#" column and one column per result column, sortable headers, link cells
// for foreign-key columns. Rows are memoised so that appending a page renders only the new rows.
import { ChevronDown, ChevronUp, ExternalLink } from 'lucide-react';
import { memo } from 'react';
import type { CellValue, ForeignKeyRef } from '../../bridge/types';
import type { SortDirection } from '../../lib/filterSql';
import { cellTitle, formatCell } from '../../lib/formatCell';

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
  return (
    <table className="data-grid" data-testid="data-grid">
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
      <tbody>
        {rows.map((row, i) => (
          <Row key={i} row={row} rowIdx={i} width={columns.length} linkRefs={linkRefs} onCellClick={onCellClick} />
        ))}
      </tbody>
    </table>
  );
});
