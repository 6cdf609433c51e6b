// Whether a statement only reads rows, so that the page may run it again inside a sort or
// filter wrapper. Anything that changes data or the schema, or holds more than one statement,
// is never run implicitly.
import type { DbType } from '../bridge/types';
import { defaultDialect, isStatementToken, lexSql } from './sqlLexer';

const LEADING = new Set(['SELECT', 'WITH', 'VALUES', 'TABLE']);
// Words by which a row query writes or locks: data-changing CTEs, SELECT … INTO, FOR UPDATE.
// Other statements never start with a leading word, and a second statement is refused.
const WRITING = new Set(['INSERT', 'UPDATE', 'DELETE', 'MERGE', 'INTO', 'LOCK']);

/** The bare words of `sql` outside strings, quoted names and comments, upper-cased; null when more than one statement follows. */
function bareWords(sql: string, engine: DbType): string[] | null {
  const words: string[] = [];
  let ended = false;
  for (const t of lexSql(sql, defaultDialect(engine))) {
    // MySQL runs the text of /*! … */ comments: its marks are read through.
    if (!isStatementToken(t.kind) || t.kind === 'code_open' || t.kind === 'code_close') continue;
    if (t.kind === 'punct' && t.text === ';') {
      ended = true;
      continue;
    }
    if (ended) return null;
    if (t.kind === 'word' && /^[A-Za-z_]/.test(t.text)) words.push(t.text.toUpperCase());
  }
  return words;
}

/** True for SELECT, WITH … SELECT, VALUES and TABLE statements that change nothing. */
export function isRowQuery(sql: string, engine: DbType): boolean {
  const words = bareWords(sql, engine);
  if (words === null || words.length === 0 || !LEADING.has(words[0])) return false;
  return !words.some((w) => WRITING.has(w));
}
