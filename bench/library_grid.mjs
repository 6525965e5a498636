// Frame times of the Cars grid with 2,000 cars: the median and 95th percentile frame while the grid
// scrolls, beside the idle frame of the same page in the same run, in headless Chromium (against
// vyre-devhost serve) and in the program's own window (WebKitGTK under the X server this runs in,
// driven through WebKit's remote inspector). Run by bench/library_grid.sh.
//
// The skins' previews are 1920x1080 JPEGs of about 1.2 MB, as the game's showroom saves them. Each
// engine scrolls the grid once before its measured row and prints that first visit as a row of its
// own: the program makes its card-size pictures then, and the measured row is every later visit.
//
//   node bench/library_grid.mjs [chromium|window|both] [passes]
//
// With VYRE_GRID_PROFILE=FOLDER, the scrolled frames are also profiled: a DevTools performance trace
// from Chromium (FOLDER/chromium-trace.json, opens in the DevTools Performance panel) whose CPU time
// is summed by thread and kind of work, and from the window WebKit's own timeline
// (FOLDER/webkit-timeline.json: what was painted, how often) with each process's CPU time a frame.
//
// VYRE_GRID_EXE and VYRE_DEVHOST name other builds of the program and the test bridge (to compare
// two builds side by side).
//
// With VYRE_GRID_CSS='<css>', that style sheet is added to the page before the scrolling (to see
// what a part of the page costs: hide it, or take its effects away). Each engine also prints a
// floor row: the same scrolling with everything but the cards hidden.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, openSync, readFileSync, readdirSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '..');
const { makeLibrary, largePreviews } = await import(join(root, 'tools/fake_game/make_library.mjs'));
const which = process.argv[2] ?? 'both';
const passes = Number(process.argv[3] ?? 3);
const CARS = 2000;
const USER_CSS = process.env.VYRE_GRID_CSS ?? '';
// Everything but the cards hidden (not painted; laid out as before). The grid's own scrolling box and
// its blocks stay: a hidden scrolling box is not repainted as it scrolls (the window went on showing
// the cards where they were), which made a floor of frames that drew nothing.
const FLOOR_CSS = `body * { visibility: hidden !important; }
[data-testid="car-grid"], [data-testid="car-grid"] .block, [data-testid="car-grid"] [data-car],
[data-testid="car-grid"] [data-car] * { visibility: visible !important; }`;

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
    // The first-start tour covers the whole window with its dimmed backdrop, and a player scrolls no
    // grid under it: it is skipped when it shows (the window can lose the stored choice that it was
    // done to the reload that follows it).
    for (let i = 0; i < 600 && document.querySelector('[data-testid="tour"]'); i++) {
      document.querySelector('[data-testid="tour"] .skip')?.click();
      await frame();
    }
    if (document.querySelector('[data-testid="tour"]')) throw new Error('the first-start tour did not close');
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
    const userCss = ${JSON.stringify(USER_CSS)};
    if (userCss) {
      const style = document.createElement('style');
      style.textContent = userCss;
      document.head.append(style);
    }
    // The scrolled frames: passes of 60 frames, each one 80 px further down.
    window.__gridScroll = async () => {
      const all = [];
      for (let p = 0; p < ${passes}; p++) {
        grid().scrollTop = p * 6000;
        for (let i = 0; i < 20; i++) await frame();
        all.push(...(await gapsOf(60, () => (grid().scrollTop += 80))));
      }
      return { idle, median: pick(all, 0.5), p95: pick(all, 0.95), frames: all.length, cards };
    };
    // The first visit: pictures not seen before (and not made smaller yet) all the way.
    window.__gridFirst = await window.__gridScroll();
    // A profiler outside the page starts here and lets the scrolling go on.
    window.__gridReady = true;
    while (!window.__gridGo) await frame();
    window.__gridBench = await window.__gridScroll();
  } catch (e) {
    window.__gridBench = { error: String(e) };
  }
})(); 0`;

// The floor: the same scrolling once more with everything but the cards hidden; leaves its answer
// in window.__gridFloor.
const FLOOR = `(async () => {
  try {
    const style = document.createElement('style');
    style.textContent = ${JSON.stringify(FLOOR_CSS)};
    document.head.append(style);
    for (let i = 0; i < 20; i++) await new Promise((r) => requestAnimationFrame(r));
    window.__gridFloor = await window.__gridScroll();
    style.remove();
  } catch (e) {
    window.__gridFloor = { error: String(e) };
  }
})(); 0`;

const profileDir = process.env.VYRE_GRID_PROFILE ? resolve(process.env.VYRE_GRID_PROFILE) : null;
if (profileDir) mkdirSync(profileDir, { recursive: true });
const TRACE_CATEGORIES = [
  'devtools.timeline', 'disabled-by-default-devtools.timeline', 'disabled-by-default-devtools.timeline.frame',
  'toplevel', 'blink', 'cc', 'viz', 'gpu', 'v8.execute',
];

// Self time (a slice's time less its children's) summed by name, over `slices` of one thread, each
// { name, start, end } in ms.
function selfTimes(slices) {
  const out = new Map();
  const sorted = [...slices].sort((a, b) => a.start - b.start || b.end - a.end);
  const stack = [];
  const close = (upTo) => {
    while (stack.length && stack.at(-1).end <= upTo) {
      const s = stack.pop();
      out.set(s.name, (out.get(s.name) ?? 0) + s.end - s.start - s.kids);
    }
  };
  for (const s of sorted) {
    close(s.start);
    const parent = stack.at(-1);
    const end = parent ? Math.min(s.end, parent.end) : s.end;
    if (parent) parent.kids += end - s.start;
    stack.push({ ...s, end, kids: 0 });
  }
  close(Infinity);
  return out;
}

function printTop(title, times, frames, n = 12) {
  const total = [...times.values()].reduce((a, b) => a + b, 0);
  console.log(`    ${title}: ${total.toFixed(0)} ms of CPU, ${(total / frames).toFixed(1)} ms a frame`);
  for (const [name, ms] of [...times].sort((a, b) => b[1] - a[1]).slice(0, n))
    console.log(`      ${name.padEnd(44)} ${ms.toFixed(0).padStart(7)} ms  ${(ms / frames).toFixed(2).padStart(6)} ms/frame`);
}

// The busiest threads of a Chromium trace and where their time went.
function summariseChromium(trace, frames) {
  const events = trace.traceEvents ?? trace;
  const names = new Map();
  for (const e of events) if (e.ph === 'M' && e.name === 'thread_name') names.set(`${e.pid}:${e.tid}`, e.args.name);
  const byThread = new Map();
  const open = new Map();
  for (const e of events) {
    const key = `${e.pid}:${e.tid}`;
    if (e.ph === 'X' && e.dur != null) {
      if (!byThread.has(key)) byThread.set(key, []);
      // CPU time where the trace has it: on a busy machine wall time counts the waits for a core.
      const [at, dur] = e.tdur != null ? [e.tts, e.tdur] : [e.ts, e.dur];
      byThread.get(key).push({ name: e.name, start: at / 1000, end: (at + dur) / 1000 });
    } else if (e.ph === 'B') {
      (open.get(key) ?? open.set(key, []).get(key)).push(e);
    } else if (e.ph === 'E') {
      const b = open.get(key)?.pop();
      if (b) (byThread.get(key) ?? byThread.set(key, []).get(key)).push({ name: b.name, start: b.ts / 1000, end: e.ts / 1000 });
    }
  }
  const threads = [...byThread].map(([key, slices]) => ({ key, name: names.get(key) ?? key, times: selfTimes(slices) }));
  const busy = (t) => [...t.times.values()].reduce((a, b) => a + b, 0);
  console.log(`  profile (${frames} frames on the page's main thread):`);
  for (const t of threads.sort((a, b) => busy(b) - busy(a)).slice(0, 5)) printTop(t.name, t.times, frames);
}

// What WebKit's timeline tells of the scrolled frames (its records carry no usable times here, so
// counts and painted areas), beside the CPU time each of the program's processes spent, from /proc.
function summariseWebKit(messages, frames, cpu) {
  const count = new Map();
  let painted = 0;
  const walk = (rec) => {
    count.set(rec.type, (count.get(rec.type) ?? 0) + 1);
    const q = rec.type === 'Paint' ? rec.data?.clip : null;
    if (q) painted += Math.abs((q[2] - q[0]) * (q[5] - q[1]));
    for (const c of rec.children ?? []) walk(c);
  };
  for (const m of messages) if (m.method === 'Timeline.eventRecorded') walk(m.params.record);
  console.log(`  profile (${frames} frames):`);
  console.log(`    CPU a frame: ${cpu.map(([name, ms]) => `${name} ${(ms / frames).toFixed(1)} ms`).join(', ')}`);
  console.log(`    painted a frame: ${(painted / frames / 1000).toFixed(0)} thousand px in ${((count.get('Paint') ?? 0) / frames).toFixed(1)} paints`);
  console.log(`    records: ${[...count].sort((a, b) => b[1] - a[1]).map(([t, n]) => `${t} ${n}`).join(', ')}`);
}

// CPU time (user and system, ms) of a process, and the ids of its children.
function cpuMs(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return ((Number(f[11]) + Number(f[12])) * 1000) / 100;
  } catch {
    return 0;
  }
}
function childrenOf(pid) {
  const out = [];
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      if (Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === pid) out.push(Number(d));
    } catch {}
  }
  return out;
}
const procName = (pid) => { try { return readFileSync(`/proc/${pid}/comm`, 'utf8').trim(); } catch { return String(pid); } };

function report(where, r) {
  if (r.error) throw new Error(`${where}: ${r.error}`);
  const ratio = r.median / r.idle;
  console.log(
    `  ${where.padEnd(28)} ${r.median.toFixed(1).padStart(7)}   ${r.p95.toFixed(1).padStart(7)}   ${r.idle.toFixed(1).padStart(7)}   ${ratio.toFixed(2).padStart(5)}   (${r.frames} frames, ${r.cards} cards)`,
  );
  return { ...r, ratio };
}

async function fillHome(home) {
  makeLibrary(join(home, 'game'), { cars: CARS, tracks: 400, previews: await largePreviews(join(home, 'previews')) });
}

async function privateHome() {
  const home = mkdtempSync(join(tmpdir(), 'vyre-grid-bench-'));
  await fillHome(home);
  return home;
}

async function chromium() {
  process.env.VYRE_DEVHOST ??= join(root, 'build/release/tools/devhost/vyre-devhost');
  const { startDevhost, launchChromium } = await import(join(root, 'app/e2e/harness.mjs'));
  const host = await startDevhost({
    prepare: fillHome,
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
    await page.waitForFunction(() => window.__gridReady || window.__gridBench, null, { timeout: 180000, polling: 200 });
    const trace = profileDir && join(profileDir, 'chromium-trace.json');
    if (trace) await browser.startTracing(page, { path: trace, categories: TRACE_CATEGORIES });
    await page.evaluate(() => (window.__gridGo = true));
    await page.waitForFunction(() => window.__gridBench, null, { timeout: 180000, polling: 200 });
    if (trace) {
      await browser.stopTracing();
      summariseChromium(JSON.parse(readFileSync(trace, 'utf8')), (await page.evaluate(() => window.__gridBench.frames)) || 1);
    }
    const row = report('headless Chromium', await page.evaluate(() => window.__gridBench));
    report('  first visit', await page.evaluate(() => window.__gridFirst));
    await page.evaluate(FLOOR);
    await page.waitForFunction(() => window.__gridFloor, null, { timeout: 180000, polling: 200 });
    report('  floor: cards only', await page.evaluate(() => window.__gridFloor));
    return row;
  } finally {
    await browser.close();
    await host.stop();
  }
}

// The program's window with WebKit's remote inspector on a local port; JavaScript goes to the page
// through the inspector's page target.
async function window_() {
  const exe = process.env.VYRE_GRID_EXE ?? join(root, 'build/release/app/vyre-ridirad-aduvode');
  const home = await privateHome();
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
    const recorded = [];
    ws.onmessage = (e) => {
      const m = JSON.parse(e.data);
      if (m.method === 'Target.targetCreated' && m.params.targetInfo.type === 'page') target = m.params.targetInfo.targetId;
      if (m.method === 'Target.dispatchMessageFromTarget') {
        const inner = JSON.parse(m.params.message);
        if (inner.method) recorded.push(inner);
        waiting.get(inner.id)?.(inner);
        waiting.delete(inner.id);
      }
    };
    await new Promise((ok, fail) => ((ws.onopen = ok), (ws.onerror = fail)));
    while (!target) await new Promise((r) => setTimeout(r, 50));
    const send = (method, params) =>
      new Promise((ok) => {
        const id = next++;
        // A page that is being replaced never answers.
        const timer = setTimeout(() => waiting.delete(id) && ok(undefined), 5000);
        waiting.set(id, (m) => (clearTimeout(timer), ok(m)));
        ws.send(JSON.stringify({ id, method: 'Target.sendMessageToTarget', params: { targetId: target, message: JSON.stringify({ id, method, params }) } }));
      });
    const evaluate = async (expression) => (await send('Runtime.evaluate', { expression, returnByValue: true }))?.result?.result?.value;
    // No first-start tour or sounds: stored choices, then the page once more.
    await evaluate(`localStorage.setItem('vizido.tourDone', '1'); localStorage.setItem('vizido.sfx', '0'); location.reload(); 0`);
    await new Promise((r) => setTimeout(r, 1500));
    // The reload makes a new page target.
    for (let i = 0; i < 100 && (await evaluate('document.readyState')) !== 'complete'; i++) await new Promise((r) => setTimeout(r, 100));
    await evaluate(MEASURE);
    for (let i = 0; i < 900 && !(await evaluate('!!(window.__gridReady || window.__gridBench)')); i++) await new Promise((ok) => setTimeout(ok, 200));
    if (profileDir) {
      await send('Inspector.initialized');
      await send('Timeline.enable');
      await send('Timeline.start', { maxCallStackDepth: 0 });
    }
    const procs = [child.pid, ...childrenOf(child.pid)];
    const cpuBefore = procs.map(cpuMs);
    await evaluate('window.__gridGo = true');
    let r = null;
    for (let i = 0; i < 900 && !r; i++) {
      await new Promise((ok) => setTimeout(ok, 200));
      r = JSON.parse((await evaluate('JSON.stringify(window.__gridBench ?? null)')) ?? 'null');
    }
    if (profileDir) {
      await send('Timeline.stop');
      await new Promise((ok) => setTimeout(ok, 1000));
      writeFileSync(join(profileDir, 'webkit-timeline.json'), JSON.stringify(recorded));
      summariseWebKit(recorded, r?.frames ?? 1, procs.map((p, i) => [procName(p), cpuMs(p) - cpuBefore[i]]));
    }
    if (!r) throw new Error('no answer from the window');
    const row = report('program window (WebKitGTK)', r);
    report('  first visit', JSON.parse((await evaluate('JSON.stringify(window.__gridFirst ?? null)')) ?? 'null') ?? { error: 'no first visit' });
    await evaluate(FLOOR);
    let floor = null;
    for (let i = 0; i < 900 && !floor; i++) {
      await new Promise((ok) => setTimeout(ok, 200));
      floor = JSON.parse((await evaluate('JSON.stringify(window.__gridFloor ?? null)')) ?? 'null');
    }
    ws.close();
    if (!floor) throw new Error('no floor answer from the window');
    report('  floor: cards only', floor);
    return row;
  } finally {
    child.kill('SIGTERM');
    await new Promise((r) => setTimeout(r, 500));
    rmSync(home, { recursive: true, force: true });
  }
}

console.log(`library grid, ${CARS} cars, ${passes} passes of 60 scrolled frames (80 px each)${USER_CSS ? ', with VYRE_GRID_CSS' : ''}`);
console.log(`  ${''.padEnd(28)}  median       p95      idle   ratio   (ms; aims: ratio 1.50, p95 33.0)`);
const results = {};
if (which !== 'window') results.chromium = await chromium();
if (which !== 'chromium') results.window = await window_();
process.exit(0);
