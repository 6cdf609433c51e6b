import { describe, expect, it } from 'vitest';
import type { DetailedColumnInfo, DetailedTableStructure, ForeignKeyInfo, IndexInfo } from '../bridge/types';
import { columnMarks, copyableTitle, foreignKeyActions, foreignKeyTarget, isLongValue, secondaryIndexes } from './tableStructure';

const col = (over: Partial<DetailedColumnInfo>): DetailedColumnInfo => ({
  name: 'c',
  data_type: 'integer',
  nullable: true,
  default: null,
  is_primary_key: false,
  is_foreign_key: false,
  is_unique: false,
  foreign_key_ref: null,
  ...over,
});

const ref = { schema: 'sales', table: 'customers', column: 'id', on_delete: 'CASCADE', on_update: 'NO ACTION' } as const;

describe('columnMarks', () => {
  it.each<[string, Partial<DetailedColumnInfo>, string[]]>([
    ['plain column', {}, []],
    ['primary key', { is_primary_key: true }, ['primary']],
    ['primary key that is also unique shows only the key', { is_primary_key: true, is_unique: true }, ['primary']],
    ['unique', { is_unique: true }, ['unique']],
    ['foreign key without a reference shows no marker', { is_foreign_key: true }, []],
    ['foreign key', { is_foreign_key: true, foreign_key_ref: ref }, ['foreign']],
    ['all three, in order', { is_primary_key: true, is_foreign_key: true, foreign_key_ref: ref, is_unique: true }, ['primary', 'foreign']],
    ['unique foreign key', { is_foreign_key: true, foreign_key_ref: ref, is_unique: true }, ['foreign', 'unique']],
  ])('%s', (_name, over, kinds) => {
    expect(columnMarks(col(over)).map((m) => m.kind)).toEqual(kinds);
  });

  it('names the reference and its delete action', () => {
    expect(columnMarks(col({ is_foreign_key: true, foreign_key_ref: ref }))).toEqual([
      { kind: 'foreign', text: 'customers.id', title: 'Foreign Key → sales.customers.id (ON DELETE CASCADE)' },
    ]);
  });
});

describe('CopyableValue rule', () => {
  it.each<[string, boolean, boolean, string]>([
    ['x'.repeat(40), false, false, `${'x'.repeat(40)}\n\nClick to copy`],
    ['x'.repeat(41), false, true, 'Click to expand'],
    ['x'.repeat(41), true, true, 'Click to collapse'],
    // Counted in characters, not UTF-16 units.
    ['é'.repeat(39) + '😀', false, false, `${'é'.repeat(39)}😀\n\nClick to copy`],
  ])('%s (expanded %s)', (value, expanded, long, title) => {
    expect(isLongValue(value)).toBe(long);
    expect(copyableTitle(value, expanded)).toBe(title);
  });
});

describe('sections and items', () => {
  const idx = (name: string, is_primary: boolean): IndexInfo => ({ name, columns: ['a'], is_unique: true, is_primary, index_type: 'btree' });
  const structure = (indexes: IndexInfo[]): DetailedTableStructure => ({
    schema: 'public',
    table: 't',
    columns: [],
    primary_key: null,
    foreign_keys: [],
    indexes,
    check_constraints: [],
  });
  it.each<[string, IndexInfo[], string[]]>([
    ['only the primary key index', [idx('t_pkey', true)], []],
    ['the primary key index left out', [idx('a_idx', false), idx('t_pkey', true), idx('z_idx', false)], ['a_idx', 'z_idx']],
    ['no indexes', [], []],
  ])('%s', (_name, indexes, names) => {
    expect(secondaryIndexes(structure(indexes)).map((i) => i.name)).toEqual(names);
  });

  it('describes a two-column foreign key', () => {
    const fk: ForeignKeyInfo = {
      name: 'fk',
      columns: ['a1', 'a2'],
      referenced_schema: 'public',
      referenced_table: 'b',
      referenced_columns: ['b1', 'b2'],
      on_delete: 'CASCADE',
      on_update: 'NO ACTION',
    };
    expect(foreignKeyTarget(fk)).toBe('public.b(b1, b2)');
    expect(foreignKeyActions(fk)).toBe('ON DELETE CASCADE • ON UPDATE NO ACTION');
  });
});
