// The ticked rows and their bulk delete. A tick names a row: by the table's own primary-key value
// when the result holds that column (the row's identity, so a tick follows its row through a
// sort), else by the row object itself. A guessed key ("id", the first column) may repeat and
// never stands for a row here.
import { useMemo, useState } from 'react';
import { deleteRow } from '../../bridge';
import type { CellValue } from '../../bridge/types';
import { useStableCallback } from '../../hooks/useStableCallback';
import { errorText } from '../../lib/errors';
import { bulkDeleteReport, pruneSelection, rowKey, selectedPositions, withRowsRemoved } from '../../lib/rowEdit';
import { keyValue, NO_KEY_DELETE, noKeyValueText, type GridRowsInput } from './gridEditTypes';

const EMPTY_SELECTION: ReadonlySet<string> = new Set();

export interface RowSelectionInput extends GridRowsInput {
  saving: boolean;
  setSaving: (saving: boolean) => void;
}

function targetKey(input: GridRowsInput): string | null {
  const t = input.target;
  return t ? JSON.stringify([t.connectionId, t.schema, t.table, t.identityIdx]) : null;
}

export function useRowSelection(input: RowSelectionInput) {
  const { rows, target } = input;
  const identityIdx = target ? target.identityIdx : -1;
  const [selection, setSelection] = useState<ReadonlySet<string>>(EMPTY_SELECTION);
  const [bulkOpen, setBulkOpen] = useState(false);

  // Another table, connection or identity column starts with nothing ticked; rows that went take
  // their ticks with them.
  const key = targetKey(input);
  const [seen, setSeen] = useState({ key, rows });
  if (seen.key !== key || seen.rows !== rows) {
    setSeen({ key, rows });
    const next = seen.key !== key ? EMPTY_SELECTION : pruneSelection(rows, identityIdx, selection);
    if (next !== selection) setSelection(next);
  }

  const toggleRow = useStableCallback((rowIdx: number) => {
    const row = rows[rowIdx];
    if (!row) return;
    const k = rowKey(row, identityIdx);
    setSelection((s) => {
      const next = new Set(s);
      if (next.has(k)) next.delete(k);
      else next.add(k);
      return next;
    });
  });

  const positions = useMemo(() => selectedPositions(rows, identityIdx, selection), [rows, identityIdx, selection]);
  const allSelected = rows.length > 0 && positions.length === rows.length;

  const toggleAll = useStableCallback(() => {
    if (allSelected) setSelection(EMPTY_SELECTION);
    else setSelection(new Set(rows.map((r) => rowKey(r, identityIdx))));
  });
  const clearSelection = () => setSelection(EMPTY_SELECTION);

  const confirmBulkDelete = async () => {
    const t = target;
    const current = rows;
    if (input.saving || !t) return;
    if (t.keyColumn === null) {
      input.setError(NO_KEY_DELETE);
      return;
    }
    // Without the key column in the result no row can be named: nothing is sent.
    if (t.keyIdx < 0) {
      input.setError('Delete failed: ' + noKeyValueText(t.keyColumn));
      return;
    }
    input.setSaving(true);
    const targets = selectedPositions(current, identityIdx, selection).reverse();
    const deleted = new Set<CellValue[]>();
    const failures: string[] = [];
    for (const position of targets) {
      const row = current[position];
      try {
        await deleteRow(t.connectionId, t.schema, t.table, t.keyColumn, keyValue(row, t.keyIdx) ?? null);
        deleted.add(row);
      } catch (e) {
        failures.push(`Row ${position + 1}: ${errorText(e)}`);
      }
    }
    if (deleted.size > 0) input.setQueryResult((prev) => withRowsRemoved(prev, deleted));
    setSelection(EMPTY_SELECTION);
    setBulkOpen(false);
    input.setSaving(false);
    if (failures.length > 0) input.setError(bulkDeleteReport(deleted.size, failures));
  };

  return {
    identityIdx,
    selection,
    /** The selected rows' positions among the loaded rows, ascending. */
    selectedPositions: positions,
    allSelected,
    toggleRow,
    toggleAll,
    clearSelection,
    bulkOpen,
    openBulkDelete: () => setBulkOpen(true),
    closeBulkDelete: () => setBulkOpen(false),
    confirmBulkDelete,
  };
}
