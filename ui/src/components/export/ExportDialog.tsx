// Where the user picks what to export to CSV and whether to write a header line. It stays
// mounted while closed (rendering nothing), so a reopened dialog shows the last choices.
import { AlertTriangle, Download, Loader2, X } from 'lucide-react';
import { useState, type ReactNode } from 'react';
import {
  exportButtonState,
  exportSizeLevel,
  exportSummary,
  groupDigits,
  sizeWarningText,
  type ExportScope,
  type RowCount,
} from '../../lib/exportCsv';

export interface ExportDialogProps {
  isOpen: boolean;
  onClose: () => void;
  onExport: (scope: ExportScope, includeHeaders: boolean) => void;
  currentRowCount: number;
  selectedRowCount: number;
  totalRowCount: RowCount | null;
  isEstimate: boolean;
  isCountLoading: boolean;
  onRequestCount: (exact: boolean) => void;
  /** The label of the "All rows" scope: it says when a filter applies. */
  allRowsLabel: string;
  isExporting: boolean;
  columnCount: number;
  /** "schema.table"; absent in the query view. */
  tableName?: string;
  /** A new record chooses its scope (the retry with the current view). */
  scopeRequest?: { scope: ExportScope } | null;
}

interface ScopeCardProps {
  value: ExportScope;
  chosen: ExportScope;
  label: string;
  onChoose: (scope: ExportScope) => void;
  children: ReactNode;
}

function ScopeCard({ value, chosen, label, onChoose, children }: ScopeCardProps) {
  const isChosen = value === chosen;
  return (
    <label
      className={`flex cursor-pointer items-start gap-3 rounded-lg border border-[var(--border)] p-3 hover:bg-slate-800/50 ${
        isChosen ? 'bg-[var(--background-secondary)]' : 'bg-transparent'
      }`}
      data-scope={value}
    >
      <input type="radio" name="scope" className="mt-1" checked={isChosen} onChange={() => onChoose(value)} />
      <div className="flex flex-col">
        <span className="text-sm font-medium text-[var(--text-primary)]">{label}</span>
        <span className="text-xs text-[var(--text-muted)]">{children}</span>
      </div>
    </label>
  );
}

export function ExportDialog(props: ExportDialogProps) {
  const { isOpen, onClose, onExport, totalRowCount, isEstimate, isExporting, columnCount, tableName } = props;
  const [scope, setScope] = useState<ExportScope>('current');
  const [includeHeaders, setIncludeHeaders] = useState(true);
  const [acknowledged, setAcknowledged] = useState(false);

  // A new scope request chooses its scope once; the user's later choices stand.
  const [seenRequest, setSeenRequest] = useState(props.scopeRequest);
  if (props.scopeRequest !== seenRequest) {
    setSeenRequest(props.scopeRequest);
    if (props.scopeRequest) setScope(props.scopeRequest.scope);
  }

  if (!isOpen) return null;

  // "Selected rows" is only offered while rows are selected; a choice of it falls back.
  const effectiveScope: ExportScope = scope === 'selected' && props.selectedRowCount <= 0 ? 'current' : scope;
  const level = exportSizeLevel(effectiveScope, totalRowCount);
  const counts = {
    currentRowCount: props.currentRowCount,
    selectedRowCount: props.selectedRowCount,
    totalRowCount,
    isEstimate,
  };
  const button = exportButtonState(effectiveScope, totalRowCount, isExporting, acknowledged);

  const countLine = () => {
    if (props.isCountLoading) {
      return (
        <span className="inline-flex items-center gap-1">
          <Loader2 size={12} className="animate-spin" /> Counting...
        </span>
      );
    }
    const countLink = (exact: boolean, text: string) => (
      <button
        type="button"
        className="text-indigo-400 hover:underline"
        onClick={(e) => {
          e.preventDefault();
          props.onRequestCount(exact);
        }}
      >
        {text}
      </button>
    );
    if (totalRowCount !== null) {
      return (
        <>
          {(isEstimate ? '~' : '') + groupDigits(totalRowCount) + ' rows '}
          {isEstimate && countLink(true, '(get exact count)')}
        </>
      );
    }
    return countLink(false, 'Count rows');
  };

  return (
    <div className="modal-overlay" onClick={onClose} data-testid="export-dialog">
      <div
        role="dialog"
        aria-label="Export to CSV"
        className="card mx-4 w-full max-w-md"
        onClick={(e) => e.stopPropagation()}
      >
        <div className="flex items-center justify-between border-b border-[var(--border)] px-4 py-3">
          <h2 className="text-lg font-semibold text-[var(--text-primary)]">Export to CSV</h2>
          <button type="button" aria-label="Close" className="icon-btn" onClick={onClose}>
            <X size={16} />
          </button>
        </div>
        <div className="flex flex-col gap-4 p-4">
          {tableName !== undefined && (
            <p className="text-sm text-[var(--text-muted)]">
              Table: <span className="font-medium text-cyan-500">{tableName}</span>
            </p>
          )}
          <div role="radiogroup" aria-label="Export Scope" className="flex flex-col gap-2">
            <span className="text-sm font-medium text-[var(--text-secondary)]">Export Scope</span>
            <ScopeCard value="current" chosen={effectiveScope} label="Current view" onChoose={setScope}>
              {groupDigits(props.currentRowCount) + ' rows loaded'}
            </ScopeCard>
            {props.selectedRowCount > 0 && (
              <ScopeCard value="selected" chosen={effectiveScope} label="Selected rows" onChoose={setScope}>
                {groupDigits(props.selectedRowCount) + ' rows selected'}
              </ScopeCard>
            )}
            <ScopeCard value="all" chosen={effectiveScope} label={props.allRowsLabel} onChoose={setScope}>
              <span data-testid="export-count-line">{countLine()}</span>
            </ScopeCard>
          </div>
          <label className="flex items-center gap-2 text-sm text-[var(--text-secondary)]">
            <input type="checkbox" checked={includeHeaders} onChange={(e) => setIncludeHeaders(e.target.checked)} />
            Include column headers
          </label>
          <div className="rounded-lg bg-[var(--background-secondary)] p-3 text-sm text-[var(--text-secondary)]" data-testid="export-summary">
            <p>{exportSummary(effectiveScope, counts, columnCount)}</p>
            {effectiveScope === 'all' && level === 'none' && (
              <p className="mt-1 text-xs text-amber-500">⚠ Exporting all rows may take longer for large tables.</p>
            )}
          </div>
          {level !== 'none' && (
            <div
              className={`flex gap-3 rounded-lg border p-3 ${
                level === 'danger' ? 'border-red-800 bg-red-950/50' : 'border-amber-800 bg-amber-950/50'
              }`}
              data-testid="export-size-warning"
            >
              <AlertTriangle size={18} className={`shrink-0 ${level === 'danger' ? 'text-red-400' : 'text-amber-400'}`} />
              <div className="flex flex-col gap-1">
                <span className={`text-sm font-medium ${level === 'danger' ? 'text-red-400' : 'text-amber-400'}`}>
                  {level === 'danger' ? 'Very large export - may fail' : 'Large dataset warning'}
                </span>
                <span className="text-xs text-[var(--text-secondary)]">{sizeWarningText(level, totalRowCount)}</span>
                {level === 'danger' && (
                  <label className="mt-1 flex items-center gap-2 text-xs text-[var(--text-secondary)]">
                    <input type="checkbox" checked={acknowledged} onChange={(e) => setAcknowledged(e.target.checked)} />
                    I understand this export may fail
                  </label>
                )}
              </div>
            </div>
          )}
        </div>
        <div className="flex justify-end gap-3 border-t border-[var(--border)] p-4">
          <button type="button" className="btn btn-secondary text-sm" disabled={isExporting} onClick={onClose}>
            Cancel
          </button>
          <button
            type="button"
            className="btn btn-primary flex items-center gap-2 text-sm"
            disabled={button.disabled}
            title={button.title}
            onClick={() => onExport(effectiveScope, includeHeaders)}
          >
            {isExporting ? (
              <>
                <Loader2 size={14} className="animate-spin" />
                Exporting...
              </>
            ) : (
              <>
                <Download size={14} />
                Export CSV
              </>
            )}
          </button>
        </div>
      </div>
    </div>
  );
}
