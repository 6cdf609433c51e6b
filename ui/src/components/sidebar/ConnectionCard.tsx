// One saved connection in the connection list view, with its actions and the delete confirmation.
import { Check, Database, Pencil, Trash2, X } from 'lucide-react';
import type { ConnectionInfo } from '../../bridge/types';

export interface ConnectionCardProps {
  connection: ConnectionInfo;
  isLoading: boolean;
  confirming: boolean;
  onConnect: () => void;
  onEdit: () => void;
  onAskDelete: () => void;
  onConfirmDelete: () => void;
  onCancelDelete: () => void;
}

const SMALL_ICON_BUTTON = 'rounded-lg p-1.5 transition-colors duration-200 disabled:cursor-not-allowed disabled:opacity-40';

export function ConnectionCard(props: ConnectionCardProps) {
  const c = props.connection;
  return (
    <div
      className="rounded-xl border border-transparent bg-[var(--card)] p-3 transition-all duration-200 hover:border-[#e5e7eb] dark:hover:border-[#334155]"
      data-connection={c.name}
      data-connection-id={c.id}
    >
      <div className="flex items-start gap-3">
        <div className="rounded-lg bg-[var(--card-hover)] p-2">
          <Database className="h-4 w-4 text-[var(--text-muted)]" aria-hidden />
        </div>
        <div className="min-w-0 flex-1">
          <div className="truncate text-sm font-medium text-[var(--text-primary)]">{c.name}</div>
          <div className="mt-0.5 truncate font-mono text-xs text-[var(--text-muted)]">
            {c.host}:{String(c.port)}
          </div>
          <div className="truncate font-mono text-xs text-[var(--text-muted)]">{c.database}</div>
        </div>
      </div>
      <div className="mt-3 flex items-center gap-2 border-t border-[var(--border)] pt-3">
        <button
          type="button"
          className="flex-1 rounded-lg bg-[rgba(16,185,129,0.1)] px-3 py-1.5 text-xs font-medium text-[#059669] transition-colors duration-200 hover:bg-[rgba(16,185,129,0.2)] disabled:cursor-not-allowed disabled:opacity-40 dark:text-[#34d399]"
          disabled={props.isLoading}
          onClick={props.onConnect}
        >
          Connect
        </button>
        <button
          type="button"
          className={`${SMALL_ICON_BUTTON} text-[var(--text-muted)] hover:bg-black/5 dark:hover:bg-white/10`}
          title="Edit"
          aria-label="Edit"
          disabled={props.isLoading}
          onClick={props.onEdit}
        >
          <Pencil className="h-3.5 w-3.5" aria-hidden />
        </button>
        {props.confirming ? (
          <div className="flex items-center gap-1">
            <button
              type="button"
              className={`${SMALL_ICON_BUTTON} bg-[rgba(244,63,94,0.2)] text-[#f43f5e] hover:bg-[rgba(244,63,94,0.3)] dark:text-[#fb7185]`}
              title="Confirm delete"
              aria-label="Confirm delete"
              disabled={props.isLoading}
              onClick={props.onConfirmDelete}
            >
              <Check className="h-3.5 w-3.5" aria-hidden />
            </button>
            <button
              type="button"
              className={`${SMALL_ICON_BUTTON} text-[var(--text-muted)] hover:bg-black/5 dark:hover:bg-white/10`}
              title="Cancel"
              aria-label="Cancel"
              onClick={props.onCancelDelete}
            >
              <X className="h-3.5 w-3.5" aria-hidden />
            </button>
          </div>
        ) : (
          <button
            type="button"
            className={`${SMALL_ICON_BUTTON} text-[var(--text-muted)] hover:bg-[rgba(244,63,94,0.2)] hover:text-[#f43f5e] dark:hover:text-[#fb7185]`}
            title="Delete"
            aria-label="Delete"
            disabled={props.isLoading}
            onClick={props.onAskDelete}
          >
            <Trash2 className="h-3.5 w-3.5" aria-hidden />
          </button>
        )}
      </div>
    </div>
  );
}
