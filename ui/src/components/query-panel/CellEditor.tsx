// The editor that replaces an edited cell's content: Enter asks for confirmation, Escape cancels.
import { Check, X } from 'lucide-react';
import { useEffect, useRef } from 'react';

export interface CellEditorProps {
  text: string;
  saving: boolean;
  onTextChange: (text: string) => void;
  onSave: () => void;
  onCancel: () => void;
}

export function CellEditor({ text, saving, onTextChange, onSave, onCancel }: CellEditorProps) {
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    input.current?.focus();
  }, []);
  return (
    // Clicks inside the editor belong to it, not to the cell that opens editors.
    <div
      className="flex w-max min-w-full items-center gap-1 bg-slate-800 p-1"
      onClick={(e) => e.stopPropagation()}
      onDoubleClick={(e) => e.stopPropagation()}
      data-testid="cell-editor"
    >
      <input
        ref={input}
        type="text"
        className="min-w-[150px] flex-1 rounded border border-cyan-500 bg-slate-900 px-2 py-1 text-sm text-white focus:outline-none"
        placeholder="NULL"
        value={text}
        aria-label="Cell value"
        onChange={(e) => onTextChange(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            onSave();
          } else if (e.key === 'Escape') {
            e.preventDefault();
            onCancel();
          }
        }}
      />
      <button
        type="button"
        title="Save (Enter)"
        className="icon-btn text-emerald-400"
        disabled={saving}
        onClick={onSave}
      >
        <Check size={14} />
      </button>
      <button type="button" title="Cancel (Esc)" className="icon-btn" onClick={onCancel}>
        <X size={14} />
      </button>
    </div>
  );
}
