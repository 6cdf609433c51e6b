// The whole value of one cell in a dialog: indented JSON for documents, else the full text.
import { X } from 'lucide-react';
import type { CellValue } from '../../bridge/types';
import { viewerText } from '../../lib/formatCell';

export interface CellValueViewerProps {
  column: string;
  value: CellValue;
  onClose: () => void;
}

export function CellValueViewer({ column, value, onClose }: CellValueViewerProps) {
  return (
    <div className="modal-overlay" onClick={onClose} data-testid="cell-value-viewer">
      <div
        role="dialog"
        aria-label={column}
        className="card mx-4 flex max-h-[80vh] w-full max-w-2xl flex-col"
        onClick={(e) => e.stopPropagation()}
      >
        <div className="flex items-center justify-between border-b border-[var(--border)] px-4 py-3">
          <h3 className="truncate text-sm font-semibold text-[var(--text-primary)]">{column}</h3>
          <button type="button" aria-label="Close" className="icon-btn" onClick={onClose}>
            <X size={16} />
          </button>
        </div>
        <div className="min-h-0 flex-1 overflow-auto p-4">
          <pre
            className="rounded-md bg-[var(--background-secondary)] p-3 font-mono text-sm break-words whitespace-pre-wrap text-[var(--text-secondary)]"
            data-testid="cell-value-text"
          >
            {viewerText(value)}
          </pre>
        </div>
      </div>
    </div>
  );
}
