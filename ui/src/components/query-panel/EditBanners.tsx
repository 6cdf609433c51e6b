// The banners above the filter toolbar of an editable grid.
import { Pencil, Plus, Trash2 } from 'lucide-react';

export function EditingBanner({
  schema,
  table,
  primaryKey,
  onAddRow,
}: {
  schema: string;
  table: string;
  /** The schema tree's key columns, or empty when it names none. */
  primaryKey: string[];
  onAddRow: () => void;
}) {
  return (
    <div
      className="flex items-center gap-2 border-b border-emerald-800/30 bg-emerald-900/20 px-4 py-2 text-xs text-emerald-600 dark:text-emerald-400"
      data-testid="editing-banner"
    >
      <Pencil size={12} />
      <span>
        Editing table:{' '}
        <strong>
          {schema}.{table}
        </strong>
      </span>
      {primaryKey.length > 0 ? (
        <span>
          <span className="text-[var(--text-muted)]">• Primary key: </span>
          <span className="text-cyan-500 dark:text-cyan-400">{primaryKey.join(', ')}</span>
        </span>
      ) : (
        <span className="text-amber-600 dark:text-amber-500">• No primary key found (using first column)</span>
      )}
      <button
        type="button"
        title="Add new row"
        className="ml-auto flex items-center gap-1 rounded bg-emerald-500/20 px-2 py-1 text-xs text-emerald-400 hover:bg-emerald-500/30"
        onClick={onAddRow}
      >
        <Plus size={12} />
        Add Row
      </button>
    </div>
  );
}

export function CompositeKeyBanner({ primaryKey }: { primaryKey: string[] }) {
  return (
    <div
      className="border-b border-amber-800/30 bg-amber-900/20 px-4 py-2 text-xs text-amber-600 dark:text-amber-400"
      data-testid="composite-key-banner"
    >
      {`⚠ Editing disabled: Table has a composite primary key (${primaryKey.join(', ')})`}
    </div>
  );
}

export function SelectionBanner({
  count,
  onDeleteSelected,
  onClear,
}: {
  count: number;
  onDeleteSelected: () => void;
  onClear: () => void;
}) {
  return (
    <div
      className="flex items-center gap-3 border-b border-cyan-800/30 bg-cyan-900/20 px-4 py-2 text-sm text-cyan-500 dark:text-cyan-400"
      data-testid="selection-banner"
    >
      <span>{`${count} row${count > 1 ? 's' : ''} selected`}</span>
      <button type="button" className="btn btn-danger flex items-center gap-1 px-2 py-1 text-xs" onClick={onDeleteSelected}>
        <Trash2 size={12} />
        Delete Selected
      </button>
      <button type="button" className="text-xs text-[var(--text-muted)] hover:underline" onClick={onClear}>
        Clear Selection
      </button>
    </div>
  );
}

const EDITING_OFF_TEXT = {
  'other-connection': 'Editing is off: these rows come from another connection than the active one.',
  'other-statement': 'Editing is off: these rows come from another statement than this table’s own.',
  'repeated-columns': 'Editing is off: the result has several columns with the same name.',
} as const;

/** Why rows of a table tab are shown read-only (a composite key has its own banner). */
export function EditingOffBanner({ reason }: { reason: keyof typeof EDITING_OFF_TEXT }) {
  return (
    <div
      className="border-b border-amber-800/30 bg-amber-900/20 px-4 py-2 text-xs text-amber-600 dark:text-amber-400"
      data-testid="editing-off-banner"
    >
      {EDITING_OFF_TEXT[reason]}
    </div>
  );
}
