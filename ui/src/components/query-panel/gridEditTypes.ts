// What every row-editing hook of the grid shares: the rows on screen, where their commands go,
// and how they report back to the panel.
import type { SetStateAction } from 'react';
import type { CellValue } from '../../bridge/types';
import type { EditTarget, RowRef } from '../../lib/gridTarget';
import type { HeldResult } from '../../lib/queryRun';

export type { RowRef } from '../../lib/gridTarget';

export interface GridRowsInput {
  /** Where row commands go; null while the grid is not editable. */
  target: EditTarget | null;
  /** The result's column names, the same array while the names stay the same. */
  columns: string[];
  /** The loaded rows, the same array until they change. */
  rows: CellValue[][];
  setQueryResult: (value: SetStateAction<HeldResult | null>) => void;
  setError: (text: string | null) => void;
}

export const NO_KEY_EDIT = 'Cannot edit: No primary key column found. Table may have a composite primary key.';
export const NO_KEY_DELETE = 'Cannot delete: No primary key column found. Table may have a composite primary key.';

/** The row's key value; undefined when the result does not hold the key column. */
export function keyValue(row: RowRef, keyIdx: number): CellValue | undefined {
  return keyIdx >= 0 ? (row[keyIdx] ?? null) : undefined;
}

/** Why an edit or delete is refused before it is sent: the rows cannot name their row by key. */
export function noKeyValueText(keyColumn: string): string {
  return `The result has no column "${keyColumn}" to find the row by.`;
}
