import { describe, expect, test } from 'vitest';
import { shiftInside, type Rect } from './keepInside';

const bounds: Rect = { left: 0, top: 0, right: 800, bottom: 600 };
const box = (left: number, top: number, width = 200, height = 60): Rect => ({ left, top, right: left + width, bottom: top + height });

describe('shiftInside', () => {
  test.each<[string, Rect, { dx: number; dy: number }]>([
    ['inside: no shift', box(300, 200), { dx: 0, dy: 0 }],
    ['past the right edge: moved left', box(700, 200), { dx: -108, dy: 0 }],
    ['past the left edge: moved right', box(-90, 200), { dx: 98, dy: 0 }],
    ['above the top: moved down', box(300, -30), { dx: 0, dy: 38 }],
    ['below the bottom: moved up', box(300, 580), { dx: 0, dy: -48 }],
    ['wider than the bounds: its start stays in view', box(100, 200, 1000), { dx: -92, dy: 0 }],
  ])('%s', (_, b, shift) => {
    expect(shiftInside(b, bounds, 8)).toEqual(shift);
  });
});
