// The compact list of saved connections at the bottom of the connected view.
import { Pencil, Plus } from 'lucide-react';
import type { ConnectionInfo } from '../../bridge/types';

export interface SavedConnectionPanelProps {
  connections: ConnectionInfo[];
  activeConnectionId: string | null;
  onConnect: (id: string) => void;
  onEdit: (connection: ConnectionInfo) => void;
  onNewConnection: () => void;
}

export const SECTION_TITLE = 'text-xs font-semibold uppercase tracking-wider text-[var(--text-muted)]';

export function SavedConnectionPanel(props: SavedConnectionPanelProps) {
  return (
    <div className="max-h-64 shrink-0 overflow-auto border-t border-[var(--border)]" data-testid="saved-connection-panel">
      <div className="sticky top-0 z-10 flex items-center justify-between border-b border-[var(--border)] bg-[var(--card)] px-4 py-2 backdrop-blur-[4px]">
        <span className={SECTION_TITLE}>Connections</span>
        <button type="button" className="icon-btn" title="New connection" aria-label="New connection" onClick={props.onNewConnection}>
          <Plus className="h-4 w-4" aria-hidden />
        </button>
      </div>
      <div className="flex flex-col gap-1 p-2">
        {props.connections.map((c) => {
          const active = c.id === props.activeConnectionId;
          return (
            <div
              key={c.id}
              className={`group flex cursor-pointer items-center gap-2 rounded-lg px-3 py-2 text-sm transition-colors ${
                active
                  ? 'bg-[rgba(99,102,241,0.2)] text-[#4f46e5] dark:text-[#a5b4fc]'
                  : 'text-[var(--text-muted)] hover:bg-black/5 dark:hover:bg-white/5'
              }`}
              data-connection-row={c.name}
              data-active={active}
              onClick={() => {
                if (!c.is_connected) props.onConnect(c.id);
              }}
            >
              <span className={`status-dot ${c.is_connected ? 'connected' : 'disconnected'}`} />
              <span className="min-w-0 flex-1 truncate">{c.name}</span>
              {!c.is_connected && (
                <button
                  type="button"
                  className="p-1 text-[var(--text-muted)] opacity-0 transition-opacity group-hover:opacity-100"
                  title="Edit"
                  aria-label="Edit"
                  onClick={(e) => {
                    e.stopPropagation();
                    props.onEdit(c);
                  }}
                >
                  <Pencil className="h-3 w-3" aria-hidden />
                </button>
              )}
            </div>
          );
        })}
      </div>
    </div>
  );
}
