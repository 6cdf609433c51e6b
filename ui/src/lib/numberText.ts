// When a typed text is a number. The filter builder and the row editor read numbers by these
// same rules, so a value typed into either means the same thing.
//
// A number is, after trimming white space, a decimal (optional sign, digits, an optional
// fraction of digits, an optional exponent) or an integer written with 0x, 0o or 0b (prefix
// letter in either case, no sign).

const DECIMAL = /^[+-]?\d+(\.\d+)?([eE][+-]?\d+)?$/;
const PREFIXED = /^0(?:[xX][0-9a-fA-F]+|[oO][0-7]+|[bB][01]+)$/;
const PLAIN_INTEGER = /^[+-]?\d+$/;

/** A number-like text read: a decimal as written, or an integer's exact value. */
export type NumberText = { kind: 'decimal'; text: string } | { kind: 'integer'; value: bigint };

/** The number a text holds (trimmed), or null when it does not read as a number. */
export function readNumberText(text: string): NumberText | null {
  const t = text.trim();
  if (t === '') return null;
  if (PREFIXED.test(t) || PLAIN_INTEGER.test(t)) return { kind: 'integer', value: BigInt(t.startsWith('+') ? t.slice(1) : t) };
  return DECIMAL.test(t) ? { kind: 'decimal', text: t } : null;
}

/**
 * A number-like text as an SQL numeric literal that every engine reads: decimal digits as typed
 * (blanks included), a 0x/0o/0b integer as its decimal value (PostgreSQL 15 and SQLite know no
 * such literals, MySQL reads 0x… as a binary string); null for a text that is no number.
 */
export function numberLiteral(text: string): string | null {
  const n = readNumberText(text);
  if (n === null) return null;
  return PREFIXED.test(text.trim()) && n.kind === 'integer' ? n.value.toString() : text;
}
