import { describe, expect, test } from 'vitest';
import { parseJson } from '../bridge/jsonCodec';
import { cellTitle, formatCell, viewerText } from './formatCell';

describe('formatCell', () => {
  test.each([
    ['99 characters stay whole', 'a'.repeat(99), 'a'.repeat(99), false],
    ['100 characters stay whole', 'b'.repeat(100), 'b'.repeat(100), false],
    ['101 characters are cut to 100 and "..."', 'c'.repeat(101), 'c'.repeat(100) + '...', true],
    ['null is "NULL"', null, 'NULL', false],
    ['absent is "NULL"', undefined, 'NULL', false],
    ['the text "NULL" is itself', 'NULL', 'NULL', false],
    ['true', true, 'true', false],
    ['false', false, 'false', false],
    ['a number', 42.5, '42.5', false],
    ['an object as compact JSON', { a: 1, b: [true, null] }, '{"a":1,"b":[true,null]}', false],
    ['an array as compact JSON', [1, 'x'], '[1,"x"]', false],
  ])('%s', (_name, value, display, isTruncated) => {
    expect(formatCell(value as never)).toEqual({ display, isTruncated });
  });

  test('cuts in UTF-16 code units', () => {
    const text = '😀'.repeat(51); // 102 code units
    const cell = formatCell(text);
    expect(cell.isTruncated).toBe(true);
    expect(cell.display).toBe(text.slice(0, 100) + '...');
  });

  test('big integers keep every digit, alone and inside documents', () => {
    const doc = parseJson('{"id": 9007199254740993, "list": [-9223372036854775808]}');
    expect(formatCell(parseJson('9007199254740993')).display).toBe('9007199254740993');
    expect(formatCell(doc).display).toBe('{"id":9007199254740993,"list":[-9223372036854775808]}');
    expect(viewerText(doc)).toBe('{\n  "id": 9007199254740993,\n  "list": [\n    -9223372036854775808\n  ]\n}');
  });
});

describe('cellTitle and viewerText', () => {
  test.each([
    [null, '', 'NULL'],
    [true, 'true', 'true'],
    ['NULL', 'NULL', 'NULL'],
    ['x'.repeat(150), 'x'.repeat(150), 'x'.repeat(150)],
    [{ k: 'v' }, '{"k":"v"}', '{\n  "k": "v"\n}'],
    [[], '[]', '[]'],
    [{}, '{}', '{}'],
  ])('%j', (value, title, viewer) => {
    expect(cellTitle(value as never)).toBe(title);
    expect(viewerText(value as never)).toBe(viewer);
  });
});
