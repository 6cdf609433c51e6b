// The SQL editor with its result grid. Where the state lives:
// - the run (token, connection, exact statement, offset): useQueryRun, over lib/queryRun;
// - sort and filter ("unwrapped" / "wrapped"): lib/sortFilter's pure steps, applied here;
// - the shown table's link structure and row count: useTableInfo;
// - the CSV export (dialogs, export id, progress toasts): useCsvExport and CsvExportDialogs;
// - the parts on screen: ResultToolbar, DataGrid, ResultFooter, ResultPlaceholder.
import { Download, Loader2, Play, Square } from 'lucide-react';
import { useEffect, useEffectEvent, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type SetStateAction } from 'react';
import type { CellValue, DbType, ForeignKeyRef, SchemaTree } from '../bridge';
import { qualifiedTableName } from '../lib/exportCsv';
import { filterColumnsOf, isOpeningSql } from '../lib/filterSql';
import type { FilterState } from '../lib/filters';
import { decideGrid, shownStatement, statementTable, type RowRef } from '../lib/gridTarget';
import type { HeldResult } from '../lib/queryRun';
import { tablePrimaryKey } from '../lib/rowEdit';
import {
  applyBuilderStep,
  clearSortFilterStep,
  restoreSortFilter,
  showsClear,
  tieBreakerColumns,
  toggleSortStep,
  typedRunState,
  type SortFilterStep,
  type StepRun,
} from '../lib/sortFilter';
import type { ForeignKeyTarget } from '../lib/tableSql';
import { useStableCallback } from '../hooks/useStableCallback';
import { CsvExportDialogs } from './export/CsvExportDialogs';
import { useCsvExport } from './export/useCsvExport';
import { useExportCount } from './export/useExportCount';
import { FilterBuilder } from './filter-builder/FilterBuilder';
import { CellValueViewer } from './query-panel/CellValueViewer';
import { DataGrid } from './query-panel/DataGrid';
import { CompositeKeyBanner, EditingBanner, EditingOffBanner, SelectionBanner } from './query-panel/EditBanners';
import { AddRowDialog, BulkDeleteDialog, ConfirmUpdateDialog } from './query-panel/EditDialogs';
import { useCellClicks } from './query-panel/useCellClicks';
import { useGridEditing } from './query-panel/useGridEditing';
import { ResultFooter } from './query-panel/ResultFooter';
import { ResultPlaceholder } from './query-panel/ResultPlaceholder';
import { ResultToolbar } from './query-panel/ResultToolbar';
import { useQueryRun } from './query-panel/useQueryRun';
import { useLinkStructure, useRowCount } from './query-panel/useTableInfo';

export { PAGE_SIZE } from './query-panel/useQueryRun';

export interface QueryPanelProps {
  connectionId: string | null;
  isConnected: boolean;
  queryResult: HeldResult | null;
  setQueryResult: (value: SetStateAction<HeldResult | null>) => void;
  setError: (text: string | null) => void;
  initialSql: string;
  onSqlChange: (sql: string) => void;
  tableContext?: { schema: string; table: string } | null;
  schema: SchemaTree | null;
  onFkNavigate?: (target: ForeignKeyTarget) => void;
  cachedFilterState?: FilterState | null;
  onFilterStateChange?: (state: FilterState) => void;
  onEditingStateChange: (editing: boolean) => void;
  /** The active connection's engine: the dialect of the sort and filter text. */
  dbType: DbType;
}

const DEFAULT_SQL = 'SELECT * FROM ';
const NO_ROWS: CellValue[][] = [];

const RUN_HINT =
  typeof navigator !== 'undefined' && /Mac|iPhone|iPad/.test(navigator.platform ?? '') ? '⌘+Enter to run' : 'Ctrl+Enter to run';

export function QueryPanel(props: QueryPanelProps) {
  const { connectionId, isConnected, queryResult, initialSql, schema, onFkNavigate, onFilterStateChange } = props;
  const engine = props.dbType;
  // By its names: the host re-creates the record on every render.
  const ctxSchema = props.tableContext?.schema;
  const ctxTable = props.tableContext?.table;
  const tableContext = useMemo(
    () => (ctxSchema !== undefined && ctxTable !== undefined ? { schema: ctxSchema, table: ctxTable } : null),
    [ctxSchema, ctxTable],
  );
  const tableKey = tableContext ? `${tableContext.schema}\u0000${tableContext.table}` : null;

  const [sql, setSql] = useState(initialSql || DEFAULT_SQL);
  // The viewer holds the row itself: a new result closes it rather than show another row's value.
  const [viewerTarget, setViewerTarget] = useState<{ row: RowRef; colIdx: number } | null>(null);
  const restore = () => restoreSortFilter(props.cachedFilterState, queryResult?.source.wrapper?.filters ?? 0);
  const [sortFilter, setSortFilter] = useState(restore);
  // Another table shown in the same panel starts over, as a fresh panel would.
  const [shownTableKey, setShownTableKey] = useState(tableKey);
  if (shownTableKey !== tableKey) {
    setShownTableKey(tableKey);
    setSortFilter(restore());
    setViewerTarget(null);
  }

  const { isRunning, run, loadMore, cancel } = useQueryRun({
    connectionId,
    setQueryResult: props.setQueryResult,
    setError: props.setError,
  });
  const hasFkNavigate = onFkNavigate !== undefined;
  const linkStructure = useLinkStructure(connectionId, tableContext, hasFkNavigate);
  const rowCount = useRowCount(connectionId, tableContext);

  // Ties are broken by the key of the table whose rows are shown, not by the tab's.
  const shownTable = queryResult?.source.table ?? null;
  const tieBreaker = tieBreakerColumns(shownTable ? tablePrimaryKey(schema, shownTable) : null, queryResult?.columns);
  const ctx = {
    hasConnection: connectionId !== null,
    editorText: sql,
    table: tableContext,
    engine,
    tieBreaker,
    shown: shownStatement(queryResult),
    columns: queryResult?.columns,
  };
  const decision = useMemo(
    () => decideGrid(queryResult, connectionId, { table: tableContext, engine, schema }),
    [queryResult, connectionId, tableContext, engine, schema],
  );
  const canWrap = decision.wrapBase !== null;

  /** Runs a step's statement from offset 0, recording whose rows it shows (a wrapper's are its base's). */
  const runStep = ({ statement, wrapper }: StepRun) =>
    run(statement, 0, { table: statementTable(statement, wrapper?.base ?? null, queryResult, connectionId, { table: tableContext, engine }), wrapper });

  /**
   * Runs the editor's text. The shown statement run again stays what it was (its wrapper too);
   * any other text becomes the statement that the next sort or filter wraps.
   */
  const runEditorText = (text: string) => {
    const source = queryResult?.source;
    if (source && source.connectionId === connectionId && source.statement === text) {
      run(text, 0, source);
      return;
    }
    setSortFilter(typedRunState);
    runStep({ statement: text, wrapper: null });
  };

  const perform = (step: SortFilterStep) => {
    setSortFilter(step.state);
    // The host keeps the unwrapped text: a wrapper is not reported through onSqlChange.
    if (step.editorText !== undefined) setSql(step.editorText);
    if (step.cache) onFilterStateChange?.(step.cache);
    if (step.run !== undefined) runStep(step.run);
  };

  const onHeaderClick = useStableCallback((column: string) => perform(toggleSortStep(sortFilter, column, ctx)));
  const applyFilters = () => perform(applyBuilderStep(sortFilter, ctx));
  const clearSortAndFilters = () => perform(clearSortFilterStep(sortFilter, ctx));

  // A table tab that holds no result and still has the text it was opened with runs it at once.
  const firstRun = useEffectEvent(() => {
    if (!tableContext || !isConnected || !connectionId || queryResult) return;
    if (isOpeningSql(initialSql, engine, tableContext)) runStep({ statement: initialSql, wrapper: null });
  });
  useEffect(() => firstRun(), []);

  const columns = queryResult?.columns;
  // Keyed by the names, not the array: every appended page brings a new array, and new column
  // or link lists would re-render every loaded row.
  const columnsKey = JSON.stringify(columns ?? []);
  const columnNames = useMemo(() => JSON.parse(columnsKey) as string[], [columnsKey]);
  const rows = queryResult?.rows ?? NO_ROWS;

  const linkRefs = useMemo<(ForeignKeyRef | null)[]>(
    () => columnNames.map((name) => linkStructure?.columns.find((c) => c.name === name)?.foreign_key_ref ?? null),
    [columnNames, linkStructure],
  );
  const filterColumns = useMemo(() => filterColumnsOf(columnNames, schema, tableContext), [columnNames, schema, tableContext]);

  // The click routing comes first (its double click goes into the grid's edit actions); it
  // reaches the editor through a ref to the editor's stable opener.
  const openEditor = useRef<(rowIdx: number, colIdx: number) => void>(() => undefined);
  const clicks = useCellClicks({
    rows,
    linkRefs,
    editable: decision.target !== null,
    onFkNavigate,
    openEditor: (rowIdx, colIdx) => openEditor.current(rowIdx, colIdx),
    openViewer: (rowIdx, colIdx) => {
      const row = rows[rowIdx];
      if (row) setViewerTarget({ row, colIdx });
    },
  });
  const edit = useGridEditing({
    target: decision.target,
    engine,
    columns: columnNames,
    rows,
    setQueryResult: props.setQueryResult,
    setError: props.setError,
    reload: () => {
      if (decision.reload) run(decision.reload.statement, 0, decision.reload);
    },
    onEditingStateChange: props.onEditingStateChange,
    onCellDoubleClick: clicks.onCellDoubleClick,
  });
  const openCellEditor = edit.cell.openEditor;
  useLayoutEffect(() => {
    openEditor.current = openCellEditor;
  }, [openCellEditor]);

  const onEditorKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      runEditorText(sql);
    }
  };

  // The viewer shows nothing once its row is no longer among the loaded rows.
  const viewerValue = viewerTarget && rows.includes(viewerTarget.row) ? viewerTarget.row[viewerTarget.colIdx] : undefined;

  const loaded = rows.length;
  // The export reads the selection as row positions among the loaded rows.
  const exportSelection = edit.sel.selectedPositions;
  // "All rows" counts what it exports: the table, or the filtered or other statement.
  // The export reads the statement whose rows are shown, wrapper included, never the editor text.
  const shownSql = queryResult?.source.statement ?? '';
  const shownWrapper = queryResult?.source.wrapper ?? null;
  const exportCount = useExportCount({
    connectionId,
    engine,
    table: tableContext,
    statement: shownSql,
    applied: shownWrapper ? { baseSql: shownWrapper.base, count: shownWrapper.filters } : null,
    tableCount: rowCount,
  });
  const exporter = useCsvExport({
    connectionId,
    queryResult,
    tableContext,
    sqlText: shownSql,
    rowCount: exportCount.count,
    selection: exportSelection,
    fetchRowCount: exportCount.fetch,
  });
  const primaryKey = useMemo(() => tablePrimaryKey(schema, tableContext) ?? [], [schema, tableContext]);
  const off = decision.off;

  const renderResult = () => {
    if (!isConnected) return <ResultPlaceholder kind="disconnected" />;
    if (!queryResult) return <ResultPlaceholder kind="no-result" />;
    if (queryResult.columns.length === 0) return <ResultPlaceholder kind="no-rows" />;
    // Only the grid scrolls, between the banners and builder above it and the footer below it:
    // whatever takes room (an error banner, an open builder) can never push the header over the
    // footer. When the window is too short for a few rows, the whole panel scrolls instead.
    return (
      <div className="flex flex-1 flex-col">
        {off === 'composite-key' && <CompositeKeyBanner primaryKey={primaryKey} />}
        {off !== null && off !== 'composite-key' && <EditingOffBanner reason={off} />}
        {decision.target && (
          <EditingBanner
            schema={decision.target.schema}
            table={decision.target.table}
            primaryKey={decision.target.primaryKey}
            onAddRow={edit.add.openAddRow}
          />
        )}
        {edit.editable && edit.sel.selectedPositions.length > 0 && (
          <SelectionBanner
            count={edit.sel.selectedPositions.length}
            onDeleteSelected={edit.sel.openBulkDelete}
            onClear={edit.sel.clearSelection}
          />
        )}
        <ResultToolbar
          builderOpen={sortFilter.builderOpen}
          appliedCount={sortFilter.applied?.count ?? 0}
          filtersApplied={sortFilter.applied !== null}
          sort={sortFilter.sort}
          showClear={showsClear(sortFilter)}
          loadedRows={loaded}
          canFilter={canWrap}
          onToggleBuilder={() => setSortFilter((s) => ({ ...s, builderOpen: !s.builderOpen }))}
          onClear={clearSortAndFilters}
        />
        <FilterBuilder
          columns={filterColumns}
          filterState={sortFilter.builder}
          onFilterChange={(builder) => setSortFilter((s) => ({ ...s, builder }))}
          onApply={applyFilters}
          onClear={clearSortAndFilters}
          isOpen={sortFilter.builderOpen}
          onToggle={() => setSortFilter((s) => ({ ...s, builderOpen: false }))}
          engine={engine}
        />
        <div className="min-h-[14rem] flex-1 basis-0 overflow-auto" data-testid="grid-scroll">
          <DataGrid
            columns={columnNames}
            rows={rows}
            linkRefs={linkRefs}
            sortColumn={sortFilter.sort.column}
            sortDirection={sortFilter.sort.direction}
            sortable={canWrap}
            onHeaderClick={onHeaderClick}
            onCellClick={clicks.onCellClick}
            editing={edit.grid}
          />
        </div>
        <ResultFooter
          loadedRows={loaded}
          columnCount={columnNames.length}
          rowCount={tableContext ? rowCount : null}
          canLoadMore={decision.nextPage !== null}
          isRunning={isRunning}
          onLoadMore={() => {
            if (decision.nextPage) loadMore(decision.nextPage, queryResult.columns);
          }}
        />
      </div>
    );
  };

  return (
    <div className="flex h-full min-h-0 flex-col overflow-y-auto bg-[var(--background)]" data-testid="query-panel">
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
              setSql(e.target.value);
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
            onClick={() => runEditorText(sql)}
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
          <button
            type="button"
            className="btn btn-secondary flex items-center gap-2"
            title="Export results to CSV"
            disabled={!queryResult || queryResult.rows.length === 0}
            onClick={exporter.openExportDialog}
          >
            <Download size={14} />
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
      <div className="flex flex-1 flex-col" data-testid="result-area">
        {renderResult()}
      </div>
      {edit.cell.pending && (
        <ConfirmUpdateDialog
          column={edit.cell.pendingColumn}
          oldValue={edit.cell.pending.oldValue}
          newText={edit.cell.pending.value}
          saving={edit.saving}
          onCancel={edit.cell.closeConfirmation}
          onConfirm={() => void edit.cell.confirmUpdate()}
        />
      )}
      {edit.sel.bulkOpen && (
        <BulkDeleteDialog
          count={edit.sel.selectedPositions.length}
          saving={edit.saving}
          onCancel={edit.sel.closeBulkDelete}
          onConfirm={() => void edit.sel.confirmBulkDelete()}
        />
      )}
      {edit.add.addOpen && decision.target && (
        <AddRowDialog
          schema={decision.target.schema}
          table={decision.target.table}
          columns={columnNames}
          texts={edit.add.addTexts}
          adding={edit.add.adding}
          onTextChange={edit.add.setAddText}
          onCancel={edit.add.closeAddRow}
          onAdd={() => void edit.add.submitAddRow()}
        />
      )}
      {viewerTarget && viewerValue !== undefined && (
        <CellValueViewer column={columnNames[viewerTarget.colIdx]} value={viewerValue} onClose={() => setViewerTarget(null)} />
      )}
      <CsvExportDialogs
        exporter={exporter}
        currentRowCount={loaded}
        selectedRowCount={exportSelection.length}
        totalRowCount={exportCount.count}
        isEstimate={exportCount.isEstimate}
        isCountLoading={exportCount.isCounting}
        onRequestCount={exportCount.fetch}
        allRowsLabel={exportCount.label}
        columnCount={columnNames.length}
        tableName={qualifiedTableName(tableContext) ?? undefined}
      />
    </div>
  );
}
