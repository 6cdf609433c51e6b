// Which data columns a wide grid keeps in the document: those in or near the visible part of its
// scroller. A grid of hundreds of columns would otherwise style and lay out every cell of every
// row before it first shows; fixed column widths let the columns left out on each side share one
// track of their summed width, so the rows keep their full width and the scroll bar stays as it is.
import { useEffect, useMemo, useState, type RefObject } from 'react';
import { visibleColumns, type ColumnRange } from '../../lib/gridColumns';

function scrollParent(el: HTMLElement | null): HTMLElement | null {
  for (let p = el?.parentElement ?? null; p; p = p.parentElement) {
    const overflow = getComputedStyle(p).overflowX;
    if (overflow === 'auto' || overflow === 'scroll') return p;
  }
  return null;
}

/** The last width a grid's scroller had: a new grid's scroller most likely has it too. */
let lastWidth: number | null = null;

/** The column range for `widths` behind `leading` px of fixed columns, following the grid's scroller. */
export function useColumnWindow(gridRef: RefObject<HTMLElement | null>, widths: number[], leading: number): ColumnRange {
  // Until the grid is in the document the last grid's scroller (or the window) stands in for its
  // own: a wrong guess renders every row twice before the first paint.
  const [view, setView] = useState(() => ({ left: 0, width: lastWidth ?? (typeof window === 'undefined' ? 0 : window.innerWidth) }));
  const range = useMemo(() => visibleColumns(widths, leading, view.left, view.width), [widths, leading, view]);

  useEffect(() => {
    const scroller = scrollParent(gridRef.current);
    if (!scroller) return;
    let frame = 0;
    const update = () => {
      frame = 0;
      const next = { left: scroller.scrollLeft, width: scroller.clientWidth };
      lastWidth = next.width;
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
