// The query panel's CSV export state: the dialog's open flag, the exporting flag, the scope
// of the last export, the current export id and the error explanation; and the operations
// that open the dialog, run an export and retry with the current view.
import { useCallback, useRef, useState } from 'react';
import { useStableCallback } from '../../hooks/useStableCallback';
import { exportCsv, exportCsvChunked, pickExportPath, type QueryResult } from '../../bridge';
import {
  classifyExportError,
  defaultExportFileName,
  failedExportMessage,
  localExportMessage,
  qualifiedTableName,
  rowsForScope,
  type ExportErrorInfo,
  type ExportScope,
  type RowCount,
  type TableRef,
} from '../../lib/exportCsv';
import { uuidV4 } from '../../lib/uuid';
import { useToast } from '../../toast/ToastProvider';
import { useExportProgress } from './useExportProgress';

/** What the export reads from the panel, as it stands when asked. */
export interface CsvExportSource {
  connectionId: string | null;
  queryResult: QueryResult | null;
  tableContext: TableRef | null | undefined;
  /** The statement whose rows are shown, with its sort or filter wrapper. */
  sqlText: string;
  rowCount: RowCount | null;
  /** Positions of the selected rows among the loaded rows. */
  selection: Iterable<number>;
  fetchRowCount: (exact: boolean) => void;
}

export interface CsvExport {
  isDialogOpen: boolean;
  isExporting: boolean;
  lastScope: ExportScope | null;
  errorInfo: ExportErrorInfo | null;
  /** Changes when the dialog is to show a scope chosen from outside. */
  scopeRequest: { scope: ExportScope } | null;
  openExportDialog: () => void;
  closeExportDialog: () => void;
  handleExport: (scope: ExportScope, includeHeaders: boolean) => Promise<void>;
  closeErrorDialog: () => void;
  retryCurrentView: () => void;
}

export function useCsvExport(source: CsvExportSource): CsvExport {
  const { addToast } = useToast();
  const exportIdRef = useRef<string | null>(null);
  const [isDialogOpen, setDialogOpen] = useState(false);
  const [isExporting, setIsExporting] = useState(false);
  const [lastScope, setLastScope] = useState<ExportScope | null>(null);
  const [errorInfo, setErrorInfo] = useState<ExportErrorInfo | null>(null);
  const [scopeRequest, setScopeRequest] = useState<{ scope: ExportScope } | null>(null);

  useExportProgress(exportIdRef);

  const openExportDialog = useStableCallback(() => {
    if (source.tableContext && source.rowCount === null) source.fetchRowCount(false);
    setDialogOpen(true);
  });

  const closeExportDialog = useCallback(() => setDialogOpen(false), []);

  const handleExport = useStableCallback(async (scope: ExportScope, includeHeaders: boolean) => {
    // Read once: the export works on what the user saw when choosing it.
    const s = source;
    const result = s.queryResult;
    const connectionId = s.connectionId;
    if (!result || !connectionId) return;
    const table = s.tableContext ?? null;
    const exportId = uuidV4();
    exportIdRef.current = exportId;
    setIsExporting(true);
    setLastScope(scope);
    const forgetId = () => {
      if (exportIdRef.current === exportId) exportIdRef.current = null;
    };
    try {
      const path = await pickExportPath(defaultExportFileName(table));
      if (path === null || path === undefined) {
        forgetId();
        return;
      }
      if (scope === 'all') {
        await exportCsvChunked(connectionId, s.sqlText, path, includeHeaders, s.rowCount, exportId, qualifiedTableName(table));
        setDialogOpen(false);
      } else {
        const rows = rowsForScope(result.rows, scope, s.selection);
        await exportCsv(rows, result.columns, path, includeHeaders);
        setDialogOpen(false);
        addToast({
          type: 'success',
          title: 'Export Complete',
          message: localExportMessage(rows.length, scope, path),
          duration: 5000,
        });
      }
    } catch (e) {
      const info = classifyExportError(e);
      setErrorInfo(info);
      setDialogOpen(false);
      addToast({ type: 'error', title: 'Export Failed', message: failedExportMessage(table, info.title), duration: 8000 });
      forgetId();
    } finally {
      setIsExporting(false);
    }
  });

  const closeErrorDialog = useCallback(() => setErrorInfo(null), []);

  const retryCurrentView = useStableCallback(() => {
    setErrorInfo(null);
    if (!source.queryResult || !source.connectionId) return;
    setScopeRequest({ scope: 'current' });
    setDialogOpen(true);
  });

  return {
    isDialogOpen,
    isExporting,
    lastScope,
    errorInfo,
    scopeRequest,
    openExportDialog,
    closeExportDialog,
    handleExport,
    closeErrorDialog,
    retryCurrentView,
  };
}
