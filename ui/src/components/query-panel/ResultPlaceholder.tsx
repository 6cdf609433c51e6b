// What the result area shows instead of a grid: not connected, nothing run yet, or a statement
// that returned no rows.
import { Database, Table2 } from 'lucide-react';

export type PlaceholderKind = 'disconnected' | 'no-result' | 'no-rows';

export function ResultPlaceholder({ kind }: { kind: PlaceholderKind }) {
  if (kind === 'disconnected') {
    return (
      <div className="flex h-full flex-1 flex-col items-center justify-center gap-3 text-[var(--text-muted)]">
        <Database className="h-16 w-16 opacity-50" />
        <p>Connect to a database to run queries</p>
      </div>
    );
  }
  const [line, note] = kind === 'no-result' ? ['Run a query to see results', 'Results will appear here'] : ['Query executed successfully', 'No rows returned'];
  return (
    <div className="flex h-full flex-col items-center justify-center gap-2 text-[var(--text-muted)]">
      <Table2 className="h-16 w-16 opacity-50" />
      <p>{line}</p>
      <p className="text-sm opacity-70">{note}</p>
    </div>
  );
}
