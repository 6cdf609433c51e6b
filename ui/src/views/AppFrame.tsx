// The frame of the page: owns the page-wide state, runs the start-up calls, follows the
// connection and schema events, keeps the table tabs and hosts every view.
import { AlertCircle, Code2, Database, ScrollText, Table2, X } from 'lucide-react';
import { useCallback, useEffect, useState, type SetStateAction } from 'react';
import {
  checkInstallationStatus,
  clearLogs,
  closeConnection,
  deleteConnection,
  getLogs,
  getSchema,
  listConnections,
  listenEvent,
  openConnection,
  saveConnection,
  type ConnectionInfo,
  type ConnectionPayload,
  type ConnectionProgress,
  type QueryResult,
  type SchemaTree,
} from '../bridge';
import { ConnectionForm } from '../components/ConnectionForm';
import { INSTALL_PROMPT_DISMISSED_KEY, InstallPrompt } from '../components/InstallPrompt';
import { LogsPanel } from '../components/LogsPanel';
import { QueryPanel } from '../components/QueryPanel';
import { Sidebar } from '../components/Sidebar';
import { TableInspector } from '../components/TableInspector';
import { UnsavedChangesDialog } from '../components/UnsavedChangesDialog';
import { errorText } from '../lib/errors';
import type { FilterState } from '../lib/filters';
import { activeEngine, buildTableSql, foreignKeySql, type ForeignKeyTarget } from '../lib/tableSql';
import { closeTabState, filterCacheKey, serverVersionBadge, tabLabel, type TableTab, type TabView } from '../lib/tabs';
import { uuidV4 } from '../lib/uuid';
import { ThemeToggle } from '../theme/ThemeToggle';

export type AppView = 'tables' | 'query' | 'logs';

export const LOG_POLL_INTERVAL_MS = 2000;
const PROGRESS_CLEAR_DELAY_MS = 1500;
const DEFAULT_QUERY_SQL = 'SELECT * FROM ';

function readDismissed(): string | null {
  try {
    return localStorage.getItem(INSTALL_PROMPT_DISMISSED_KEY);
  } catch {
    return null;
  }
}

const SUB_VIEWS: { view: TabView; label: string; selected: string }[] = [
  { view: 'data', label: 'Data', selected: 'bg-[rgba(6,182,212,0.2)] text-[#22d3ee]' },
  { view: 'structure', label: 'Structure', selected: 'bg-[rgba(245,158,11,0.2)] text-[#fbbf24]' },
  { view: 'relationships', label: 'Relationships', selected: 'bg-[rgba(168,85,247,0.2)] text-[#c084fc]' },
];

const SWITCH_BUTTON = 'flex items-center gap-1.5 rounded-md px-3 py-1.5 text-xs font-medium transition-colors';
const SWITCH_UNSELECTED = 'text-[var(--text-muted)] hover:bg-black/5 dark:hover:bg-white/5';

export function AppFrame() {
  const [connections, setConnections] = useState<ConnectionInfo[]>([]);
  const [activeConnectionId, setActiveConnectionId] = useState<string | null>(null);
  const [serverVersion, setServerVersion] = useState<string | null>(null);
  const [schema, setSchema] = useState<SchemaTree | null>(null);
  const [queryResult, setQueryResult] = useState<QueryResult | null>(null);
  const [isLoading, setIsLoading] = useState(false);
  const [isLoadingSchema, setIsLoadingSchema] = useState(false);
  const [connectionProgress, setConnectionProgress] = useState<ConnectionProgress | null>(null);
  const [errorMessage, setErrorMessage] = useState<string | null>(null);
  const [logs, setLogs] = useState<string[]>([]);
  const [currentView, setCurrentView] = useState<AppView>('tables');
  const [showConnectionForm, setShowConnectionForm] = useState(false);
  const [editingConnection, setEditingConnection] = useState<ConnectionInfo | null>(null);
  const [querySql, setQuerySql] = useState(DEFAULT_QUERY_SQL);
  const [showInstallPrompt, setShowInstallPrompt] = useState(false);
  const [tabs, setTabs] = useState<TableTab[]>([]);
  const [activeTabId, setActiveTabId] = useState<string | null>(null);
  const [isEditingCell, setIsEditingCell] = useState(false);
  const [pendingTabSwitch, setPendingTabSwitch] = useState<string | null>(null);
  const [filterCache, setFilterCache] = useState<Record<string, FilterState>>({});

  const loadConnections = useCallback(async () => {
    try {
      setConnections(await listConnections());
    } catch (e) {
      setErrorMessage('Failed to load connections: ' + errorText(e));
    }
  }, []);

  // Start-up: three independent tasks.
  useEffect(() => {
    let disposed = false;
    const unsubscribers: (() => void)[] = [];
    const keep = (unsubscribe: () => void) => {
      if (disposed) unsubscribe();
      else unsubscribers.push(unsubscribe);
    };
    (async () => {
      try {
        keep(
          await listenEvent('connection-progress', (payload) => {
            setConnectionProgress(payload);
            if (payload.phase === 'complete' || payload.phase === 'error') {
              setTimeout(() => setConnectionProgress(null), PROGRESS_CLEAR_DELAY_MS);
            }
          }),
        );
        keep(
          await listenEvent('schema-progress', (payload) => {
            if (payload.phase === 'loading') setIsLoadingSchema(true);
            else if (payload.phase === 'complete') setIsLoadingSchema(false);
          }),
        );
      } catch (e) {
        console.error('Failed to setup event listeners:', e);
      }
    })();

    (async () => {
      try {
        const status = await checkInstallationStatus();
        if (status.needs_install && !readDismissed()) setShowInstallPrompt(true);
      } catch (e) {
        console.debug('Installation check skipped:', e);
      }
    })();

    void loadConnections();

    return () => {
      disposed = true;
      for (const unsubscribe of unsubscribers) unsubscribe();
    };
  }, [loadConnections]);

  // The logs view fetches at once and then every 2000 ms, only while it is shown.
  useEffect(() => {
    if (currentView !== 'logs') return;
    const poll = () => {
      getLogs()
        .then((entries) => setLogs(entries))
        .catch((e) => console.error('Failed to load logs:', e));
    };
    poll();
    const timer = setInterval(poll, LOG_POLL_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [currentView]);

  const handleConnect = async (id: string) => {
    setIsLoading(true);
    setErrorMessage(null);
    setConnectionProgress(null);
    let answer;
    try {
      answer = await openConnection(id);
    } catch (e) {
      setErrorMessage('Connection error: ' + errorText(e));
      setIsLoading(false);
      return;
    }
    if (!answer.ok) {
      setErrorMessage(answer.error || 'Connection failed');
      setIsLoading(false);
      return;
    }
    setActiveConnectionId(id);
    setServerVersion(answer.server_version || null);
    setIsLoading(false);
    await loadConnections();
    setIsLoadingSchema(true);
    try {
      setSchema(await getSchema(id));
    } catch (e) {
      console.error('Schema load error:', e);
    }
    setIsLoadingSchema(false);
  };

  const handleDisconnect = async () => {
    if (!activeConnectionId) return;
    setIsLoading(true);
    try {
      await closeConnection(activeConnectionId);
      setActiveConnectionId(null);
      setServerVersion(null);
      setSchema(null);
      setQueryResult(null);
      setTabs([]);
      setActiveTabId(null);
      await loadConnections();
    } catch (e) {
      setErrorMessage('Disconnect error: ' + errorText(e));
    } finally {
      setIsLoading(false);
    }
  };

  const handleSaveConnection = async (payload: ConnectionPayload) => {
    setIsLoading(true);
    setErrorMessage(null);
    try {
      await saveConnection(payload);
      await loadConnections();
      setShowConnectionForm(false);
      setEditingConnection(null);
    } catch (e) {
      setErrorMessage('Save error: ' + errorText(e));
    } finally {
      setIsLoading(false);
    }
  };

  const handleDeleteConnection = async (id: string) => {
    setIsLoading(true);
    try {
      await deleteConnection(id);
      if (id === activeConnectionId) {
        setActiveConnectionId(null);
        setServerVersion(null);
        setSchema(null);
      }
      await loadConnections();
    } catch (e) {
      setErrorMessage('Delete error: ' + errorText(e));
    } finally {
      setIsLoading(false);
    }
  };

  const refreshSchema = async () => {
    if (!activeConnectionId) return;
    setIsLoadingSchema(true);
    try {
      setSchema(await getSchema(activeConnectionId));
    } catch (e) {
      setErrorMessage('Schema load error: ' + errorText(e));
    } finally {
      setIsLoadingSchema(false);
    }
  };

  const engine = activeEngine(connections, activeConnectionId);

  const appendTab = (schemaName: string, table: string, sql: string) => {
    const tab: TableTab = { id: uuidV4(), schema: schemaName, table, sql, result: null, activeView: 'data' };
    setTabs((list) => [...list, tab]);
    setActiveTabId(tab.id);
    setCurrentView('tables');
  };

  const openTable = (schemaName: string, table: string) => {
    appendTab(schemaName, table, buildTableSql(engine, schemaName, table));
    // An edit still open in the tab being left is discarded without asking.
    setIsEditingCell(false);
  };

  const navigateToForeignKey = (target: ForeignKeyTarget) => {
    appendTab(target.schema, target.table, foreignKeySql(engine, target));
  };

  const closeTab = (id: string) => {
    const next = closeTabState(tabs, activeTabId, id);
    setTabs(next.tabs);
    setActiveTabId(next.activeTabId);
  };

  const switchTab = (id: string) => {
    if (id === activeTabId) return;
    if (isEditingCell) setPendingTabSwitch(id);
    else setActiveTabId(id);
  };

  const updateTab = (id: string, change: (tab: TableTab) => TableTab) => {
    setTabs((list) => list.map((t) => (t.id === id ? change(t) : t)));
  };

  const activeConnection = connections.find((c) => c.id === activeConnectionId) ?? null;
  const activeTab = tabs.find((t) => t.id === activeTabId) ?? null;
  const badge = serverVersionBadge(serverVersion);

  const renderContent = () => {
    if (currentView === 'logs') {
      return (
        <LogsPanel
          logs={logs}
          onClear={async () => {
            try {
              await clearLogs();
              setLogs([]);
            } catch (e) {
              console.debug('Clearing logs failed:', e);
            }
          }}
        />
      );
    }
    if (currentView === 'query') {
      return (
        <QueryPanel
          key="query-view"
          connectionId={activeConnectionId}
          isConnected={activeConnectionId !== null}
          schema={schema}
          setError={setErrorMessage}
          onEditingStateChange={setIsEditingCell}
          queryResult={queryResult}
          setQueryResult={setQueryResult}
          initialSql={querySql}
          onSqlChange={setQuerySql}
          tableContext={null}
          dbType={engine}
        />
      );
    }
    if (!activeTab) {
      return (
        <div className="flex h-full flex-col items-center justify-center text-[var(--text-muted)]">
          <Table2 className="h-12 w-12" />
          <p className="mt-2 text-sm">Select a table from the sidebar to view its data</p>
        </div>
      );
    }
    const tabId = activeTab.id;
    const cacheKey = activeConnectionId ? filterCacheKey(activeConnectionId, tabId) : null;
    return (
      <div className="flex h-full min-h-0 flex-col">
        <div className="flex items-center gap-1 border-b border-[var(--border)] bg-[var(--background)] px-4 py-2">
          {SUB_VIEWS.map((s) => (
            <button
              key={s.view}
              type="button"
              className={`${SWITCH_BUTTON} ${activeTab.activeView === s.view ? s.selected : SWITCH_UNSELECTED}`}
              onClick={() => updateTab(tabId, (t) => ({ ...t, activeView: s.view }))}
            >
              {s.label}
            </button>
          ))}
        </div>
        <div className="min-h-0 flex-1 overflow-auto">
          {activeTab.activeView === 'data' ? (
            <QueryPanel
              key={tabId}
              connectionId={activeConnectionId}
              isConnected={activeConnectionId !== null}
              queryResult={activeTab.result}
              setQueryResult={(value: SetStateAction<QueryResult | null>) =>
                updateTab(tabId, (t) => ({ ...t, result: typeof value === 'function' ? value(t.result) : value }))
              }
              setError={setErrorMessage}
              initialSql={activeTab.sql}
              onSqlChange={(sql) => updateTab(tabId, (t) => ({ ...t, sql }))}
              tableContext={{ schema: activeTab.schema, table: activeTab.table }}
              onTableContextChange={() => undefined}
              schema={schema}
              onFkNavigate={navigateToForeignKey}
              cachedFilterState={cacheKey ? (filterCache[cacheKey] ?? null) : null}
              onFilterStateChange={(state) => {
                if (cacheKey) setFilterCache((cache) => ({ ...cache, [cacheKey]: state }));
              }}
              onEditingStateChange={setIsEditingCell}
              dbType={engine}
            />
          ) : (
            // No key: the inspector stays mounted across its two views and across tabs.
            <TableInspector
              connectionId={activeConnectionId}
              connection={activeConnection}
              serverVersion={serverVersion}
              selectedTable={{ schema: activeTab.schema, table: activeTab.table }}
              onError={setErrorMessage}
              onTableClick={openTable}
              initialTab={activeTab.activeView === 'relationships' ? 'relationships' : 'structure'}
            />
          )}
        </div>
      </div>
    );
  };

  return (
    <div className="flex h-screen bg-[var(--background)]">
      <div className="h-full w-[18rem] shrink-0">
        <Sidebar
          connections={connections}
          activeConnectionId={activeConnectionId}
          schema={schema}
          isLoading={isLoading}
          isLoadingSchema={isLoadingSchema}
          connectionProgress={connectionProgress}
          onConnect={handleConnect}
          onDisconnect={handleDisconnect}
          onEdit={(connection) => {
            setEditingConnection(connection);
            setShowConnectionForm(true);
          }}
          onNewConnection={() => {
            setEditingConnection(null);
            setShowConnectionForm(true);
          }}
          onDelete={handleDeleteConnection}
          onTableSelect={openTable}
          onRefreshSchema={refreshSchema}
        />
      </div>

      <div className="flex min-w-0 flex-1 flex-col">
        <header className="flex h-14 shrink-0 items-center justify-between border-b border-[var(--border)] bg-[var(--background-secondary)] px-6 backdrop-blur-[4px]">
          <div className="flex min-w-0 items-center gap-3">
            <Database className="h-6 w-6 shrink-0 text-[var(--primary)]" />
            <div className="min-w-0">
              <div className="text-sm font-semibold tracking-wide text-[var(--text-primary)]">Tessiva</div>
              <div className="flex items-center gap-1.5 text-xs" data-testid="header-connection">
                {activeConnection ? (
                  <>
                    <span className="status-dot connected" />
                    <span className="max-w-[8rem] truncate text-[var(--text-muted)]">{activeConnection.name}</span>
                  </>
                ) : (
                  <span className="text-[var(--text-muted)]">Not connected</span>
                )}
              </div>
            </div>
          </div>
          <div className="flex items-center gap-3">
            <div className="flex rounded-lg bg-[var(--background)] p-0.5">
              <button
                type="button"
                title="Query Editor"
                aria-pressed={currentView === 'query'}
                className={`${SWITCH_BUTTON} ${currentView === 'query' ? 'bg-[rgba(99,102,241,0.2)] text-[#818cf8]' : SWITCH_UNSELECTED}`}
                onClick={() => setCurrentView('query')}
              >
                <Code2 size={14} />
                Query
              </button>
              <button
                type="button"
                title="Logs"
                aria-pressed={currentView === 'logs'}
                className={`${SWITCH_BUTTON} ${currentView === 'logs' ? 'bg-[rgba(245,158,11,0.2)] text-[#fbbf24]' : SWITCH_UNSELECTED}`}
                onClick={() => setCurrentView('logs')}
              >
                <ScrollText size={14} />
                Logs
              </button>
            </div>
            {badge && (
              <span className="badge badge-info font-mono" data-testid="server-version">
                {badge}
              </span>
            )}
            <ThemeToggle />
          </div>
        </header>

        {errorMessage && (
          <div
            role="alert"
            className="animate-slide-up flex items-center gap-3 border-b border-[rgba(244,63,94,0.2)] bg-[rgba(244,63,94,0.1)] px-4 py-3"
          >
            <AlertCircle className="h-4 w-4 shrink-0 text-[#e11d48] dark:text-[#fda4af]" />
            <span className="flex-1 text-sm text-[#e11d48] dark:text-[#fda4af]" data-testid="error-banner">
              {errorMessage}
            </span>
            <button
              type="button"
              aria-label="Dismiss error"
              className="rounded p-1 text-[#e11d48] hover:bg-[rgba(244,63,94,0.1)] dark:text-[#fda4af]"
              onClick={() => setErrorMessage(null)}
            >
              <X size={16} />
            </button>
          </div>
        )}

        {currentView === 'tables' && tabs.length > 0 && (
          <div
            role="tablist"
            className="flex shrink-0 overflow-x-auto border-b border-[var(--border)] bg-[var(--background-secondary)] px-2"
          >
            {tabs.map((tab) => {
              const active = tab.id === activeTabId;
              return (
                <div
                  key={tab.id}
                  role="tab"
                  aria-selected={active}
                  data-tab-id={tab.id}
                  className={`group flex shrink-0 cursor-pointer items-center gap-2 border-b-2 px-3 py-2.5 text-sm font-medium ${
                    active
                      ? 'border-[#06b6d4] text-[#0891b2] dark:border-[#22d3ee] dark:text-[#22d3ee]'
                      : 'border-transparent text-[var(--text-muted)] hover:text-[#374151] dark:hover:text-[#cbd5e1]'
                  }`}
                  onClick={() => switchTab(tab.id)}
                  onMouseDown={(e) => {
                    // Keeps the browser's middle-button auto-scroll from starting.
                    if (e.button === 1) e.preventDefault();
                  }}
                  onAuxClick={(e) => {
                    if (e.button !== 1) return;
                    e.preventDefault();
                    closeTab(tab.id);
                  }}
                >
                  <Table2 size={14} className="shrink-0" />
                  <span className="max-w-[6rem] truncate">{tabLabel(tabs, tab)}</span>
                  <button
                    type="button"
                    aria-label="Close tab"
                    className="rounded opacity-50 group-hover:opacity-100"
                    onClick={(e) => {
                      e.stopPropagation();
                      closeTab(tab.id);
                    }}
                  >
                    <X size={12} />
                  </button>
                </div>
              );
            })}
          </div>
        )}

        <main className="min-h-0 flex-1 overflow-hidden">{renderContent()}</main>
      </div>

      {showConnectionForm && (
        <ConnectionForm
          initialData={editingConnection}
          isLoading={isLoading}
          onSave={handleSaveConnection}
          onCancel={() => {
            setShowConnectionForm(false);
            setEditingConnection(null);
          }}
        />
      )}
      {showInstallPrompt && (
        <InstallPrompt
          onDismiss={() => {
            try {
              localStorage.setItem(INSTALL_PROMPT_DISMISSED_KEY, 'true');
            } catch {
              // Storage unavailable: the prompt closes for this page only.
            }
            setShowInstallPrompt(false);
          }}
        />
      )}
      {pendingTabSwitch !== null && (
        <UnsavedChangesDialog
          onCancel={() => setPendingTabSwitch(null)}
          onDiscard={() => {
            setIsEditingCell(false);
            setActiveTabId(pendingTabSwitch);
            setPendingTabSwitch(null);
          }}
        />
      )}
    </div>
  );
}
