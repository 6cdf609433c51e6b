// The row-editing dialogs: update confirmation, bulk-delete confirmation and "Add New Row".
// A click on the backdrop closes the dialog (only the dialog: an open cell editor stays).
import type { ReactNode } from 'react';

function Dialog({
  width,
  label,
  onClose,
  children,
}: {
  width: string;
  label: string;
  onClose: () => void;
  children: ReactNode;
}) {
  return (
    <div
      className="modal-overlay"
      onClick={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div role="dialog" aria-modal="true" aria-label={label} className={`card mx-4 flex w-full flex-col ${width}`}>
        {children}
      </div>
    </div>
  );
}

const HEAD = 'border-b border-[var(--border)] px-4 py-3';
const FOOT = 'flex justify-end gap-3 border-t border-[var(--border)] px-4 py-3';

export function ConfirmUpdateDialog({
  column,
  oldValue,
  newText,
  saving,
  onCancel,
  onConfirm,
}: {
  column: string;
  oldValue: string;
  newText: string;
  saving: boolean;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  return (
    <Dialog width="max-w-md" label="Confirm Update" onClose={onCancel}>
      <div className={HEAD}>
        <h3 className="text-lg font-semibold text-[var(--text-primary)]">Confirm Update</h3>
      </div>
      <div className="space-y-3 p-4 text-sm">
        <p className="text-[var(--text-secondary)]">Are you sure you want to update this cell?</p>
        <div className="space-y-1 rounded bg-[var(--background-secondary)] p-3 font-mono text-xs break-all">
          <div>
            <span className="text-[var(--text-muted)]">Column: </span>
            <span className="text-cyan-500 dark:text-cyan-400">{column}</span>
          </div>
          <div>
            <span className="text-[var(--text-muted)]">Old value: </span>
            <span className="text-rose-500 dark:text-rose-400" data-testid="old-value">
              {oldValue}
            </span>
          </div>
          <div>
            <span className="text-[var(--text-muted)]">New value: </span>
            <span className="text-emerald-500 dark:text-emerald-400" data-testid="new-value">
              {newText === '' ? 'NULL' : newText}
            </span>
          </div>
        </div>
      </div>
      <div className={FOOT}>
        <button type="button" className="btn btn-secondary" onClick={onCancel}>
          Cancel
        </button>
        <button type="button" className="btn btn-primary" disabled={saving} onClick={onConfirm}>
          {saving ? 'Updating...' : 'Update'}
        </button>
      </div>
    </Dialog>
  );
}

export function BulkDeleteDialog({
  count,
  saving,
  onCancel,
  onConfirm,
}: {
  count: number;
  saving: boolean;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  const plural = count > 1 ? 's' : '';
  return (
    <Dialog width="max-w-md" label="Confirm Bulk Delete" onClose={onCancel}>
      <div className={HEAD}>
        <h3 className="text-lg font-semibold text-rose-500 dark:text-rose-400">Confirm Bulk Delete</h3>
      </div>
      <div className="space-y-2 p-4 text-sm text-[var(--text-secondary)]">
        <p>
          Are you sure you want to delete <strong className="text-rose-500 dark:text-rose-400">{count}</strong> row{plural}?
        </p>
        <p className="text-xs text-amber-600 dark:text-amber-400">⚠ This action cannot be undone.</p>
      </div>
      <div className={FOOT}>
        <button type="button" className="btn btn-secondary" onClick={onCancel}>
          Cancel
        </button>
        <button type="button" className="btn btn-danger" disabled={saving} onClick={onConfirm}>
          {saving ? 'Deleting...' : `Delete ${count} Row${plural}`}
        </button>
      </div>
    </Dialog>
  );
}

export function AddRowDialog({
  schema,
  table,
  columns,
  texts,
  adding,
  onTextChange,
  onCancel,
  onAdd,
}: {
  schema: string;
  table: string;
  columns: string[];
  texts: string[];
  adding: boolean;
  onTextChange: (index: number, text: string) => void;
  onCancel: () => void;
  onAdd: () => void;
}) {
  return (
    <Dialog width="max-w-lg max-h-[80vh]" label="Add New Row" onClose={onCancel}>
      <div className={HEAD}>
        <h3 className="text-lg font-semibold text-[var(--text-primary)]">Add New Row</h3>
        <p className="text-xs text-[var(--text-muted)]">
          {schema}.{table}
        </p>
      </div>
      <div className="min-h-0 flex-1 space-y-3 overflow-auto p-4">
        {columns.map((name, i) => (
          <label key={i} className="block">
            <span className="mb-1 block text-xs font-medium text-[var(--text-secondary)]">{name}</span>
            <input
              type="text"
              className="input text-sm"
              placeholder="NULL"
              value={texts[i] ?? ''}
              onChange={(e) => onTextChange(i, e.target.value)}
            />
          </label>
        ))}
      </div>
      <div className={FOOT}>
        <button type="button" className="btn btn-secondary" onClick={onCancel}>
          Cancel
        </button>
        <button type="button" className="btn btn-primary" disabled={adding} onClick={onAdd}>
          {adding ? 'Adding...' : 'Add Row'}
        </button>
      </div>
    </Dialog>
  );
}
