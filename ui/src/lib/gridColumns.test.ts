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

describe('gridTemplate', () => {
  test('the last track takes the spare width', () => {
    expect(gridTemplate([48], [100, 120])).toBe('48px 100px minmax(120px, 1fr)');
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
