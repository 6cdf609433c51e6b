// Listens to "export-progress" while the panel is mounted and raises the success toast of a
// finished "All rows" export. Only the current export's events count (any while none is
// current); a taken "complete" clears the current export id 2000 ms later.
import { useEffect, type MutableRefObject } from 'react';
import { listenEvent } from '../../bridge';
import { completeExportMessage, takesProgress } from '../../lib/exportCsv';
import { useToast } from '../../toast/ToastProvider';

export const CLEAR_EXPORT_ID_MS = 2000;

export function useExportProgress(currentExportId: MutableRefObject<string | null>): void {
  const { addToast } = useToast();

  useEffect(() => {
    let mounted = true;
    let unlisten: (() => void) | null = null;
    const timers = new Set<ReturnType<typeof setTimeout>>();

    listenEvent('export-progress', (progress) => {
      if (!takesProgress(currentExportId.current, progress)) return;
      if (progress.phase !== 'complete') return;
      addToast({ type: 'success', title: 'Export Complete', message: completeExportMessage(progress), duration: 6000 });
      const taken = currentExportId.current;
      const timer = setTimeout(() => {
        timers.delete(timer);
        // An export started meanwhile keeps its own id.
        if (currentExportId.current === taken) currentExportId.current = null;
      }, CLEAR_EXPORT_ID_MS);
      timers.add(timer);
    })
      .then((stop) => {
        if (mounted) unlisten = stop;
        else stop();
      })
      .catch((e) => console.error('Failed to setup export progress listener:', e));

    return () => {
      mounted = false;
      unlisten?.();
      for (const t of timers) clearTimeout(t);
      timers.clear();
    };
  }, [currentExportId, addToast]);
}
