// Row editing of the query panel, put together from its parts: the cell editor (useCellEdit),
// single delete (useRowDelete), the ticked rows and their bulk delete (useRowSelection) and the
// "Add Row" form (useAddRow). All of them name rows by the row object (RowRef) and send their
// commands to the decision's target: the connection and table of the rows on screen.
import { useMemo, useState } from 'react';
import type { DbType } from '../../bridge/types';
import type { GridEditActions, GridEditing } from './DataGrid';
import type { GridRowsInput } from './gridEditTypes';
import { useAddRow } from './useAddRow';
import { useCellEdit } from './useCellEdit';
import { useRowDelete } from './useRowDelete';
import { useRowSelection } from './useRowSelection';

export interface GridEditingInput extends GridRowsInput {
  engine: DbType;
  /** Runs the decision's reload from offset 0 (after an insert). */
  reload: () => void;
  onEditingStateChange: (editing: boolean) => void;
  /** A double click on a cell (routed with the link-click timing). */
  onCellDoubleClick: (rowIdx: number, colIdx: number) => void;
}

export function useGridEditing(input: GridEditingInput) {
  // Updates and deletes share one saving flag: while it is set none of them can start.
  const [saving, setSaving] = useState(false);
  const shared = { ...input, saving, setSaving };
  const cell = useCellEdit(shared);
  const del = useRowDelete(shared);
  const sel = useRowSelection(shared);
  const add = useAddRow(input);

  const { onCellDoubleClick } = input;
  const { onEditTextChange, askConfirmation, cancelEdit } = cell;
  const { markDelete, confirmDelete, cancelDelete } = del;
  const { toggleRow } = sel;
  const actions = useMemo<GridEditActions>(
    () => ({
      onToggleRow: toggleRow,
      onCellDoubleClick,
      onEditTextChange,
      onSaveEdit: askConfirmation,
      onCancelEdit: cancelEdit,
      onMarkDelete: markDelete,
      onConfirmDelete: () => void confirmDelete(),
      onCancelDelete: cancelDelete,
    }),
    [toggleRow, onCellDoubleClick, onEditTextChange, askConfirmation, cancelEdit, markDelete, confirmDelete, cancelDelete],
  );
  const editable = input.target !== null;
  const grid: GridEditing | null = editable
    ? {
        identityIdx: sel.identityIdx,
        selection: sel.selection,
        allSelected: sel.allSelected,
        editingRowIdx: cell.editingRowIdx,
        editingColIdx: cell.editingColIdx,
        editText: cell.editText,
        markedRowIdx: del.markedRowIdx,
        saving,
        onToggleAll: sel.toggleAll,
        actions,
      }
    : null;

  return { grid, editable, saving, cell, del, sel, add };
}

export type GridEditingState = ReturnType<typeof useGridEditing>;
