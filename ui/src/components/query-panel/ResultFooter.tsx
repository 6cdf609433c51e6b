// The footer under the grid: loaded rows and columns, the table's total row count, and
// "Load More Rows" while the shown statement has more rows.
import { Loader2 } from 'lucide-react';
import type { RowCount } from './useTableInfo';

function formatCount(n: number | bigint): string {
  return n.toLocaleString();
}

export interface ResultFooterProps {
  loadedRows: number;
  columnCount: number;
  /** Given only while a table is shown. */
  rowCount: RowCount | null;
  canLoadMore: boolean;
  isRunning: boolean;
  onLoadMore: () => void;
}

function TotalRows({ rowCount }: { rowCount: RowCount }) {
  if (rowCount.isCounting) {
    return (
      <span className="inline-flex items-center">
        <Loader2 size={12} className="animate-spin" /> counting...
      </span>
    );
  }
  if (rowCount.count !== null) {
    return (
      <>
        {(rowCount.isEstimate ? '~' : '') + formatCount(rowCount.count) + ' rows'}
        {rowCount.isEstimate && (
          <button type="button" className="ml-1 text-indigo-400 hover:underline" onClick={() => rowCount.fetch(true)}>
            (exact)
          </button>
        )}
      </>
    );
  }
  return (
    <button type="button" className="text-indigo-400 hover:underline" onClick={() => rowCount.fetch(false)}>
      Count rows
    </button>
  );
}

export function ResultFooter({ loadedRows, columnCount, rowCount, canLoadMore, isRunning, onLoadMore }: ResultFooterProps) {
  return (
    <div
      className="flex shrink-0 items-center justify-between border-t border-[var(--border)] bg-[var(--background-secondary)] px-4 py-3 text-sm text-[var(--text-muted)]"
      data-testid="result-footer"
    >
      <div className="flex items-center gap-2" data-testid="footer-counts">
        <span>
          Loaded: <span className="font-medium text-cyan-500">{formatCount(loadedRows)}</span> rows
        </span>
        <span>•</span>
        <span>
          <span className="font-medium text-cyan-500">{columnCount}</span> columns
        </span>
        {rowCount && (
          <>
            <span>•</span>
            <span data-testid="row-count">
              Total: <TotalRows rowCount={rowCount} />
            </span>
          </>
        )}
      </div>
      {canLoadMore && (
        <button type="button" className="btn btn-secondary text-sm" disabled={isRunning} onClick={onLoadMore}>
          {isRunning ? 'Loading...' : 'Load More Rows'}
        </button>
      )}
    </div>
  );
}
