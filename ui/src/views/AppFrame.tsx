// The frame of the page: lays out the sidebar, header, error banner, tab strip and the current
// view, and hosts every view. Its state lives in small hooks: connections (useConnections), the
// table tabs (useTabs over lib/tabs), the logs (useLogPolling), the install prompt
// (useInstallPrompt); here stay only the view, the query view's text and result, the filter
// cache, the error banner and the connection form.
import { Table2 } from 'lucide-react';
import { memo, useCallback, useState, type SetStateAction } from 'react';
import type { ConnectionInfo, ConnectionPayload } from '../bridge';
import { ConnectionForm } from '../components/ConnectionForm';
import { InstallPrompt } from '../components/InstallPrompt';
import { LogsPanel } from '../components/LogsPanel';
import { QueryPanel } from '../components/QueryPanel';
import { Sidebar } from '../components/Sidebar';
import { TableInspector } from '../components/TableInspector';
import { UnsavedChangesDialog } from '../components/UnsavedChangesDialog';
import type { FilterState } from '../lib/filters';
import type { HeldResult } from '../lib/queryRun';
import { filterCacheKey, type TabView } from '../lib/tabs';
import { activeEngine, buildTableSql, foreignKeySql, type ForeignKeyTarget } from '../lib/tableSql';
import { ErrorBanner } from './frame/ErrorBanner';
import { FrameHeader, SWITCH_BUTTON, SWITCH_UNSELECTED, type AppView } from './frame/FrameHeader';
import { TabStrip } from './frame/TabStrip';
import { useConnections } from './frame/useConnections';
import { useInstallPrompt } from './frame/useInstallPrompt';
import { useLogPolling } from './frame/useLogPolling';
import { useTabs } from './frame/useTabs';
import { useStableCallback } from '../hooks/useStableCallback';

export type { AppView } from './frame/FrameHeader';
export { LOG_POLL_INTERVAL_MS } from './frame/useLogPolling';

const DEFAULT_QUERY_SQL = 'SELECT * FROM ';

// The sidebar re-renders only when its own props change, not on every key typed in an editor.
const MemoSidebar = memo(Sidebar);

const SUB_VIEWS: { view: TabView; label: string; selected: string }[] = [
  { view: 'data', label: 'Data', selected: 'bg-[rgba(6,182,212,0.2)] text-[#22d3ee]' },
  { view: 'structure', label: 'Structure', selected: 'bg-[rgba(245,158,11,0.2)] text-[#fbbf24]' },
  { view: 'relationships', label: 'Relationships', selected: 'bg-[rgba(168,85,247,0.2)] text-[#c084fc]' },
];

export function AppFrame() {
  const [errorMessage, setErrorMessage] = useState<string | null>(null);
  const [currentView, setCurrentView] = useState<AppView>('tables');
  const [querySql, setQuerySql] = useState(DEFAULT_QUERY_SQL);
  const [queryResult, setQueryResult] = useState<HeldResult | null>(null);
  const [filterCache, setFilterCache] = useState<Record<string, FilterState>>({});
  const [form, setForm] = useState<{ editing: ConnectionInfo | null; saveError: string | null } | null>(null);

  const tabs = useTabs();
  const { closeAll } = tabs;
  const onDisconnected = useCallback(() => {
    setQueryResult(null);
    closeAll();
  }, [closeAll]);
  const conn = useConnections({ setError: setErrorMessage, onDisconnected });
  const { logs, clear: clearLogs } = useLogPolling(currentView === 'logs');
  const installPrompt = useInstallPrompt();

  const activeConnectionId = conn.activeConnectionId;
  const engine = activeEngine(conn.connections, activeConnectionId);
  const activeConnection = conn.connections.find((c) => c.id === activeConnectionId) ?? null;

  const openTable = (schemaName: string, table: string) => {
    // An edit still open in the tab being left is discarded without asking.
    tabs.openTab(schemaName, table, buildTableSql(engine, schemaName, table), true);
    setCurrentView('tables');
  };

  const navigateToForeignKey = (target: ForeignKeyTarget) => {
    tabs.openTab(target.schema, target.table, foreignKeySql(engine, target), false);
    setCurrentView('tables');
  };

  const sidebarOpenTable = useStableCallback(openTable);
  const sidebarConnect = useStableCallback(conn.handleConnect);
  const sidebarDisconnect = useStableCallback(conn.handleDisconnect);
  const sidebarDelete = useStableCallback(conn.handleDeleteConnection);
  const sidebarRefresh = useStableCallback(conn.refreshSchema);
  const editConnection = useCallback((connection: ConnectionInfo) => setForm({ editing: connection, saveError: null }), []);
  const newConnection = useCallback(() => setForm({ editing: null, saveError: null }), []);

  // A failed save stays in the open form, where the user is looking, not in the banner behind it.
  const saveConnection = async (payload: ConnectionPayload) => {
    setForm((f) => f && { ...f, saveError: null });
    const saveError = await conn.handleSaveConnection(payload);
    setForm((f) => (saveError === null ? null : f && { ...f, saveError }));
  };

  const renderContent = () => {
    if (currentView === 'logs') return <LogsPanel logs={logs} onClear={clearLogs} />;
    if (currentView === 'query') {
      return (
        <QueryPanel
          key="query-view"
          connectionId={activeConnectionId}
          isConnected={activeConnectionId !== null}
          schema={conn.activeSchema}
          setError={setErrorMessage}
          onEditingStateChange={tabs.setEditingCell}
          queryResult={queryResult}
          setQueryResult={setQueryResult}
          initialSql={querySql}
          onSqlChange={setQuerySql}
          tableContext={null}
          dbType={engine}
        />
      );
    }
    const activeTab = tabs.activeTab;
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
              onClick={() => tabs.updateTab(tabId, (t) => ({ ...t, activeView: s.view }))}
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
              setQueryResult={(value: SetStateAction<HeldResult | null>) =>
                tabs.updateTab(tabId, (t) => ({ ...t, result: typeof value === 'function' ? value(t.result) : value }))
              }
              setError={setErrorMessage}
              initialSql={activeTab.sql}
              onSqlChange={(sql) => tabs.updateTab(tabId, (t) => ({ ...t, sql }))}
              tableContext={{ schema: activeTab.schema, table: activeTab.table }}
              schema={conn.activeSchema}
              onFkNavigate={navigateToForeignKey}
              cachedFilterState={cacheKey ? (filterCache[cacheKey] ?? null) : null}
              onFilterStateChange={(state) => {
                if (cacheKey) setFilterCache((cache) => ({ ...cache, [cacheKey]: state }));
              }}
              onEditingStateChange={tabs.setEditingCell}
              dbType={engine}
            />
          ) : (
            // No key: the inspector stays mounted across its two views and across tabs.
            <TableInspector
              connectionId={activeConnectionId}
              connection={activeConnection}
              serverVersion={conn.serverVersion}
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
        <MemoSidebar
          connections={conn.connections}
          listError={conn.listError}
          onRetryList={conn.reloadConnections}
          activeConnectionId={activeConnectionId}
          schema={conn.shownSchema}
          isLoading={conn.isLoading}
          isLoadingSchema={conn.isLoadingSchema}
          connectionProgress={conn.connectionProgress}
          onConnect={sidebarConnect}
          onDisconnect={sidebarDisconnect}
          onEdit={editConnection}
          onNewConnection={newConnection}
          onDelete={sidebarDelete}
          onTableSelect={sidebarOpenTable}
          onRefreshSchema={sidebarRefresh}
        />
      </div>

      <div className="flex min-w-0 flex-1 flex-col">
        <FrameHeader
          activeConnection={activeConnection}
          serverVersion={conn.serverVersion}
          currentView={currentView}
          onViewChange={setCurrentView}
        />
        {errorMessage && <ErrorBanner message={errorMessage} onDismiss={() => setErrorMessage(null)} />}
        {currentView === 'tables' && tabs.tabs.length > 0 && (
          <TabStrip tabs={tabs.tabs} activeTabId={tabs.activeTabId} onSwitch={tabs.switchTab} onClose={tabs.closeTab} />
        )}
        <main className="min-h-0 flex-1 overflow-hidden">{renderContent()}</main>
      </div>

      {form && (
        <ConnectionForm
          initialData={form.editing}
          isLoading={conn.isLoading}
          saveError={form.saveError}
          onSave={saveConnection}
          onCancel={() => setForm(null)}
        />
      )}
      {installPrompt.show && <InstallPrompt onDismiss={installPrompt.dismiss} />}
      {tabs.pendingTabSwitch !== null && <UnsavedChangesDialog onCancel={tabs.cancelSwitch} onDiscard={tabs.confirmSwitch} />}
    </div>
  );
}
