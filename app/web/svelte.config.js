import adapter from '@sveltejs/adapter-static';

/** @type {import('@sveltejs/kit').Config} */
const config = {
  kit: {
    // One client-rendered page; every unknown path is answered with index.html by the host.
    adapter: adapter({ pages: 'build', assets: 'build', fallback: undefined, strict: true }),
    // The page and its assets are served from the root of the app's own origin.
    paths: { relative: false },
    output: { bundleStrategy: 'split' },
    version: { pollInterval: 0 },
  },
};

export default config;
