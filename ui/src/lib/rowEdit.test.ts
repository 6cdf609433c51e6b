import { describe, expect, it } from 'vitest';
import type { CellValue, SchemaTree } from '../bridge/types';
import { stringifyJson } from '../bridge/jsonCodec';
import {
  addRowFieldToValue,
  addRowValues,
  bulkDeleteReport,
  cellEditText,
  cellOldValue,
  editKeyColumn,
  editTextToValue,
  pruneSelection,
  rowKey,
  selectedPositions,
  withRowReplaced,
  withRowsRemoved,
} from './rowEdit';
import type { HeldResult } from './queryRun';

const THIRTY = '123456789012345678901234567890';
const THIRTY_FRACTION = '12345678901234567890.1234567890';

describe('cell edit text → value sent', () => {
  it.each<[string, CellValue]>([
    ['', null],
    ['NULL', null],
    ['null', null],
    ['Null', null],
    ['true', true],
    ['false', false],
    ['True', 'True'],
    ['FALSE', 'FALSE'],
    ['42', 42],
    ['  42  ', 42],
    ['-17', -17],
    ['+5', 5],
    ['1.5', 1.5],
    ['-2.25e-3', -0.00225],
    ['1E+2', 100],
    ['0x1F', 31],
    ['0X1f', 31],
    ['0o17', 15],
    ['0b101', 5],
    ['007', 7],
    ['007.50', 7.5],
    ['0.1', 0.1],
    // Beyond a double's integers: exact BigInt; beyond 64 bits or a double's digits: the digits as text.
    ['9007199254740993', 9007199254740993n],
    ['-9223372036854775808', -9223372036854775808n],
    ['18446744073709551615', 18446744073709551615n],
    ['18446744073709551616', '18446744073709551616'],
    [THIRTY, THIRTY],
    [THIRTY_FRACTION, THIRTY_FRACTION],
    [' 1e400 ', '1e400'],
    ['0x10000000000000000', '18446744073709551616'],
    // Not numbers: sent as typed.
    ['-0x1F', '-0x1F'],
    ['1.', '1.'],
    ['.5', '.5'],
    ['1e', '1e'],
    ['Infinity', 'Infinity'],
    ['NaN', 'NaN'],
    ['12abc', '12abc'],
    ['   ', '   '],
    [' padded text ', ' padded text '],
  ])('%s sends %s', (text, expected) => {
    expect(editTextToValue(text, 'postgres')).toEqual({ ok: true, value: expected });
  });

  it('writes big numbers with all their digits', () => {
    const sent = editTextToValue('9007199254740993', 'mysql');
    expect(sent.ok && stringifyJson(sent.value)).toBe('9007199254740993');
    const digits = editTextToValue(THIRTY, 'mysql');
    expect(digits.ok && stringifyJson(digits.value)).toBe(`"${THIRTY}"`);
  });

  it.each([THIRTY, THIRTY_FRACTION, '1e400', '18446744073709551616'])('%s is refused on SQLite, not rounded', (text) => {
    const sent = editTextToValue(text, 'sqlite');
    expect(sent.ok).toBe(false);
    expect(!sent.ok && sent.error).toMatch(/cannot be stored exactly/);
  });

  it('keeps 64-bit integers on SQLite', () => {
    expect(editTextToValue('9007199254740993', 'sqlite')).toEqual({ ok: true, value: 9007199254740993n });
  });
});

describe('"Add Row" field → value', () => {
  it.each<[string, CellValue]>([
    ['', null],
    ['null', null],
    ['NULL', null],
    ['TRUE', true],
    ['True', true],
    ['false', false],
    ['FaLsE', false],
    ['42', 42],
    [' 42 ', 42],
    ['0b11', 3],
    ['007', 7],
    ['9007199254740993', 9007199254740993n],
    [THIRTY, THIRTY],
    ['1e400', '1e400'],
    ['   ', '   '],
    ['text', 'text'],
  ])('%s gives %s', (text, expected) => {
    expect(addRowFieldToValue(text, 'postgres')).toEqual({ ok: true, value: expected });
  });

  it('leaves out null and empty fields, keeps white space and the rest by column', () => {
    const columns = ['id', 'name', 'note', 'flag', 'n', 'big'];
    const result = addRowValues(columns, ['', 'null', '  ', 'TRUE', '0x1F', '9007199254740993'], 'postgres');
    expect(result).toEqual({ ok: true, values: { note: '  ', flag: true, n: 31, big: 9007199254740993n } });
  });

  it('names the column of a value SQLite cannot keep', () => {
    const result = addRowValues(['id', 'amount'], ['1', THIRTY], 'sqlite');
    expect(result.ok).toBe(false);
    expect(!result.ok && result.error).toBe(
      `amount: ${THIRTY} cannot be stored exactly: SQLite keeps numbers as 64-bit integers or doubles`,
    );
  });
});

describe('cell value as text', () => {
  it.each<[CellValue, string, string]>([
    [null, '', 'NULL'],
    [true, 'true', 'true'],
    [false, 'false', 'false'],
    [42, '42', '42'],
    [9007199254740993n, '9007199254740993', '9007199254740993'],
    ['NULL', 'NULL', 'NULL'],
    ['', '', ''],
    [{ b: [1, 2], a: null }, '{"b":[1,2],"a":null}', '{"b":[1,2],"a":null}'],
  ])('%s edits as %s, shows %s as old value', (value, edit, old) => {
    expect(cellEditText(value)).toBe(edit);
    expect(cellOldValue(value)).toBe(old);
  });

  it.each<[CellValue]>([[9007199254740993n], [-9223372036854775808n], [1.5], [0.1], [true], ['x']])(
    'an unedited %s is written back unchanged',
    (value) => {
      const sent = editTextToValue(cellEditText(value), 'postgres');
      expect(sent).toEqual({ ok: true, value });
    },
  );
});

const tree = (primary_key: string[]): SchemaTree => ({
  schemas: [{ name: 'public', tables: [{ name: 't', columns: [], primary_key }] }],
});
const ctx = { schema: 'public', table: 't' };

describe('editKeyColumn', () => {
  it.each<[string, string[] | null, SchemaTree | null, string | null]>([
    ['no columns', [], tree(['id']), null],
    ['the schema tree key', ['name', 'code', 'id'], tree(['code']), 'code'],
    ['a composite key: none', ['a', 'b'], tree(['a', 'b']), null],
    ['no key in the tree: "ID"', ['name', 'ID'], tree([]), 'ID'],
    ['table not in the tree: "Id"', ['x', 'Id'], { schemas: [] }, 'Id'],
    ['no id column: the first', ['name', 'note'], tree([]), 'name'],
    ['no schema tree: the first', ['name', 'note'], null, 'name'],
  ])('%s', (_, columns, schema, key) => {
    expect(editKeyColumn(columns, schema, ctx)).toBe(key);
  });
});

describe('selection by row key', () => {
  const rows: CellValue[][] = [
    [3, 'c'],
    [9007199254740993n, 'big'],
    ['3', 'text three'],
    [1, 'a'],
  ];

  it('follows its rows when they move', () => {
    const selection = new Set([rowKey(rows[0], 0), rowKey(rows[1], 0)]);
    expect(selectedPositions(rows, 0, selection)).toEqual([0, 1]);
    const sorted = [rows[3], rows[2], rows[1], rows[0]].map((r) => [...r]);
    expect(selectedPositions(sorted, 0, selection)).toEqual([2, 3]);
  });

  it('tells a number from its text', () => {
    const selection = new Set([rowKey(rows[0], 0)]);
    expect(selectedPositions(rows, 0, selection)).toEqual([0]);
  });

  it('drops the keys of rows that went and keeps the same set otherwise', () => {
    const selection = new Set([rowKey(rows[0], 0), rowKey(rows[3], 0)]);
    expect(pruneSelection(rows, 0, selection)).toBe(selection);
    const pruned = pruneSelection(rows.slice(1), 0, selection);
    expect([...pruned]).toEqual([rowKey(rows[3], 0)]);
  });

  it('without a key column, a new result selects nothing', () => {
    const selection = new Set([rowKey(rows[0], -1)]);
    expect(selectedPositions(rows, -1, selection)).toEqual([0]);
    expect(selectedPositions(rows.map((r) => [...r]), -1, selection)).toEqual([]);
  });
});

describe('bulk delete report', () => {
  it('always says rows and lists each failure', () => {
    expect(bulkDeleteReport(1, ['Row 6: Delete failed: fk'])).toBe('Deleted 1 rows. Errors:\nRow 6: Delete failed: fk');
  });
});

describe('changing the loaded rows', () => {
  const rows: CellValue[][] = [[1], [2], [3], [4]];
  const held: HeldResult = {
    columns: ['id'],
    rows,
    has_more: true,
    source: { connectionId: 'c', statement: 'SELECT 1', nextOffset: 4, table: null, wrapper: null },
  };

  it('a replaced row keeps its position; a row that is gone changes nothing', () => {
    const next = withRowReplaced(held, rows[1], [20]);
    expect(next.rows).toEqual([[1], [20], [3], [4]]);
    expect(next.source).toEqual(held.source);
    expect(withRowReplaced(held, [2], [20])).toBe(held);
  });

  it('deleted rows move the next page back by their number', () => {
    const next = withRowsRemoved(held, new Set([rows[0], rows[2]]));
    expect(next?.rows).toEqual([[2], [4]]);
    expect(next?.source.nextOffset).toBe(2);
    expect(withRowsRemoved(held, new Set([[9]]))?.source.nextOffset).toBe(4);
    expect(withRowsRemoved(null, new Set([rows[0]]))).toBeNull();
  });
});
