import { sveltekit } from '@sveltejs/kit/vite';
import { defineConfig } from 'vitest/config';

export default defineConfig(({ mode }) => ({
  plugins: [sveltekit()],
  define: { __VYRE_WEBSITE_URL__: JSON.stringify(process.env.VYRE_WEBSITE_URL ?? '') },
  // Components under test mount in jsdom, so they need Svelte's browser build.
  resolve: mode === 'test' ? { conditions: ['browser'] } : undefined,
  build: { target: 'es2022' },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'jsdom',
    restoreMocks: true,
    reporters: ['default', './scripts/summary-reporter.ts'],
  },
}));
