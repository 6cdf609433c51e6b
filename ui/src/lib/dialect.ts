// How the page writes SQL for each engine: one record per engine, so that no text of one
// engine's dialect reaches another.
//
// Literals mean the same whatever the server's string settings: a PostgreSQL text that holds a
// backslash is written E'…' (read the same with standard_conforming_strings on or off), and the
// LIKE escape character is "!", never a backslash, so MySQL's NO_BACKSLASH_ESCAPES cannot turn
// the ESCAPE clause into an error.
import type { DbType } from '../bridge/types';

export type SortDirection = 'asc' | 'desc';

/** Which end of the column's text the typed text must match. */
export type PatternShape = 'contains' | 'starts' | 'ends';

export interface Dialect {
  engine: DbType;
  /** A column, table or schema name as one quoted identifier. */
  quoteName: (name: string) => string;
  /** A text as a string literal that reads back as exactly that text. */
  textLiteral: (text: string) => string;
  /** `column` (quoted) matching the pattern literal `pattern` (quoted, built by `patternLiteral`), negated or not. */
  likeTerm: (column: string, pattern: string, negate: boolean) => string;
  /** The pattern of a shape around a quoted literal: wildcards joined to it. */
  patternLiteral: (literal: string, shape: PatternShape) => string;
  /** What stands after a derived table's ORDER BY so that the engine keeps the order. */
  keepOrder: string;
}

/** Double quotes around the name, inner double quotes doubled. */
export function doubleQuote(name: string): string {
  return '"' + name.replaceAll('"', '""') + '"';
}

/** Backticks around the name, inner backticks doubled. */
export function backtickQuote(name: string): string {
  return '`' + name.replaceAll('`', '``') + '`';
}

function plainQuoted(text: string): string {
  return "'" + text.replaceAll("'", "''") + "'";
}

const concatPattern = (literal: string, shape: PatternShape): string =>
  shape === 'contains' ? `'%' || ${literal} || '%'` : shape === 'starts' ? `${literal} || '%'` : `'%' || ${literal}`;

const POSTGRES: Dialect = {
  engine: 'postgres',
  quoteName: doubleQuote,
  textLiteral: (text) =>
    text.includes('\\') ? "E'" + text.replaceAll('\\', '\\\\').replaceAll("'", "''") + "'" : plainQuoted(text),
  // The column's text: the pattern then also works on enum, json, uuid or numeric columns.
  likeTerm: (column, pattern, negate) => `${column}::text ${negate ? 'NOT ' : ''}ILIKE ${pattern}`,
  patternLiteral: concatPattern,
  keepOrder: '',
};

const MYSQL: Dialect = {
  engine: 'mysql',
  quoteName: backtickQuote,
  // MySQL reads a backslash inside quotes as an escape (unless NO_BACKSLASH_ESCAPES): doubled,
  // a value ending in a backslash cannot swallow its closing quote.
  textLiteral: (text) => "'" + text.replaceAll('\\', '\\\\').replaceAll("'", "''") + "'",
  likeTerm: (column, pattern, negate) => `${column} ${negate ? 'NOT ' : ''}LIKE ${pattern}`,
  patternLiteral: (literal, shape) =>
    `CONCAT(${shape === 'contains' ? `'%', ${literal}, '%'` : shape === 'starts' ? `${literal}, '%'` : `'%', ${literal}`})`,
  // MariaDB drops an ORDER BY inside a derived table that has no LIMIT, and the core's paging
  // puts the statement inside one. The largest LIMIT keeps the order without cutting rows; it
  // stands in an executable comment because a plain LIMIT would stop the core from paging.
  keepOrder: ' /*!LIMIT 18446744073709551615*/',
};

const SQLITE: Dialect = {
  engine: 'sqlite',
  quoteName: doubleQuote,
  textLiteral: plainQuoted,
  likeTerm: (column, pattern, negate) => `${column} ${negate ? 'NOT ' : ''}LIKE ${pattern}`,
  patternLiteral: concatPattern,
  keepOrder: '',
};

const DIALECTS: Record<DbType, Dialect> = { postgres: POSTGRES, mysql: MYSQL, sqlite: SQLITE };

/** The record of an engine. */
export function dialectOf(engine: DbType): Dialect {
  return DIALECTS[engine];
}

/** The LIKE escape character: not a backslash, which some server settings treat specially. */
export const LIKE_ESCAPE_CHAR = '!';

/** Typed text with the LIKE wildcards and the escape character escaped. */
export function escapeLikeText(value: string): string {
  return value.replace(/[!%_]/g, (ch) => LIKE_ESCAPE_CHAR + ch);
}

/**
 * A contains / starts with / ends with term: the typed text is always a quoted literal and
 * matches literally, "%", "_" and backslashes included.
 */
export function patternTerm(engine: DbType, column: string, value: string, negate: boolean, shape: PatternShape): string {
  const d = dialectOf(engine);
  const escaped = escapeLikeText(value);
  const pattern = d.patternLiteral(d.textLiteral(escaped), shape);
  // Without an ESCAPE clause PostgreSQL and MySQL take the backslash as the escape character.
  const escape = /[!%_\\]/.test(value) ? ` ESCAPE '${LIKE_ESCAPE_CHAR}'` : '';
  return d.likeTerm(column, pattern, negate) + escape;
}

/**
 * " ORDER BY " + the column and direction, then the tie-breaker columns ascending (so that rows
 * whose sort values tie keep one order from page to page), then the engine's order keeping.
 */
export function orderByClause(engine: DbType, column: string, direction: SortDirection, tieBreaker: readonly string[]): string {
  const d = dialectOf(engine);
  const terms = [d.quoteName(column) + ' ' + (direction === 'desc' ? 'DESC' : 'ASC')];
  for (const key of tieBreaker) if (key !== column) terms.push(d.quoteName(key) + ' ASC');
  return ' ORDER BY ' + terms.join(', ') + d.keepOrder;
}
