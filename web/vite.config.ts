import { defineConfig } from 'vite';

// The server hands out the page at "/" and every other file below "/static/".
export default defineConfig({
  base: '/static/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    chunkSizeWarningLimit: 1500,
    // Fonts stay files: the page's security policy allows fonts from itself only, so an inlined
    // data: font (the maths fonts are small enough to be inlined) would be refused.
    assetsInlineLimit: (file: string) => (/\.(woff2?|ttf|otf|eot)$/.test(file) ? false : undefined),
    target: 'es2020',
  },
  server: {
    proxy: { '/api': 'http://127.0.0.1:8766' },
  },
});
