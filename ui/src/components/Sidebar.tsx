// The left column: the saved connections while none is open, the opening's progress, and once
// a connection is open its schema tree with a table search and a compact connection list.
// Makes no core call of its own; AppFrame runs every flow it starts.
import { AlertCircle, Database, Plus, RefreshCw, Search, Settings, X } from 'lucide-react';
import { useState } from 'react';
import type { ConnectionInfo, ConnectionProgress, SchemaTree } from '../bridge/types';
import { tableKey } from '../lib/schemaTree';
import { ConnectionCard } from './sidebar/ConnectionCard';
import { ProgressBlock } from './sidebar/ProgressBlock';
import { SavedConnectionPanel, SECTION_TITLE } from './sidebar/SavedConnectionPanel';
import { SchemaGroups } from './sidebar/SchemaGroups';

export interface SidebarProps {
  connections: ConnectionInfo[];
  /** Why the saved connections could not be listed; shown in the list, with a retry. */
  listError?: string | null;
  onRetryList?: () => void;
  activeConnectionId: string | null;
  schema: SchemaTree | null;
  isLoading: boolean;
  isLoadingSchema: boolean;
  connectionProgress: ConnectionProgress | null;
  onConnect: (id: string) => void;
  onDisconnect: () => void;
  onEdit: (connection: ConnectionInfo) => void;
  onDelete: (id: string) => void;
  onNewConnection: () => void;
  onTableSelect: (schema: string, table: string) => void;
  onRefreshSchema: () => void;
}

const CENTERED_NOTE = 'py-8 text-center text-xs text-[var(--text-muted)]';

export function Sidebar(props: SidebarProps) {
  // This state lives as long as the page: it survives connects, disconnects and schema reloads.
  const [expandedSchemas, setExpandedSchemas] = useState<ReadonlySet<string>>(() => new Set(['public']));
  const [selectedTableKey, setSelectedTableKey] = useState<string | null>(null);
  const [showConnectionList, setShowConnectionList] = useState(true);
  const [tableSearch, setTableSearch] = useState('');
  const [confirmDeleteId, setConfirmDeleteId] = useState<string | null>(null);

  const active = props.connections.find((c) => c.id === props.activeConnectionId);
  const connected = active !== undefined && active.is_connected === true;

  const toggleSchema = (name: string) => {
    setExpandedSchemas((open) => {
      const next = new Set(open);
      if (next.has(name)) next.delete(name);
      else next.add(name);
      return next;
    });
  };

  const selectTable = (schemaName: string, table: string) => {
    setSelectedTableKey(tableKey(schemaName, table));
    props.onTableSelect(schemaName, table);
  };

  const frame = 'flex h-full w-full flex-col border-r border-[var(--border)] bg-[var(--background-secondary)]';

  if (!connected || !active) {
    return (
      <aside className={frame} data-testid="sidebar" data-view="connections">
        <div className="border-b border-[var(--border)] p-4">
          <div className="mb-4 flex items-center gap-2">
            <div className="rounded-lg bg-[rgba(99,102,241,0.2)] p-2">
              <Database className="h-5 w-5 text-[#818cf8]" aria-hidden />
            </div>
            <div>
              <div className="text-sm font-semibold text-[var(--text-primary)]">Connections</div>
              <div className="text-xs text-[var(--text-muted)]" data-testid="saved-count">
                {props.listError && props.connections.length === 0 ? 'Not loaded' : `${props.connections.length} saved`}
              </div>
            </div>
          </div>
          <button
            type="button"
            className="btn btn-primary flex w-full items-center justify-center gap-2"
            disabled={props.isLoading}
            onClick={props.onNewConnection}
          >
            <Plus className="h-4 w-4" aria-hidden />
            New Connection
          </button>
        </div>
        {props.connectionProgress && <ProgressBlock progress={props.connectionProgress} />}
        <div className="min-h-0 flex-1 overflow-auto p-3">
          {props.listError && (
            <div
              className="mb-2 rounded-lg border border-[rgba(244,63,94,0.2)] bg-[rgba(244,63,94,0.1)] p-3 text-xs text-[#e11d48] dark:text-[#fda4af]"
              role="alert"
              data-testid="list-error"
            >
              <div className="flex items-start gap-2">
                <AlertCircle className="mt-0.5 h-3.5 w-3.5 shrink-0" aria-hidden />
                <span className="min-w-0 break-words">{props.listError}</span>
              </div>
              <button type="button" className="btn btn-secondary mt-2 w-full text-xs" onClick={props.onRetryList}>
                Retry
              </button>
            </div>
          )}
          {props.connections.length === 0 ? (
            !props.listError && (
              <div className="py-8 text-center">
                <div className="mx-auto mb-3 flex h-12 w-12 items-center justify-center rounded-full bg-[var(--card-hover)]">
                  <Database className="h-5 w-5 text-[var(--text-muted)]" aria-hidden />
                </div>
                <p className="mb-1 text-sm text-[var(--text-muted)]">No connections yet</p>
                <p className="text-xs text-[var(--text-muted)]">Create one to get started</p>
              </div>
            )
          ) : (
            <div className="flex flex-col gap-2">
              {props.connections.map((c) => (
                <ConnectionCard
                  key={c.id}
                  connection={c}
                  isLoading={props.isLoading}
                  confirming={confirmDeleteId === c.id}
                  onConnect={() => props.onConnect(c.id)}
                  onEdit={() => props.onEdit(c)}
                  onAskDelete={() => setConfirmDeleteId(c.id)}
                  onConfirmDelete={() => {
                    setConfirmDeleteId(null);
                    props.onDelete(c.id);
                  }}
                  onCancelDelete={() => setConfirmDeleteId(null)}
                />
              ))}
            </div>
          )}
        </div>
      </aside>
    );
  }

  const busy = props.isLoading || props.isLoadingSchema;
  const renderTree = () => {
    if (!props.schema && props.isLoadingSchema) {
      return (
        <div className="flex items-center justify-center gap-2 py-8 text-xs text-[var(--text-muted)]">
          <RefreshCw className="h-3.5 w-3.5 animate-spin" aria-hidden />
          Loading schema...
        </div>
      );
    }
    if (props.schema && props.schema.schemas.length === 0) return <div className={CENTERED_NOTE}>No tables found</div>;
    if (props.schema) {
      return (
        <SchemaGroups
          schema={props.schema}
          expandedSchemas={expandedSchemas}
          selectedTableKey={selectedTableKey}
          tableSearch={tableSearch}
          onToggleSchema={toggleSchema}
          onSelectTable={selectTable}
        />
      );
    }
    return <div className={CENTERED_NOTE}>Connect to view tables</div>;
  };

  return (
    <aside className={frame} data-testid="sidebar" data-view="connected">
      <div className="border-b border-[var(--border)] bg-[var(--card)] p-4">
        <div className="flex items-center gap-3">
          <div className="rounded-lg bg-[rgba(16,185,129,0.2)] p-2">
            <Database className="h-5 w-5 text-[#10b981]" aria-hidden />
          </div>
          <div className="min-w-0 flex-1">
            <div className="flex items-center gap-2">
              <span className="truncate text-sm font-medium text-[var(--text-primary)]" data-testid="sidebar-connection-name">
                {active.name}
              </span>
              <span className="status-dot connected" />
            </div>
            <div className="truncate font-mono text-xs text-[var(--text-muted)]">{active.database}</div>
          </div>
          <button
            type="button"
            className="icon-btn"
            title="Manage connections"
            aria-label="Manage connections"
            aria-pressed={showConnectionList}
            onClick={() => setShowConnectionList((v) => !v)}
          >
            <Settings className="h-4 w-4" aria-hidden />
          </button>
        </div>
        <button
          type="button"
          className="mt-3 w-full rounded-lg bg-[rgba(244,63,94,0.1)] px-3 py-1.5 text-xs font-medium text-[#f43f5e] transition-colors hover:bg-[rgba(244,63,94,0.2)] disabled:cursor-not-allowed disabled:opacity-40 dark:text-[#fb7185]"
          disabled={props.isLoading}
          onClick={props.onDisconnect}
        >
          Disconnect
        </button>
      </div>
      <div className="min-h-0 flex-1 overflow-auto" data-testid="schema-tree">
        <div className="sticky top-0 z-10 border-b border-[var(--border)] bg-[var(--card)] backdrop-blur-[4px]">
          <div className="flex items-center justify-between px-4 py-2">
            <span className={SECTION_TITLE}>Tables</span>
            <button
              type="button"
              className="icon-btn"
              title="Refresh schema"
              aria-label="Refresh schema"
              disabled={busy}
              onClick={props.onRefreshSchema}
            >
              <RefreshCw className={`h-3.5 w-3.5 ${busy ? 'animate-spin' : ''}`} aria-hidden />
            </button>
          </div>
          <div className="px-3 pb-2">
            <div className="relative">
              <Search
                className="pointer-events-none absolute top-1/2 left-2.5 h-3.5 w-3.5 -translate-y-1/2 text-[var(--text-muted)]"
                aria-hidden
              />
              <input
                type="text"
                className="w-full rounded-lg border border-[var(--border)] bg-[var(--background-secondary)] py-1.5 pr-8 pl-8 text-xs text-[var(--text-primary)] placeholder:text-[var(--text-muted)] focus:border-[#6366f1] focus:outline-none"
                placeholder="Search tables..."
                aria-label="Search tables"
                value={tableSearch}
                onChange={(e) => setTableSearch(e.target.value)}
              />
              {tableSearch !== '' && (
                <button
                  type="button"
                  className="absolute top-1/2 right-2.5 -translate-y-1/2 rounded p-0.5 text-[var(--text-muted)] hover:bg-black/10 dark:hover:bg-white/10"
                  title="Clear search"
                  aria-label="Clear search"
                  onClick={() => setTableSearch('')}
                >
                  <X className="h-3 w-3" aria-hidden />
                </button>
              )}
            </div>
          </div>
        </div>
        {renderTree()}
      </div>
      {showConnectionList && (
        <SavedConnectionPanel
          connections={props.connections}
          activeConnectionId={props.activeConnectionId}
          onConnect={props.onConnect}
          onEdit={props.onEdit}
          onNewConnection={props.onNewConnection}
        />
      )}
    </aside>
  );
}
