// The progress of an opening connection, shown in the connection list view.
import { RefreshCw } from 'lucide-react';
import type { ConnectionProgress } from '../../bridge/types';

export function ProgressBlock({ progress }: { progress: ConnectionProgress }) {
  const failed = progress.phase === 'error';
  const settled = failed || progress.phase === 'complete';
  const percent = Math.max(0, Math.min(100, Number(progress.percent)));
  return (
    <div className="border-b border-[var(--border)] bg-[var(--card)] px-4 py-3" data-testid="connection-progress" data-phase={progress.phase}>
      <div className="mb-2 flex items-center gap-2">
        <RefreshCw className={`h-3.5 w-3.5 shrink-0 text-[var(--text-muted)] ${settled ? '' : 'animate-spin'}`} aria-hidden />
        <span
          className={`text-xs font-medium ${failed ? 'text-[var(--error)]' : 'text-[var(--text-secondary)]'}`}
          data-testid="connection-progress-message"
        >
          {progress.message}
        </span>
      </div>
      <div className="h-1.5 w-full overflow-hidden rounded-full bg-[var(--border)]">
        <div
          className="h-full rounded-full transition-[width] duration-300"
          style={{ width: `${percent}%`, background: failed ? '#f43f5e' : '#10b981' }}
          data-testid="connection-progress-bar"
        />
      </div>
    </div>
  );
}
