import { Loader2 } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { getTableRelationships, getTableStructure } from '../bridge';
import type { ConnectionInfo, DetailedTableStructure, TableRelationships } from '../bridge/types';
import { errorText } from '../lib/errors';
import type { LaidOutNode } from '../lib/diagramLayout';
import { RelationshipDiagram } from './table-inspector/RelationshipDiagram';
import { TableStructureView } from './table-inspector/TableStructureView';

export interface TableInspectorProps {
  connectionId: string | null;
  connection: ConnectionInfo | null;
  serverVersion: string | null;
  selectedTable: { schema: string; table: string } | null;
  onError: (text: string) => void;
  onTableClick: (schema: string, table: string) => void;
  initialTab?: 'structure' | 'relationships';
}

function Loading({ text }: { text: string }) {
  return (
    <div className="flex h-full items-center justify-center gap-2 p-8 text-sm text-[var(--text-muted)]">
      <Loader2 className="h-4 w-4 animate-spin" aria-hidden />
      {text}
    </div>
  );
}

function Nothing({ text }: { text: string }) {
  return <div className="flex h-full items-center justify-center p-8 text-sm text-[var(--text-muted)]">{text}</div>;
}

interface Answer<T> {
  key: string;
  data: T | null;
}

const CONTROL = 'rounded border border-[var(--border)] bg-[var(--card)] text-[var(--text-primary)]';

/** The Structure and Relationships views of a table tab. */
export function TableInspector({ connectionId, selectedTable, onError, onTableClick, initialTab = 'structure' }: TableInspectorProps) {
  const view = initialTab;
  const schemaName = selectedTable?.schema ?? null;
  const tableName = selectedTable?.table ?? null;

  const [includeInbound, setIncludeInbound] = useState(false);
  const [depth, setDepth] = useState<1 | 2>(1);

  // Each answer is stored with the request it answers; whatever does not match the request in force
  // is not shown, so "loading" is simply "no answer for this request yet".
  const structureKey =
    connectionId && schemaName !== null && tableName !== null ? JSON.stringify([connectionId, schemaName, tableName]) : null;
  const relationshipsKey =
    view === 'relationships' && structureKey !== null ? JSON.stringify([structureKey, includeInbound, depth]) : null;
  const [structureAnswer, setStructureAnswer] = useState<Answer<DetailedTableStructure> | null>(null);
  const [relationshipsAnswer, setRelationshipsAnswer] = useState<Answer<TableRelationships> | null>(null);

  // Showing the Relationships view again reloads it: forget the earlier answer while rendering.
  const [shownView, setShownView] = useState(view);
  if (shownView !== view) {
    setShownView(view);
    if (view === 'relationships') setRelationshipsAnswer(null);
  }

  // The host hands a new callback on every render; the loads must not follow it.
  const onErrorRef = useRef(onError);
  useEffect(() => {
    onErrorRef.current = onError;
  });

  // Each load counts its requests so that an answer for a table (or choice) no longer shown is dropped.
  const structureRun = useRef(0);
  useEffect(() => {
    const run = ++structureRun.current;
    if (!connectionId || schemaName === null || tableName === null || structureKey === null) return;
    getTableStructure(connectionId, schemaName, tableName).then(
      (answer) => {
        if (run !== structureRun.current) return;
        setStructureAnswer({ key: structureKey, data: answer });
      },
      (err) => {
        if (run !== structureRun.current) return;
        onErrorRef.current(`Failed to load table structure: ${errorText(err)}`);
        setStructureAnswer({ key: structureKey, data: null });
      },
    );
  }, [connectionId, schemaName, tableName, structureKey]);

  const relationshipsRun = useRef(0);
  useEffect(() => {
    const run = ++relationshipsRun.current;
    if (!connectionId || schemaName === null || tableName === null || relationshipsKey === null) return;
    getTableRelationships(connectionId, schemaName, tableName, includeInbound, depth).then(
      (answer) => {
        if (run !== relationshipsRun.current) return;
        setRelationshipsAnswer({ key: relationshipsKey, data: answer });
      },
      (err) => {
        if (run !== relationshipsRun.current) return;
        onErrorRef.current(`Failed to load relationships: ${errorText(err)}`);
        setRelationshipsAnswer({ key: relationshipsKey, data: null });
      },
    );
    // `view` is a dependency so that each showing of the Relationships view loads anew.
  }, [view, connectionId, schemaName, tableName, includeInbound, depth, relationshipsKey]);

  const loadingStructure = structureKey !== null && structureAnswer?.key !== structureKey;
  const structure = loadingStructure ? null : (structureAnswer?.data ?? null);
  const loadingRelationships = relationshipsKey !== null && relationshipsAnswer?.key !== relationshipsKey;
  const relationships = loadingRelationships ? null : (relationshipsAnswer?.data ?? null);

  const openNode = useCallback((node: LaidOutNode) => onTableClick(node.schema, node.table), [onTableClick]);

  if (!connectionId || !selectedTable) return null;

  return (
    <div className="flex h-full min-h-0 flex-col overflow-auto bg-[var(--background-secondary)]" data-testid="table-inspector" data-view={view}>
      {view === 'structure' ? (
        loadingStructure ? (
          <Loading text="Loading structure..." />
        ) : structure ? (
          <TableStructureView key={`${structure.schema}.${structure.table}`} structure={structure} />
        ) : (
          <Nothing text="No structure data available" />
        )
      ) : (
        <>
          <div className="flex items-center gap-4 border-b border-[var(--border)] px-4 py-2">
            <label className="flex items-center gap-2">
              <span className="text-xs text-[var(--text-muted)]">Depth:</span>
              <select
                className={`${CONTROL} px-2 py-1 text-xs`}
                value={depth}
                onChange={(e) => setDepth(e.target.value === '2' ? 2 : 1)}
                aria-label="Depth"
              >
                <option value={1}>1 hop</option>
                <option value={2}>2 hops</option>
              </select>
            </label>
            <label className="flex items-center gap-2 text-xs text-[var(--text-primary)]">
              <input
                type="checkbox"
                checked={includeInbound}
                onChange={(e) => setIncludeInbound(e.target.checked)}
              />
              Show inbound FKs
            </label>
          </div>
          <div className="min-h-0 flex-1">
            {loadingRelationships ? (
              <Loading text="Loading relationships..." />
            ) : relationships ? (
              <RelationshipDiagram
                centerTable={relationships.center_table}
                nodes={relationships.nodes}
                edges={relationships.edges}
                onTableClick={openNode}
              />
            ) : (
              <Nothing text="No relationship data available" />
            )}
          </div>
        </>
      )}
    </div>
  );
}
