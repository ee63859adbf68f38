import { readFileSync } from 'node:fs';
import { defineConfig } from 'vitest/config';

// The version is written once, in the manifest the native build embeds.
const manifest = JSON.parse(readFileSync(new URL('../manifest/config.json', import.meta.url), 'utf8')) as {
  version: string;
};

export default defineConfig({
  define: { __APP_VERSION__: JSON.stringify(manifest.version) },
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    target: 'es2022',
    sourcemap: false,
    rollupOptions: {
      output: {
        entryFileNames: 'assets/index-[hash].js',
        chunkFileNames: 'assets/index-[hash].js',
        assetFileNames: 'assets/index-[hash][extname]',
      },
    },
  },
  server: { host: '127.0.0.1', port: 5174, strictPort: true },
  test: {
    exclude: ['node_modules/**', 'dist/**'],
    // A limit against hangs, not a time goal: a busy machine must not fail a test that passes.
    testTimeout: 60_000,
    hookTimeout: 60_000,
    // Module tests run in plain Node; component tests (*.test.tsx) get a DOM. A module
    // test that needs DOM APIs (storage, window, document) says so in its first line:
    // `// @vitest-environment jsdom`.
    projects: [
      { extends: true, test: { name: 'unit', include: ['**/*.test.ts'], environment: 'node' } },
      { extends: true, test: { name: 'dom', include: ['**/*.test.tsx'], environment: 'jsdom' } },
    ],
  },
});
