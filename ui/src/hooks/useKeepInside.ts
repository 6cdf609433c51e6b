// Keeps a floating box inside the element that shows it: after every render that may move it,
// the box is measured where it would stand unshifted and the shift that brings it back inside
// is answered, for the caller's `translate`.
import { useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { shiftInside } from '../lib/keepInside';

const MARGIN_PX = 8;
const NONE = { dx: 0, dy: 0 };

/** The shift that keeps `box` inside `bounds`; measured again whenever `position` changes. */
export function useKeepInside(
  box: RefObject<HTMLElement | null>,
  bounds: RefObject<HTMLElement | null>,
  position: unknown,
): { dx: number; dy: number } {
  const [shift, setShift] = useState(NONE);
  const applied = useRef(NONE);
  useLayoutEffect(() => {
    const el = box.current;
    const outer = bounds.current;
    if (!el || !outer) return;
    const r = el.getBoundingClientRect();
    const { dx, dy } = applied.current;
    const next = shiftInside(
      { left: r.left - dx, right: r.right - dx, top: r.top - dy, bottom: r.bottom - dy },
      outer.getBoundingClientRect(),
      MARGIN_PX,
    );
    if (next.dx === dx && next.dy === dy) return;
    applied.current = next;
    setShift(next);
  }, [box, bounds, position]);
  return shift;
}
