export interface UnsavedChangesDialogProps {
  onCancel: () => void;
  onDiscard: () => void;
}

export function UnsavedChangesDialog({ onCancel, onDiscard }: UnsavedChangesDialogProps) {
  return (
    <div
      className="modal-overlay"
      onClick={(e) => {
        if (e.target === e.currentTarget) onCancel();
      }}
    >
      <div role="dialog" aria-modal="true" className="card mx-4 w-full max-w-[28rem]">
        <div className="border-b border-[var(--border)] p-4">
          <h2 className="text-lg font-semibold text-[var(--text-primary)]">Unsaved Changes</h2>
        </div>
        <div className="border-b border-[var(--border)] p-4">
          <p className="text-sm text-[var(--text-secondary)]">
            You have an unsaved cell edit. Do you want to discard it and switch tables?
          </p>
        </div>
        <div className="flex justify-end gap-3 p-4">
          <button type="button" className="btn btn-secondary text-sm" onClick={onCancel}>
            Cancel
          </button>
          <button
            type="button"
            className="rounded px-4 py-2 text-sm text-white bg-[#e11d48] hover:bg-[#be123c]"
            onClick={onDiscard}
          >
            Discard &amp; Switch
          </button>
        </div>
      </div>
    </div>
  );
}
