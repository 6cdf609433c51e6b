// Whether a statement only reads rows, so that the page may run it again inside a sort or
// filter wrapper. Anything that changes data or the schema, or holds more than one statement,
// is never run implicitly.
import type { DbType } from '../bridge/types';

const LEADING = new Set(['SELECT', 'WITH', 'VALUES', 'TABLE']);
// Words by which a row query writes or locks: data-changing CTEs, SELECT … INTO, FOR UPDATE.
// Other statements never start with a leading word, and a second statement is refused.
const WRITING = new Set(['INSERT', 'UPDATE', 'DELETE', 'MERGE', 'INTO', 'LOCK']);

/** The bare words of `sql` outside strings, quoted names and comments, upper-cased; null when more than one statement follows. */
function bareWords(sql: string, engine: DbType): string[] | null {
  const words: string[] = [];
  let i = 0;
  let ended = false;
  const n = sql.length;
  while (i < n) {
    const ch = sql[i];
    if (ch === '-' && sql[i + 1] === '-') {
      const end = sql.indexOf('\n', i);
      i = end < 0 ? n : end + 1;
    } else if (ch === '#' && engine === 'mysql') {
      const end = sql.indexOf('\n', i);
      i = end < 0 ? n : end + 1;
    } else if (ch === '/' && sql[i + 1] === '*') {
      // MySQL runs the text of /*! … */ comments: read it as statement text.
      if (engine === 'mysql' && sql[i + 2] === '!') {
        i += 3;
        continue;
      }
      const end = sql.indexOf('*/', i + 2);
      i = end < 0 ? n : end + 2;
    } else if (ch === "'" || ch === '"' || ch === '`') {
      let j = i + 1;
      while (j < n) {
        if (sql[j] === '\\' && engine === 'mysql' && ch !== '`') {
          j += 2;
          continue;
        }
        if (sql[j] === ch) {
          if (sql[j + 1] === ch) {
            j += 2;
            continue;
          }
          break;
        }
        j++;
      }
      i = j + 1;
      if (ended) return null;
    } else if (ch === '$' && engine === 'postgres' && /^\$[A-Za-z_]?[A-Za-z0-9_]*\$/.test(sql.slice(i, i + 64))) {
      const tag = /^\$[A-Za-z_]?[A-Za-z0-9_]*\$/.exec(sql.slice(i, i + 64))![0];
      const end = sql.indexOf(tag, i + tag.length);
      i = end < 0 ? n : end + tag.length;
      if (ended) return null;
    } else if (ch === ';') {
      ended = true;
      i++;
    } else if (/[A-Za-z_]/.test(ch)) {
      let j = i + 1;
      while (j < n && /[A-Za-z0-9_$]/.test(sql[j])) j++;
      if (ended) return null;
      words.push(sql.slice(i, j).toUpperCase());
      i = j;
    } else {
      if (ended && !/\s/.test(ch)) return null;
      i++;
    }
  }
  return words;
}

/** True for SELECT, WITH … SELECT, VALUES and TABLE statements that change nothing. */
export function isRowQuery(sql: string, engine: DbType): boolean {
  const words = bareWords(sql, engine);
  if (words === null || words.length === 0 || !LEADING.has(words[0])) return false;
  return !words.some((w) => WRITING.has(w));
}
