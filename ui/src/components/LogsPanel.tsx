import { AlertCircle, AlertTriangle, CheckCircle, Info, Terminal, Trash2 } from 'lucide-react';
import { useLayoutEffect, useRef } from 'react';
import { classifyLogLine, hasNewEntries, splitLogLine, type LogLineKind } from '../lib/logLines';

export interface LogsPanelProps {
  /** Entries exactly as get_logs answers them, oldest first. */
  logs: string[];
  onClear: () => void;
}

// The number of entries the core keeps.
const LOG_CAPACITY = 200;
// How near the end (in pixels) still counts as reading the end.
const FOLLOW_SLACK_PX = 24;

const KIND_LOOK: Record<LogLineKind, { Icon: typeof Info; icon: string; row: string; message: string }> = {
  error: {
    Icon: AlertCircle,
    icon: 'text-[#fb7185]',
    row: 'bg-[rgba(244,63,94,.05)] hover:bg-[rgba(244,63,94,.1)]',
    message: 'text-[#e11d48] dark:text-[#fda4af]',
  },
  success: {
    Icon: CheckCircle,
    icon: 'text-[#34d399]',
    row: 'bg-[rgba(16,185,129,.05)] hover:bg-[rgba(16,185,129,.1)]',
    message: 'text-[#059669] dark:text-[#6ee7b7]',
  },
  warning: {
    Icon: AlertTriangle,
    icon: 'text-[#fbbf24]',
    row: 'bg-[rgba(245,158,11,.05)] hover:bg-[rgba(245,158,11,.1)]',
    message: 'text-[#d97706] dark:text-[#fcd34d]',
  },
  info: {
    Icon: Info,
    icon: 'text-[#64748b]',
    row: 'bg-[var(--card)]',
    message: 'text-[var(--text-secondary)]',
  },
};

export function LogsPanel({ logs, onClear }: LogsPanelProps) {
  const endRef = useRef<HTMLDivElement>(null);
  const bodyRef = useRef<HTMLDivElement>(null);
  // What the last render showed: its entries and its scroll height (null before the first).
  const shown = useRef<{ logs: string[]; scrollHeight: number } | null>(null);

  // The view follows the newest entry only while it is at the end and new entries arrived: a
  // poll that brings nothing new, or a reader scrolled up, keeps the view where it is.
  useLayoutEffect(() => {
    const body = bodyRef.current;
    if (!body) return;
    const before = shown.current;
    const wasAtEnd = before === null || body.scrollTop + body.clientHeight >= before.scrollHeight - FOLLOW_SLACK_PX;
    if (before === null || (wasAtEnd && hasNewEntries(before.logs, logs))) {
      endRef.current?.scrollIntoView?.({ behavior: before === null ? 'auto' : 'smooth', block: 'end' });
    }
    shown.current = { logs, scrollHeight: body.scrollHeight };
  }, [logs]);

  return (
    <div className="flex h-full min-h-0 flex-col bg-[var(--background)]" data-testid="logs-panel">
      <div className="sticky top-0 z-10 flex items-center justify-between border-b border-[var(--border)] bg-[var(--card)] px-4 py-3 backdrop-blur-[4px]">
        <div className="flex items-center">
          <span className="text-sm font-semibold text-[var(--text-secondary)]">Application Logs</span>
          <span className="badge badge-info ml-3" data-testid="logs-count">
            {logs.length}/{LOG_CAPACITY}
          </span>
        </div>
        <button
          type="button"
          className="btn btn-ghost flex items-center gap-2 !text-[#f43f5e] dark:!text-[#fb7185] hover:!bg-[rgba(244,63,94,.1)] hover:!text-[#e11d48] dark:hover:!text-[#fda4af]"
          disabled={logs.length === 0}
          onClick={onClear}
        >
          <Trash2 size={16} />
          Clear
        </button>
      </div>
      <div className="min-h-0 flex-1 overflow-auto p-4" ref={bodyRef}>
        {logs.length === 0 ? (
          <div className="flex h-full flex-col items-center justify-center text-[var(--text-muted)]">
            <Terminal className="h-12 w-12 text-[#334155]" />
            <p className="mt-4 text-sm">No logs yet</p>
            <p className="mt-1 text-xs">Activity will appear here</p>
          </div>
        ) : (
          <div className="flex flex-col gap-1">
            {logs.map((entry, i) => {
              const kind = classifyLogLine(entry);
              const look = KIND_LOOK[kind];
              const { timestamp, message } = splitLogLine(entry);
              const Icon = look.Icon;
              return (
                <div
                  key={i}
                  data-kind={kind}
                  className={`log-line flex items-start gap-3 rounded-lg px-3 py-2 font-mono text-xs transition-colors duration-150 ${look.row}`}
                >
                  <Icon className={`h-3.5 w-3.5 shrink-0 ${look.icon}`} />
                  <span className="shrink-0 text-[var(--text-muted)]">{timestamp}</span>
                  <span className={`flex-1 whitespace-pre-wrap break-words ${look.message}`}>{message}</span>
                </div>
              );
            })}
            <div ref={endRef} />
          </div>
        )}
      </div>
    </div>
  );
}
