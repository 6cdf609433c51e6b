import { describe, expect, test } from 'vitest';
import { numberLiteral, readNumberText } from './numberText';
import { readNumber } from './rowEdit';

describe('the number grammar of the filter builder and the row editor', () => {
  // [text, reads as a number, its SQL literal in a filter, the value the row editor sends]
  test.each<[string, boolean, string | null, number | string | null]>([
    ['42', true, '42', 42],
    [' 42 ', true, ' 42 ', 42],
    ['+7', true, '+7', 7],
    ['007', true, '007', 7],
    ['-3.5e+2', true, '-3.5e+2', -350],
    ['1e5', true, '1e5', 100000],
    ['0x1F', true, '31', 31],
    ['0O17', true, '15', 15],
    ['0b101', true, '5', 5],
    ['.5', false, null, null],
    ['1.', false, null, null],
    ['-0x1F', false, null, null],
    ['12abc', false, null, null],
    ['', false, null, null],
    ['   ', false, null, null],
    ['Infinity', false, null, null],
  ])('%j', (text, reads, literal, sent) => {
    expect(readNumberText(text) !== null).toBe(reads);
    expect(numberLiteral(text)).toBe(literal);
    const edited = readNumber(text, 'postgres');
    expect(edited === null ? null : edited.ok && edited.value).toBe(sent);
  });

  test('integers keep their exact value', () => {
    expect(readNumberText('9007199254740993')).toEqual({ kind: 'integer', value: 9007199254740993n });
    expect(readNumberText('0x10000000000000000')).toEqual({ kind: 'integer', value: 18446744073709551616n });
    expect(numberLiteral('0xFFFFFFFFFFFFFFFFFF')).toBe('4722366482869645213695');
  });
});
