// The page's one reader of SQL text: tokens by the engine's own rules (strings, quoted names,
// dollar quotes, comments that nest or run code), the same rules as the core's lexer, so that
// no decision about a statement sees a word inside a string or a comment. The cases in
// sqlLexerCases.json are read by both.
import type { DbType } from '../bridge/types';

export type SqlTokenKind =
  | 'space'
  | 'line_comment'
  | 'block_comment'
  /** MySQL's "/*!", "/*!50100" or "/*M!": the text up to code_close is statement text. */
  | 'code_open'
  | 'code_close'
  | 'word'
  | 'name'
  | 'string'
  | 'punct';

export interface SqlToken {
  kind: SqlTokenKind;
  text: string;
}

export interface SqlDialect {
  engine: DbType;
  /** A backslash escapes in plain strings (MySQL by default; PostgreSQL with standard_conforming_strings off). */
  backslashEscapes: boolean;
}

export function defaultDialect(engine: DbType): SqlDialect {
  return { engine, backslashEscapes: engine === 'mysql' };
}

// Unicode White_Space, as the core reads it.
const SPACE = new Set([
  0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x20, 0x85, 0xa0, 0x1680, 0x2028, 0x2029, 0x202f, 0x205f, 0x3000,
]);
export function isSpaceCode(c: number): boolean {
  return SPACE.has(c) || (c >= 0x2000 && c <= 0x200a);
}

function isWordCode(c: number): boolean {
  if (c >= 0x80) return !isSpaceCode(c);
  return (c >= 48 && c <= 57) || (c >= 65 && c <= 90) || (c >= 97 && c <= 122) || c === 95 || c === 36;
}

const isDigit = (ch: string | undefined) => ch !== undefined && ch >= '0' && ch <= '9';

/** Whether the token is part of the statement (not white space or an ordinary comment). */
export function isStatementToken(kind: SqlTokenKind): boolean {
  return kind !== 'space' && kind !== 'line_comment' && kind !== 'block_comment';
}

/** Every token of `sql` in order, covering it whole; an unterminated string or comment runs to the end. */
export function lexSql(sql: string, dialect: SqlDialect): SqlToken[] {
  const pg = dialect.engine === 'postgres';
  const mysql = dialect.engine === 'mysql';
  const sqlite = dialect.engine === 'sqlite';
  const n = sql.length;
  const out: SqlToken[] = [];
  let inCode = false;
  let i = 0;

  const quotedEnd = (from: number, quote: string, backslash: boolean): number => {
    let j = from + 1;
    while (j < n) {
      if (backslash && sql[j] === '\\') {
        j += 2;
        continue;
      }
      if (sql[j] === quote) {
        if (sql[j + 1] === quote) {
          j += 2;
          continue;
        }
        return j + 1;
      }
      j++;
    }
    return n;
  };
  const lineEnd = (from: number) => {
    const nl = sql.indexOf('\n', from);
    return nl < 0 ? n : nl;
  };
  // PostgreSQL nests block comments; the others end at the first "*/".
  const blockEnd = (from: number): number => {
    let depth = 0;
    let j = from;
    while (j + 1 < n) {
      if (sql[j] === '/' && sql[j + 1] === '*' && (pg || depth === 0)) {
        depth++;
        j += 2;
      } else if (sql[j] === '*' && sql[j + 1] === '/') {
        j += 2;
        if (--depth === 0) return j;
      } else {
        j++;
      }
    }
    return n;
  };
  const dollarTagLen = (from: number): number => {
    let j = from + 1;
    if (isDigit(sql[j])) return 0;
    while (j < n && sql[j] !== '$') {
      if (!isWordCode(sql.charCodeAt(j))) return 0;
      j++;
    }
    return j < n ? j + 1 - from : 0;
  };
  const codeOpenLen = (from: number): number => {
    let j = from + 2;
    if (sql[j] === 'M' && sql[j + 1] === '!') j += 2;
    else if (sql[j] === '!') j += 1;
    else return 0;
    while (isDigit(sql[j])) j++;
    return j - from;
  };
  const emit = (kind: SqlTokenKind, end: number) => {
    out.push({ kind, text: sql.slice(i, end) });
    i = end;
  };

  while (i < n) {
    const ch = sql[i];
    const next = sql[i + 1];
    const code = sql.charCodeAt(i);
    if (isSpaceCode(code)) {
      let j = i + 1;
      while (j < n && isSpaceCode(sql.charCodeAt(j))) j++;
      emit('space', j);
    } else if (ch === '-' && next === '-' && (!mysql || i + 2 >= n || sql.charCodeAt(i + 2) <= 32)) {
      // MySQL reads "--" as a comment only before white space or a control character.
      emit('line_comment', lineEnd(i));
    } else if (ch === '#' && mysql) {
      emit('line_comment', lineEnd(i));
    } else if (ch === '*' && next === '/' && inCode) {
      inCode = false;
      emit('code_close', i + 2);
    } else if (ch === '/' && next === '*') {
      const len = mysql && !inCode ? codeOpenLen(i) : 0;
      if (len > 0) {
        inCode = true;
        emit('code_open', i + len);
      } else {
        emit('block_comment', blockEnd(i));
      }
    } else if (ch === "'") {
      emit('string', quotedEnd(i, "'", dialect.backslashEscapes));
    } else if (ch === '"') {
      if (mysql) emit('string', quotedEnd(i, '"', dialect.backslashEscapes));
      else emit('name', quotedEnd(i, '"', false));
    } else if (ch === '`' && !pg) {
      emit('name', quotedEnd(i, '`', false));
    } else if (ch === '[' && sqlite) {
      const close = sql.indexOf(']', i + 1);
      emit('name', close < 0 ? n : close + 1);
    } else if (ch === '$' && pg && dollarTagLen(i) > 0) {
      const tag = sql.slice(i, i + dollarTagLen(i));
      const close = sql.indexOf(tag, i + tag.length);
      emit('string', close < 0 ? n : close + tag.length);
    } else if (isWordCode(code)) {
      let j = i + 1;
      while (j < n && isWordCode(sql.charCodeAt(j))) j++;
      // PostgreSQL's prefixed quotes: E'…' escapes with backslashes, U&'…' and U&"…" never do.
      const oneLetter = j === i + 1;
      if (pg && oneLetter && (ch === 'E' || ch === 'e') && sql[j] === "'") {
        emit('string', quotedEnd(j, "'", true));
      } else if (pg && oneLetter && (ch === 'U' || ch === 'u') && sql[j] === '&' && (sql[j + 1] === "'" || sql[j + 1] === '"')) {
        const q = sql[j + 1];
        emit(q === "'" ? 'string' : 'name', quotedEnd(j + 1, q, false));
      } else {
        emit('word', j);
      }
    } else {
      emit('punct', i + 1);
    }
  }
  return out;
}
