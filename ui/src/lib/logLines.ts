export type LogLineKind = 'error' | 'success' | 'warning' | 'info';

/** Keyword test on the whole entry, lower-cased, timestamp included; the first hit wins. */
export function classifyLogLine(entry: string): LogLineKind {
  const text = entry.toLowerCase();
  if (text.includes('error') || text.includes('failed') || text.includes('failure')) return 'error';
  if (text.includes('success') || text.includes('connected') || text.includes('completed')) return 'success';
  if (text.includes('warning') || text.includes('warn')) return 'warning';
  return 'info';
}

const STAMPED_LINE = /^\[([^\]]+)\]\s*(.*)$/;

/** "[stamp] message" into its parts; an entry without a leading stamp, or spanning lines, is all message. */
export function splitLogLine(entry: string): { timestamp: string; message: string } {
  // Without the "s" flag "." stops at line breaks, and "$" only matches at the very end.
  const match = STAMPED_LINE.exec(entry);
  if (!match) return { timestamp: '', message: entry };
  return { timestamp: match[1], message: match[2] };
}
