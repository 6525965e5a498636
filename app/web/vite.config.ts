import { svelte } from '@sveltejs/vite-plugin-svelte';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { defineConfig, type Plugin } from 'vitest/config';

const IMMUTABLE = '_app/immutable';

/**
 * The page the program embeds: index.html links the styles and starts the client from one inline
 * script, which hands the client the element it sits in; the build stamp goes to /_app/version.json.
 */
function bootPage(): Plugin {
  const template = fileURLToPath(new URL('./src/index.html', import.meta.url));
  return {
    name: 'vyre-boot-page',
    apply: 'build',
    generateBundle(_options, bundle) {
      const entry = Object.values(bundle).find((c) => c.type === 'chunk' && c.isEntry);
      if (!entry || entry.type !== 'chunk') throw new Error('no entry chunk');
      const src = `/${entry.fileName}`;
      const css = [...(entry.viteMetadata?.importedCss ?? [])].map((f) => `<link rel="stylesheet" href="/${f}">`);
      const preload = [src, ...entry.imports.map((f) => `/${f}`)].map((f) => `<link rel="modulepreload" href="${f}">`);
      const boot = [
        '<script>',
        '        {',
        '          const element = document.currentScript.parentElement;',
        `          import(${JSON.stringify(src)}).then((client) => client.start(element));`,
        '        }',
        '      </script>',
      ].join('\n');
      const html = readFileSync(template, 'utf8')
        .replace('</head>', `  ${[...preload, ...css].join('\n    ')}\n  </head>`)
        .replace('<!-- boot -->', boot);
      this.emitFile({ type: 'asset', fileName: 'index.html', source: html });
      this.emitFile({ type: 'asset', fileName: '_app/version.json', source: JSON.stringify({ version: String(Date.now()) }) });
    },
  };
}

export default defineConfig(({ mode }) => ({
  plugins: [svelte(), bootPage()],
  resolve: {
    alias: { $lib: fileURLToPath(new URL('./src/lib', import.meta.url)) },
    // Components under test mount in jsdom, so they need Svelte's browser build.
    conditions: mode === 'test' ? ['browser'] : undefined,
  },
  publicDir: 'static',
  define: { __VYRE_WEBSITE_URL__: JSON.stringify(process.env.VYRE_WEBSITE_URL ?? '') },
  build: {
    target: 'es2022',
    outDir: 'build',
    emptyOutDir: true,
    assetsDir: IMMUTABLE,
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: fileURLToPath(new URL('./src/main.ts', import.meta.url)),
      preserveEntrySignatures: 'strict',
      output: {
        entryFileNames: `${IMMUTABLE}/entry/start.[hash].js`,
        chunkFileNames: `${IMMUTABLE}/chunks/[hash].js`,
        assetFileNames: `${IMMUTABLE}/assets/[name].[hash][extname]`,
      },
    },
  },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'jsdom',
    restoreMocks: true,
    reporters: ['default', './scripts/summary-reporter.ts'],
  },
}));
