// The Online tab's filtering and sorting of a 5,000-server lobby (the work every change of a filter,
// the search text or the order does), per filter setting, against the least work any ordered list
// of those servers costs: one sort of the 5,000 rows by their player count. Runs the front end's own
// module (bundled for Node, the same V8 as the page's Chromium). Run by bench/online_list.sh.
//
//   node bench/online_list.mjs [rounds]
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const rounds = Number(process.argv[2] ?? 300);
const TOTAL = 5000;

async function loadModule() {
  const { rolldown } = await import(pathToFileURL(join(root, 'app/web/node_modules/rolldown/dist/index.mjs')).href);
  const bundle = await rolldown({ input: join(root, 'app/web/src/lib/servers/servers.ts'), platform: 'node' });
  const { output } = await bundle.generate({ format: 'esm' });
  const dir = mkdtempSync(join(tmpdir(), 'vyre-online-bench-'));
  const file = join(dir, 'servers.mjs');
  writeFileSync(file, output[0].code);
  try {
    return await import(pathToFileURL(file).href);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// A lobby shaped like the core's answer, and an installed library of 40 cars and 12 tracks.
function world() {
  const brands = ['bmw', 'nissan', 'toyota', 'mazda', 'ks_porsche', 'lotus'];
  const cars = Array.from({ length: 40 }, (_, i) => ({ id: `${brands[i % 6]}_car_${i}`, name: `Car ${i}`, skins: [], drift: i % 3 === 0 }));
  const tracks = Array.from({ length: 12 }, (_, i) => ({ id: `track_${i}`, layouts: [{ layout_id: '', name: `Track ${i}` }, { layout_id: 'gp', name: `Track ${i} GP` }] }));
  const countries = [['Germany', 'DE'], ['Italy', 'IT'], ['Japan', 'JP'], ['United States', 'US'], ['Brazil', 'BR']];
  const list = Array.from({ length: TOTAL }, (_, k) => {
    const name = k % 3 ? `Server ${k} | Drift Practice` : `Server ${k} | Public Race`;
    return {
      ip: `10.${(k >> 8) & 255}.${k & 255}.1`, port: 9600, tport: 9600, cport: 8081, name, display_name: name,
      clients: (k * 7) % 25, maxclients: 24, track_id: k % 5 ? `track_${k % 20}${k % 2 ? '-gp' : ''}` : 'ks_nordschleife',
      cars: [cars[k % 40].id, cars[(k * 3) % 40].id, 'ks_mazda_miata', 'other_car', 'x'], country: countries[k % 5],
      pass: k % 5 === 0, drift: k % 3 !== 0, session: 2, sessiontypes: [1, 2, 3], timeleft: k,
    };
  });
  return { list, content: { cars, tracks, problems: [] } };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const p95 = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length * 0.95)];

function time(fn) {
  for (let i = 0; i < 20; i++) fn();
  const out = [];
  for (let i = 0; i < rounds; i++) {
    const t0 = performance.now();
    fn();
    out.push(performance.now() - t0);
  }
  return out;
}

const m = await loadModule();
const { list, content } = world();
const pings = {};
for (const s of list.slice(0, 240)) pings[m.serverKey(s)] = 20 + (s.clients * 13) % 200;
const favs = list.filter((_, i) => i % 97 === 0).map(m.serverKey);
const recent = Object.fromEntries(list.filter((_, i) => i % 131 === 0).map((s, i) => [m.serverKey(s), 1e12 + i]));

const floor = time(() => list.slice().sort((a, b) => b.clients - a.clients));
const floorMed = median(floor);
console.log(`load average: ${(await import('node:os')).loadavg().map((x) => x.toFixed(2)).join(' ')}`);
console.log(`${TOTAL} servers, ${rounds} rounds; reference: one sort of the ${TOTAL} rows by players, median ${floorMed.toFixed(3)} ms`);
console.log('  case                              shown   median ms   p95 ms   × reference   share of a 16.7 ms frame');
const cases = [
  ['defaults (most players)', {}],
  ['every chip off', { drift: false, players: false, noPass: false }],
  ['search "drift"', { q: 'drift' }],
  ['country JP', { region: 'JP' }],
  ['ready to join', { ready: true }],
  ['lowest ping', { sort: 'ping' }],
  ['name, every chip off', { sort: 'name', drift: false, players: false, noPass: false }],
  ['favourites', { favs: true }],
  ['recent', { recent: true }],
];
for (const [label, over] of cases) {
  const f = { ...m.defaultFilters, ...over };
  let shown = 0;
  // A change of the content starts the track cache anew; a change of a filter keeps it.
  const match = new m.ContentMatch(content);
  const times = time(() => {
    shown = m.sortServers(m.filterServers(list, f, { favs, recent, match }), f, { pings, recent }, list).length;
  });
  const med = median(times);
  console.log(
    `  ${label.padEnd(32)} ${String(shown).padStart(6)}   ${med.toFixed(3).padStart(9)}   ${p95(times).toFixed(3).padStart(6)}   ${(med / floorMed).toFixed(2).padStart(11)}   ${((med / 16.7) * 100).toFixed(1).padStart(6)} %`,
  );
}
