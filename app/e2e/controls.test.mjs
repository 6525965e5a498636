// The Controls page against the real core with scripted game controllers (the script file is
// rewritten to move an axis or press a button): the file's bindings and conflicts, the live panel,
// an axis capture, the rotation chips and a key landing in controls.ini, presets, the input method,
// the Drive tab's car profile, and the page's frame time while four controllers report.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startDevhost, launchChromium, artefactDir, skipTourAndSounds } from './harness.mjs';
import { makeFakeGame } from './fake-game.mjs';

const guid = (n) => `{AAAA000${n}-0000-0000-0000-000000000000}`;
const MID = 32767;

// A player's file: comments, odd spacing, CRLF lines; Shift up and KERS share a wheel button.
const controlsIni = [
  '; my wheel setup, edited by hand',
  '[HEADER]',
  'INPUT_METHOD=WHEEL ; wheel',
  '',
  '[CONTROLLERS]',
  'CON0=Wheel',
  `__IGUID0=${guid(1)}`,
  'PGUID0={C24F046D-0000-0000-0000-504944564944}',
  '',
  '[STEER]',
  'JOY=0',
  'AXLE=0',
  'LOCK = 900',
  'SCALE=1',
  'FF_GAIN=0.8',
  '',
  '[THROTTLE]',
  'JOY=0',
  'AXLE=1',
  'MIN=-1',
  'MAX=1',
  '',
  '[BRAKES]',
  'JOY=-1',
  'AXLE=-1',
  '',
  '[CLUTCH]',
  'JOY=-1',
  'AXLE=-1',
  '',
  '[GEARUP]',
  'JOY=0',
  'BUTTON=4',
  'KEY=0x45 ; E',
  '',
  '[KERS]',
  'JOY=0',
  'BUTTON=4',
  '',
].join('\r\n');

let host, browser, page, script;
const errors = [];
const writes = [];

function device(n, name, st) {
  return {
    name,
    product_name: n === 1 ? 'G29 Racing Wheel' : `Pad ${n}`,
    instance_guid: guid(n),
    product_guid: '{C24F046D-0000-0000-0000-504944564944}',
    axes: [true, true, true, true, false, false, false, false],
    buttons: 12,
    povs: 1,
    create_fails: false,
    read_fails: false,
    state: st,
  };
}
const rest = () => ({ axes: [MID, MID, MID, MID], buttons: [], povs: [-1] });

// Rewrites the controller script in one step, so that the core never reads half a file.
function controllers(states) {
  const devices = states.map((st, i) => device(i + 1, i === 0 ? 'Wheel' : `Controller (Pad ${i + 1})`, st));
  writeFileSync(`${script}.new`, JSON.stringify({ open_error: null, devices }));
  renameSync(`${script}.new`, script);
}

const docs = () => join(host.home, 'Documents', 'Assetto Corsa', 'cfg');
const ini = () => readFileSync(join(docs(), 'controls.ini'), 'utf8');
const iniValue = (section, key) => {
  const block = ini().split(/\r?\n(?=\[)/).find((b) => b.startsWith(`[${section}]`)) ?? '';
  return block.match(new RegExp(`^${key}\\s*=\\s*([^;\\r\\n]*?)\\s*(;.*)?$`, 'm'))?.[1];
};

before(async () => {
  host = await startDevhost({
    prepare: (home) => {
      makeFakeGame(join(home, 'game'));
      const cfg = join(home, 'Documents', 'Assetto Corsa', 'cfg');
      mkdirSync(cfg, { recursive: true });
      writeFileSync(join(cfg, 'controls.ini'), controlsIni);
      script = join(home, 'controllers.json');
      controllers([rest()]);
    },
    env: (home) => ({ VYRE_FAKE_CONTROLLERS: join(home, 'controllers.json') }),
    settings: (home) => ({ ac_root: join(home, 'game'), fullscreen: false, keyboard_assist: false }),
  });
  browser = await launchChromium();
  mkdirSync(artefactDir, { recursive: true });
  page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('request', (r) => {
    if (!r.url().includes('/__vyre/invoke')) return;
    const { cmd, args } = JSON.parse(r.postData() ?? '{}');
    if (cmd === 'controls_set') writes.push(JSON.parse(args).controls);
  });
  await skipTourAndSounds(page);
  await page.goto(host.url);
  await page.click('[data-tab="settings"]');
  await page.click('[data-testid="settings-nav-controls"]');
  await page.waitForSelector('[data-testid="steering-card"]', { timeout: 20000 });
});
after(async () => {
  await browser?.close();
  await host?.stop();
});

const shoot = (name) => page.screenshot({ path: join(artefactDir, `controls-${name}.png`) });
const bindText = (card) => page.textContent(`${card} [data-testid="bind"] .text`);
async function until(check, what, ms = 8000) {
  const end = Date.now() + ms;
  for (;;) {
    if (await check()) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(25);
  }
}

test("shows the file's bindings, the conflict and the controller live", async () => {
  assert.equal(await bindText('[data-testid="steering-card"]'), 'G29 Racing Wheel · X axis');
  assert.equal(await bindText('[data-pedal="THROTTLE"]'), 'G29 Racing Wheel · Y axis');
  assert.equal(await page.textContent('[data-testid="conflicts-banner"] b'), '1 input does two things at once');
  assert.match(await page.textContent('[data-testid="conflicts-banner"] li'), /Shift up {2}· {2}KERS/);
  await page.waitForSelector('[data-testid="controller"] .led.on');
  assert.equal(await page.textContent('[data-testid="controller"] .name'), 'G29 Racing Wheel');
  // Each axis reads "unknown" until it has moved once.
  assert.equal(await page.$$eval('[data-testid="controller"] [data-testid="axis"].unknown', (a) => a.length), 4);
  controllers([{ axes: [65535, MID, MID, MID], buttons: [2], povs: [4500] }]);
  await until(() => page.$eval('[data-testid="steer-angle"]', (e) => e.textContent === '450°'), 'the wheel turned right');
  assert.equal(await page.$$eval('[data-testid="button-cell"].on', (c) => c.map((e) => e.textContent).join()), '3');
  await shoot('wheel');
  controllers([rest()]);
  // 32767 of 65535 is a hair left of the middle.
  await until(() => page.$eval('[data-testid="steer-angle"]', (e) => e.textContent === '−0°'), 'the wheel back in the middle');
});

test('captures the clutch by moving an axis in the script; it lands in controls.ini once', async () => {
  controllers([{ ...rest(), axes: [MID, MID, MID, 60000] }]); // axis 3 reports: its rest
  await sleep(200);
  const before = writes.length;
  await page.click('[data-pedal="CLUTCH"] [data-testid="bind"]');
  assert.equal(await bindText('[data-pedal="CLUTCH"]'), 'Press the pedal…');
  controllers([{ ...rest(), axes: [MID, MID, MID, 3000] }]);
  await until(async () => (await bindText('[data-pedal="CLUTCH"]')) === 'G29 Racing Wheel · Rx axis', 'the clutch capture');
  await until(() => writes.length > before, 'the save');
  await sleep(400);
  assert.equal(writes.length, before + 1);
  assert.deepEqual([iniValue('CLUTCH', 'JOY'), iniValue('CLUTCH', 'AXLE')], ['0', '3']);
  // Captured while pressed at a low reading: the axis falls as the pedal goes down.
  assert.equal(writes.at(-1).pedals.find((p) => p.id === 'CLUTCH').invert, true);
  await shoot('pedals');
});

test('a rotation chip and a key binding each land in controls.ini with one save', async () => {
  const before = writes.length;
  await page.click('[data-testid="lock-chip"]:has-text("540°")');
  await until(() => iniValue('STEER', 'LOCK') === '540', 'LOCK=540');
  await sleep(400);
  assert.equal(writes.length, before + 1);

  await page.click('[data-testid="wheel-tab-buttons"]');
  await page.waitForSelector('[data-action="KERS"]');
  assert.equal(await page.$$eval('[data-action="KERS"] [role="img"], [data-action="GEARUP"] [role="img"]', (m) => m.length), 2);
  const binder = '[data-action="KERS"] [data-testid="key-binder"] [data-testid="bind"]';
  await page.click(binder);
  await page.keyboard.press('Shift');
  assert.equal(await page.textContent(`${binder} .text`), 'Press a key…');
  await page.keyboard.press('F1');
  assert.equal(await page.textContent(`${binder} .text`), '⌨ F1');
  await until(() => iniValue('KERS', 'KEY') === '0x70', 'KEY=0x70');
  await sleep(400);
  assert.equal(writes.length, before + 2);
  await shoot('buttons');
  await page.$eval('[data-testid="assist-card"]', (e) => e.scrollIntoView());
  await shoot('buttons-top');
  await page.$eval('[data-testid="shifter-card"]', (e) => e.scrollIntoView());
  await shoot('shifter');
  await page.click('[data-testid="wheel-tab-axes"]');
  await page.waitForSelector('[data-testid="steering-card"]');
});

test('a preset saved and loaded back', async () => {
  await page.fill('[data-testid="preset-name"]', 'Drift 540');
  await page.click('[data-testid="preset-save"]');
  await page.waitForSelector('[data-testid="preset-select"] option:has-text("★ Drift 540")', { state: 'attached' });
  const saved = join(docs(), 'controllers', 'savedsetups');
  assert.ok(readdirSync(saved).some((f) => f.startsWith('Drift 540')), readdirSync(saved).join());
  await page.click('[data-testid="lock-chip"]:has-text("1080°")');
  await until(() => iniValue('STEER', 'LOCK') === '1080', 'LOCK=1080');
  const path = await page.$eval('[data-testid="preset-select"]', (s) => [...s.options].find((o) => o.textContent === '★ Drift 540').value);
  await page.selectOption('[data-testid="preset-select"]', path);
  await page.click('[data-testid="preset-load"]');
  await page.click('[data-testid="confirm-yes"]');
  await until(() => iniValue('STEER', 'LOCK') === '540', 'the preset back in controls.ini');
  await page.waitForSelector('[data-testid="lock-chip"].accent:has-text("540°")');
});

test('the method switch writes INPUT_METHOD', async () => {
  await page.click('[data-testid="method-KEYBOARD"]');
  await until(() => iniValue('HEADER', 'INPUT_METHOD') === 'KEYBOARD', 'INPUT_METHOD=KEYBOARD');
  await page.waitForSelector('[data-testid="group"][data-group="keyboard"]');
  assert.equal(await page.$$eval('[data-testid="controllers-panel"]', (p) => p.length), 0);
  await shoot('keyboard');
  await page.click('[data-testid="method-WHEEL"]');
  await until(() => iniValue('HEADER', 'INPUT_METHOD') === 'WHEEL', 'INPUT_METHOD=WHEEL');
  await page.waitForSelector('[data-testid="steering-card"]');
});

test("the Drive tab's car-profile row saves and removes a profile", async () => {
  await page.click('[data-tab="drive"]');
  const row = '[data-testid="drive-extras"] .row:first-child';
  await page.waitForSelector(`${row} button:has-text("Save for this car")`);
  await page.click(`${row} button:has-text("Save for this car")`);
  await page.waitForSelector(`${row} b`);
  assert.match(await page.textContent(`${row} b`), /^540°/);
  const profiles = join(host.home, 'appdata', 'com.vyre.ridiradaduvode');
  assert.ok(readdirSync(profiles).some((f) => f.includes('profile')), readdirSync(profiles).join());
  await page.screenshot({ path: join(artefactDir, 'controls-car-profile.png') });
  await page.click(`${row} button[title="Remove profile"]`);
  await page.click('[data-testid="confirm-yes"]');
  await page.waitForSelector(`${row} :text("Uses your global steering & FFB")`);
  await page.click('[data-tab="settings"]');
  await page.waitForSelector('[data-testid="steering-card"]');
});

test('frame time while four controllers report every poll, against an idle frame (printed)', async () => {
  // rAF intervals over a stretch, in the page itself.
  const measure = (ms) =>
    page.evaluate(
      (ms) =>
        new Promise((done) => {
          const gaps = [];
          let last = performance.now();
          const end = last + ms;
          const step = (t) => {
            gaps.push(t - last);
            last = t;
            if (t < end) requestAnimationFrame(step);
            else done(gaps);
          };
          requestAnimationFrame(step);
        }),
      ms,
    );
  const frames = await page.evaluate(
    () =>
      new Promise((done) => {
        let n = 0;
        let stop;
        window.__vyre.listen('input-state', () => n++).then((s) => (stop = s));
        setTimeout(() => {
          stop?.();
          done(n);
        }, 2000);
      }),
  );
  const stats = (g) => {
    const s = [...g].sort((a, b) => a - b);
    return { mean: g.reduce((a, b) => a + b, 0) / g.length, p95: s[Math.floor(s.length * 0.95)] };
  };
  // Main-thread time by kind over a window, from the browser's own counters (seconds).
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const kinds = ['TaskDuration', 'ScriptDuration', 'LayoutDuration', 'RecalcStyleDuration'];
  const counters = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.filter((m) => kinds.includes(m.name)).map((m) => [m.name, m.value]));
  const spent = (a, b) => kinds.map((k) => `${k.replace('Duration', '')} ${((b[k] - a[k]) * 1000).toFixed(0)} ms`).join(', ');
  controllers([rest(), rest(), rest(), rest()]);
  await sleep(500);
  const idleFrom = await counters();
  const idle = stats(await measure(3000));
  const idleSpent = spent(idleFrom, await counters());
  let running = true;
  let k = 0;
  const pump = (async () => {
    while (running) {
      k += 1;
      const v = (i) => Math.round(MID + 30000 * Math.sin(k / 7 + i));
      controllers([0, 1, 2, 3].map((i) => ({ axes: [v(i), v(i + 1), v(i + 2), v(i + 3)], buttons: k % 2 ? [i] : [], povs: [k % 2 ? 9000 : -1] })));
      await sleep(8);
    }
  })();
  const busyFrames = page.evaluate(
    () =>
      new Promise((done) => {
        let n = 0;
        let stop;
        window.__vyre.listen('input-state', () => n++).then((s) => (stop = s));
        setTimeout(() => {
          stop?.();
          done(n);
        }, 3000);
      }),
  );
  const busyFrom = await counters();
  const busy = stats(await measure(3000));
  const busySpent = spent(busyFrom, await counters());
  const events = await busyFrames;
  const shown = await page.$$eval('[data-testid="controller"]', (c) => c.length);
  running = false;
  await pump;
  controllers([rest()]);
  console.log(
    `controls frame time: idle mean ${idle.mean.toFixed(2)} ms (p95 ${idle.p95.toFixed(2)}), ` +
      `4 controllers mean ${busy.mean.toFixed(2)} ms (p95 ${busy.p95.toFixed(2)}), ratio ${(busy.mean / idle.mean).toFixed(2)}; ` +
      `input-state events ${events} in 3 s (idle ${frames} in 2 s), controllers shown ${shown}`,
  );
  console.log(`main thread over 3 s: idle ${idleSpent}; 4 controllers ${busySpent}`);
  assert.equal(shown, 4);
  assert.ok(events > 30, `${events} input-state events`);
});

test('no page errors', () => {
  assert.deepEqual(errors, []);
});
