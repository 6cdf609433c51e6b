export type LogLineKind = 'error' | 'success' | 'warning' | 'info';

/** Keyword test on the whole entry, lower-cased, timestamp included; the first hit wins. */
export function classifyLogLine(entry: string): LogLineKind {
  const text = entry.toLowerCase();
  if (text.includes('error') || text.includes('failed') || text.includes('failure')) return 'error';
  if (text.includes('success') || text.includes('connected') || text.includes('completed')) return 'success';
  if (text.includes('warning') || text.includes('warn')) return 'warning';
  return 'info';
}

// The stamp is on the entry's first line; the message may span several.
const STAMPED_ENTRY = /^\[([^\]\n]+)\]\s*([\s\S]*)$/;

/** "[stamp] message" into its parts (a message over several lines keeps the stamp); an entry without a leading stamp is all message. */
export function splitLogLine(entry: string): { timestamp: string; message: string } {
  const match = STAMPED_ENTRY.exec(entry);
  if (!match) return { timestamp: '', message: entry };
  return { timestamp: match[1], message: match[2] };
}

/** Whether `next` holds entries that `previous` did not end with: the log grew or moved on. */
export function hasNewEntries(previous: readonly string[], next: readonly string[]): boolean {
  if (next.length === 0) return false;
  if (next.length !== previous.length) return next.length > previous.length || next.at(-1) !== previous.at(-1);
  return next.at(-1) !== previous.at(-1);
}
