// The filter toolbar above the grid: the builder's toggle with the applied count, the sort note,
// "Filters Applied", and "Clear all" with the shown-rows note.
import { Filter } from 'lucide-react';
import type { SortState } from '../../lib/filterSql';

export interface ResultToolbarProps {
  builderOpen: boolean;
  appliedCount: number;
  filtersApplied: boolean;
  sort: SortState;
  showClear: boolean;
  loadedRows: number;
  /** False when the shown statement may not be wrapped: the builder cannot be opened. */
  canFilter: boolean;
  onToggleBuilder: () => void;
  onClear: () => void;
}

export function ResultToolbar(p: ResultToolbarProps) {
  const highlighted = p.builderOpen || p.appliedCount > 0;
  return (
    <div className="flex items-center gap-2 border-b border-[var(--border)] px-4 py-2 text-xs" data-testid="filter-toolbar">
      <button
        type="button"
        title="Toggle filter builder"
        disabled={!p.canFilter && !p.builderOpen}
        className={`flex items-center gap-1 rounded px-2 py-1 disabled:opacity-50 ${
          highlighted ? 'bg-indigo-500/20 text-indigo-400' : 'text-[var(--text-muted)] hover:text-[var(--text-primary)]'
        }`}
        onClick={p.onToggleBuilder}
      >
        <Filter size={12} />
        Filter
        {p.appliedCount > 0 && (
          <span
            className="ml-1 inline-flex h-4 min-w-4 items-center justify-center rounded-full bg-indigo-500 px-1 text-[10px] text-white"
            data-testid="applied-count"
          >
            {p.appliedCount}
          </span>
        )}
      </button>
      {p.sort.column !== null && (
        <>
          <span className="text-[var(--text-muted)]">|</span>
          <span className="text-cyan-400" data-testid="sort-note">
            Sorted by: {p.sort.column} ({p.sort.direction})
          </span>
        </>
      )}
      {p.filtersApplied && (
        <>
          <span className="text-[var(--text-muted)]">|</span>
          <span className="rounded bg-green-500/20 px-2 py-0.5 text-green-400">Filters Applied</span>
        </>
      )}
      {p.showClear && (
        <>
          <button type="button" className="ml-2 text-rose-400 hover:underline" onClick={p.onClear}>
            Clear all
          </button>
          <span className="text-[var(--text-muted)]">
            • Showing {p.loadedRows} of {p.loadedRows} rows
          </span>
        </>
      )}
    </div>
  );
}
