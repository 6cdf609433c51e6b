// Stand-in: shows its SQL until the real query panel replaces this file. It keeps the props
// that AppFrame passes.
import type { SetStateAction } from 'react';
import type { QueryResult, SchemaTree } from '../bridge/types';
import type { FilterState } from '../lib/filters';
import type { ForeignKeyTarget } from '../lib/tableSql';

export interface QueryPanelProps {
  connectionId: string | null;
  isConnected: boolean;
  queryResult: QueryResult | null;
  setQueryResult: (value: SetStateAction<QueryResult | null>) => void;
  setError: (text: string | null) => void;
  initialSql: string;
  onSqlChange: (sql: string) => void;
  tableContext?: { schema: string; table: string } | null;
  onTableContextChange?: (context: { schema: string; table: string } | null) => void;
  schema: SchemaTree | null;
  onFkNavigate?: (target: ForeignKeyTarget) => void;
  cachedFilterState?: FilterState | null;
  onFilterStateChange?: (state: FilterState) => void;
  onEditingStateChange: (editing: boolean) => void;
}

export function QueryPanel({ initialSql, tableContext }: QueryPanelProps) {
  return (
    <div className="p-4" data-testid="query-panel">
      {tableContext && (
        <div className="text-xs text-[var(--text-muted)]">
          {tableContext.schema}.{tableContext.table}
        </div>
      )}
      <pre className="font-mono text-sm" data-testid="query-sql">
        {initialSql}
      </pre>
    </div>
  );
}
