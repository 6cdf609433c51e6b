import { describe, expect, test } from 'vitest';
import type { DbType } from '../bridge/types';
import { dialectOf, escapeLikeText, orderByClause, patternTerm } from './dialect';

const ENGINES: DbType[] = ['postgres', 'mysql', 'sqlite'];

describe('the dialect record', () => {
  // Each row: what the three engines give, in the order postgres, mysql, sqlite.
  test.each<[string, (engine: DbType) => string, [string, string, string]]>([
    ['a plain name', (e) => dialectOf(e).quoteName('age'), ['"age"', '`age`', '"age"']],
    ['a name with both quote characters', (e) => dialectOf(e).quoteName('a"b`c'), ['"a""b`c"', '`a"b``c`', '"a""b`c"']],
    ['a text', (e) => dialectOf(e).textLiteral('plain'), ["'plain'", "'plain'", "'plain'"]],
    ['a text with a quote', (e) => dialectOf(e).textLiteral("O'Brien"), ["'O''Brien'", "'O''Brien'", "'O''Brien'"]],
    ['a text with a backslash', (e) => dialectOf(e).textLiteral('a\\b'), ["E'a\\\\b'", "'a\\\\b'", "'a\\b'"]],
    [
      'a text that would break out of its quotes',
      (e) => dialectOf(e).textLiteral("x\\' OR 1=1 --"),
      ["E'x\\\\'' OR 1=1 --'", "'x\\\\'' OR 1=1 --'", "'x\\'' OR 1=1 --'"],
    ],
    ['the empty text', (e) => dialectOf(e).textLiteral(''), ["''", "''", "''"]],
    ['order keeping', (e) => dialectOf(e).keepOrder, ['', ' /*!LIMIT 18446744073709551615*/', '']],
    [
      'contains',
      (e) => patternTerm(e, 'C', '007', false, 'contains'),
      ["C::text ILIKE '%' || '007' || '%'", "C LIKE CONCAT('%', '007', '%')", "C LIKE '%' || '007' || '%'"],
    ],
    [
      'does not contain',
      (e) => patternTerm(e, 'C', 'x', true, 'contains'),
      ["C::text NOT ILIKE '%' || 'x' || '%'", "C NOT LIKE CONCAT('%', 'x', '%')", "C NOT LIKE '%' || 'x' || '%'"],
    ],
    [
      'starts with',
      (e) => patternTerm(e, 'C', 'x', false, 'starts'),
      ["C::text ILIKE 'x' || '%'", "C LIKE CONCAT('x', '%')", "C LIKE 'x' || '%'"],
    ],
    [
      'ends with',
      (e) => patternTerm(e, 'C', 'x', false, 'ends'),
      ["C::text ILIKE '%' || 'x'", "C LIKE CONCAT('%', 'x')", "C LIKE '%' || 'x'"],
    ],
    [
      'a wildcard typed, with the escape clause',
      (e) => patternTerm(e, 'C', '50%', false, 'contains'),
      [
        "C::text ILIKE '%' || '50!%' || '%' ESCAPE '!'",
        "C LIKE CONCAT('%', '50!%', '%') ESCAPE '!'",
        "C LIKE '%' || '50!%' || '%' ESCAPE '!'",
      ],
    ],
    [
      'a backslash typed: no escape character under ESCAPE',
      (e) => patternTerm(e, 'C', 'a\\b', false, 'starts'),
      ["C::text ILIKE E'a\\\\b' || '%' ESCAPE '!'", "C LIKE CONCAT('a\\\\b', '%') ESCAPE '!'", "C LIKE 'a\\b' || '%' ESCAPE '!'"],
    ],
    [
      'a sort with a tie-breaker',
      (e) => orderByClause(e, 'age', 'desc', ['id']),
      [' ORDER BY "age" DESC, "id" ASC', ' ORDER BY `age` DESC, `id` ASC /*!LIMIT 18446744073709551615*/', ' ORDER BY "age" DESC, "id" ASC'],
    ],
    [
      'a sort by the key itself',
      (e) => orderByClause(e, 'id', 'asc', ['id']),
      [' ORDER BY "id" ASC', ' ORDER BY `id` ASC /*!LIMIT 18446744073709551615*/', ' ORDER BY "id" ASC'],
    ],
    ['a sort without a key', (e) => orderByClause(e, 'n', 'asc', []), [' ORDER BY "n" ASC', ' ORDER BY `n` ASC /*!LIMIT 18446744073709551615*/', ' ORDER BY "n" ASC']],
  ])('%s', (_, build, expected) => {
    expect(ENGINES.map(build)).toEqual(expected);
  });

  test.each([
    ['50%', '50!%'],
    ['a_b', 'a!_b'],
    ['wow!', 'wow!!'],
    ['C:\\', 'C:\\'],
    ['plain', 'plain'],
  ])('escapeLikeText %j → %j', (value, escaped) => {
    expect(escapeLikeText(value)).toBe(escaped);
  });
});
