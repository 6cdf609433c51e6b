import { describe, expect, test } from 'vitest';
import type { DbType } from '../bridge/types';
import cases from './sqlLexerCases.json';
import { defaultDialect, lexSql } from './sqlLexer';
import { statementBody } from './statementText';

// The cases the core's lexer reads too.
interface LexCase {
  note: string;
  engine: DbType;
  sql: string;
  backslash?: boolean;
  tokens: [string, string][];
  statement: string | null;
}

const all = cases as LexCase[];

describe('lexSql (shared cases)', () => {
  test.each(all.map((c) => [`${c.engine}: ${c.note}: ${c.sql}`, c] as const))('%s', (_label, c) => {
    const dialect = { ...defaultDialect(c.engine), ...(c.backslash === undefined ? {} : { backslashEscapes: c.backslash }) };
    const toks = lexSql(c.sql, dialect);
    expect(toks.map((t) => t.text).join('')).toBe(c.sql);
    expect(toks.filter((t) => t.kind !== 'space').map((t) => [t.kind, t.text])).toEqual(c.tokens);
    // The page reads every session with the engine's default string rules.
    if (c.backslash === undefined) expect(statementBody(c.sql, c.engine)).toBe(c.statement ?? '');
  });
});

describe('lexSql', () => {
  test('Unicode white space separates words; other non-ASCII text is part of them', () => {
    const toks = lexSql('SELECT caf\u00e9\u3000x\u00a0', defaultDialect('postgres'));
    expect(toks.map((t) => t.kind)).toEqual(['word', 'space', 'word', 'space', 'word', 'space']);
    expect(statementBody('\u3000\u2003SELECT 1\u00a0\u2029', 'postgres')).toBe('SELECT 1');
  });
});
