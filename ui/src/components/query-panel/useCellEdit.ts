// The cell editor and its confirmation. Both hold the row object they were opened on: a new
// result brings new objects, so they close instead of passing to whatever row now stands there.
import { useEffect, useState } from 'react';
import { updateRow } from '../../bridge';
import type { DbType } from '../../bridge/types';
import { useStableCallback } from '../../hooks/useStableCallback';
import { errorText } from '../../lib/errors';
import { cellEditText, cellOldValue, editTextToValue, withRowReplaced } from '../../lib/rowEdit';
import { keyValue, NO_KEY_EDIT, noKeyValueText, type GridRowsInput, type RowRef } from './gridEditTypes';

interface EditingCell {
  row: RowRef;
  colIdx: number;
}

export interface PendingUpdate extends EditingCell {
  value: string;
  oldValue: string;
}

export interface CellEditInput extends GridRowsInput {
  engine: DbType;
  saving: boolean;
  setSaving: (saving: boolean) => void;
  onEditingStateChange: (editing: boolean) => void;
}

export function useCellEdit(input: CellEditInput) {
  const { rows, columns, target } = input;
  const [editing, setEditing] = useState<EditingCell | null>(null);
  const [editText, setEditText] = useState('');
  const [pending, setPending] = useState<PendingUpdate | null>(null);

  // Rows that went, or a grid that stopped being editable, take the editor and its confirmation
  // along (adjusted while rendering, before anything shows them).
  const editable = target !== null;
  const [seen, setSeen] = useState({ rows, editable });
  if (seen.rows !== rows || seen.editable !== editable) {
    setSeen({ rows, editable });
    if (editing && (!editable || !rows.includes(editing.row))) {
      setEditing(null);
      setEditText('');
      setPending(null);
    } else if (pending && !rows.includes(pending.row)) {
      setPending(null);
    }
  }

  // The host learns whether a cell edit is open: false at first, on every change, and when the
  // panel goes away (another view or tab holds no editor of this one).
  const report = useStableCallback((open: boolean) => input.onEditingStateChange(open));
  useEffect(() => {
    report(editing !== null);
  }, [editing, report]);
  useEffect(() => () => report(false), [report]);

  /** Opens the editor on a cell (moving it there without saving). */
  const openEditor = useStableCallback((rowIdx: number, colIdx: number) => {
    const row = rows[rowIdx];
    if (!target || !row) return;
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
    const t = target;
    if (!p || !t) return;
    if (t.keyColumn === null) {
      input.setError(NO_KEY_EDIT);
      setPending(null);
      return;
    }
    if (!rows.includes(p.row)) {
      setPending(null);
      return;
    }
    const typed = editTextToValue(p.value, input.engine);
    if (!typed.ok) {
      input.setError('Update failed: ' + typed.error);
      return;
    }
    const key = keyValue(p.row, t.keyIdx);
    if (key === undefined) {
      input.setError('Update failed: ' + noKeyValueText(t.keyColumn));
      return;
    }
    input.setSaving(true);
    try {
      await updateRow(t.connectionId, t.schema, t.table, t.keyColumn, key, columns[p.colIdx], typed.value);
      const changed = p.row.slice();
      changed[p.colIdx] = typed.value;
      input.setQueryResult((prev) => withRowReplaced(prev, p.row, changed));
      setEditing(null);
      setEditText('');
      setPending(null);
    } catch (e) {
      input.setError('Update failed: ' + errorText(e));
    } finally {
      input.setSaving(false);
    }
  };

  const onEditTextChange = useStableCallback((text: string) => setEditText(text));

  return {
    editingRowIdx: editing ? rows.indexOf(editing.row) : -1,
    editingColIdx: editing ? editing.colIdx : -1,
    editText,
    onEditTextChange,
    openEditor,
    cancelEdit,
    askConfirmation,
    pending,
    pendingColumn: pending ? columns[pending.colIdx] : '',
    closeConfirmation,
    confirmUpdate,
  };
}
