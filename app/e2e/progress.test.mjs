// The Progress tab and the drive analysis against the real core: the empty view, real drives with
// the fake game playing telemetry (the outcome dialog's compact analysis, "Full analysis →"), then a
// history of 200 drives: the overview, the metric switch, a four-hour recording opened in detail
// (its time to first render measured), and a deletion declined and accepted.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { appendFileSync, existsSync, mkdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import { join, resolve, dirname } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startDevhost, launchChromium, artefactDir, devhostPath, reloadUntilShown, skipTourAndSounds } from './harness.mjs';
import { makeFakeGame, makeDrivable, drivableEnv } from './fake-game.mjs';

const player = process.env.VYRE_FAKE_TELEMETRY ?? resolve(dirname(devhostPath), '../vyre-fake-telemetry');

// One second standing, then drifting at rising angles (about 21°, 40° and 55°), then straight.
const SCENARIO = `# seconds status speed gas brake gear steer vel_x vel_y vel_z
fps 60
1.0 2 0 0 0 1 0 0 0 0
2.0 2 50 0.8 0 3 -0.3 5.0 0 12.96
2.0 2 60 0.9 0 3 -0.4 10.7 0 12.8
2.0 2 55 0.9 0 3 -0.5 12.5 0 8.75
2.0 2 80 1.0 0 4 0.0 0 0 22.22
`;

let host, browser, page, steamPid;
const errors = [];
const chunks = [];
const appData = () => join(host.home, 'appdata', 'com.vyre.ridiradaduvode');
const historyFile = () => join(appData(), 'history.jsonl');
const historyAts = () => readFileSync(historyFile(), 'utf8').trim().split('\n').map((l) => JSON.parse(l).at);

before(async () => {
  assert.ok(existsSync(player), `the telemetry player is built (${player})`);
  host = await startDevhost({
    prepare: (home) => {
      const root = join(home, 'game');
      makeFakeGame(root);
      steamPid = makeDrivable(home, root);
      writeFileSync(join(root, 'fake_telemetry.txt'), SCENARIO);
      symlinkSync(player, join(root, 'fake_telemetry_player'));
      writeFileSync(join(root, 'fake_no_restart'), '');
    },
    env: (home) => ({ ...drivableEnv(home), VYRE_SHM_PREFIX: `vyre-e2e-progress-${process.pid}-` }),
    settings: (home) => ({ ac_root: join(home, 'game'), fullscreen: false }),
  });
  browser = await launchChromium();
  mkdirSync(artefactDir, { recursive: true });
  page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('request', (r) => {
    if (r.url().includes('/chunks/')) chunks.push(r.url().replace(/.*\/chunks\/([^.]+)\..*/, '$1'));
  });
  await skipTourAndSounds(page);
  await page.goto(host.url);
  await page.waitForSelector('[data-testid="drive-button"]:not([disabled])', { timeout: 30000 });
});
after(async () => {
  if (steamPid) try { process.kill(steamPid, 'SIGKILL'); } catch {}
  await browser?.close();
  await host?.stop();
});

async function shoot(name) {
  await page.evaluate(() => document.querySelectorAll('*').forEach((e) => e.scrollTop && e.scrollTo(0, 0)));
  await page.waitForTimeout(500);
  await page.screenshot({ path: join(artefactDir, `progress-${name}.png`) });
}
const text = async (sel) => (await page.textContent(sel)).replace(/\s+/g, ' ').trim();
const texts = (sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent.replace(/\s+/g, ' ').trim()));
async function openProgress() {
  await page.click('[data-tab="drive"]');
  await page.click('[data-tab="progress"]');
  await page.waitForSelector('[data-testid="progress-tab"]:not(:has([data-testid="progress-loading"]))');
}

// Starts a drive from the Drive tab in `mode` and reloads the page (as the window comes back) until
// its outcome shows.
async function realDrive(mode) {
  const lines = existsSync(historyFile()) ? historyAts().length : 0;
  await page.click('[data-tab="drive"]');
  await page.click(`.modes button:has-text("${mode}")`);
  await page.click('[data-testid="drive-button"]');
  for (let i = 0; i < 600 && (!existsSync(historyFile()) || historyAts().length === lines); i++) await sleep(100);
  assert.equal(historyAts().length, lines + 1, 'the drive was added to the history');
  const shown = await reloadUntilShown(page, '[data-testid="outcome"]', { beforeReload: () => (chunks.length = 0) });
  assert.ok(shown, 'the outcome dialog shows after the page starts again');
}

test('an empty history shows the empty view; "Go drive" leads to the Drive tab', async () => {
  await page.click('[data-tab="progress"]');
  await page.waitForSelector('[data-testid="progress-empty"]');
  assert.equal(await text('[data-testid="progress-empty"] h2'), 'Your drift progress shows up here');
  await shoot('empty');
  await page.click('[data-testid="progress-go-drive"]');
  await page.waitForSelector('[data-testid="drive-tab"]');
});

test('a real drive: the outcome with its compact analysis, then the full analysis', async () => {
  await realDrive('Drift Challenge');
  const outcome = '[data-testid="outcome"]';
  await page.waitForSelector(`${outcome} [data-testid="trace-chart"] path`);
  assert.deepEqual(await texts(`${outcome} .tile small`), ['Time drifting', 'Drifts', 'Avg drift angle', 'Top speed']);
  const tiles = await texts(`${outcome} .tile`);
  assert.match(tiles[0], /^Time drifting \d+s \d+% of moving time$/);
  assert.match(tiles[3], /^Top speed (7\d|80) km\/h 0\.\d km driven$/);
  assert.deepEqual(await page.$$eval(`${outcome} [data-testid="trace-chart"]`, (els) => els.map((e) => e.dataset.label)), ['Drift angle']);
  assert.equal(await page.$(`${outcome} [data-testid="line-map"]`), null);
  // Hovering the chart reads out the nearest point.
  const box = await page.locator(`${outcome} [data-testid="trace-chart"] svg`).boundingBox();
  await page.mouse.move(box.x + box.width * 0.45, box.y + box.height / 2);
  assert.match(await text(`${outcome} [data-testid="trace-readout"]`), /^\d+° \d:\d\d$/);
  await shoot('outcome');
  // The page started anew with the dialog: the analysis came as a script of its own, without the tab.
  assert.ok(chunks.includes('SessionAnalysis'), 'the analysis came as a script of its own');
  assert.ok(!chunks.includes('ProgressTab'), 'the Progress tab was not fetched for the dialog');

  await page.click(`${outcome} button:has-text("Full analysis →")`);
  // The fake game drives straight along one axis: the line has no width, so it is only attached.
  await page.waitForSelector('[data-testid="progress-detail"] [data-testid="line-map"] path', { state: 'attached' });
  assert.match(await text('[data-testid="progress-detail"] .eyebrow'), / · Drift challenge$/);
  assert.match(await text('[data-testid="progress-detail"] .line'), /^Drift · \d+s · 4,321 drift points · \d+ FPS avg$/);
  assert.deepEqual(
    await page.$$eval('[data-testid="progress-detail"] [data-testid="trace-chart"]', (els) => els.map((e) => e.dataset.label)),
    ['Drift angle', 'Speed (km/h)'],
  );
  await shoot('real-detail');
});

test('a second real drive in Free Roam', async () => {
  await realDrive('Free Roam');
  await page.click('[data-testid="outcome"] button:has-text("Close")');
  await page.waitForSelector('[data-testid="outcome"]', { state: 'detached' });
  assert.equal(historyAts().length, 2);
});

// ---- a long history

const cars = [
  ['ks_toyota_ae86_drift', 'Toyota AE86 Drift'],
  ['ks_nissan_silvia_s15', 'Nissan Silvia S15'],
  ['ks_bmw_m3_e30', 'BMW M3 E30'],
  ['ks_nissan_silvia_s15', 'Nissan Silvia S15 Spec-R'],
  ['my_mod_car', ''],
];
const tracks = [['drift', 'Drift'], ['ks_vallelunga', 'Vallelunga']];
const r1 = (v) => Math.round(v * 10) / 10;

function oldEntry(k, at) {
  const [car_id, car_name] = cars[k % cars.length];
  const [track_id, track_name] = tracks[k % 7 === 0 ? 1 : 0];
  const drift = k % 3 === 0;
  const telemetry = k % 11 !== 5;
  const angleOk = k % 17 !== 4;
  const driftSeconds = angleOk ? r1(20 + ((k * 37) % 180)) : 0;
  return {
    at, car_id, car_name, track_id, layout_id: null, track_name, mode: drift ? 'drift' : 'practice',
    duration_secs: 300 + ((k * 53) % 1500),
    drift: drift ? { points: 1000 + ((k * 977) % 20000), combos: 1 + (k % 9), levels: k % 4 } : null,
    fps: { avg: 90 + (k % 60) + 0.4, min: 40.0, low_1pct: 70.5, windows: 30, seconds: 300.0 },
    summary: telemetry
      ? {
          seconds: 280.0, distance_km: r1(2 + (k % 13)), top_speed: r1(90 + (k % 70)), max_angle: angleOk ? r1(40 + (k % 40)) : 0,
          avg_drift_angle: angleOk ? r1(18 + ((k * 7) % 30)) : 0, drift_seconds: driftSeconds, drift_share: angleOk ? 0.35 : 0,
          longest_drift: angleOk ? 6.5 : 0, drifts: angleOk ? 5 + (k % 20) : 0, angle_ok: angleOk,
        }
      : null,
    has_telemetry: telemetry,
  };
}

// Four hours at 10 Hz around a circuit with drifted corners, each lap a little off the last, the
// corners taken harder and softer over the hours, and twice back to the pits.
function longRecording() {
  const n = 144_000;
  const rec = { hz: 10, speed: [], angle: [], steer: [], gas: [], brake: [], gear: [], x: [], z: [], angle_ok: true, position_ok: true };
  for (let i = 0; i < n; i++) {
    const pits = (i > 40_000 && i < 40_600) || (i > 100_000 && i < 100_900);
    const th = (i / 937) * 2 * Math.PI;
    const wobble = 1 + 0.03 * Math.sin(Math.floor(i / 937) * 1.7);
    const push = 0.5 + 0.5 * Math.sin(i / 9000);
    const corner = Math.abs(Math.sin(3 * th));
    const speed = pits ? 0 : 60 + 40 * (1 - corner) - 15 * push * corner;
    rec.speed.push(r1(speed));
    rec.angle.push(r1(pits ? 0 : corner * corner * (20 + 45 * push) * Math.sign(Math.sin(3 * th))));
    rec.steer.push(r1(corner * 90));
    rec.gas.push(0.8);
    rec.brake.push(0);
    rec.gear.push(speed > 80 ? 3 : 2);
    rec.x.push(pits ? -420 : r1((300 * Math.cos(th) + 60 * Math.cos(3 * th)) * wobble));
    rec.z.push(pits ? 0 : r1((170 * Math.sin(th) + 40 * Math.sin(2 * th)) * wobble));
  }
  return rec;
}

let longAt;

test('a history of 200 drives: totals, bars by metric, groups and the recent drives', async () => {
  const newest = Math.min(...historyAts());
  const lines = [];
  for (let k = 0; k < 198; k++) lines.push(oldEntry(k, newest - 3600 * (k + 1)));
  longAt = lines[2].at;
  Object.assign(lines[2], {
    car_id: 'ks_toyota_ae86_drift', car_name: 'Toyota AE86 Drift', duration_secs: 14_400, mode: 'practice', drift: null,
    summary: { seconds: 14_200.0, distance_km: 1012.4, top_speed: 100.0, max_angle: 65.0, avg_drift_angle: 31.5, drift_seconds: 5210.6, drift_share: 0.37, longest_drift: 12.5, drifts: 960, angle_ok: true },
    has_telemetry: true,
  });
  appendFileSync(historyFile(), lines.map((l) => JSON.stringify(l) + '\n').join(''));
  writeFileSync(join(appData(), 'sessions', `${longAt}.json`), JSON.stringify(longRecording()));
  assert.equal(historyAts().length, 200);

  await openProgress();
  await page.waitForSelector('[data-testid="progress-totals"]');
  const totals = await texts('[data-testid="progress-totals"] .tile b');
  assert.equal(totals[0], '200');
  assert.match(totals[4], /^\d{2},\d{3}$/);
  assert.equal(await text('[data-testid="progress-chart"] h3'), 'Time drifting per session');
  assert.equal((await page.$$('[data-testid="progress-bar"]')).length, 30);
  assert.equal(await text('[data-testid="progress-chart"] .note'), 'Last 30 sessions, oldest on the left.');
  assert.equal((await page.$$('[data-testid="progress-recent"] .row')).length, 40);
  // The renamed car is a group of its own, and the car without a name goes by its id.
  const carNames = await page.$$eval('[data-testid="by-car"] tbody td.name', (els) => els.map((e) => e.textContent));
  assert.deepEqual([...carNames].sort(), ['BMW M3 E30', 'Nissan Silvia S15', 'Nissan Silvia S15 Spec-R', 'Toyota AE86 Drift', 'my_mod_car']);
  assert.deepEqual(await page.$$eval('[data-testid="by-track"] tbody td.name', (els) => els.map((e) => e.textContent)), ['Drift', 'Vallelunga']);
  await shoot('overview');

  // Hovering a bar reads it out.
  const bars = await page.$$('[data-testid="progress-bar"]');
  await bars[20].hover();
  assert.match(await text('[data-testid="bar-readout"]'), / · click to open$/);
  await page.waitForTimeout(200);
  await page.screenshot({ path: join(artefactDir, 'progress-bar-hover.png'), clip: await (await page.$('[data-testid="progress-chart"]')).boundingBox() });

  await page.click('[data-metric="angle"]');
  assert.equal(await text('[data-testid="progress-chart"] h3'), 'Average drift angle per session');
  assert.equal((await page.$$('[data-testid="progress-bar"]')).length, 30);
  await page.click('[data-metric="points"]');
  assert.equal(await text('[data-testid="progress-chart"] h3'), 'Drift points (Drift challenge) per session');
  assert.equal((await page.$$('[data-testid="progress-bar"]')).length, 30);
  await shoot('metric-points');
});

test('a four-hour recording opens in detail with its charts; hover read-outs', async () => {
  const row = `[data-testid="progress-recent"] .row[data-at="${longAt}"]`;
  await page.waitForSelector(row);
  // From the click to the frame that shows the charts and the line: fetch, reading and drawing.
  const ms = await page.evaluate(async (sel) => {
    const t0 = performance.now();
    document.querySelector(sel).click();
    const frame = () => new Promise((r) => requestAnimationFrame(r));
    const ready = () =>
      document.querySelectorAll('[data-testid="progress-detail"] [data-testid="trace-chart"] path').length >= 4 &&
      document.querySelector('[data-testid="progress-detail"] [data-testid="line-map"] path');
    while (!ready()) await frame();
    await frame();
    return performance.now() - t0;
  }, row);
  // The part of it spent fetching the recording from the core (the command's request and answer).
  const fetched = await page.evaluate(() => {
    const calls = performance.getEntriesByType('resource').filter((e) => e.name.includes('/__vyre/invoke'));
    const big = calls.reduce((a, b) => (b.encodedBodySize > (a?.encodedBodySize ?? 0) ? b : a), null);
    return big && { ms: big.duration, bytes: big.encodedBodySize };
  });
  console.log(
    `# time to first render of a 144,000-sample recording: ${Math.round(ms)} ms` +
      (fetched ? ` (the command's answer: ${Math.round(fetched.ms)} ms, ${(fetched.bytes / 1e6).toFixed(1)} MB)` : ''),
  );
  assert.match(await text('[data-testid="progress-detail"] .line'), /^Drift · 4h 0m · \d+ FPS avg$/);
  // The chart draws 600 points of 144,000 samples, with ticks every hour.
  const line = await page.getAttribute('[data-label="Speed (km/h)"] path[fill="none"]', 'd');
  assert.equal(line.split('L').length, 600);
  assert.deepEqual((await texts('[data-label="Speed (km/h)"] text.axis')).slice(3), ['0:00', '60:00', '120:00', '180:00', '240:00']);
  // The jumps to the pits break the line.
  const strokes = await page.$$eval('[data-testid="line-map"] path', (els) => els.length);
  assert.ok(strokes > 3);

  const chart = await page.locator('[data-label="Drift angle"] svg').boundingBox();
  await page.mouse.move(chart.x + chart.width / 2, chart.y + 60);
  assert.match(await text('[data-label="Drift angle"] [data-testid="trace-readout"]'), /^\d+° 1\d\d:\d\d$/);
  await page.evaluate(() => document.querySelector('[data-testid="line-map"]').scrollIntoView({ block: 'center' }));
  const map = await page.locator('[data-testid="line-map"] svg').boundingBox();
  // A sample of the most drifted stretch (drawn last).
  const dot = await page.$eval('[data-testid="line-map"] path:last-of-type', (p) => {
    const [x, y] = p.getAttribute('d').slice(1).split('L')[1].split(',').map(Number);
    return { x, y };
  });
  await page.mouse.move(map.x + dot.x, map.y + dot.y);
  assert.match(await text('[data-testid="map-readout"]'), /^\d+° \d+ km\/h · \d+:\d\d$/);
  await page.waitForTimeout(300);
  await page.screenshot({ path: join(artefactDir, 'progress-long-map.png') });
  await page.mouse.move(chart.x + chart.width / 2, chart.y + 60);
  await page.evaluate(() => document.querySelector('[data-testid="progress-detail"]').scrollIntoView({ block: 'start' }));
  await page.waitForTimeout(300);
  await page.screenshot({ path: join(artefactDir, 'progress-long-detail.png') });
});

test('deleting: the confirmation declined keeps the drive, accepted removes it and its recording', async () => {
  // The app's own question, never the web view's box.
  page.once('dialog', (d) => assert.fail(`the web view asked: ${d.message()}`));
  await page.click('[data-testid="progress-delete"]');
  await page.waitForSelector('[data-testid="confirm"]');
  assert.equal(await page.textContent('[data-testid="confirm"] p'), 'Delete this session from your history?');
  await page.click('[data-testid="confirm-no"]');
  await page.waitForSelector('[data-testid="confirm"]', { state: 'detached' });
  assert.ok(await page.$('[data-testid="progress-detail"]'));
  assert.ok(historyAts().includes(longAt));

  await page.click('[data-testid="progress-delete"]');
  await page.click('[data-testid="confirm-yes"]');
  await page.waitForSelector('[data-testid="progress-totals"]');
  assert.equal((await texts('[data-testid="progress-totals"] .tile b'))[0], '199');
  assert.equal(await page.$(`[data-testid="progress-recent"] .row[data-at="${longAt}"]`), null);
  assert.ok(!historyAts().includes(longAt));
  assert.ok(!existsSync(join(appData(), 'sessions', `${longAt}.json`)));
  assert.deepEqual(errors, []);
});
