import { Moon, Sun } from 'lucide-react';
import { useTheme } from './ThemeProvider';

export function ThemeToggle() {
  const { resolvedTheme, toggleTheme } = useTheme();
  const dark = resolvedTheme === 'dark';
  return (
    <button type="button" className="icon-btn" title={`Switch to ${dark ? 'light' : 'dark'} mode`} onClick={toggleTheme}>
      {dark ? <Sun size={18} /> : <Moon size={18} />}
    </button>
  );
}
