// What the structure view derives from a DetailedTableStructure: which marks a column gets, the
// section counts, and the texts of the items.
import type { DetailedColumnInfo, DetailedTableStructure, ForeignKeyInfo, IndexInfo } from '../bridge/types';

/** A default longer than this expands on click instead of copying. */
export const COPYABLE_SHORT_MAX = 40;

export function isLongValue(value: string): boolean {
  return Array.from(value).length > COPYABLE_SHORT_MAX;
}

export type ColumnMark = { kind: 'primary' } | { kind: 'foreign'; text: string; title: string } | { kind: 'unique' };

/** The marks of the Key / Reference cell, in display order. */
export function columnMarks(column: DetailedColumnInfo): ColumnMark[] {
  const marks: ColumnMark[] = [];
  if (column.is_primary_key) marks.push({ kind: 'primary' });
  const ref = column.foreign_key_ref;
  if (column.is_foreign_key && ref) {
    marks.push({
      kind: 'foreign',
      text: `${ref.table}.${ref.column}`,
      title: `Foreign Key → ${ref.schema}.${ref.table}.${ref.column} (ON DELETE ${ref.on_delete})`,
    });
  }
  if (column.is_unique && !column.is_primary_key) marks.push({ kind: 'unique' });
  return marks;
}

/** The indexes the "Indexes" section lists: the primary key's own index is shown as the key. */
export function secondaryIndexes(structure: DetailedTableStructure): IndexInfo[] {
  return structure.indexes.filter((i) => !i.is_primary);
}

export function foreignKeyTarget(fk: ForeignKeyInfo): string {
  return `${fk.referenced_schema}.${fk.referenced_table}(${fk.referenced_columns.join(', ')})`;
}

export function foreignKeyActions(fk: { on_delete: string; on_update: string }): string {
  return `ON DELETE ${fk.on_delete} • ON UPDATE ${fk.on_update}`;
}

/** Title of a CopyableValue's line. */
export function copyableTitle(value: string, expanded: boolean): string {
  if (isLongValue(value)) return expanded ? 'Click to collapse' : 'Click to expand';
  return `${value}\n\nClick to copy`;
}
