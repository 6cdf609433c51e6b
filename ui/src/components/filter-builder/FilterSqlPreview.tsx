// The generated WHERE text under the builder, with a copy button.
import type { DbType } from '../../bridge/types';
import { buildWhereClause } from '../../lib/filterSql';
import type { FilterState } from '../../lib/filters';

export interface FilterSqlPreviewProps extends FilterState {
  engine: DbType;
}

export function FilterSqlPreview({ conditions, logic, engine }: FilterSqlPreviewProps) {
  const text = buildWhereClause(conditions, logic, engine);
  const copy = () => {
    navigator.clipboard?.writeText(text).catch((e) => console.error('Copy failed:', e));
  };
  return (
    <div
      className="mt-3 rounded-md border border-[var(--border)] bg-[var(--background)] p-2 font-mono text-xs"
      data-testid="filter-sql-preview"
    >
      <div className="mb-1 flex items-center justify-between">
        <span className="text-[var(--text-muted)]">WHERE clause:</span>
        <button type="button" className="text-[var(--text-muted)] hover:text-[var(--text-primary)]" onClick={copy}>
          Copy
        </button>
      </div>
      <div className="break-all whitespace-pre-wrap text-[var(--text-primary)]" data-testid="filter-sql-text">
        {text}
      </div>
    </div>
  );
}
