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
    enforce: 'post',
    generateBundle(_options, bundle) {
      const entry = Object.values(bundle).find((c) => c.type === 'chunk' && c.isEntry);
      if (!entry || entry.type !== 'chunk') throw new Error('no entry chunk');
      const src = `/${entry.fileName}`;
      // All styles are one file (the screens fetched later bring no styles of their own).
      const styles = Object.values(bundle).filter((f) => f.type === 'asset' && f.fileName.endsWith('.css'));
      const css = styles.map((f) => `<link rel="stylesheet" href="/${f.fileName}">`);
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

/**
 * Screens fetched later are plain `import()`s: every style is in the one stylesheet the page links
 * and no script is announced ahead, so Vite's preload helper (2 KB of the first frame's script) has
 * nothing to do and is replaced by a plain call.
 */
function plainDynamicImport(): Plugin {
  const helper = '\0vite/preload-helper.js';
  return {
    name: 'vyre-plain-dynamic-import',
    apply: 'build',
    enforce: 'pre',
    load(id) {
      return id === helper ? 'export const __vitePreload = (load) => load();' : null;
    },
  };
}

export default defineConfig(({ mode }) => ({
  plugins: [plainDynamicImport(), svelte(), bootPage()],
  resolve: {
    alias: { $lib: fileURLToPath(new URL('./src/lib', import.meta.url)) },
    // Components under test mount in jsdom, so they need Svelte's browser build.
    conditions: mode === 'test' ? ['browser'] : undefined,
  },
  publicDir: 'static',
  define: {
    __VYRE_WEBSITE_URL__: JSON.stringify(process.env.VYRE_WEBSITE_URL ?? ''),
    __VYRE_CSP_SERVICE_BASE__: JSON.stringify(process.env.VYRE_CSP_SERVICE_BASE ?? ''),
  },
  build: {
    target: 'es2022',
    outDir: 'build',
    emptyOutDir: true,
    assetsDir: IMMUTABLE,
    // The screens fetched later import what they share with the first frame from the entry itself
    // (so the first frame stays one script) and bring no styles of their own: every style is in the
    // one stylesheet, in the order it always had.
    modulePreload: false,
    cssCodeSplit: false,
    rollupOptions: {
      input: fileURLToPath(new URL('./src/main.ts', import.meta.url)),
      // 'strict' would move the Svelte runtime into a second script that the first frame waits for.
      preserveEntrySignatures: 'allow-extension',
      output: {
        entryFileNames: `${IMMUTABLE}/entry/start.[hash].js`,
        chunkFileNames: `${IMMUTABLE}/chunks/[name].[hash].js`,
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
