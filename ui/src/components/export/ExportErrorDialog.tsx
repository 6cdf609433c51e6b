// Explains a failed export: what went wrong, what to try, and the error text on demand.
import { AlertTriangle, ChevronDown, X } from 'lucide-react';
import { useState } from 'react';
import type { ExportErrorInfo } from '../../lib/exportCsv';

export interface ExportErrorDialogProps {
  isOpen: boolean;
  onClose: () => void;
  errorInfo: ExportErrorInfo | null;
  /** Given only after a failed "All rows" export. */
  onRetryCurrentView?: () => void;
}

export function ExportErrorDialog({ isOpen, onClose, errorInfo, onRetryCurrentView }: ExportErrorDialogProps) {
  // The details are open for one explanation only: each failure brings a new one, so they
  // start closed each time the dialog is shown.
  const [detailsFor, setDetailsFor] = useState<ExportErrorInfo | null>(null);
  const showDetails = errorInfo !== null && detailsFor === errorInfo;

  if (!isOpen || !errorInfo) return null;

  return (
    <div className="modal-overlay" onClick={onClose} data-testid="export-error-dialog">
      <div
        role="dialog"
        aria-label={errorInfo.title}
        className="card mx-4 w-full max-w-lg"
        onClick={(e) => e.stopPropagation()}
      >
        <div className="flex items-start gap-3 border-b border-[var(--border)] p-4">
          <AlertTriangle size={20} className="mt-0.5 shrink-0 text-red-400" />
          <div className="min-w-0 flex-1">
            <h2 className="text-lg font-semibold text-red-400">{errorInfo.title}</h2>
            <p className="text-sm text-[var(--text-secondary)]">{errorInfo.message}</p>
          </div>
          <button type="button" aria-label="Close" className="icon-btn" onClick={onClose}>
            <X size={16} />
          </button>
        </div>
        <div className="flex flex-col gap-3 p-4">
          <div>
            <p className="mb-2 text-sm font-medium text-[var(--text-primary)]">What you can try:</p>
            <ul className="flex flex-col gap-1 text-sm text-[var(--text-secondary)]" data-testid="export-error-suggestions">
              {errorInfo.suggestions.map((s) => (
                <li key={s} className="flex gap-2">
                  <span className="text-cyan-500">•</span>
                  <span>{s}</span>
                </li>
              ))}
            </ul>
          </div>
          {errorInfo.rawError !== '' && (
            <div>
              <button
                type="button"
                className="flex items-center gap-1 text-xs text-[var(--text-muted)] hover:text-[var(--text-primary)]"
                aria-expanded={showDetails}
                onClick={() => setDetailsFor(showDetails ? null : errorInfo)}
              >
                <ChevronDown size={14} className={`transition-transform ${showDetails ? 'rotate-180' : ''}`} />
                Show technical details
              </button>
              {showDetails && (
                <pre
                  className="mt-2 max-h-32 overflow-auto rounded-md bg-[var(--background-secondary)] p-2 text-xs break-words whitespace-pre-wrap text-[var(--text-muted)]"
                  style={{ border: '1px solid var(--border)' }}
                  data-testid="export-error-raw"
                >
                  {errorInfo.rawError}
                </pre>
              )}
            </div>
          )}
        </div>
        <div className="flex justify-end gap-3 border-t border-[var(--border)] p-4">
          {onRetryCurrentView && (
            <button type="button" className="btn btn-secondary text-sm" onClick={onRetryCurrentView}>
              Export Current View Instead
            </button>
          )}
          <button type="button" className="btn btn-primary text-sm" onClick={onClose}>
            Close
          </button>
        </div>
      </div>
    </div>
  );
}
