// The Discord page against the real core: first with no Discord client, then with a fake one on the
// run's own socket that the page learns of from the core's status event; a switch stored whole; the
// preview in both cases with the car and track chosen on the Drive tab.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { startDevhost, launchChromium, artefactDir, skipTourAndSounds } from './harness.mjs';
import { makeFakeGame } from './fake-game.mjs';
import { startFakeDiscord } from './fake-discord.mjs';

let browser, host, page, discord;
const calls = [];
const errors = [];

before(async () => {
  browser = await launchChromium();
  mkdirSync(artefactDir, { recursive: true });
  host = await startDevhost({
    prepare: (home) => {
      makeFakeGame(join(home, 'game'));
      mkdirSync(join(home, 'run'), { recursive: true });
      mkdirSync(join(home, 'tmp'), { recursive: true });
    },
    settings: (home) => ({ ac_root: join(home, 'game'), fullscreen: false }),
    env: (home) => ({ XDG_RUNTIME_DIR: join(home, 'run'), TMPDIR: join(home, 'tmp') }),
  });
  page = await browser.newPage({ viewport: { width: 1600, height: 1000 } });
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('request', (r) => {
    if (!r.url().includes('/__vyre/invoke')) return;
    const { cmd, args } = JSON.parse(r.postData() ?? '{}');
    calls.push({ cmd, args: args ? JSON.parse(args) : {} });
  });
  await skipTourAndSounds(page);
  await page.goto(host.url);
  await page.waitForSelector('[data-tab="settings"]');
  await page.click('[data-tab="settings"]');
  await page.click('[data-testid="settings-nav-discord"]');
  await page.waitForSelector('[data-testid="discord-presence"]');
  // The chosen car comes with the content scan.
  await page.waitForFunction(() => /In a (?!Toyota AE86)/.test(document.querySelector('[data-testid="discord-activity"]')?.textContent ?? ''));
});

after(async () => {
  await page?.close();
  await browser?.close();
  await discord?.stop();
  await host?.stop();
});

const shoot = (name) => page.screenshot({ path: join(artefactDir, `discord-${name}.png`) });
const text = (sel) => page.locator(sel).innerText();
const named = (cmd) => calls.filter((c) => c.cmd === cmd);
const lineIs = (want) =>
  page.waitForFunction(
    (w) => document.querySelector('[data-testid="discord-line"]')?.innerText.replace(/\s+/g, ' ').trim() === w,
    want,
    { timeout: 5000 },
  );

test('without Discord the page waits for it', async () => {
  await lineIs('Not connected Waiting for Discord. Open the Discord app on this PC.');
  assert.equal(await page.locator('[data-testid="discord-line"]').evaluate((el) => el.classList.contains('warn')), true);
  assert.equal(await text('[data-testid="discord-join"]'), 'Join our Discord');
  assert.match(await text('[data-testid="discord-community"]'), /discord\.gg\/vyre-ridirad-aduvode/);
  await shoot('waiting');
});

test('a Discord client that appears shows the user without a reload', async () => {
  discord = await startFakeDiscord(join(host.home, 'run'));
  const infos = named('discord_info').length;
  // Any command wakes the presence worker, which then finds the client.
  await page.evaluate(() => window.__vyre.invoke('discord_view', { view: { page: 'settings', car: null, track: null } }));
  await lineIs('K Kei Connected · @kei');
  assert.equal(await page.locator('[data-testid="discord-line"]').evaluate((el) => el.classList.contains('ok')), true);
  assert.equal(named('discord_info').length, infos, 'the page did not ask again');
  assert.equal(await page.locator('.profile .name').innerText(), 'Kei');
  await shoot('connected');
});

test('a switch sends all six choices', async () => {
  await page.getByText('Show the car', { exact: true }).click();
  const sent = await new Promise((ok, fail) => {
    const end = Date.now() + 3000;
    const look = () => {
      const s = named('discord_set_prefs');
      if (s.length) ok(s.at(-1).args);
      else if (Date.now() > end) fail(new Error('no discord_set_prefs'));
      else setTimeout(look, 20);
    };
    look();
  });
  assert.deepEqual(sent, {
    prefs: { enabled: true, show_in_menus: true, show_car: false, show_track: true, show_timer: true, show_buttons: true },
  });
  const stored = await page.evaluate(() => window.__vyre.invoke('discord_info'));
  assert.equal(stored.prefs.show_car, false);
  // Put it back for the previews.
  await page.getByText('Show the car', { exact: true }).click();
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="discord-presence"] input:checked').length === 4);
});

test('the preview in both cases uses the chosen car and track', async () => {
  const car = await page.evaluate(() => window.__vyre.invoke('scan').then((c) => c.cars));
  assert.ok(car.length > 0);
  const activity = () => text('[data-testid="discord-activity"]').then((t) => t.replace(/\s+/g, ' ').trim());
  const driving = await activity();
  assert.match(driving, /^PLAYING V Vyre Ridirad Aduvode (Free roam|Drift challenge) · .+ In a .+ \d\d:\d\d elapsed Join our Discord Get Vyre Ridirad Aduvode$/i);
  assert.ok(!driving.includes('Toyota AE86'), 'the chosen car, not the sample');
  await shoot('preview-driving');
  await page.click('[data-testid="discord-preview"] button:has-text("In the app")');
  assert.match(await activity(), /In Vyre Ridirad Aduvode Getting ready: .+ \d\d:\d\d elapsed/);
  await page.getByText("Also while I'm in Vyre Ridirad Aduvode", { exact: true }).click();
  assert.equal(await activity(), "Nothing is shown while you're in the app.");
  await page.waitForTimeout(300); // the switch's knob settles
  await shoot('preview-app');
  assert.deepEqual(errors, []);
});
