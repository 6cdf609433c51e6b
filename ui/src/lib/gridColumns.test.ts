import { describe, expect, test } from 'vitest';
import { MAX_COLUMN_PX, MIN_COLUMN_PX, columnWidths, gridTemplate } from './gridColumns';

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
