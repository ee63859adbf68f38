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
    environment: 'jsdom',
    include: ['**/*.test.ts', '**/*.test.tsx'],
    exclude: ['node_modules/**', 'dist/**'],
    // A limit against hangs, not a time goal: a busy machine must not fail a test that passes.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
