// The first paint of the Progress tab with a history of 10,000 drives, in headless Chromium against
// vyre-devhost serve (the real core and front end): from the click on the tab to the first frame
// that shows the totals, beside the same with a history of 10 drives and the history_list call on
// its own. Run by bench/history_tab.sh.
//
//   node bench/history_tab.mjs [runs]      (default 9; medians)
import { mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '..');
const runs = Number(process.argv[2] ?? 9);
process.env.VYRE_DEVHOST ??= join(root, 'build/release/tools/devhost/vyre-devhost');
const { startDevhost, launchChromium, skipTourAndSounds } = await import(join(root, 'app/e2e/harness.mjs'));
const { makeLibrary } = await import(join(root, 'tools/fake_game/make_library.mjs'));

// Lines in the form the program writes them: a few dozen cars and tracks, drift and practice
// drives, with and without a recording.
function historyLines(n) {
  const lines = [];
  for (let i = 0; i < n; i++) {
    const car = i % 37;
    const track = i % 11;
    const drift = i % 3 !== 0;
    const line = {
      at: 1700000000 + i * 600,
      car_id: `car_${car}`,
      car_name: `Car number ${car}`,
      track_id: `track_${track}`,
      layout_id: i % 2 ? 'main' : null,
      track_name: `Track ${track}`,
      mode: drift ? 'drift' : 'practice',
      duration_secs: 600 + (i % 900),
      drift: drift ? { points: (i * 37) % 90000, combos: i % 13, levels: i % 5 } : null,
      fps: { avg: 59.87, min: 41.2, low_1pct: 44.3, windows: 3600, seconds: 900.25 },
      summary: i % 4
        ? { seconds: 899.9, distance_km: 12.3, top_speed: 142.5, max_angle: 67.1, avg_drift_angle: 31.4,
            drift_seconds: 240.6, drift_share: 0.31, longest_drift: 12.4, drifts: 41, angle_ok: true }
        : null,
      has_telemetry: i % 4 !== 0,
    };
    lines.push(JSON.stringify(line));
  }
  return lines.join('\n') + '\n';
}

// Inside the page: clicks the Progress tab `runs` times (back to Drive in between) and times each
// click to the first frame that shows the totals; also times history_list alone.
const MEASURE = (runs) => `(async () => {
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
  try {
    while (!document.querySelector('[data-testid="drive-tab"]')) await frame();
    for (let i = 0; i < 30; i++) await frame();
    const paint = [];
    for (let r = 0; r < ${runs}; r++) {
      const t0 = performance.now();
      document.querySelector('[data-tab="progress"]').click();
      while (!document.querySelector('[data-testid="progress-totals"], [data-testid="progress-empty"]')) await frame();
      await frame(); // the frame that shows it
      paint.push(performance.now() - t0);
      document.querySelector('[data-tab="drive"]').click();
      while (!document.querySelector('[data-testid="drive-tab"]')) await frame();
      for (let i = 0; i < 10; i++) await frame();
    }
    const call = [];
    for (let r = 0; r < ${runs}; r++) {
      const t0 = performance.now();
      await window.__vyre.invoke('history_list', {});
      call.push(performance.now() - t0);
    }
    const sessions = document.querySelector('[data-testid="progress-totals"] .tile b')?.textContent ?? '';
    window.__historyBench = { paint: median(paint), call: median(call) };
  } catch (e) {
    window.__historyBench = { error: String(e) };
  }
})(); 0`;

async function measure(drives) {
  const host = await startDevhost({
    prepare: (home) => {
      makeLibrary(join(home, 'game'), { cars: 40, tracks: 12 });
      const app = join(home, 'appdata', 'com.vyre.ridiradaduvode');
      mkdirSync(app, { recursive: true });
      writeFileSync(join(app, 'history.jsonl'), historyLines(drives));
    },
    settings: (home) => ({ ac_root: join(home, 'game'), fullscreen: false }),
  });
  const browser = await launchChromium();
  try {
    const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
    await skipTourAndSounds(page);
    await page.goto(host.url);
    await page.evaluate(MEASURE(runs));
    await page.waitForFunction(() => window.__historyBench, null, { timeout: 300000, polling: 200 });
    const r = await page.evaluate(() => window.__historyBench);
    if (r.error) throw new Error(r.error);
    return r;
  } finally {
    await browser.close();
    await host.stop();
  }
}

console.log(`Progress tab, medians of ${runs} openings in headless Chromium          first paint   history_list`);
for (const drives of [10, 10000]) {
  const r = await measure(drives);
  console.log(`  a history of ${String(drives).padStart(6)} drives ${''.padEnd(34)} ${r.paint.toFixed(1).padStart(8)} ms  ${r.call.toFixed(1).padStart(8)} ms`);
}
process.exit(0);
