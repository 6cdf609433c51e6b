// The row count that the export dialog shows for "All rows" and sends as `totalRows`: the count
// of the statement that will be exported. That is the table's count when the statement reads
// the whole table, else the statement's own count, asked for by running a COUNT(*) around it.
import { useCallback, useMemo, useState } from 'react';
import { runQuery, type DbType } from '../../bridge';
import { allRowsLabel, allRowsSource, countOfAnswer, type RowCount as Count, type TableRef } from '../../lib/exportCsv';
import { uuidV4 } from '../../lib/uuid';
import type { RowCount as TableCount } from '../query-panel/useTableInfo';

export interface ExportCountInput {
  connectionId: string | null;
  engine: DbType;
  table: TableRef | null;
  /** The statement whose rows are shown: what "All rows" exports. */
  statement: string;
  applied: { baseSql: string | null; count: number } | null;
  /** The shown table's count (footer), used when the statement reads the whole table. */
  tableCount: TableCount;
}

export interface ExportCount {
  count: Count | null;
  isEstimate: boolean;
  isCounting: boolean;
  fetch: (exact: boolean) => void;
  /** The label of the "All rows" scope. */
  label: string;
}

export function useExportCount({ connectionId, engine, table, statement, applied, tableCount }: ExportCountInput): ExportCount {
  // Keyed by the records' fields: the panel builds new records on every render.
  const schemaName = table?.schema ?? null;
  const tableName = table?.table ?? null;
  const baseSql = applied ? applied.baseSql : undefined;
  const appliedCount = applied ? applied.count : null;
  const source = useMemo(() => {
    const shown = schemaName !== null && tableName !== null ? { schema: schemaName, table: tableName } : null;
    const wrapper = baseSql !== undefined && appliedCount !== null ? { baseSql, count: appliedCount } : null;
    return allRowsSource(statement, shown, engine, wrapper);
  }, [statement, schemaName, tableName, engine, baseSql, appliedCount]);
  const countSql = source.kind === 'statement' ? source.countSql : null;
  const key = connectionId && countSql !== null ? `${connectionId}\u0000${countSql}` : null;
  const [known, setKnown] = useState<{ key: string; count: Count } | null>(null);
  const [counting, setCounting] = useState<string | null>(null);

  const fetchStatementCount = useCallback(() => {
    if (key === null || connectionId === null || countSql === null) return;
    setCounting(key);
    runQuery(connectionId, countSql, uuidV4(), 1, 0)
      .then((answer) => {
        const count = countOfAnswer(answer.rows[0]?.[0]);
        if (count !== null) setKnown({ key, count });
      })
      .catch((e) => console.error('Failed to count the rows to export:', e))
      .finally(() => setCounting((k) => (k === key ? null : k)));
  }, [key, connectionId, countSql]);

  const label = allRowsLabel(source);
  if (source.kind === 'table') {
    return { count: tableCount.count, isEstimate: tableCount.isEstimate, isCounting: tableCount.isCounting, fetch: tableCount.fetch, label };
  }
  if (source.kind === 'none') return { count: null, isEstimate: false, isCounting: false, fetch: () => undefined, label };
  const shown = known !== null && known.key === key ? known.count : null;
  return { count: shown, isEstimate: false, isCounting: counting !== null && counting === key, fetch: fetchStatementCount, label };
}
