// The shell against the real core: the dark first frame, splash, onboarding without a game folder,
// choosing the folder, the tabs with their chips, toasts, the tour from start to finish, and the
// update banner following the core's progress events.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { inflateSync } from 'node:zlib';
import { setTimeout as sleep } from 'node:timers/promises';
import { startDevhost, launchChromium, artefactDir } from './harness.mjs';
import { makeFakeGame } from './fake-game.mjs';

let browser;
before(async () => {
  browser = await launchChromium();
  mkdirSync(artefactDir, { recursive: true });
});
after(async () => {
  await browser?.close();
});

const shoot = (page, name) => page.screenshot({ path: join(artefactDir, `shell-${name}.png`) });

// The colour of one pixel of the page, from a 1 x 1 screenshot (its only row needs no unfiltering).
async function pixel(page, x, y) {
  const png = await page.screenshot({ clip: { x, y, width: 1, height: 1 } });
  const chunks = [];
  for (let at = 8; at < png.length; ) {
    const len = png.readUInt32BE(at);
    if (png.toString('latin1', at + 4, at + 8) === 'IDAT') chunks.push(png.subarray(at + 8, at + 8 + len));
    at += 12 + len;
  }
  const [, r, g, b] = inflateSync(Buffer.concat(chunks));
  return [r, g, b];
}

// Answers one framework call in place of the window host (the native folder picker has no
// window to open in the test bridge).
async function answerFromTest(page, cmd, value) {
  await page.route('**/__vyre/invoke', (route) => {
    const body = JSON.parse(route.request().postData() ?? '{}');
    if (body.cmd !== cmd) return route.fallback();
    return route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: true, value }) });
  });
}

async function newPage(setup) {
  const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.addInitScript(setup ?? (() => localStorage.setItem('vizido.sfx', '0')));
  return { page, errors };
}

describe('first start without a game folder', () => {
  let host;
  before(async () => {
    host = await startDevhost({ prepare: (home) => makeFakeGame(join(home, 'game')) });
  });
  after(async () => {
    await host?.stop();
  });

  test('dark from the first frame, splash, onboarding, folder, tabs and the tour', async () => {
    const { page, errors } = await newPage();
    // Hold the client back for a moment: what shows before any script runs is the page itself.
    let release;
    const held = new Promise((r) => (release = r));
    await page.route('**/_app/immutable/entry/**', async (route) => {
      await held;
      await route.fallback();
    });
    // Hold the first status answer too, so that the splash stays long enough to be seen.
    let statusSeen = false;
    await page.route('**/__vyre/invoke', async (route) => {
      const body = JSON.parse(route.request().postData() ?? '{}');
      if (body.cmd === 'status' && !statusSeen) {
        statusSeen = true;
        await sleep(1500);
      }
      await route.fallback();
    });
    await page.goto(host.url, { waitUntil: 'commit' });
    await page.waitForSelector('body');
    assert.deepEqual(await pixel(page, 700, 450), [10, 11, 14], 'the page is dark before its scripts run');
    await shoot(page, '0-before-scripts');
    release();

    await page.waitForSelector('[data-testid="splash"]');
    await shoot(page, '1-splash');
    assert.deepEqual(await pixel(page, 200, 700), [10, 11, 14]);

    await page.waitForSelector('[data-testid="onboarding"]');
    await sleep(300);
    assert.equal(await page.textContent('[data-testid="root-error"]'), 'Assetto Corsa folder is not set.');
    await shoot(page, '2-onboarding');

    // No Steam library in this home: the search finds nothing and says so.
    await page.click('text=Find automatically');
    await page.waitForSelector('[data-testid="toast"]');
    assert.match(await page.textContent('[data-testid="toast"]'), /Assetto Corsa was not found in your Steam libraries/);
    await shoot(page, '3-not-found-toast');

    await answerFromTest(page, 'plugin:dialog|open', join(host.home, 'game'));
    await page.click('text=Browse…');
    await page.waitForSelector('[data-testid="screen-drive"]');
    await page.waitForSelector('[data-testid="toast"] >> text=Assetto Corsa folder saved.');
    await page.waitForSelector('[data-testid="tour"]');
    await sleep(700);
    await shoot(page, '4-tabs-and-tour');
    assert.ok(await page.isVisible('text=Get CSP'), 'the patch chip offers the patch');

    // The tour, step by step: buttons, then the keys.
    const titles = [];
    for (let step = 1; step <= 8; step++) {
      assert.equal((await page.textContent('[data-testid="tour"] .count')).trim(), `${step} / 8`);
      titles.push((await page.textContent('[data-testid="tour"] h3')).trim());
      await sleep(450);
      await shoot(page, `5-tour-${step}`);
      if (step === 3) {
        await page.keyboard.press('ArrowLeft');
        assert.equal((await page.textContent('[data-testid="tour"] .count')).trim(), '2 / 8');
        await page.keyboard.press('Enter');
      }
      if (step < 8) await page.click(`[data-testid="tour"] button:has-text("Next")`);
    }
    assert.deepEqual(titles, [
      'Welcome — this is your car',
      'Track and conditions',
      'Drive',
      'Cars and tracks',
      'Online',
      'Install mods',
      'Progress',
      'Settings',
    ]);
    await page.click(`[data-testid="tour"] button:has-text("Let's drift")`);
    await page.waitForSelector('[data-testid="tour"]', { state: 'detached' });
    assert.equal(await page.evaluate(() => localStorage.getItem('vizido.tourDone')), '1');

    // The tabs switch screens; the choice of folder was kept by the core.
    await page.click('[data-tab="online"]');
    await page.waitForSelector('[data-testid="screen-online"]');
    await sleep(500);
    await shoot(page, '6-online-tab');
    await page.reload();
    await page.waitForSelector('[data-testid="screen-drive"]');
    await sleep(600);
    assert.equal(await page.isVisible('[data-testid="tour"]'), false, 'the finished tour stays closed');
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe('update banner', () => {
  let host, server, served;
  before(async () => {
    // A release service on the loopback address: a newer version whose download arrives slowly.
    const size = 4 << 20;
    server = createServer(async (req, res) => {
      const base = `http://127.0.0.1:${server.address().port}`;
      if (req.url === '/vizido/latest.json') {
        res.setHeader('content-type', 'application/json');
        const entry = { url: `${base}/pkg.bin`, signature: 'untrusted comment: none\nRWQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==' };
        res.end(JSON.stringify({ version: '9.9.9', notes: 'Faster', platforms: { 'linux-x86_64': entry, 'windows-x86_64': entry } }));
        return;
      }
      if (req.url === '/pkg.bin') {
        served = true;
        res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': String(size) });
        const block = Buffer.alloc(128 << 10, 7);
        for (let sent = 0; sent < size && !res.destroyed; sent += block.length) {
          res.write(block);
          await sleep(100);
        }
        res.end();
        return;
      }
      res.writeHead(404).end();
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    host = await startDevhost({
      env: { VYRE_UPDATE_ENDPOINT: `http://127.0.0.1:${server.address().port}/vizido/latest.json` },
      prepare: (home) => makeFakeGame(join(home, 'game')),
      settings: (home) => ({ ac_root: join(home, 'game'), fullscreen: false }),
    });
  });
  after(async () => {
    await host?.stop();
    server?.closeAllConnections();
    await new Promise((r) => server?.close(r));
  });

  test('offers the update, follows its progress events and shows why it failed', async () => {
    const { page, errors } = await newPage(() => {
      localStorage.setItem('vizido.sfx', '0');
      localStorage.setItem('vizido.tourDone', '1');
    });
    const progress = [];
    await page.exposeFunction('__noteProgress', (v) => progress.push(v));
    await page.goto(host.url);
    // A second listener beside the banner's: the events the page receives.
    await page.evaluate(() => window.__vyre.listen('update-progress', (m) => window.__noteProgress(m.payload)));
    await page.waitForSelector('[data-testid="update-banner"]', { timeout: 10000 });
    assert.match(await page.textContent('[data-testid="update-banner"]'), /Update available: v9\.9\.9\s*You have v0\.1\.2\./);
    await sleep(300);
    await shoot(page, '7-update-offered');

    await page.click('[data-testid="update-banner"] >> text=Update now');
    await page.waitForSelector('[data-testid="update-banner"] >> text=/Downloading… [1-9]\\d*%/');
    await shoot(page, '8-update-downloading');
    await page.waitForSelector('[data-testid="update-banner"] .error', { timeout: 20000 });
    assert.ok(served);
    assert.ok(progress.length > 1 && progress.every((v) => v >= 0 && v <= 1), JSON.stringify(progress.slice(0, 5)));
    assert.ok(progress.at(-1) > progress[0]);
    // The buttons are back for another try.
    assert.ok(await page.isVisible('[data-testid="update-banner"] >> text=Update now'));
    await shoot(page, '9-update-failed');
    await page.click('[data-testid="update-banner"] >> text=Later');
    await page.waitForSelector('[data-testid="update-banner"]', { state: 'detached' });
    assert.deepEqual(errors, []);
    await page.close();
  });
});
