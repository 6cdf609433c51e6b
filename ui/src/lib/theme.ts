export type Theme = 'light' | 'dark' | 'system';
export type ResolvedTheme = 'light' | 'dark';

export const THEME_STORAGE_KEY = 'tessiva-theme';
export const DARK_QUERY = '(prefers-color-scheme: dark)';

/** Whether the system currently prefers a dark appearance (false where it cannot be asked). */
export function systemPrefersDark(): boolean {
  return typeof window !== 'undefined' && typeof window.matchMedia === 'function'
    ? window.matchMedia(DARK_QUERY).matches
    : false;
}

/** "system" becomes the system's appearance; "light" and "dark" stay as they are. */
export function resolveTheme(theme: Theme, prefersDark: boolean = systemPrefersDark()): ResolvedTheme {
  if (theme === 'system') return prefersDark ? 'dark' : 'light';
  return theme;
}

/** A stored value counts only when it is one of the three theme names. */
export function parseStoredTheme(value: string | null): Theme | null {
  return value === 'light' || value === 'dark' || value === 'system' ? value : null;
}
