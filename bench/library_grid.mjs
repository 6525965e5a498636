// Frame times of the Cars grid with 2,000 cars: the median and 95th percentile frame while the grid
// scrolls, beside the idle frame of the same page in the same run, in headless Chromium (against
// vyre-devhost serve) and in the program's own window (WebKitGTK under the X server this runs in,
// driven through WebKit's remote inspector). Run by bench/library_grid.sh.
//
//   node bench/library_grid.mjs [chromium|window|both] [passes]
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, openSync, readFileSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '..');
const { makeLibrary } = await import(join(root, 'tools/fake_game/make_library.mjs'));
const which = process.argv[2] ?? 'both';
const passes = Number(process.argv[3] ?? 3);
const CARS = 2000;

// The measurement, run inside the page; leaves its answer in window.__gridBench.
const MEASURE = `(async () => {
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  const gapsOf = async (n, step) => {
    const gaps = [];
    let last = performance.now();
    for (let i = 0; i < n; i++) {
      step?.();
      await frame();
      const now = performance.now();
      gaps.push(now - last);
      last = now;
    }
    return gaps;
  };
  const pick = (gaps, q) => { const s = [...gaps].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(q * s.length))]; };
  try {
    while (!document.querySelector('[data-testid="drive-tab"]')) await frame();
    for (let i = 0; i < 30; i++) await frame();
    const idle = pick(await gapsOf(60), 0.5);
    document.querySelector('[data-tab="cars"]').click();
    while (!document.querySelector('[data-car]')) await frame();
    document.querySelector('[data-testid="filter-all"]').click();
    const grid = () => document.querySelector('[data-testid="car-grid"]');
    // Every card rendered, as after a player has scrolled through the whole library.
    for (let i = 0; i < 400 && grid().querySelectorAll('[data-car]').length < ${CARS}; i++) {
      grid().scrollTop = grid().scrollHeight;
      await new Promise((r) => setTimeout(r, 30));
    }
    const cards = grid().querySelectorAll('[data-car]').length;
    const all = [];
    for (let p = 0; p < ${passes}; p++) {
      grid().scrollTop = p * 6000;
      for (let i = 0; i < 20; i++) await frame();
      all.push(...(await gapsOf(60, () => (grid().scrollTop += 80))));
    }
    window.__gridBench = { idle, median: pick(all, 0.5), p95: pick(all, 0.95), frames: all.length, cards };
  } catch (e) {
    window.__gridBench = { error: String(e) };
  }
})(); 0`;

function report(where, r) {
  if (r.error) throw new Error(`${where}: ${r.error}`);
  const ratio = r.median / r.idle;
  console.log(
    `  ${where.padEnd(28)} ${r.median.toFixed(1).padStart(7)}   ${r.p95.toFixed(1).padStart(7)}   ${r.idle.toFixed(1).padStart(7)}   ${ratio.toFixed(2).padStart(5)}   (${r.frames} frames, ${r.cards} cards)`,
  );
  return { ...r, ratio };
}

function privateHome() {
  const home = mkdtempSync(join(tmpdir(), 'vyre-grid-bench-'));
  makeLibrary(join(home, 'game'), { cars: CARS, tracks: 400 });
  return home;
}

async function chromium() {
  process.env.VYRE_DEVHOST ??= join(root, 'build/release/tools/devhost/vyre-devhost');
  const { startDevhost, launchChromium } = await import(join(root, 'app/e2e/harness.mjs'));
  const host = await startDevhost({
    prepare: (home) => makeLibrary(join(home, 'game'), { cars: CARS, tracks: 400 }),
    settings: (home) => ({ ac_root: join(home, 'game'), fullscreen: false }),
  });
  const browser = await launchChromium();
  try {
    const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
    await page.addInitScript(() => {
      localStorage.setItem('vizido.tourDone', '1');
      localStorage.setItem('vizido.sfx', '0');
    });
    await page.goto(host.url);
    await page.evaluate(MEASURE);
    await page.waitForFunction(() => window.__gridBench, null, { timeout: 180000, polling: 200 });
    return report('headless Chromium', await page.evaluate(() => window.__gridBench));
  } finally {
    await browser.close();
    await host.stop();
  }
}

// The program's window with WebKit's remote inspector on a local port; JavaScript goes to the page
// through the inspector's page target.
async function window_() {
  const exe = join(root, 'build/release/app/vyre-ridirad-aduvode');
  const home = privateHome();
  const appdata = join(home, 'appdata');
  mkdirSync(join(appdata, 'com.vyre.ridiradaduvode'), { recursive: true });
  writeFileSync(join(appdata, 'com.vyre.ridiradaduvode', 'settings.json'), JSON.stringify({ ac_root: join(home, 'game'), fullscreen: false }));
  const port = 20000 + (process.pid % 20000);
  const child = spawn(exe, [], {
    env: {
      PATH: process.env.PATH, DISPLAY: process.env.DISPLAY, XAUTHORITY: process.env.XAUTHORITY ?? '', HOME: home, APPDATA: appdata, LOCALAPPDATA: join(home, 'local'),
      XDG_CONFIG_HOME: join(home, '.config'), XDG_DATA_HOME: join(home, '.local/share'), XDG_CACHE_HOME: join(home, '.cache'),
      XDG_RUNTIME_DIR: home, XDG_DOCUMENTS_DIR: join(home, 'Documents'), WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}`,
    },
    stdio: ['ignore', 'ignore', openSync(join(home, 'window.log'), 'w')],
  });
  child.once('exit', (code) => console.error(`the window ended (${code}): see ${join(home, 'window.log')}`));
  try {
    let socket = null;
    for (let i = 0; i < 300 && !socket; i++) {
      await new Promise((r) => setTimeout(r, 200));
      const html = await fetch(`http://127.0.0.1:${port}/`).then((r) => r.text(), () => '');
      socket = html.match(/ws=' \+ window\.location\.host \+ '([^']+)'/)?.[1] ?? null;
    }
    if (!socket) throw new Error(`the window offered no inspectable page:\n${readFileSync(join(home, 'window.log'), 'utf8').slice(-2000)}`);
    const ws = new WebSocket(`ws://127.0.0.1:${port}${socket}`);
    let target = null;
    const waiting = new Map();
    let next = 1;
    ws.onmessage = (e) => {
      const m = JSON.parse(e.data);
      if (m.method === 'Target.targetCreated' && m.params.targetInfo.type === 'page') target = m.params.targetInfo.targetId;
      if (m.method === 'Target.dispatchMessageFromTarget') {
        const inner = JSON.parse(m.params.message);
        waiting.get(inner.id)?.(inner);
        waiting.delete(inner.id);
      }
    };
    await new Promise((ok, fail) => ((ws.onopen = ok), (ws.onerror = fail)));
    while (!target) await new Promise((r) => setTimeout(r, 50));
    const evaluate = (expression) =>
      new Promise((ok) => {
        const id = next++;
        // A page that is being replaced never answers.
        const timer = setTimeout(() => waiting.delete(id) && ok(undefined), 5000);
        waiting.set(id, (m) => (clearTimeout(timer), ok(m.result?.result?.value)));
        ws.send(JSON.stringify({ id, method: 'Target.sendMessageToTarget', params: { targetId: target, message: JSON.stringify({ id, method: 'Runtime.evaluate', params: { expression, returnByValue: true } }) } }));
      });
    // No first-start tour or sounds: stored choices, then the page once more.
    await evaluate(`localStorage.setItem('vizido.tourDone', '1'); localStorage.setItem('vizido.sfx', '0'); location.reload(); 0`);
    await new Promise((r) => setTimeout(r, 1500));
    // The reload makes a new page target.
    for (let i = 0; i < 100 && (await evaluate('document.readyState')) !== 'complete'; i++) await new Promise((r) => setTimeout(r, 100));
    await evaluate(MEASURE);
    let r = null;
    for (let i = 0; i < 900 && !r; i++) {
      await new Promise((ok) => setTimeout(ok, 200));
      r = JSON.parse((await evaluate('JSON.stringify(window.__gridBench ?? null)')) ?? 'null');
    }
    ws.close();
    if (!r) throw new Error('no answer from the window');
    return report('program window (WebKitGTK)', r);
  } finally {
    child.kill('SIGTERM');
    await new Promise((r) => setTimeout(r, 500));
    rmSync(home, { recursive: true, force: true });
  }
}

console.log(`library grid, ${CARS} cars, ${passes} passes of 60 scrolled frames (80 px each)`);
console.log(`  ${''.padEnd(28)}  median       p95      idle   ratio   (ms; aims: ratio 1.50, p95 33.0)`);
const results = {};
if (which !== 'window') results.chromium = await chromium();
if (which !== 'chromium') results.window = await window_();
process.exit(0);
