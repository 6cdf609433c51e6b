// The checkbox and "Actions" cells of an editable grid.
import { Check, Trash2, X } from 'lucide-react';

const CHECKBOX =
  'w-4 h-4 rounded border-slate-600 bg-slate-800 text-cyan-500 focus:ring-cyan-500 focus:ring-offset-0 cursor-pointer checked:border-cyan-500 checked:bg-cyan-500';

export function SelectAllHeader({ allSelected, onToggle }: { allSelected: boolean; onToggle: () => void }) {
  const title = allSelected ? 'Deselect all' : 'Select all';
  return (
    <th className="text-center">
      <input type="checkbox" className={CHECKBOX} title={title} aria-label={title} checked={allSelected} onChange={onToggle} />
    </th>
  );
}

export function SelectCell({
  selected,
  onToggle,
}: {
  selected: boolean;
  onToggle: () => void;
}) {
  return (
    <td className="text-center" data-aux="select">
      <input type="checkbox" className={CHECKBOX} aria-label="Select row" checked={selected} onChange={onToggle} />
    </td>
  );
}

export function ActionsCell({
  marked,
  saving,
  onMark,
  onConfirm,
  onCancel,
}: {
  marked: boolean;
  saving: boolean;
  onMark: () => void;
  onConfirm: () => void;
  onCancel: () => void;
}) {
  return (
    <td className="px-2 text-center" data-aux="actions">
      {marked ? (
        <span className="inline-flex items-center gap-1">
          <button
            type="button"
            title="Confirm delete"
            className="rounded p-1 text-rose-400 hover:bg-rose-900/30 hover:text-rose-300"
            disabled={saving}
            onClick={onConfirm}
          >
            <Check size={14} />
          </button>
          <button
            type="button"
            title="Cancel"
            className="rounded p-1 text-slate-400 hover:bg-slate-800/50 hover:text-slate-300"
            onClick={onCancel}
          >
            <X size={14} />
          </button>
        </span>
      ) : (
        <button
          type="button"
          title="Delete row"
          className="rounded p-1 text-slate-500 hover:bg-rose-900/20 hover:text-rose-400"
          onClick={onMark}
        >
          <Trash2 size={14} />
        </button>
      )}
    </td>
  );
}
