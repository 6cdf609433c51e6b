import { describe, expect, it } from 'vitest';
import { parseStoredTheme, resolveTheme } from './theme';

describe('resolveTheme', () => {
  it.each([
    ['system', true, 'dark'],
    ['system', false, 'light'],
    ['light', true, 'light'],
    ['light', false, 'light'],
    ['dark', true, 'dark'],
    ['dark', false, 'dark'],
  ] as const)('%s with system dark=%s gives %s', (theme, prefersDark, expected) => {
    expect(resolveTheme(theme, prefersDark)).toBe(expected);
  });
});

describe('parseStoredTheme', () => {
  it.each([
    ['light', 'light'],
    ['dark', 'dark'],
    ['system', 'system'],
    ['', null],
    [null, null],
    ['Dark', null],
    ['blue', null],
  ] as const)('%j reads as %j', (stored, expected) => {
    expect(parseStoredTheme(stored)).toBe(expected);
  });
});
