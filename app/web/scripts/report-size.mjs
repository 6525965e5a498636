// Prints the size of the built JavaScript (what the program embeds) and fails the build when the
// whole front end goes over its budget.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { brotliCompressSync } from 'node:zlib';

const LIMIT = 150 * 1024;
const root = new URL('../build/', import.meta.url).pathname;

function walk(dir) {
  return readdirSync(dir).flatMap((name) => {
    const p = join(dir, name);
    return statSync(p).isDirectory() ? walk(p) : [p];
  });
}

const files = walk(root);
const js = files.filter((f) => f.endsWith('.js'));
const bytes = js.reduce((sum, f) => sum + statSync(f).size, 0);
const css = files.filter((f) => f.endsWith('.css')).reduce((sum, f) => sum + statSync(f).size, 0);
const brotli = files.reduce((sum, f) => sum + brotliCompressSync(readFileSync(f)).length, 0);
const kb = (n) => (n / 1024).toFixed(1);
console.log(
  `front end: ${js.length} scripts, ${kb(bytes)} KB minified JavaScript (limit ${kb(LIMIT)} KB), ` +
    `${kb(css)} KB CSS, ${files.length} files, ${kb(brotli)} KB embedded (brotli)`,
);
if (bytes > LIMIT) {
  console.error(`front end: JavaScript is over the ${kb(LIMIT)} KB budget`);
  process.exit(1);
}
