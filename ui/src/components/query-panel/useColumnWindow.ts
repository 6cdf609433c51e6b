// Which data columns a wide grid keeps in the document: those in or near the visible part of its
// scroller. A grid of hundreds of columns would otherwise style and lay out every cell of every
// row before it first shows; fixed column widths let the cells that are left out leave their
// tracks empty, so the rows keep their full width and the scroll bar stays as it is.
import { useEffect, useMemo, useState, type RefObject } from 'react';
import { visibleColumns, type ColumnRange } from '../../lib/gridColumns';

function scrollParent(el: HTMLElement | null): HTMLElement | null {
  for (let p = el?.parentElement ?? null; p; p = p.parentElement) {
    const overflow = getComputedStyle(p).overflowX;
    if (overflow === 'auto' || overflow === 'scroll') return p;
  }
  return null;
}

/** The column range for `widths` behind `leading` px of fixed columns, following the grid's scroller. */
export function useColumnWindow(gridRef: RefObject<HTMLElement | null>, widths: number[], leading: number): ColumnRange {
  // Until the grid is in the document the window's width stands in for the scroller's.
  const [view, setView] = useState(() => ({ left: 0, width: typeof window === 'undefined' ? 0 : window.innerWidth }));
  const range = useMemo(() => visibleColumns(widths, leading, view.left, view.width), [widths, leading, view]);

  useEffect(() => {
    const scroller = scrollParent(gridRef.current);
    if (!scroller) return;
    let frame = 0;
    const update = () => {
      frame = 0;
      const next = { left: scroller.scrollLeft, width: scroller.clientWidth };
      const r = visibleColumns(widths, leading, next.left, next.width);
      // Only a changed range renders the rows again; scrolling within it costs nothing.
      setView((prev) => {
        const p = visibleColumns(widths, leading, prev.left, prev.width);
        return p.from === r.from && p.to === r.to ? prev : next;
      });
    };
    const schedule = () => {
      if (!frame) frame = requestAnimationFrame(update);
    };
    update();
    scroller.addEventListener('scroll', schedule, { passive: true });
    window.addEventListener('resize', schedule);
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(schedule);
    observer?.observe(scroller);
    return () => {
      if (frame) cancelAnimationFrame(frame);
      scroller.removeEventListener('scroll', schedule);
      window.removeEventListener('resize', schedule);
      observer?.disconnect();
    };
  }, [gridRef, widths, leading]);

  return range;
}
