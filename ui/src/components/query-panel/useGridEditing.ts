// Row editing state of the query panel: the cell editor and its confirmation, single and bulk
// delete, the selection and the "Add Row" form.
//
// Everything here names rows, never positions: the editor, a pending update and a delete mark
// hold the row object they were opened on (a new result brings new objects, so they are dropped
// instead of passing to whatever row now stands there), and the selection holds row keys, so it
// follows its rows through a sort and never names a row that was not ticked.
import { useEffect, useMemo, useRef, useState, type SetStateAction } from 'react';
import { deleteRow, insertRow, updateRow } from '../../bridge';
import type { CellValue, DbType, QueryResult, SchemaTree } from '../../bridge/types';
import type { GridEditActions, GridEditing } from './DataGrid';
import { useStableCallback } from '../../hooks/useStableCallback';
import { errorText } from '../../lib/errors';
import {
  addRowValues,
  bulkDeleteReport,
  cellEditText,
  cellOldValue,
  editKeyColumn,
  editTextToValue,
  isEditable,
  pruneSelection,
  rowKey,
  selectedPositions,
  tablePrimaryKey,
  withRowReplaced,
  withRowsRemoved,
  type TableContext,
} from '../../lib/rowEdit';

const NO_KEY_EDIT = 'Cannot edit: No primary key column found. Table may have a composite primary key.';
const NO_KEY_DELETE = 'Cannot delete: No primary key column found. Table may have a composite primary key.';

export interface GridEditingInput {
  connectionId: string | null;
  tableContext: TableContext | null | undefined;
  schema: SchemaTree | null;
  engine: DbType;
  queryResult: QueryResult | null;
  /** The result's column names, the same array while the names stay the same. */
  columns: string[];
  /** The loaded rows, the same array until they change. */
  rows: CellValue[][];
  setQueryResult: (value: SetStateAction<QueryResult | null>) => void;
  setError: (text: string | null) => void;
  /** Runs the editor text again from offset 0 (after an insert). */
  rerun: () => void;
  onEditingStateChange: (editing: boolean) => void;
}

interface EditingCell {
  row: CellValue[];
  colIdx: number;
}

interface PendingUpdate extends EditingCell {
  value: string;
  oldValue: string;
}

const EMPTY_SELECTION: ReadonlySet<string> = new Set();
const LINK_CLICK_DELAY_MS = 250;

// Without the key column in the result the command goes out without a key value (the member is
// left out of the arguments) and fails with the shell's argument error.
function keyValue(row: CellValue[], keyIdx: number): CellValue {
  return keyIdx >= 0 ? (row[keyIdx] ?? null) : (undefined as unknown as CellValue);
}

export function useGridEditing(input: GridEditingInput) {
  const { schema, columns, rows } = input;
  // By its names: the host may re-create the context record on every render.
  const ctxSchema = input.tableContext?.schema;
  const ctxTable = input.tableContext?.table;
  const tableContext = useMemo<TableContext | null>(
    () => (ctxSchema !== undefined && ctxTable !== undefined ? { schema: ctxSchema, table: ctxTable } : null),
    [ctxSchema, ctxTable],
  );

  const editable = useMemo(() => isEditable(columns, schema, tableContext), [columns, schema, tableContext]);
  const primaryKey = useMemo(() => tablePrimaryKey(schema, tableContext) ?? [], [schema, tableContext]);
  const keyColumn = useMemo(() => editKeyColumn(columns, schema, tableContext), [columns, schema, tableContext]);
  const keyIdx = keyColumn === null ? -1 : columns.indexOf(keyColumn);

  const [editing, setEditing] = useState<EditingCell | null>(null);
  const [editText, setEditText] = useState('');
  const [pending, setPending] = useState<PendingUpdate | null>(null);
  const [marked, setMarked] = useState<CellValue[] | null>(null);
  const [selection, setSelection] = useState<ReadonlySet<string>>(EMPTY_SELECTION);
  const [bulkOpen, setBulkOpen] = useState(false);
  const [saving, setSaving] = useState(false);
  const [addOpen, setAddOpen] = useState(false);
  const [addTexts, setAddTexts] = useState<string[]>([]);
  const [adding, setAdding] = useState(false);

  // A new table starts with nothing selected; rows that went take their editor, confirmation,
  // mark and selection with them (adjusted while rendering, before anything shows them).
  const [seen, setSeen] = useState({ tableContext, rows, keyIdx });
  if (seen.tableContext !== tableContext || seen.rows !== rows || seen.keyIdx !== keyIdx) {
    setSeen({ tableContext, rows, keyIdx });
    const nextSelection = seen.tableContext !== tableContext ? EMPTY_SELECTION : pruneSelection(rows, keyIdx, selection);
    if (nextSelection !== selection) setSelection(nextSelection);
    if (editing && !rows.includes(editing.row)) {
      setEditing(null);
      setEditText('');
      setPending(null);
    } else if (pending && !rows.includes(pending.row)) {
      setPending(null);
    }
    if (marked && !rows.includes(marked)) setMarked(null);
  }

  // The host learns whether a cell edit is open: false at first, then on every change.
  const reportEditing = useStableCallback((open: boolean) => input.onEditingStateChange(open));
  useEffect(() => {
    reportEditing(editing !== null);
  }, [editing, reportEditing]);

  /** Opens the editor on a cell (moving it there without saving). */
  const openEditor = useStableCallback((rowIdx: number, colIdx: number) => {
    const row = rows[rowIdx];
    if (!editable || !row) return;
    setEditing({ row, colIdx });
    setEditText(cellEditText(row[colIdx]));
    setPending(null);
  });

  const cancelEdit = useStableCallback(() => {
    setEditing(null);
    setEditText('');
    setPending(null);
  });

  const askConfirmation = useStableCallback(() => {
    const e = editing;
    if (!e) return;
    setPending({ row: e.row, colIdx: e.colIdx, value: editText, oldValue: cellOldValue(e.row[e.colIdx]) });
  });

  const closeConfirmation = () => setPending(null);

  const confirmUpdate = async () => {
    const p = pending;
    const inp = input;
    const key = keyColumn;
    const ctx = inp.tableContext;
    if (!p || !inp.connectionId || !ctx) return;
    if (key === null) {
      inp.setError(NO_KEY_EDIT);
      setPending(null);
      return;
    }
    if (!rows.includes(p.row)) {
      setPending(null);
      return;
    }
    const typed = editTextToValue(p.value, inp.engine);
    if (!typed.ok) {
      inp.setError('Update failed: ' + typed.error);
      return;
    }
    const column = columns[p.colIdx];
    setSaving(true);
    try {
      await updateRow(inp.connectionId, ctx.schema, ctx.table, key, keyValue(p.row, keyIdx), column, typed.value);
      const changed = p.row.slice();
      changed[p.colIdx] = typed.value;
      inp.setQueryResult((prev) => withRowReplaced(prev, p.row, changed));
      setEditing(null);
      setEditText('');
      setPending(null);
    } catch (e) {
      inp.setError('Update failed: ' + errorText(e));
    } finally {
      setSaving(false);
    }
  };

  const markDelete = useStableCallback((rowIdx: number) => {
    const row = rows[rowIdx];
    if (row) setMarked(row);
  });
  const cancelDelete = useStableCallback(() => setMarked(null));

  const confirmDelete = useStableCallback(async () => {
    const inp = input;
    const ctx = inp.tableContext;
    const row = marked;
    if (saving || !row || !inp.connectionId || !ctx || !rows.includes(row)) return;
    if (keyColumn === null) {
      inp.setError(NO_KEY_DELETE);
      return;
    }
    setSaving(true);
    try {
      await deleteRow(inp.connectionId, ctx.schema, ctx.table, keyColumn, keyValue(row, keyIdx));
      inp.setQueryResult((prev) => withRowsRemoved(prev, new Set([row])));
      setMarked(null);
    } catch (e) {
      inp.setError('Delete failed: ' + errorText(e));
    } finally {
      setSaving(false);
    }
  });

  const toggleRow = useStableCallback((rowIdx: number) => {
    const row = rows[rowIdx];
    if (!row) return;
    const k = rowKey(row, keyIdx);
    setSelection((s) => {
      const next = new Set(s);
      if (next.has(k)) next.delete(k);
      else next.add(k);
      return next;
    });
  });

  const positions = useMemo(() => selectedPositions(rows, keyIdx, selection), [rows, keyIdx, selection]);
  const selectedRows = useMemo(() => positions.map((i) => rows[i]), [positions, rows]);
  const allSelected = rows.length > 0 && positions.length === rows.length;

  const toggleAll = useStableCallback(() => {
    if (allSelected) setSelection(EMPTY_SELECTION);
    else setSelection(new Set(rows.map((r) => rowKey(r, keyIdx))));
  });
  const clearSelection = () => setSelection(EMPTY_SELECTION);

  const openBulkDelete = () => setBulkOpen(true);
  const closeBulkDelete = () => setBulkOpen(false);

  const confirmBulkDelete = async () => {
    const inp = input;
    const key = keyColumn;
    const current = rows;
    const ctx = inp.tableContext;
    if (saving || !inp.connectionId || !ctx) return;
    if (key === null) {
      inp.setError(NO_KEY_DELETE);
      return;
    }
    setSaving(true);
    const targets = selectedPositions(current, keyIdx, selection).reverse();
    const deleted = new Set<CellValue[]>();
    const failures: string[] = [];
    for (const position of targets) {
      const row = current[position];
      try {
        await deleteRow(inp.connectionId, ctx.schema, ctx.table, key, keyValue(row, keyIdx));
        deleted.add(row);
      } catch (e) {
        failures.push(`Row ${position + 1}: ${errorText(e)}`);
      }
    }
    if (deleted.size > 0) {
      inp.setQueryResult((prev) => withRowsRemoved(prev, deleted));
    }
    setSelection(EMPTY_SELECTION);
    setBulkOpen(false);
    setSaving(false);
    if (failures.length > 0) inp.setError(bulkDeleteReport(deleted.size, failures));
  };

  const openAddRow = () => {
    setAddTexts(columns.map(() => ''));
    setAddOpen(true);
  };
  const closeAddRow = () => setAddOpen(false);
  const setAddText = (index: number, text: string) =>
    setAddTexts((texts) => texts.map((t, i) => (i === index ? text : t)));

  const submitAddRow = async () => {
    const inp = input;
    const ctx = inp.tableContext;
    if (adding || !inp.connectionId || !ctx || !inp.queryResult) return;
    const values = addRowValues(inp.queryResult.columns, addTexts, inp.engine);
    if (!values.ok) {
      inp.setError('Insert failed: ' + values.error);
      return;
    }
    setAdding(true);
    try {
      await insertRow(inp.connectionId, ctx.schema, ctx.table, values.values);
      setAddOpen(false);
      setAddTexts([]);
      inp.rerun();
    } catch (e) {
      inp.setError('Insert failed: ' + errorText(e));
    } finally {
      setAdding(false);
    }
  };

  const editingRowIdx = editing ? rows.indexOf(editing.row) : -1;
  const markedRowIdx = marked ? rows.indexOf(marked) : -1;

  // A single click on a link cell navigates only once it is clear that no double click (which
  // edits) follows.
  const navTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const stopNavigation = () => {
    if (navTimer.current !== null) clearTimeout(navTimer.current);
    navTimer.current = null;
  };
  useEffect(() => stopNavigation, []);
  const deferNavigation = (navigate: () => void) => {
    stopNavigation();
    navTimer.current = setTimeout(() => {
      navTimer.current = null;
      navigate();
    }, LINK_CLICK_DELAY_MS);
  };
  const editOnDoubleClick = useStableCallback((rowIdx: number, colIdx: number) => {
    stopNavigation();
    openEditor(rowIdx, colIdx);
  });

  const onEditTextChange = useStableCallback((text: string) => setEditText(text));
  const actions = useMemo<GridEditActions>(
    () => ({
      onToggleRow: toggleRow,
      onCellDoubleClick: editOnDoubleClick,
      onEditTextChange,
      onSaveEdit: askConfirmation,
      onCancelEdit: cancelEdit,
      onMarkDelete: markDelete,
      onConfirmDelete: () => void confirmDelete(),
      onCancelDelete: cancelDelete,
    }),
    [toggleRow, editOnDoubleClick, onEditTextChange, askConfirmation, cancelEdit, markDelete, confirmDelete, cancelDelete],
  );
  const grid: GridEditing | null = editable
    ? {
        keyIdx,
        selection,
        allSelected,
        editingRowIdx,
        editingColIdx: editing ? editing.colIdx : -1,
        editText,
        markedRowIdx,
        saving,
        onToggleAll: toggleAll,
        actions,
      }
    : null;

  return {
    grid,
    editable,
    primaryKey,
    compositeKey: tableContext != null && primaryKey.length > 1,
    keyIdx,
    selection,
    /** The selected rows' positions among the loaded rows, ascending. */
    selectedPositions: positions,
    /** The selected rows themselves, in ascending position order. */
    selectedRows,
    deferNavigation,
    allSelected,
    toggleRow,
    toggleAll,
    clearSelection,
    editingRowIdx,
    editingColIdx: editing ? editing.colIdx : -1,
    editText,
    setEditText,
    openEditor,
    cancelEdit,
    askConfirmation,
    pending,
    pendingColumn: pending ? columns[pending.colIdx] : '',
    closeConfirmation,
    confirmUpdate,
    saving,
    markedRowIdx,
    markDelete,
    cancelDelete,
    confirmDelete,
    bulkOpen,
    openBulkDelete,
    closeBulkDelete,
    confirmBulkDelete,
    addOpen,
    addTexts,
    adding,
    openAddRow,
    closeAddRow,
    setAddText,
    submitAddRow,
  };
}

export type GridEditingState = ReturnType<typeof useGridEditing>;
