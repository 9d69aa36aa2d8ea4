import { defineConfig } from 'vite';

// The server hands out the page at "/" and every other file below "/static/".
export default defineConfig({
  base: '/static/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    chunkSizeWarningLimit: 1500,
    target: 'es2020',
  },
  server: {
    proxy: { '/api': 'http://127.0.0.1:8766' },
  },
});
