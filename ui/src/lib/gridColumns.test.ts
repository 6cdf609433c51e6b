import { describe, expect, test } from 'vitest';
import { MAX_COLUMN_PX, MIN_COLUMN_PX, OVERSCAN_PX, columnWidths, gridTemplate, visibleColumns } from './gridColumns';

// One pixel per character keeps the expectations readable.
const measure = { body: (t: string) => t.length, header: (t: string) => t.length * 2 };

describe('columnWidths', () => {
  test('the widest of header and first rows, plus padding, within the bounds', () => {
    const rows = [[1, 'x'.repeat(40), null], [123456, 'y', 'z'.repeat(300)]];
    // "note": its value is cut to 100 characters and "...".
    expect(columnWidths(['id', 'label', 'note'], rows, measure)).toEqual([MIN_COLUMN_PX, 40 + 48, 103 + 48]);
  });

  test('a long header widens its column', () => {
    expect(columnWidths(['a_rather_long_name'], [[1]], measure)).toEqual([36 + 48]);
  });

  test('values are measured as the grid shows them (NULL, cut at 100 characters)', () => {
    const wide = { body: (t: string) => t.length * 3, header: () => 0 };
    expect(columnWidths(['n', 't'], [[null, 'q'.repeat(500)]], wide)).toEqual([4 * 3 + 48, MAX_COLUMN_PX]);
  });
});

describe('columnWidths with an estimate', () => {
  // The exact measure counts every call, so the test shows which texts it was asked for.
  const exactCalls: string[] = [];
  const exact = (t: string) => {
    exactCalls.push(t);
    return t.length * 10 + (t.includes('k') ? 50 : 0);
  };
  const estimating = { body: exact, header: () => 0, bodyEstimate: (t: string) => t.length * 10 };

  test.each([
    // Only the longest numbers can be widest: the short ones are not measured exactly.
    ['numbers', [['7'], ['12'], ['123456'], ['654321'], ['99']], 60, ['123456', '654321', '12']],
    // A real width above its estimate counts, among the texts with the widest estimates.
    ['kerned', [['aaaaa'], ['kkkkk'], ['b'], ['c']], 100, ['aaaaa', 'kkkkk', 'b']],
    // Texts alike: the first three are measured.
    ['all alike', [['abcd'], ['abck'], ['abce'], ['abcf']], 90, ['abcd', 'abck', 'abce']],
  ])('%s', (_name, rows, widest, measured) => {
    exactCalls.length = 0;
    expect(columnWidths(['c'], rows as string[][], estimating)).toEqual([Math.max(MIN_COLUMN_PX, (widest as number) + 48)]);
    expect(exactCalls).toEqual(measured);
  });

  test('a column at its widest stops measuring', () => {
    exactCalls.length = 0;
    const rows = Array.from({ length: 50 }, () => ['x'.repeat(100)]);
    expect(columnWidths(['c'], rows, estimating)).toEqual([MAX_COLUMN_PX]);
    expect(exactCalls.length).toBe(1);
  });
});

describe('gridTemplate', () => {
  test('the last track takes the spare width', () => {
    expect(gridTemplate([48], [100, 120])).toBe('48px 100px minmax(120px, 1fr)');
  });

  test.each([
    ['every column', { from: 0, to: 4 }, '72px 10px 20px 30px minmax(40px, 1fr)'],
    ['columns left out after the range share one track', { from: 0, to: 2 }, '72px 10px 20px minmax(70px, 1fr)'],
    ['and those before it another', { from: 1, to: 3 }, '72px 10px 20px 30px minmax(40px, 1fr)'],
    ['only the middle', { from: 2, to: 3 }, '72px 30px 30px minmax(40px, 1fr)'],
    ['only the end', { from: 3, to: 4 }, '72px 60px minmax(40px, 1fr)'],
  ])('%s', (_name, range, template) => {
    expect(gridTemplate([72], [10, 20, 30, 40], range)).toBe(template);
  });
});

describe('visibleColumns', () => {
  const hundred = Array.from({ length: 300 }, () => 100);
  test.each([
    // Everything fits: every column, whatever the width.
    ['a few columns', [100, 100, 100], 0, 1400, { from: 0, to: 3 }],
    ['none', [], 0, 1400, { from: 0, to: 0 }],
    // 72 px of "#", then columns of 100 px: the span ends at 1400 + 800 px.
    ['the start of a wide grid', hundred, 0, 1400, { from: 0, to: Math.ceil((1400 + OVERSCAN_PX - 72) / 100) }],
    ['scrolled into the middle', hundred, 10000, 1400, { from: Math.floor((10000 - OVERSCAN_PX - 72) / 100), to: Math.ceil((10000 + 1400 + OVERSCAN_PX - 72) / 100) }],
    ['scrolled to the end', hundred, 30072 - 1400, 1400, { from: Math.floor((30072 - 1400 - OVERSCAN_PX - 72) / 100), to: 300 }],
  ])('%s', (_name, widths, left, width, range) => {
    expect(visibleColumns(widths as number[], 72, left as number, width as number)).toEqual(range);
  });

  test('a column partly in the span is kept', () => {
    // The span starts at 1000 - 800 = 200: column 1 spans 172..272.
    expect(visibleColumns(hundred, 72, 1000, 100).from).toBe(1);
  });
});
