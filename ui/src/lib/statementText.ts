// The end of a statement as the engine reads it: the text before its trailing semicolons,
// comments and blanks. A wrapper puts the statement inside parentheses, where any of those
// would be a syntax error or swallow the closing parenthesis. The core's paging wrapper cuts
// statements by the same rules (core/query/paging.cpp).
import type { DbType } from '../bridge/types';

const SPACE = /\s/;
const WORD = /[A-Za-z0-9_$\u0080-\uffff]/;
const DOLLAR_TAG = /^\$(?:[A-Za-z_\u0080-\uffff][A-Za-z0-9_\u0080-\uffff]*)?\$/;

/** Index just past a quoted run opened at `i` by `quote`; `backslash`: a backslash escapes the next character. */
function quotedEnd(sql: string, i: number, quote: string, backslash: boolean): number {
  let j = i + 1;
  while (j < sql.length) {
    const ch = sql[j];
    if (backslash && ch === '\\') {
      j += 2;
      continue;
    }
    if (ch === quote) {
      if (sql[j + 1] === quote) {
        j += 2;
        continue;
      }
      return j + 1;
    }
    j++;
  }
  return sql.length;
}

/** Index just past the line comment at `i` (its line break included), or the end. */
function lineEnd(sql: string, i: number): number {
  const end = sql.indexOf('\n', i);
  return end < 0 ? sql.length : end + 1;
}

/** Index just past the block comment at `i`; PostgreSQL nests them. */
function blockEnd(sql: string, i: number, nested: boolean): number {
  let depth = 0;
  let j = i;
  while (j < sql.length) {
    if (sql[j] === '/' && sql[j + 1] === '*') {
      depth = nested ? depth + 1 : 1;
      j += 2;
    } else if (sql[j] === '*' && sql[j + 1] === '/') {
      depth--;
      j += 2;
      if (depth === 0) return j;
    } else {
      j++;
    }
  }
  return sql.length;
}

/**
 * `sql` up to the end of its last token that is not white space, a comment or a semicolon:
 * "SELECT 1; -- note" gives "SELECT 1". Strings, quoted names and (on PostgreSQL) dollar
 * quotes are read whole, so a ";" or "--" inside them stays. MySQL's executable comments
 * ("/*! … *\/") are statement text.
 */
export function statementBody(sql: string, engine: DbType): string {
  const mysql = engine === 'mysql';
  const n = sql.length;
  let last = 0;
  let i = 0;
  while (i < n) {
    const ch = sql[i];
    const next = sql[i + 1];
    if (SPACE.test(ch) || ch === ';') {
      i++;
      continue;
    }
    // MySQL reads "--" as a comment only before white space or a control character.
    if (ch === '-' && next === '-' && (!mysql || i + 2 >= n || sql.charCodeAt(i + 2) <= 32)) {
      i = lineEnd(sql, i);
      continue;
    }
    if (ch === '#' && mysql) {
      i = lineEnd(sql, i);
      continue;
    }
    if (ch === '/' && next === '*') {
      const executable = mysql && (sql[i + 2] === '!' || (sql[i + 2] === 'M' && sql[i + 3] === '!'));
      const end = blockEnd(sql, i, engine === 'postgres');
      if (executable) last = end;
      i = end;
      continue;
    }
    let end: number;
    if (ch === "'") {
      end = quotedEnd(sql, i, "'", mysql);
    } else if (ch === '"') {
      end = quotedEnd(sql, i, '"', mysql);
    } else if (ch === '`' && engine !== 'postgres') {
      end = quotedEnd(sql, i, '`', false);
    } else if (ch === '[' && engine === 'sqlite') {
      const close = sql.indexOf(']', i + 1);
      end = close < 0 ? n : close + 1;
    } else if (ch === '$' && engine === 'postgres' && DOLLAR_TAG.test(sql.slice(i, i + 64))) {
      const tag = DOLLAR_TAG.exec(sql.slice(i, i + 64))![0];
      const close = sql.indexOf(tag, i + tag.length);
      end = close < 0 ? n : close + tag.length;
    } else if (WORD.test(ch)) {
      end = i + 1;
      while (end < n && WORD.test(sql[end])) end++;
      // E'…' on PostgreSQL: a string in which backslashes escape.
      if (engine === 'postgres' && end === i + 1 && (ch === 'E' || ch === 'e') && sql[end] === "'") {
        end = quotedEnd(sql, end, "'", true);
      }
    } else {
      end = i + 1;
    }
    last = end;
    i = end;
  }
  return sql.slice(0, last);
}
