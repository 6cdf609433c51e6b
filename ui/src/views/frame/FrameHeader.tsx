// The header: application name, the active connection, the view switch, the server version
// badge and the theme toggle.
import { Code2, Database, ScrollText } from 'lucide-react';
import type { ConnectionInfo } from '../../bridge';
import { serverVersionBadge } from '../../lib/tabs';
import { ThemeToggle } from '../../theme/ThemeToggle';

export type AppView = 'tables' | 'query' | 'logs';

export const SWITCH_BUTTON = 'flex items-center gap-1.5 rounded-md px-3 py-1.5 text-xs font-medium transition-colors';
export const SWITCH_UNSELECTED = 'text-[var(--text-muted)] hover:bg-black/5 dark:hover:bg-white/5';

export interface FrameHeaderProps {
  activeConnection: ConnectionInfo | null;
  serverVersion: string | null;
  currentView: AppView;
  onViewChange: (view: AppView) => void;
}

export function FrameHeader({ activeConnection, serverVersion, currentView, onViewChange }: FrameHeaderProps) {
  const badge = serverVersionBadge(serverVersion);
  return (
    <header className="flex h-14 shrink-0 items-center justify-between border-b border-[var(--border)] bg-[var(--background-secondary)] px-6 backdrop-blur-[4px]">
      <div className="flex min-w-0 items-center gap-3">
        <Database className="h-6 w-6 shrink-0 text-[var(--primary)]" />
        <div className="min-w-0">
          <div className="text-sm font-semibold tracking-wide text-[var(--text-primary)]">Tessiva</div>
          <div className="flex items-center gap-1.5 text-xs" data-testid="header-connection">
            {activeConnection ? (
              <>
                <span className="status-dot connected" />
                <span className="max-w-[8rem] truncate text-[var(--text-muted)]">{activeConnection.name}</span>
              </>
            ) : (
              <span className="text-[var(--text-muted)]">Not connected</span>
            )}
          </div>
        </div>
      </div>
      <div className="flex items-center gap-3">
        <div className="flex rounded-lg bg-[var(--background)] p-0.5">
          <button
            type="button"
            title="Query Editor"
            aria-pressed={currentView === 'query'}
            className={`${SWITCH_BUTTON} ${currentView === 'query' ? 'bg-[rgba(99,102,241,0.2)] text-[#818cf8]' : SWITCH_UNSELECTED}`}
            onClick={() => onViewChange('query')}
          >
            <Code2 size={14} />
            Query
          </button>
          <button
            type="button"
            title="Logs"
            aria-pressed={currentView === 'logs'}
            className={`${SWITCH_BUTTON} ${currentView === 'logs' ? 'bg-[rgba(245,158,11,0.2)] text-[#fbbf24]' : SWITCH_UNSELECTED}`}
            onClick={() => onViewChange('logs')}
          >
            <ScrollText size={14} />
            Logs
          </button>
        </div>
        {badge && (
          <span className="badge badge-info font-mono" data-testid="server-version">
            {badge}
          </span>
        )}
        <ThemeToggle />
      </div>
    </header>
  );
}
