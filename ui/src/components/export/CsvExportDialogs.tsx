// The export dialog and the error dialog of one query panel, driven by its useCsvExport state.
import type { RowCount } from '../../lib/exportCsv';
import { ExportDialog } from './ExportDialog';
import { ExportErrorDialog } from './ExportErrorDialog';
import type { CsvExport } from './useCsvExport';

export interface CsvExportDialogsProps {
  exporter: CsvExport;
  currentRowCount: number;
  selectedRowCount: number;
  totalRowCount: RowCount | null;
  isEstimate: boolean;
  isCountLoading: boolean;
  onRequestCount: (exact: boolean) => void;
  allRowsLabel: string;
  columnCount: number;
  tableName?: string;
}

export function CsvExportDialogs({ exporter, ...counts }: CsvExportDialogsProps) {
  return (
    <>
      <ExportDialog
        {...counts}
        isOpen={exporter.isDialogOpen}
        onClose={exporter.closeExportDialog}
        onExport={(scope, includeHeaders) => void exporter.handleExport(scope, includeHeaders)}
        isExporting={exporter.isExporting}
        scopeRequest={exporter.scopeRequest}
      />
      <ExportErrorDialog
        isOpen={exporter.errorInfo !== null}
        onClose={exporter.closeErrorDialog}
        errorInfo={exporter.errorInfo}
        onRetryCurrentView={exporter.lastScope === 'all' ? exporter.retryCurrentView : undefined}
      />
    </>
  );
}
