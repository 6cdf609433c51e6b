// Runs inline in the document head before any page script, so the first paint already
// carries the stored (or the system's) appearance. Kept as plain ES5 text on purpose.
export const themeScript = `(function () {
  try {
    var stored = localStorage.getItem('tessiva-theme');
    var theme = stored;
    if (!stored || stored === 'system') {
      theme = window.matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light';
    }
    document.documentElement.classList.add(theme);
  } catch (e) {
    document.documentElement.classList.add('dark');
  }
})();`;
