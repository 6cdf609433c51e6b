// What the query panel loads about the shown table: its structure for link cells and its row
// count. Each answer is kept under the connection and table it was asked for and read back only
// under the same ones, so an answer for another table or connection is never shown.
import { useCallback, useEffect, useState } from 'react';
import { getTableRowCount, getTableStructure, type DetailedTableStructure } from '../../bridge';

export type ShownTable = { schema: string; table: string } | null | undefined;

function keyOf(connectionId: string | null, table: ShownTable): string | null {
  return connectionId && table ? `${connectionId}\u0000${table.schema}\u0000${table.table}` : null;
}

/** The shown table's structure while `enabled`; null while loading, after a failure or for another table. */
export function useLinkStructure(connectionId: string | null, table: ShownTable, enabled: boolean): DetailedTableStructure | null {
  const key = enabled ? keyOf(connectionId, table) : null;
  const schemaName = table?.schema;
  const tableName = table?.table;
  const [loaded, setLoaded] = useState<{ key: string; structure: DetailedTableStructure | null } | null>(null);
  useEffect(() => {
    if (key === null || !connectionId || schemaName === undefined || tableName === undefined) return;
    let current = true;
    getTableStructure(connectionId, schemaName, tableName)
      .then((structure) => {
        if (current) setLoaded({ key, structure });
      })
      .catch((e) => {
        console.error('Failed to fetch table structure for FK navigation:', e);
        if (current) setLoaded({ key, structure: null });
      });
    return () => {
      current = false;
    };
  }, [key, connectionId, schemaName, tableName]);
  return loaded !== null && loaded.key === key ? loaded.structure : null;
}

export interface RowCount {
  count: number | bigint | null;
  isEstimate: boolean;
  isCounting: boolean;
  fetch: (exact: boolean) => void;
}

/** The shown table's row count, asked for on demand. */
export function useRowCount(connectionId: string | null, table: ShownTable): RowCount {
  const key = keyOf(connectionId, table);
  const [known, setKnown] = useState<{ key: string; count: number | bigint; isEstimate: boolean } | null>(null);
  const [counting, setCounting] = useState<string | null>(null);
  const schemaName = table?.schema;
  const tableName = table?.table;
  const fetch = useCallback(
    (exact: boolean) => {
      if (key === null || !connectionId || schemaName === undefined || tableName === undefined) return;
      setCounting(key);
      getTableRowCount(connectionId, schemaName, tableName, exact)
        .then((answer) => setKnown({ key, count: answer.count, isEstimate: answer.is_estimate }))
        .catch((e) => console.error('Failed to get row count:', e))
        .finally(() => setCounting((k) => (k === key ? null : k)));
    },
    [key, connectionId, schemaName, tableName],
  );
  const shown = known !== null && known.key === key ? known : null;
  return { count: shown?.count ?? null, isEstimate: shown?.isEstimate ?? true, isCounting: counting !== null && counting === key, fetch };
}
