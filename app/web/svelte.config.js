// Scoped styles get short class names: the names repeat in every template, so their length counts
// towards the size of the shipped script. A clash between two components stops the build.
const owners = new Map();

/** @type {import('@sveltejs/vite-plugin-svelte').SvelteConfig} */
export default {
  compilerOptions: {
    discloseVersion: false,
    cssHash: ({ hash, css, filename }) => {
      const key = filename ?? css;
      const name = `s${hash(key).slice(-4)}`;
      const owner = owners.get(name);
      if (owner !== undefined && owner !== key) throw new Error(`scoped class ${name} is shared by ${owner} and ${key}`);
      owners.set(name, key);
      return name;
    },
  },
};
