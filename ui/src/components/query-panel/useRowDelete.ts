// Deleting one row: the mark holds the row object itself, so a new result drops it.
import { useState } from 'react';
import { deleteRow } from '../../bridge';
import { useStableCallback } from '../../hooks/useStableCallback';
import { errorText } from '../../lib/errors';
import { withRowsRemoved } from '../../lib/rowEdit';
import { keyValue, NO_KEY_DELETE, noKeyValueText, type GridRowsInput, type RowRef } from './gridEditTypes';

export interface RowDeleteInput extends GridRowsInput {
  saving: boolean;
  setSaving: (saving: boolean) => void;
}

export function useRowDelete(input: RowDeleteInput) {
  const { rows, target } = input;
  const [marked, setMarked] = useState<RowRef | null>(null);
  const [seenRows, setSeenRows] = useState(rows);
  if (seenRows !== rows) {
    setSeenRows(rows);
    if (marked && !rows.includes(marked)) setMarked(null);
  }

  const markDelete = useStableCallback((rowIdx: number) => {
    const row = rows[rowIdx];
    if (row) setMarked(row);
  });
  const cancelDelete = useStableCallback(() => setMarked(null));

  const confirmDelete = useStableCallback(async () => {
    const row = marked;
    const t = target;
    if (input.saving || !row || !t || !rows.includes(row)) return;
    if (t.keyColumn === null) {
      input.setError(NO_KEY_DELETE);
      return;
    }
    const key = keyValue(row, t.keyIdx);
    if (key === undefined) {
      input.setError('Delete failed: ' + noKeyValueText(t.keyColumn));
      return;
    }
    input.setSaving(true);
    try {
      await deleteRow(t.connectionId, t.schema, t.table, t.keyColumn, key);
      input.setQueryResult((prev) => withRowsRemoved(prev, new Set([row])));
      setMarked(null);
    } catch (e) {
      input.setError('Delete failed: ' + errorText(e));
    } finally {
      input.setSaving(false);
    }
  });

  return { markedRowIdx: marked ? rows.indexOf(marked) : -1, markDelete, cancelDelete, confirmDelete };
}
