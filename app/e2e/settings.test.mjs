// The Settings screen against the real core: every settings page drawn from the core's JSON, a
// slider's delayed save checked on disk, reset, restore, and the system check's staged reveal.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startDevhost, launchChromium, artefactDir, skipTourAndSounds } from './harness.mjs';
import { makeFakeGame, makeFakeSteam } from './fake-game.mjs';

const pages = ['graphics', 'controls', 'audio', 'camera', 'csp_drift', 'csp_perf', 'csp_all'];

let browser;
before(async () => {
  browser = await launchChromium();
  mkdirSync(artefactDir, { recursive: true });
});
after(async () => {
  await browser?.close();
});

async function startWithGame({ csp }) {
  return startDevhost({
    prepare: (home) => {
      makeFakeGame(join(home, 'game'), { csp });
      makeFakeSteam(home);
    },
    settings: (home) => ({ ac_root: join(home, 'game'), fullscreen: false }),
  });
}

// Opens the page with the tour already seen, noting every settings_set the page sends.
async function openSettings(host) {
  const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  const errors = [];
  const sets = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('request', (r) => {
    if (!r.url().includes('/__vyre/invoke')) return;
    const { cmd, args } = JSON.parse(r.postData() ?? '{}');
    if (cmd === 'settings_set') sets.push({ at: Date.now(), values: JSON.parse(args).values });
  });
  await skipTourAndSounds(page);
  await page.goto(host.url);
  await page.click('[data-tab="settings"]');
  await page.waitForSelector('[data-testid="general-page"]');
  return { page, errors, sets };
}

async function until(condition, what, ms = 5000) {
  const end = Date.now() + ms;
  while (!condition()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(10);
  }
}

async function showPage(page, id) {
  await page.click(`[data-testid="settings-nav-${id}"]`);
  await page.waitForSelector(`[data-testid="settings-page-${id}"]`);
}

const corePage = (page, id) => page.evaluate((id) => window.__vyre.invoke('settings_page', { page: id }), id);
const shoot = (page, name) => page.screenshot({ path: join(artefactDir, `settings-${name}.png`) });

describe('with the shaders patch', () => {
  let host, page, errors, sets;
  before(async () => {
    host = await startWithGame({ csp: true });
    ({ page, errors, sets } = await openSettings(host));
  });
  after(async () => {
    await page?.close();
    await host?.stop();
  });

  const docs = () => join(host.home, 'Documents', 'Assetto Corsa', 'cfg');
  const backups = () => join(host.home, 'appdata', 'com.vyre.ridiradaduvode', 'backups');

  test('every settings page is drawn from the core JSON', async () => {
    await shoot(page, 'general');
    for (const id of pages) {
      await showPage(page, id);
      let json = await corePage(page, id);
      assert.equal(json.unavailable, null, id);
      if (id === 'controls') {
        // The Controls page shows the plain settings of the controls file on its Force feedback tab.
        await page.click('[data-testid="wheel-tab-ffb"]');
        json = { ...json, groups: json.groups.filter((g) => g.id === 'ffb' || g.id === 'wheel_system') };
      }
      await page.waitForSelector('[data-testid="settings-view"] [data-testid="group"]');
      const drawn = await page.$$eval('[data-testid="group"]', (gs) =>
        gs.map((g) => ({
          title: g.querySelector('h3').textContent,
          rows: [...g.querySelectorAll('[data-testid="setting-row"]')].map((r) => r.dataset.id),
        })),
      );
      // Every group and row without a condition is there, in the core's order, and nothing else.
      const always = json.groups.filter((g) => g.visible_if === null);
      for (const g of always) {
        const d = drawn.find((x) => x.title === g.title);
        assert.ok(d, `${id}: group ${g.title}`);
        const unconditional = g.fields.filter((f) => f.visible_if === null).map((f) => f.id);
        assert.deepEqual(d.rows.filter((r) => unconditional.includes(r)), unconditional, `${id}: ${g.title}`);
      }
      const known = new Set(json.groups.flatMap((g) => g.fields.map((f) => f.id)));
      assert.ok(drawn.every((d) => d.rows.every((r) => known.has(r))), id);
      const titles = json.groups.map((g) => g.title);
      assert.deepEqual(drawn.map((d) => d.title), titles.filter((t) => drawn.some((d) => d.title === t)), id);
      if (id === 'csp_all') {
        const total = json.groups.reduce((n, g) => n + g.fields.length, 0);
        assert.equal(await page.getAttribute('input[type="search"]', 'placeholder'), `Search ${total} CSP settings…`);
      }
      await sleep(500); // let the cards finish entering
      await shoot(page, id);
    }
  });

  test('a slider writes its file once, 350 ms after it stops; reset writes the default', async () => {
    await showPage(page, 'audio');
    const audio = join(docs(), 'audio.ini');
    const master = '[data-id="ac:doc:audio:LEVELS:MASTER"]';
    await page.waitForSelector(master);
    assert.equal(existsSync(audio), false);
    await page.focus(`${master} input[type="range"]`);
    // Taken before the last key goes out: the page cannot see that movement any earlier.
    let stopped = 0;
    for (let i = 0; i < 5; i++) {
      if (i) await sleep(60);
      stopped = Date.now();
      await page.keyboard.press('ArrowLeft');
    }
    assert.equal(await page.textContent(`${master} .value`), '95%');
    await sleep(200);
    // On a busy machine the key's answer can come late: only a look within 300 ms proves anything.
    if (Date.now() - stopped < 300) assert.equal(existsSync(audio), false, 'written before the slider rested 350 ms');
    await until(() => existsSync(audio), 'audio.ini');
    await sleep(600);
    assert.deepEqual(sets.map((s) => s.values), [[['ac:doc:audio:LEVELS:MASTER', '0.95']]]);
    assert.ok(sets[0].at - stopped >= 300, `sent ${sets[0].at - stopped} ms after the last movement`);
    assert.match(readFileSync(audio, 'utf8'), /MASTER=0\.95/);
    assert.ok(readdirSync(backups()).length >= 1);
    await page.waitForSelector(`${master} [data-testid="saved"]`);
    await shoot(page, 'audio-saved');

    await page.click(`${master} .reset`);
    await until(() => sets.length === 2, 'the reset');
    await sleep(100);
    assert.match(readFileSync(audio, 'utf8'), /MASTER=1\b/);

    // Leaving the page right after a movement still saves it.
    await page.focus(`${master} input[type="range"]`);
    await page.keyboard.press('ArrowLeft');
    await showPage(page, 'camera');
    await until(() => sets.length === 3, 'the save on leaving');
    await sleep(100);
    assert.match(readFileSync(audio, 'utf8'), /MASTER=0\.99/);
  });

  test('a patch option switch and restore of every changed file', async () => {
    await showPage(page, 'csp_all');
    const smoke = '[data-id="csp:particles_fx:SMOKE:ENABLED"] [role="switch"]';
    await page.click(smoke);
    const module = join(docs(), 'extension', 'particles_fx.ini');
    await until(() => existsSync(module), 'particles_fx.ini');
    assert.deepEqual(sets.at(-1).values, [['csp:particles_fx:SMOKE:ENABLED', '0']]);
    assert.match(readFileSync(module, 'utf8'), /ENABLED=0/);

    await showPage(page, 'system');
    const count = readdirSync(backups()).length;
    await page.click('[data-testid="restore"]:not([disabled])');
    await page.click('[data-testid="confirm-yes"]');
    const toast = await page.waitForSelector('[data-testid="toast"] .text');
    assert.equal(await toast.textContent(), `Restored ${count} file${count === 1 ? '' : 's'}.`);
    assert.equal(existsSync(module), false);
    assert.equal(existsSync(join(docs(), 'audio.ini')), false);
    assert.equal(await page.textContent('[data-testid="restore"]'), 'Nothing changed yet');
    await shoot(page, 'system-restored');
  });

  test('the system check reveals its items one by one and offers a fix', async () => {
    await showPage(page, 'system');
    await page.click('[data-testid="run-check"]');
    await page.waitForSelector('[data-testid="step"]');
    assert.equal(await page.textContent('[data-testid="step"]'), 'Step 1 of 6');
    assert.equal(await page.isDisabled('[data-testid="run-check"]'), true);
    await page.waitForSelector('[data-testid="check"][data-state="active"]');
    await sleep(2500 * 2 + 400);
    const states = await page.$$eval('[data-testid="check"]', (cs) => cs.map((c) => c.dataset.state));
    assert.deepEqual(states, ['done', 'done', 'active', 'pending', 'pending', 'pending']);
    assert.equal(await page.$('[data-testid="fix"]'), null, 'no fix before its step is revealed');
    await shoot(page, 'system-check-running');
    await page.waitForSelector('[data-testid="verdict"]', { timeout: 20000 });
    assert.equal(await page.textContent('[data-testid="verdict"]'), 'Action required');
    const fix = await page.waitForSelector('[data-testid="fix"]');
    assert.equal(await fix.textContent(), 'Install');
    assert.equal(await fix.isEnabled(), true);
    await shoot(page, 'system');
    // A wide window gives the cards their own widths.
    await page.setViewportSize({ width: 1920, height: 1080 });
    await sleep(300);
    await shoot(page, 'system-wide');
    await showPage(page, 'general');
    await sleep(500);
    await shoot(page, 'general-wide');
    await page.setViewportSize({ width: 1440, height: 900 });
    assert.deepEqual(errors, []);
  });
});

describe('without the shaders patch', () => {
  let host, page, errors;
  before(async () => {
    host = await startWithGame({ csp: false });
    ({ page, errors } = await openSettings(host));
  });
  after(async () => {
    await page?.close();
    await host?.stop();
  });

  test('built-in pages are drawn and the patch pages say the patch is missing', async () => {
    for (const id of ['graphics', 'controls', 'audio', 'camera']) {
      await showPage(page, id);
      if (id === 'controls') await page.click('[data-testid="wheel-tab-ffb"]');
      await page.waitForSelector('[data-testid="group"]');
    }
    await showPage(page, 'csp_all');
    assert.match(await page.textContent('[data-testid="settings-page-csp_all"]'), /Custom Shaders Patch is not installed/);
    const json = await corePage(page, 'csp_all');
    assert.equal(json.unavailable, 'Custom Shaders Patch is not installed.');
    await shoot(page, 'csp_all-no-patch');
    await showPage(page, 'general');
    await page.waitForSelector('[data-testid="game-card"] .figures');
    await shoot(page, 'general-no-patch');
    assert.deepEqual(errors, []);
  });
});
