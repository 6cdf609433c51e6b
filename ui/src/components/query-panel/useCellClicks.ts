// Where a click on a cell goes: a link navigates, an editable grid opens the editor, else a
// truncated value opens the viewer. In an editable grid a double click on a link edits, so a
// single click there navigates only once it is clear that no second click follows.
import { useEffect, useRef } from 'react';
import type { CellValue, ForeignKeyRef } from '../../bridge/types';
import { useStableCallback } from '../../hooks/useStableCallback';
import type { ForeignKeyTarget } from '../../lib/tableSql';

const LINK_CLICK_DELAY_MS = 250;

export interface CellClicksInput {
  rows: CellValue[][];
  linkRefs: (ForeignKeyRef | null)[];
  editable: boolean;
  onFkNavigate?: (target: ForeignKeyTarget) => void;
  openEditor: (rowIdx: number, colIdx: number) => void;
  openViewer: (rowIdx: number, colIdx: number) => void;
}

export function useCellClicks(input: CellClicksInput) {
  const navTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const stopNavigation = () => {
    if (navTimer.current !== null) clearTimeout(navTimer.current);
    navTimer.current = null;
  };
  useEffect(() => stopNavigation, []);

  const onCellClick = useStableCallback((rowIdx: number, colIdx: number) => {
    const { rows, linkRefs, onFkNavigate, editable } = input;
    const value = rows[rowIdx]?.[colIdx];
    const ref = linkRefs[colIdx];
    if (ref && onFkNavigate && value !== null && value !== undefined) {
      const target = { schema: ref.schema, table: ref.table, filterColumn: ref.column, filterValue: value };
      if (!editable) {
        onFkNavigate(target);
        return;
      }
      stopNavigation();
      navTimer.current = setTimeout(() => {
        navTimer.current = null;
        onFkNavigate(target);
      }, LINK_CLICK_DELAY_MS);
      return;
    }
    if (editable) input.openEditor(rowIdx, colIdx);
    else input.openViewer(rowIdx, colIdx);
  });

  const onCellDoubleClick = useStableCallback((rowIdx: number, colIdx: number) => {
    stopNavigation();
    input.openEditor(rowIdx, colIdx);
  });

  return { onCellClick, onCellDoubleClick };
}
