// Moving a floating box (a hover card) back inside the area that shows it, so that none of it
// is cut at an edge.

export interface Rect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/**
 * The shift that brings `box` inside `bounds` with `margin` to spare: left or right first along
 * each axis, and never so far that its left or top edge leaves the bounds (a box wider than the
 * bounds keeps its start in view).
 */
export function shiftInside(box: Rect, bounds: Rect, margin: number): { dx: number; dy: number } {
  const along = (start: number, end: number, min: number, max: number) => {
    if (end > max - margin) return Math.max(min + margin - start, max - margin - end);
    if (start < min + margin) return min + margin - start;
    return 0;
  };
  return { dx: along(box.left, box.right, bounds.left, bounds.right), dy: along(box.top, box.bottom, bounds.top, bounds.bottom) };
}
