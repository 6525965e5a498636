// The Spotify page against the real core and a fake music service: the setup view, a cancelled
// login, a login played from the address the core opens, the player view, no polling while the page
// is hidden, and Disconnect.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startDevhost, launchChromium, artefactDir, skipTourAndSounds } from './harness.mjs';
import { startFakeMusic } from './fake-music.mjs';

const ID = '0123456789abcdefABCDEF0123456789';

let browser, host, context, page, music, loginPort;
const opened = [];
const calls = [];
const errors = [];

async function freePort() {
  const s = createServer();
  await new Promise((ok) => s.listen(0, '127.0.0.1', ok));
  const port = s.address().port;
  await new Promise((ok) => s.close(ok));
  return port;
}

before(async () => {
  browser = await launchChromium();
  mkdirSync(artefactDir, { recursive: true });
  music = await startFakeMusic();
  loginPort = await freePort();
  host = await startDevhost({
    env: { ...music.env, VYRE_MUSIC_LOGIN_PORT: String(loginPort) },
    onStderr: (line) => {
      if (line.startsWith('open ')) opened.push(line.slice(5).trim());
    },
  });
  context = await browser.newContext({ viewport: { width: 1600, height: 1100 } });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: host.origin });
  page = await context.newPage();
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('request', (r) => {
    if (!r.url().includes('/__vyre/invoke')) return;
    const { cmd, args } = JSON.parse(r.postData() ?? '{}');
    calls.push({ at: Date.now(), cmd, args: args ? JSON.parse(args) : {} });
  });
  await skipTourAndSounds(page);
  await page.goto(host.url);
  await page.click('[data-tab="settings"]');
  await page.click('[data-testid="settings-nav-spotify"]');
  await page.waitForSelector('[data-testid="spotify-setup"]');
});

after(async () => {
  await context?.close();
  await browser?.close();
  await host?.stop();
  await music?.stop();
});

const shoot = (name) => page.screenshot({ path: join(artefactDir, `spotify-${name}.png`) });
const named = (cmd) => calls.filter((c) => c.cmd === cmd);
const field = '[data-testid="spotify-client-id"]';
const connectButton = '[data-testid="spotify-connect"]';

async function waitFor(condition, what, ms = 10000) {
  const end = Date.now() + ms;
  while (!condition()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(20);
  }
}

// The browser coming back from the consent page the core opened.
async function comeBack(url) {
  const state = new URL(url).searchParams.get('state');
  const r = await fetch(`http://127.0.0.1:${loginPort}/callback?code=the-code&state=${encodeURIComponent(state)}`);
  assert.equal(r.status, 200);
}

test('the setup view: the client id field, Connect and the copy button', async () => {
  await page.fill(field, ID.slice(1));
  assert.equal(await page.isDisabled(connectButton), true);
  await page.fill(field, `${ID}x`);
  assert.equal(await page.isDisabled(connectButton), true);
  await page.fill(field, `  ${ID}  `);
  assert.equal(await page.isEnabled(connectButton), true);
  await page.fill(field, 'x'.repeat(45));
  assert.equal((await page.inputValue(field)).length, 40);

  const redirect = await page.locator('[data-testid="spotify-redirect"]').innerText();
  assert.equal(redirect, `http://127.0.0.1:${loginPort}/callback`);
  await page.click('[data-testid="spotify-copy"]');
  await page.waitForFunction(() => document.querySelector('[data-testid="spotify-copy"]').textContent.trim() === 'Copied ✓');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), redirect);
  await shoot('setup');
});

test('a cancelled login shows nothing', async () => {
  await page.fill(field, ` ${ID} `);
  await page.click(connectButton);
  await waitFor(() => opened.some((u) => u.includes('/authorize?')), 'the consent page');
  await page.waitForSelector('[data-testid="spotify-cancel"]');
  await page.click('[data-testid="spotify-cancel"]');
  await page.waitForSelector(connectButton);
  await sleep(300);
  assert.equal(await page.locator('[data-testid="toast"]').count(), 0);
  assert.equal(named('spotify_cancel_login').length, 1);
});

test('a login through the fake service leads to the player view', async () => {
  const before = opened.length;
  await page.click(connectButton);
  await waitFor(() => opened.length > before, 'the second consent page');
  await comeBack(opened.at(-1));
  await page.waitForSelector('[data-testid="spotify-player"]');
  await page.waitForFunction(() => document.querySelector('[data-testid="toast"] .text')?.textContent === 'Spotify connected as Kei.');
  await page.waitForFunction(() =>
    document.querySelector('[data-testid="spotify-heading"]')?.textContent === 'Now playing · Drift PC');
  const now = await page.locator('[data-testid="spotify-now"]').innerText();
  assert.match(now, /Night of Fire/);
  assert.match(now, /Niko · Super Eurobeat/);
  const progress = await page.locator('[data-testid="spotify-progress"]').innerText();
  assert.match(progress, /^1:0\d$/);
  assert.match(now, /4:05/);
  const lists = await page.locator('[data-testid="spotify-playlists"]').innerText();
  assert.match(lists, /3 playlists/);
  assert.match(lists, /Kei · 42 songs/);
  assert.match(lists, /Touge Night\s+Kei(\s|$)/);
  const devices = await page.locator('[data-testid="spotify-devices"]').innerText();
  assert.match(devices, /Drift PC\s+Computer · playing here/);
  assert.match(devices, /Pixel\s+Smartphone/);
  assert.match(await page.locator('[data-testid="spotify-ingame"]').innerText(), /Change songs without leaving the car/);
  await sleep(700);
  await shoot('player');

  await page.locator('[data-testid="spotify-tile"]', { hasText: 'Tandem Warmup' }).click();
  await waitFor(() => named('spotify_control').length > 0, 'the tile\'s control');
  assert.deepEqual(named('spotify_control').at(-1).args, { action: { action: 'play', context_uri: 'spotify:playlist:p3' } });
  await waitFor(() => music.seen.some((r) => r.path.startsWith('/v1/me/player/play') && r.body.includes('p3')), 'the service told');
});

test('no player poll while the page is hidden', async () => {
  await page.evaluate(() => Object.defineProperty(document, 'visibilityState', { get: () => 'hidden', configurable: true }));
  await sleep(300);
  const from = Date.now();
  await sleep(5500);
  assert.equal(calls.filter((c) => c.cmd === 'spotify_player' && c.at > from).length, 0);
  await page.evaluate(() => delete document.visibilityState);
  await waitFor(() => calls.some((c) => c.cmd === 'spotify_player' && c.at > from), 'a poll once visible', 4000);
});

test('Disconnect after its confirmation returns to the setup view with the client id kept', async () => {
  await page.click('[data-testid="spotify-disconnect"]');
  assert.equal(await page.textContent('[data-testid="confirm"] p'), 'Disconnect Spotify from Vyre Ridirad Aduvode?');
  await page.click('[data-testid="confirm-yes"]');
  await page.waitForSelector('[data-testid="spotify-setup"]');
  assert.equal(await page.inputValue(field), ID);
  assert.equal(named('spotify_logout').length, 1);
  assert.deepEqual(errors, []);
});
