// The statement as it is sent, by the core's rule: trimmed, without the semicolons after its
// last token (a semicolon followed only by white space and comments is trailing), comments
// kept. A wrapper puts the statement inside parentheses, where a semicolon would be a syntax
// error; a wrapper closes on a new line so that a last line comment cannot swallow it.
import type { DbType } from '../bridge/types';
import { defaultDialect, isSpaceCode, isStatementToken, lexSql, type SqlToken } from './sqlLexer';

const isSemicolon = (t: SqlToken) => t.kind === 'punct' && t.text === ';';

function trimSpace(sql: string): string {
  let begin = 0;
  let end = sql.length;
  while (begin < end && isSpaceCode(sql.charCodeAt(begin))) begin++;
  while (end > begin && isSpaceCode(sql.charCodeAt(end - 1))) end--;
  return sql.slice(begin, end);
}

/**
 * `sql` trimmed and without its trailing semicolons, comments kept: "SELECT 1; -- note" gives
 * "SELECT 1 -- note". Strings, quoted names and (on PostgreSQL) dollar quotes are read whole,
 * so a ";" or "--" inside them stays. Empty when the text holds nothing to run.
 */
export function statementBody(sql: string, engine: DbType): string {
  const toks = lexSql(trimSpace(sql), defaultDialect(engine));
  let last = toks.length - 1;
  while (last >= 0 && (!isStatementToken(toks[last].kind) || isSemicolon(toks[last]))) last--;
  if (last < 0) return '';
  const kept = toks.slice(0, last + 1).concat(toks.slice(last + 1).filter((t) => !isSemicolon(t)));
  return trimSpace(kept.map((t) => t.text).join(''));
}

/** The statement's own tokens (no white space, comments or trailing semicolons). */
function statementTokens(sql: string, engine: DbType): string[] {
  return lexSql(statementBody(sql, engine), defaultDialect(engine))
    .filter((t) => isStatementToken(t.kind))
    .map((t) => t.text);
}

/** Whether `a` and `b` are the same statement but for white space, comments and trailing semicolons. */
export function sameStatement(a: string, b: string, engine: DbType): boolean {
  const x = statementTokens(a, engine);
  const y = statementTokens(b, engine);
  return x.length === y.length && x.every((t, k) => t === y[k]);
}
