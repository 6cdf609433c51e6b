// The SQL editor with its result grid: runs the editor text in pages of 100 rows, appends
// "Load More Rows", cancels, sorts and filters by wrapping the text, follows foreign keys and
// shows the table's row count. Only the newest run (by its query token) changes the panel.
import { Database, Filter, Loader2, Play, Square, Table2 } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent, type SetStateAction } from 'react';
import {
  cancelQuery,
  getTableRowCount,
  getTableStructure,
  runQuery,
  type DbType,
  type DetailedTableStructure,
  type ForeignKeyRef,
  type QueryResult,
  type SchemaTree,
} from '../bridge';
import { errorText } from '../lib/errors';
import {
  EMPTY_FILTER_STATE,
  buildWhereClause,
  filterColumnsOf,
  isOpeningSql,
  sortFilterBase,
  toggleSort as nextSort,
  wrapSortAndFilter,
  type SortDirection,
} from '../lib/filterSql';
import type { FilterState } from '../lib/filters';
import { buildTableSql, type ForeignKeyTarget } from '../lib/tableSql';
import { uuidV4 } from '../lib/uuid';
import { FilterBuilder } from './filter-builder/FilterBuilder';
import { CellValueViewer } from './query-panel/CellValueViewer';
import { DataGrid } from './query-panel/DataGrid';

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
  /** The active connection's engine: the dialect of the sort and filter text. */
  dbType?: DbType;
}

export const PAGE_SIZE = 100;
const DEFAULT_SQL = 'SELECT * FROM ';

const RUN_HINT =
  typeof navigator !== 'undefined' && /Mac|iPhone|iPad/.test(navigator.platform ?? '') ? '⌘+Enter to run' : 'Ctrl+Enter to run';

function formatCount(n: number | bigint): string {
  return n.toLocaleString();
}

export function QueryPanel(props: QueryPanelProps) {
  const { connectionId, isConnected, queryResult, initialSql, tableContext, schema, onFkNavigate } = props;
  const engine: DbType = props.dbType ?? 'postgres';
  const tableKey = tableContext ? `${tableContext.schema}\u0000${tableContext.table}` : null;

  const [sql, setSqlState] = useState(initialSql || DEFAULT_SQL);
  const [isRunning, setIsRunning] = useState(false);
  const [sortColumn, setSortColumn] = useState<string | null>(null);
  const [sortDirection, setSortDirection] = useState<SortDirection>('asc');
  const [filterState, setFilterState] = useState<FilterState>(EMPTY_FILTER_STATE);
  const [builderOpen, setBuilderOpen] = useState(false);
  const [filtersApplied, setFiltersApplied] = useState(false);
  const [appliedCount, setAppliedCount] = useState(0);
  const [linkStructure, setLinkStructure] = useState<DetailedTableStructure | null>(null);
  const [rowCount, setRowCount] = useState<number | bigint | null>(null);
  const [isEstimate, setIsEstimate] = useState(true);
  const [isCounting, setIsCounting] = useState(false);
  const [viewerTarget, setViewerTarget] = useState<{ rowIdx: number; colIdx: number } | null>(null);

  // What the asynchronous parts read: always the latest props and editor text.
  const propsRef = useRef(props);
  propsRef.current = props;
  const sqlRef = useRef(sql);
  const tokenRef = useRef<string | null>(null);
  // A held result counts as loaded, so "Load More Rows" continues after it.
  const nextOffsetRef = useRef(queryResult?.rows.length ?? 0);
  const baseSqlRef = useRef<string | null>(null);
  const tableKeyRef = useRef(tableKey);
  tableKeyRef.current = tableKey;

  const setEditorText = (text: string) => {
    sqlRef.current = text;
    setSqlState(text);
  };

  /** Runs `text` at `offset` under a fresh token; only the current token's outcome is used. */
  const execute = useCallback(async (text: string, offset: number) => {
    const { connectionId: id, setError, setQueryResult } = propsRef.current;
    if (!id || text.trim() === '') return;
    const token = uuidV4();
    tokenRef.current = token;
    setIsRunning(true);
    setError(null);
    try {
      const answer = await runQuery(id, text, token, PAGE_SIZE, offset);
      if (tokenRef.current !== token) return;
      if (offset === 0) {
        setQueryResult(answer);
      } else {
        setQueryResult((prev) => ({
          columns: answer.columns,
          rows: prev ? prev.rows.concat(answer.rows) : answer.rows,
          has_more: answer.has_more,
        }));
      }
      nextOffsetRef.current = offset + answer.rows.length;
    } catch (e) {
      if (tokenRef.current !== token) return;
      propsRef.current.setError('Query error: ' + errorText(e));
    } finally {
      if (tokenRef.current === token) {
        tokenRef.current = null;
        setIsRunning(false);
      }
    }
  }, []);

  const runSql = (offset = 0) => {
    if (offset === 0) nextOffsetRef.current = 0;
    void execute(sqlRef.current, offset);
  };

  const cancel = () => {
    const token = tokenRef.current;
    if (!connectionId || !token) return;
    cancelQuery(connectionId, token).catch((e) => console.error('Cancel error:', e));
  };

  const applySortAndFilter = (column: string | null, direction: SortDirection, state: FilterState) => {
    if (!connectionId) return;
    if (column === null && state.conditions.length === 0) {
      const base = baseSqlRef.current;
      if (filtersApplied && base !== null) {
        baseSqlRef.current = null;
        setEditorText(base);
        setFiltersApplied(false);
        runSql(0);
      }
      return;
    }
    const base = sortFilterBase(baseSqlRef.current, sqlRef.current, tableContext, engine);
    baseSqlRef.current = base;
    const wrapped = wrapSortAndFilter(base, buildWhereClause(state.conditions, state.logic, engine), column, direction, engine);
    // The host keeps the unwrapped text: the wrapper is not reported through onSqlChange.
    setEditorText(wrapped);
    setFiltersApplied(true);
    setAppliedCount(state.conditions.length);
    props.onFilterStateChange?.(state);
    runSql(0);
  };

  const toggleSort = (column: string) => {
    const next = nextSort({ column: sortColumn, direction: sortDirection }, column);
    setSortColumn(next.column);
    setSortDirection(next.direction);
    applySortAndFilter(next.column, next.direction, filterState);
  };

  const applyFilters = () => {
    if (!connectionId || sql.trim() === '') return;
    if (filterState.conditions.length === 0 && sortColumn === null) return;
    applySortAndFilter(sortColumn, sortDirection, filterState);
  };

  const clearSortAndFilters = () => {
    setFilterState(EMPTY_FILTER_STATE);
    setSortColumn(null);
    setSortDirection('asc');
    setAppliedCount(0);
    props.onFilterStateChange?.(EMPTY_FILTER_STATE);
    const base = baseSqlRef.current;
    if (base !== null) {
      baseSqlRef.current = null;
      setEditorText(base);
      setFiltersApplied(false);
      runSql(0);
    } else if (tableContext) {
      setEditorText(buildTableSql(engine, tableContext.schema, tableContext.table));
      setFiltersApplied(false);
      runSql(0);
    } else {
      setFiltersApplied(false);
    }
  };

  const fetchRowCount = async (exact: boolean) => {
    const ctx = tableContext;
    if (!connectionId || !ctx) return;
    const key = tableKey;
    setIsCounting(true);
    try {
      const answer = await getTableRowCount(connectionId, ctx.schema, ctx.table, exact);
      if (tableKeyRef.current === key) {
        setRowCount(answer.count);
        setIsEstimate(answer.is_estimate);
      }
    } catch (e) {
      console.error('Failed to get row count:', e);
    } finally {
      setIsCounting(false);
    }
  };

  // Restores the shown table's state on mount and whenever the table changes.
  useEffect(() => {
    setRowCount(null);
    setIsEstimate(true);
    setSortColumn(null);
    setSortDirection('asc');
    setBuilderOpen(false);
    setLinkStructure(null);
    setViewerTarget(null);
    const { cachedFilterState, queryResult: held, initialSql: text } = propsRef.current;
    if (cachedFilterState && cachedFilterState.conditions.length > 0) {
      setFilterState(cachedFilterState);
      if (held) {
        setAppliedCount(cachedFilterState.conditions.length);
        setFiltersApplied(true);
        const ctx = propsRef.current.tableContext;
        baseSqlRef.current =
          !text.includes('AS filtered_data') && ctx ? buildTableSql(propsRef.current.dbType ?? 'postgres', ctx.schema, ctx.table) : null;
      } else {
        setAppliedCount(0);
        setFiltersApplied(false);
        baseSqlRef.current = null;
      }
    } else {
      setFilterState(EMPTY_FILTER_STATE);
      setAppliedCount(0);
      setFiltersApplied(false);
      baseSqlRef.current = null;
    }
  }, [tableKey]);

  // A table tab that holds no result and still has the text it was opened with runs it at once.
  const autoRanRef = useRef(false);
  useEffect(() => {
    if (autoRanRef.current) return;
    const p = propsRef.current;
    if (!p.tableContext || !p.isConnected || !p.connectionId || p.queryResult) return;
    if (!isOpeningSql(p.initialSql, p.dbType ?? 'postgres', p.tableContext)) return;
    autoRanRef.current = true;
    nextOffsetRef.current = 0;
    void execute(p.initialSql, 0);
  }, [execute, isConnected, connectionId]);

  // The shown table's foreign keys, for link cells; loaded once per connection and table.
  const hasFkNavigate = onFkNavigate !== undefined;
  useEffect(() => {
    const ctx = propsRef.current.tableContext;
    if (!connectionId || !ctx || !hasFkNavigate) {
      setLinkStructure(null);
      return;
    }
    let current = true;
    getTableStructure(connectionId, ctx.schema, ctx.table)
      .then((structure) => {
        if (current) setLinkStructure(structure);
      })
      .catch((e) => console.error('Failed to fetch table structure for FK navigation:', e));
    return () => {
      current = false;
    };
  }, [connectionId, tableKey, hasFkNavigate]);

  const columns = queryResult?.columns ?? [];
  const rows = queryResult?.rows ?? [];

  // Keyed by the column names, not the array: every appended page brings a new array, and a
  // new link list would re-render every loaded row.
  const columnsKey = columns.join('\u0000');
  const linkRefs = useMemo<(ForeignKeyRef | null)[]>(() => {
    if (!linkStructure || !hasFkNavigate) return columns.map(() => null);
    return columns.map((name) => linkStructure.columns.find((c) => c.name === name)?.foreign_key_ref ?? null);
  }, [columnsKey, linkStructure, hasFkNavigate]);

  const filterColumns = useMemo(() => filterColumnsOf(columns, schema, tableContext), [columnsKey, schema, tableKey]);

  // Stable for the memoised rows; reads the latest rows and links through refs.
  const rowsRef = useRef(rows);
  rowsRef.current = rows;
  const linkRefsRef = useRef(linkRefs);
  linkRefsRef.current = linkRefs;
  const onCellClick = useCallback((rowIdx: number, colIdx: number) => {
    const value = rowsRef.current[rowIdx]?.[colIdx];
    const ref = linkRefsRef.current[colIdx];
    const navigate = propsRef.current.onFkNavigate;
    if (ref && navigate && value !== null && value !== undefined) {
      navigate({ schema: ref.schema, table: ref.table, filterColumn: ref.column, filterValue: value });
      return;
    }
    setViewerTarget({ rowIdx, colIdx });
  }, []);

  const onEditorKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      runSql(0);
    }
  };

  // A result that no longer has the viewed position closes the viewer.
  useEffect(() => {
    setViewerTarget((t) => (t && (t.rowIdx >= rows.length || t.colIdx >= columns.length) ? null : t));
  }, [rows.length, columns.length]);

  const viewerValue =
    viewerTarget && viewerTarget.rowIdx < rows.length && viewerTarget.colIdx < columns.length
      ? rows[viewerTarget.rowIdx][viewerTarget.colIdx]
      : undefined;

  const showClear = filterState.conditions.length > 0 || sortColumn !== null || appliedCount > 0;
  const loaded = rows.length;

  const renderResult = () => {
    if (!isConnected) {
      return (
        <div className="flex h-full flex-col items-center justify-center gap-3 text-[var(--text-muted)]">
          <Database className="h-16 w-16 opacity-50" />
          <p>Connect to a database to run queries</p>
        </div>
      );
    }
    if (!queryResult) {
      return (
        <div className="flex h-full flex-col items-center justify-center gap-2 text-[var(--text-muted)]">
          <Table2 className="h-16 w-16 opacity-50" />
          <p>Run a query to see results</p>
          <p className="text-sm opacity-70">Results will appear here</p>
        </div>
      );
    }
    if (queryResult.columns.length === 0) {
      return (
        <div className="flex h-full flex-col items-center justify-center gap-2 text-[var(--text-muted)]">
          <Table2 className="h-16 w-16 opacity-50" />
          <p>Query executed successfully</p>
          <p className="text-sm opacity-70">No rows returned</p>
        </div>
      );
    }
    const highlighted = builderOpen || appliedCount > 0;
    return (
      <div className="flex min-h-full flex-col">
        <div
          className="flex items-center gap-2 border-b border-[var(--border)] px-4 py-2 text-xs"
          data-testid="filter-toolbar"
        >
          <button
            type="button"
            title="Toggle filter builder"
            className={`flex items-center gap-1 rounded px-2 py-1 ${
              highlighted ? 'bg-indigo-500/20 text-indigo-400' : 'text-[var(--text-muted)] hover:text-[var(--text-primary)]'
            }`}
            onClick={() => setBuilderOpen((o) => !o)}
          >
            <Filter size={12} />
            Filter
            {appliedCount > 0 && (
              <span
                className="ml-1 inline-flex h-4 min-w-4 items-center justify-center rounded-full bg-indigo-500 px-1 text-[10px] text-white"
                data-testid="applied-count"
              >
                {appliedCount}
              </span>
            )}
          </button>
          {sortColumn !== null && (
            <>
              <span className="text-[var(--text-muted)]">|</span>
              <span className="text-cyan-400" data-testid="sort-note">
                Sorted by: {sortColumn} ({sortDirection})
              </span>
            </>
          )}
          {filtersApplied && (
            <>
              <span className="text-[var(--text-muted)]">|</span>
              <span className="rounded bg-green-500/20 px-2 py-0.5 text-green-400">Filters Applied</span>
            </>
          )}
          {showClear && (
            <>
              <button type="button" className="ml-2 text-rose-400 hover:underline" onClick={clearSortAndFilters}>
                Clear all
              </button>
              <span className="text-[var(--text-muted)]">
                • Showing {loaded} of {loaded} rows
              </span>
            </>
          )}
        </div>
        <FilterBuilder
          columns={filterColumns}
          filterState={filterState}
          onFilterChange={setFilterState}
          onApply={applyFilters}
          onClear={clearSortAndFilters}
          isOpen={builderOpen}
          onToggle={() => setBuilderOpen(false)}
          engine={engine}
        />
        <div className="flex-1">
          <DataGrid
            columns={columns}
            rows={rows}
            linkRefs={linkRefs}
            sortColumn={sortColumn}
            sortDirection={sortDirection}
            onHeaderClick={toggleSort}
            onCellClick={onCellClick}
          />
        </div>
        <div
          className="sticky bottom-0 flex items-center justify-between border-t border-[var(--border)] bg-[var(--background-secondary)] px-4 py-3 text-sm text-[var(--text-muted)]"
          data-testid="result-footer"
        >
          <div className="flex items-center gap-2" data-testid="footer-counts">
            <span>
              Loaded: <span className="font-medium text-cyan-500">{formatCount(loaded)}</span> rows
            </span>
            <span>•</span>
            <span>
              <span className="font-medium text-cyan-500">{columns.length}</span> columns
            </span>
            {tableContext && (
              <>
                <span>•</span>
                <span data-testid="row-count">
                  Total:{' '}
                  {isCounting ? (
                    <span className="inline-flex items-center">
                      <Loader2 size={12} className="animate-spin" /> counting...
                    </span>
                  ) : rowCount !== null ? (
                    <>
                      {(isEstimate ? '~' : '') + formatCount(rowCount) + ' rows'}
                      {isEstimate && (
                        <button
                          type="button"
                          className="ml-1 text-indigo-400 hover:underline"
                          onClick={() => void fetchRowCount(true)}
                        >
                          (exact)
                        </button>
                      )}
                    </>
                  ) : (
                    <button type="button" className="text-indigo-400 hover:underline" onClick={() => void fetchRowCount(false)}>
                      Count rows
                    </button>
                  )}
                </span>
              </>
            )}
          </div>
          {queryResult.has_more && (
            <button
              type="button"
              className="btn btn-secondary text-sm"
              disabled={isRunning}
              onClick={() => runSql(nextOffsetRef.current)}
            >
              {isRunning ? 'Loading...' : 'Load More Rows'}
            </button>
          )}
        </div>
      </div>
    );
  };

  return (
    <div className="flex h-full min-h-0 flex-col bg-[var(--background)]" data-testid="query-panel">
      <div className="border-b border-[var(--border)] bg-[var(--background-secondary)] p-4">
        <div className="relative">
          <textarea
            className="input h-36 resize-y font-mono text-sm leading-relaxed"
            placeholder="Enter your SQL query here..."
            spellCheck={false}
            disabled={!isConnected}
            value={sql}
            aria-label="SQL editor"
            onChange={(e) => {
              setEditorText(e.target.value);
              props.onSqlChange(e.target.value);
            }}
            onKeyDown={onEditorKeyDown}
          />
          {isConnected && (
            <span className="pointer-events-none absolute right-3 bottom-3 text-xs text-[var(--text-muted)]">{RUN_HINT}</span>
          )}
        </div>
        <div className="mt-4 flex items-center gap-3">
          <button
            type="button"
            className="btn btn-primary flex items-center gap-2"
            disabled={!isConnected || isRunning || sql.trim() === ''}
            onClick={() => runSql(0)}
          >
            {isRunning ? (
              <>
                <Loader2 size={14} className="animate-spin" />
                Running...
              </>
            ) : (
              <>
                <Play size={14} />
                Run Query
              </>
            )}
          </button>
          {isRunning && (
            <button type="button" className="btn btn-danger flex items-center gap-2" onClick={cancel}>
              <Square size={14} />
              Cancel
            </button>
          )}
          {/* Export arrives with the export dialogs; the button is kept in place until then. */}
          <button type="button" className="btn btn-secondary" title="Export results to CSV" disabled>
            Export CSV
          </button>
          {queryResult && (
            <div className="ml-auto flex items-center gap-2">
              <span className="badge badge-info" data-testid="rows-badge">
                {loaded} rows
              </span>
              <span className="badge badge-info" data-testid="columns-badge">
                {queryResult.columns.length} columns
              </span>
            </div>
          )}
        </div>
      </div>
      <div className="min-h-0 flex-1 overflow-auto" data-testid="result-area">
        {renderResult()}
      </div>
      {viewerTarget && viewerValue !== undefined && (
        <CellValueViewer
          column={columns[viewerTarget.colIdx]}
          value={viewerValue}
          onClose={() => setViewerTarget(null)}
        />
      )}
    </div>
  );
}
