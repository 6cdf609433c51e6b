import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';
import tailwindcss from '@tailwindcss/vite';
import { themeScript } from './src/theme/themeScript';

// The theme has to be on the root element before the first paint, so its script goes
// inline into the head, ahead of every module script.
function inlineThemeScript(): Plugin {
  return {
    name: 'tessiva-inline-theme-script',
    transformIndexHtml: {
      order: 'pre',
      handler(html) {
        return html.replace('<!-- theme-script -->', `<script>${themeScript}</script>`);
      },
    },
  };
}

export default defineConfig({
  base: './',
  plugins: [inlineThemeScript(), tailwindcss()],
  esbuild: { jsx: 'automatic' },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // One self-contained set of files: no inlined data URLs that a packer might miss,
    // no module preload polyfill fetching at run time.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      onwarn(warning, warn) {
        // lucide-react marks its modules "use client"; meaningless in a static page.
        if (warning.code === 'MODULE_LEVEL_DIRECTIVE') return;
        warn(warning);
      },
    },
  },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
  },
});
