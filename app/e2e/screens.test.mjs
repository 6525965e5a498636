// Screens off the first frame's path are scripts of their own: the page starts without them, the
// first open of Cars, Tracks, Mods and Settings fetches each one once from the page's own origin under the
// page's content-security policy, and later opens fetch nothing. Prints the time from a click to the
// frame that shows the screen.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startDevhost, launchChromium, artefactDir } from './harness.mjs';
import { makeFakeGame } from './fake-game.mjs';

// Each tab, and an element its screen draws (not the placeholder).
const screens = [
  { tab: 'cars', drawn: '[data-testid="car-grid"]' },
  { tab: 'tracks', drawn: '[data-testid="track-count"]' },
  { tab: 'mods', drawn: '[data-testid="mods-drop"]' },
  { tab: 'settings', drawn: '[data-testid="general-page"]' },
];

let host, browser, page, policy;
const errors = [];
const requests = [];
const scripts = new Map(); // chunk URL -> its bytes

before(async () => {
  host = await startDevhost({
    prepare: (home) => makeFakeGame(join(home, 'game')),
    settings: (home) => ({ ac_root: join(home, 'game'), fullscreen: false }),
  });
  browser = await launchChromium();
  mkdirSync(artefactDir, { recursive: true });
  page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
  page.on('request', (r) => requests.push(r.url()));
  page.on('response', async (r) => {
    if (r.url().includes('/_app/immutable/chunks/')) scripts.set(r.url(), { status: r.status(), type: r.headers()['content-type'], body: await r.body() });
  });
  await page.addInitScript(() => {
    localStorage.setItem('vizido.tourDone', '1');
    localStorage.setItem('vizido.sfx', '0');
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`));
  });
  const response = await page.goto(host.url);
  policy = response.headers()['content-security-policy'];
  await page.waitForSelector('[data-testid="drive-tab"]', { timeout: 30000 });
});
after(async () => {
  await browser?.close();
  await host?.stop();
});

const chunkRequests = () => requests.filter((u) => u.includes('/_app/immutable/chunks/'));

// Clicks the tab in the page and waits for the frame after the screen's element appears.
function openTab(tab, drawn) {
  return page.evaluate(
    async ({ tab, drawn }) => {
      const start = performance.now();
      document.querySelector(`[data-tab="${tab}"]`).click();
      await new Promise((done) => {
        if (document.querySelector(drawn)) return done();
        const watch = new MutationObserver(() => {
          if (!document.querySelector(drawn)) return;
          watch.disconnect();
          done();
        });
        watch.observe(document.body, { childList: true, subtree: true });
      });
      await new Promise((r) => requestAnimationFrame(() => r()));
      return performance.now() - start;
    },
    { tab, drawn },
  );
}

test("the page starts without any screen script; only the Drive tab's extras follow the first frame", async () => {
  await sleep(800);
  assert.deepEqual(chunkRequests().map((u) => u.split('/').pop().split('.')[0]), ['DriveExtras']);
});

test('each screen script is fetched on its first open, once, from the page itself', async () => {
  const fetched = [];
  for (const { tab, drawn } of screens) {
    const before = chunkRequests().length;
    const ms = await openTab(tab, drawn);
    console.log(`first open of ${tab}: drawn ${ms.toFixed(1)} ms after the click`);
    const fresh = chunkRequests().slice(before);
    assert.ok(fresh.length >= 1, `opening ${tab} fetched its script`);
    assert.ok(fresh.every((u) => !fetched.includes(u)), `opening ${tab} fetched no script twice`);
    fetched.push(...fresh);
    await sleep(500);
    await page.screenshot({ path: join(artefactDir, `screens-${tab}.png`) });
  }
  // The other screens' scripts were not fetched with the first one.
  const names = chunkRequests().map((u) => u.split('/').pop().split('.')[0]);
  for (const name of ['CarsTab', 'TracksTab', 'SettingsShell']) assert.equal(names.filter((n) => n === name).length, 1, name);

  // Opening them again draws at once and fetches nothing.
  const count = chunkRequests().length;
  for (const { tab, drawn } of [...screens, ...screens]) {
    const ms = await openTab(tab, drawn);
    console.log(`next open of ${tab}: drawn ${ms.toFixed(1)} ms after the click`);
  }
  assert.equal(chunkRequests().length, count);

  // Everything came from the page's origin; every script is one the policy names by its hash.
  for (const url of requests) if (!url.startsWith('data:')) assert.equal(new URL(url).origin, host.origin, url);
  assert.match(policy, /script-src 'self' /);
  for (const [url, script] of scripts) {
    assert.equal(script.status, 200, url);
    assert.equal(script.type, 'text/javascript', url);
    const hash = createHash('sha256').update(script.body).digest('base64');
    assert.ok(policy.includes(`'sha256-${hash}'`), `the policy names ${url}`);
  }
  assert.deepEqual(await page.evaluate(() => window.__violations), []);
  assert.deepEqual(errors, []);
});
