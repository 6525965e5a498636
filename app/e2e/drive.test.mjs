// A whole drive from the Drive tab against the real core, with the fake game and a fake Steam: the
// assists dialog, the Enter key, one `start` with the session record, the outcome after the page
// starts again, and "Drive again".
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startDevhost, launchChromium, artefactDir, reloadUntilShown, skipTourAndSounds } from './harness.mjs';
import { makeFakeGame, makeDrivable, drivableEnv } from './fake-game.mjs';

let host, browser, page, steamPid;
const starts = [];
const errors = [];
const game = () => join(host.home, 'game');
const docs = (home) => join(home, 'Documents', 'Assetto Corsa');

before(async () => {
  host = await startDevhost({
    prepare: (home) => {
      makeFakeGame(join(home, 'game'));
      steamPid = makeDrivable(home, join(home, 'game'));
    },
    env: drivableEnv,
    settings: (home) => ({ ac_root: join(home, 'game'), fullscreen: false }),
  });
  browser = await launchChromium();
  mkdirSync(artefactDir, { recursive: true });
  page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('request', (r) => {
    if (!r.url().includes('/__vyre/invoke')) return;
    const { cmd, args } = JSON.parse(r.postData() ?? '{}');
    if (cmd === 'start') starts.push(JSON.parse(args).session);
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

const shoot = (name) => page.screenshot({ path: join(artefactDir, `drive-${name}.png`) });
const blur = () => page.evaluate(() => document.activeElement?.blur());
const marked = () => page.$$eval('[data-testid="assists-dialog"] .presets .on', (els) => els.map((e) => e.textContent.trim()));

test('assists: presets, Custom and the traction-control quick switch', async () => {
  assert.match(await page.textContent('[data-testid="assists-link"]'), /^Drift · All assists/);
  await page.click('[data-testid="assists-link"]');
  await page.waitForSelector('[data-testid="assists-dialog"]');
  assert.deepEqual(await marked(), ['Drift']);
  for (const name of ['Gamer', 'Intermediate', 'Pro', 'Drift']) {
    await page.click(`[data-testid="assists-dialog"] .presets button:has-text("${name}")`);
    assert.deepEqual(await marked(), [name]);
  }
  await page.click('[data-testid="assists-dialog"] .presets button:has-text("Gamer")');
  await page.waitForTimeout(300);
  await shoot('assists-gamer');
  // Tyre wear 1.5 matches no preset.
  await page.$eval('[data-testid="slider-tyreWear"]', (el) => {
    el.value = '1.5';
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
  assert.deepEqual(await marked(), ['Custom']);
  // Enter while the dialog is open starts nothing; Escape closes it.
  await blur();
  await page.keyboard.press('Enter');
  await page.keyboard.press('Escape');
  await page.waitForSelector('[data-testid="assists-dialog"]', { state: 'detached' });
  assert.match(await page.textContent('[data-testid="assists-link"]'), /^Custom · All assists/);

  // Gamer has traction control On (2): the quick switch shows on; one click 0, the next 1.
  const tc = '[data-testid="quick-tc"]';
  assert.equal(await page.$eval(tc, (e) => e.classList.contains('on')), true);
  await page.click(tc);
  assert.equal(await page.$eval(tc, (e) => e.classList.contains('on')), false);
  await page.click(tc);
  assert.equal(await page.$eval(tc, (e) => e.classList.contains('on')), true);
  const prefs = await page.evaluate(() => JSON.parse(localStorage.getItem('vizido.prefs')));
  assert.equal(prefs.tc, 1);
  assert.equal(prefs.tyreWear, 1.5);
  assert.equal(starts.length, 0);
});

test('Enter does not start a drive from a control or with a modifier', async () => {
  await page.focus('[data-testid="weather"]');
  await page.keyboard.press('Enter');
  await page.focus('.drive input[type="range"]');
  await page.keyboard.press('Enter');
  await blur();
  await page.keyboard.press('Shift+Enter');
  await page.keyboard.press('Control+Enter');
  await sleep(1200);
  assert.equal(starts.length, 0);
});

test('a drive: one start with the record, the outcome, and Drive again', async () => {
  await page.click('[data-tab="cars"]');
  await page.click('[data-car="ks_toyota_ae86_drift"]');
  await page.waitForSelector('[data-testid="drive-tab"]');
  assert.equal(await page.textContent('[data-testid="car-name"]'), 'Toyota AE86 Drift');
  await page.click('.modes button:has-text("Drift Challenge")');
  await page.waitForTimeout(400);
  await shoot('ready');
  await blur();
  // A plain Enter on the page starts the drive, and a held key does not start a second.
  await page.keyboard.down('Enter');
  await page.keyboard.down('Enter');
  await page.keyboard.up('Enter');
  await page.waitForSelector('[data-testid="drive-button"]:has-text("Launching")');
  for (let i = 0; i < 100 && starts.length === 0; i++) await sleep(50);
  await sleep(500);
  assert.equal(starts.length, 1);
  const s = starts[0];
  assert.deepEqual(Object.keys(s).sort(), [
    'ambient_temp', 'assists', 'car_id', 'driver_name', 'duration_minutes', 'layout_id', 'mode', 'nationality', 'penalties',
    'road_temp', 'skin_id', 'time_of_day_secs', 'track_id', 'track_state', 'weather_id', 'wind_direction_deg', 'wind_speed_kmh',
  ]);
  assert.deepEqual(
    { ...s, assists: undefined },
    {
      car_id: 'ks_toyota_ae86_drift', skin_id: '00_default', track_id: 'drift', layout_id: null, mode: 'drift',
      duration_minutes: 0, driver_name: 'Player', nationality: 'ITA', penalties: false, time_of_day_secs: 50400,
      weather_id: '3_clear', ambient_temp: 22, road_temp: 31, track_state: 'optimum', wind_speed_kmh: 0,
      wind_direction_deg: 0, assists: undefined,
    },
  );
  assert.deepEqual(s.assists, {
    ideal_line: true, auto_blip: true, stability_control: 100, auto_brake: false, auto_shifter: true, abs: 2,
    traction_control: 1, auto_clutch: true, visual_damage: false, damage: 0, fuel_rate: 0, tyre_wear: 1.5,
    tyre_blankets: true, slipstream: 1,
  });

  // The game runs twice (it asks for one restart) and writes its result; the page then starts anew.
  const result = join(docs(host.home), 'out', 'race_out.json');
  for (let i = 0; i < 300 && !existsSync(result); i++) await sleep(100);
  assert.ok(existsSync(result), 'the fake game wrote its result');
  assert.ok(await reloadUntilShown(page, '[data-testid="outcome"]'), 'the outcome dialog shows after the page starts again');
  assert.equal(await page.textContent('[data-testid="drift-points"]'), '4,321');
  assert.equal(await page.textContent('[data-testid="laps"]'), '0');
  assert.equal(await page.textContent('[data-testid="best-lap"]'), '—');
  assert.match(await page.textContent('[data-testid="outcome"]'), /Session complete/);
  assert.match(await page.textContent('[data-testid="outcome"]'), /Best combo×7/);
  await page.waitForTimeout(300);
  await shoot('outcome');

  // Enter starts nothing while the outcome is open; "Drive again" sends one more start.
  await blur();
  await page.keyboard.press('Enter');
  await sleep(1200);
  assert.equal(starts.length, 1);
  await page.click('[data-testid="drive-again"]');
  await page.waitForSelector('[data-testid="outcome"]', { state: 'detached' });
  for (let i = 0; i < 100 && starts.length < 2; i++) await sleep(50);
  assert.equal(starts.length, 2);
  assert.deepEqual(starts[1], { ...s });
  // Let the second drive finish before the bridge stops.
  const runs = join(game(), 'fake_runs');
  for (let i = 0; i < 300 && readFileSync(runs, 'utf8').trim() !== '3'; i++) await sleep(100);
  assert.equal(readFileSync(runs, 'utf8').trim(), '3');
  assert.deepEqual(errors, []);
});
