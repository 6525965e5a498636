// Prints the size of the built JavaScript (what the program embeds): the boot script (what the first
// frame needs: the scripts the page loads and everything they import), and each script fetched
// later (a screen on its first open, or a piece screens share). Fails the build over a budget.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { brotliCompressSync } from 'node:zlib';

const KB = 1024;
const BOOT_LIMIT = 120 * KB;
const LAZY_LIMIT = 60 * KB;
const TOTAL_LIMIT = 450 * KB;
const root = new URL('../build/', import.meta.url).pathname;

function walk(dir) {
  return readdirSync(dir).flatMap((name) => {
    const p = join(dir, name);
    return statSync(p).isDirectory() ? walk(p) : [p];
  });
}

// The files a script imports statically: the import statements that open a bundled module.
function staticImports(file) {
  const code = readFileSync(file, 'utf8');
  const statement = /^\s*import\s*(?:[\w$*{][^;]*?from\s*)?(["'`])([^"'`]+)\1\s*;?/;
  const found = [];
  for (let rest = code, m; (m = statement.exec(rest)); rest = rest.slice(m[0].length))
    found.push(resolve(dirname(file), m[2]));
  return found;
}

// The scripts index.html starts (its preload links and the module it imports), with everything
// they import.
function bootScripts() {
  const html = readFileSync(join(root, 'index.html'), 'utf8');
  const named = [...html.matchAll(/(?:href=|import\()["'](\/[^"']+\.js)["']/g)].map((m) => join(root, m[1]));
  const seen = new Set();
  const visit = (f) => {
    if (seen.has(f)) return;
    seen.add(f);
    staticImports(f).forEach(visit);
  };
  named.forEach(visit);
  return seen;
}

const files = walk(root);
const js = files.filter((f) => f.endsWith('.js'));
const size = (f) => statSync(f).size;
const kb = (n) => `${(n / KB).toFixed(1)} KB`;
const name = (f) => relative(root, f);

const boot = bootScripts();
const missing = [...boot].filter((f) => !js.includes(f));
const bootBytes = [...boot].reduce((sum, f) => sum + (missing.includes(f) ? 0 : size(f)), 0);
const lazy = js.filter((f) => !boot.has(f)).sort((a, b) => size(b) - size(a));
const total = js.reduce((sum, f) => sum + size(f), 0);
const css = files.filter((f) => f.endsWith('.css')).reduce((sum, f) => sum + size(f), 0);
const brotli = files.reduce((sum, f) => sum + brotliCompressSync(readFileSync(f)).length, 0);

const problems = [];
console.log(`front end: boot ${kb(bootBytes)} (limit ${kb(BOOT_LIMIT)}) in ${boot.size} script(s):`);
for (const f of boot) console.log(`  ${name(f).padEnd(56)} ${kb(missing.includes(f) ? 0 : size(f)).padStart(9)}`);
console.log(`front end: ${lazy.length} script(s) fetched later (limit ${kb(LAZY_LIMIT)} each):`);
for (const f of lazy) {
  const over = size(f) > LAZY_LIMIT;
  console.log(`  ${name(f).padEnd(56)} ${kb(size(f)).padStart(9)}${over ? '  OVER' : ''}`);
  if (over) problems.push(`${name(f)} is over the ${kb(LAZY_LIMIT)} budget of a script fetched later`);
}
console.log(
  `front end: ${js.length} scripts, ${kb(total)} minified JavaScript (limit ${kb(TOTAL_LIMIT)}), ` +
    `${kb(css)} CSS, ${files.length} files, ${kb(brotli)} embedded (brotli)`,
);
for (const f of missing) problems.push(`index.html loads ${name(f)}, which the build does not hold`);
if (bootBytes > BOOT_LIMIT) problems.push(`the boot script is over its ${kb(BOOT_LIMIT)} budget`);
if (total > TOTAL_LIMIT) problems.push(`JavaScript is over the ${kb(TOTAL_LIMIT)} budget`);
for (const p of problems) console.error(`front end: ${p}`);
if (problems.length) process.exit(1);
