// Stand-in: names the inspected table until the real inspector replaces this file. It keeps
// the props that AppFrame passes.
import type { ConnectionInfo } from '../bridge/types';

export interface TableInspectorProps {
  connectionId: string | null;
  connection: ConnectionInfo | null;
  serverVersion: string | null;
  selectedTable: { schema: string; table: string } | null;
  onError: (text: string) => void;
  onTableClick: (schema: string, table: string) => void;
  initialTab: 'structure' | 'relationships';
}

export function TableInspector({ selectedTable, initialTab }: TableInspectorProps) {
  return (
    <div className="p-4 text-sm" data-testid="table-inspector">
      {initialTab} of {selectedTable ? `${selectedTable.schema}.${selectedTable.table}` : 'no table'}
    </div>
  );
}
