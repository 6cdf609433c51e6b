import { Copy } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { copyableTitle, isLongValue } from '../../lib/tableStructure';

const COPIED_MS = 1500;

/** A default expression: a short one copies on click, a long one expands and offers "Copy". */
export function CopyableValue({ value }: { value: string | null }) {
  const [expanded, setExpanded] = useState(false);
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );

  if (value === null || value === '') return null;
  const long = isLongValue(value);

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(value);
    } catch (err) {
      console.error('Failed to copy:', err);
      return;
    }
    setCopied(true);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };

  return (
    <div className="group font-mono text-xs text-[var(--text-muted)]" data-testid="copyable-value">
      <div
        className="flex cursor-pointer items-center gap-1 hover:text-cyan-500 dark:hover:text-cyan-400"
        title={copyableTitle(value, expanded)}
        onClick={() => (long ? setExpanded((e) => !e) : void copy())}
      >
        <span className={long && expanded ? 'break-all whitespace-pre-wrap' : 'max-w-xs truncate'} data-testid="copyable-text">
          {value}
        </span>
        {copied ? (
          <span className="text-xs text-green-500">✓</span>
        ) : long ? (
          <span className="text-xs opacity-50 group-hover:opacity-100">{expanded ? '▲' : '▼'}</span>
        ) : (
          <Copy className="h-3 w-3 shrink-0 opacity-0 group-hover:opacity-50" aria-hidden />
        )}
      </div>
      {long && expanded && (
        <button
          type="button"
          className="mt-1 rounded bg-black/5 px-2 py-0.5 text-xs hover:bg-cyan-500/20 hover:text-cyan-500 dark:bg-white/5"
          onClick={() => void copy()}
        >
          {copied ? 'Copied!' : 'Copy'}
        </button>
      )}
    </div>
  );
}
