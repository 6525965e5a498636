// The Custom Shaders Patch card against the real core and a release service of the test's own:
// "Retry" after a failed check, the install from the card, "Check again" finding a newer release,
// the update banner above the patch's pages, a slow download cancelled without an error, and an
// installation that did not finish offered again.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { createServer } from 'node:http';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { startDevhost, launchChromium, artefactDir, skipTourAndSounds } from './harness.mjs';
import { makeFakeGame, patchModules } from './fake-game.mjs';

let browser, host, page, service, game, work;
const errors = [];
const shoot = (name) => page.screenshot({ path: join(artefactDir, `csp-${name}.png`) });

function write(path, text) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, text);
}

// A release archive as the service hands it out: the loader and the version file.
// `padding` bytes that do not compress make its download take a while.
function releaseArchive(dir, version, build, padding = 0) {
  write(join(dir, 'dwrite.dll'), 'LOADER');
  write(join(dir, 'extension/config/data_manifest.ini'), `[VERSION]\r\nSHADERS_PATCH=${version}\r\nSHADERS_PATCH_BUILD=${build}\r\n`);
  for (const [file, text] of Object.entries(patchModules)) write(join(dir, 'extension/config', file), text);
  if (padding) write(join(dir, 'extension/textures/noise.bin'), randomBytes(padding));
  const archive = `${dir}.zip`;
  execFileSync('bsdtar', ['-a', '-cf', archive, '-C', dir, ...readdirSync(dir)]);
  return readFileSync(archive);
}

// The release service: its list answers `state.list` (a status number fails it), downloads of a
// version listed in `state.slow` trickle in at 640 KiB a second.
function startService(archives) {
  const state = { list: 503, slow: new Set(), downloads: [] };
  const server = createServer((req, res) => {
    const path = new URL(req.url, 'http://x').pathname;
    if (path === '/csp/patch/manifest') {
      if (typeof state.list === 'number') {
        res.writeHead(state.list).end('down');
        return;
      }
      res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(state.list));
      return;
    }
    const m = /^\/csp\/patch\/get\/(.+)$/.exec(path);
    const body = m && archives[decodeURIComponent(m[1])];
    if (!body) {
      res.writeHead(404).end();
      return;
    }
    state.downloads.push(m[1]);
    if (!state.slow.has(m[1])) {
      res.writeHead(200, { 'content-type': 'application/zip', 'content-length': body.length }).end(body);
      return;
    }
    res.writeHead(200, { 'content-type': 'application/zip', 'content-length': body.length });
    let sent = 0;
    const timer = setInterval(() => {
      res.write(body.subarray(sent, sent + 64 * 1024));
      sent += 64 * 1024;
      if (sent >= body.length) clearInterval(timer);
    }, 100);
    res.on('close', () => clearInterval(timer));
  });
  return new Promise((ok) =>
    server.listen(0, '127.0.0.1', () => ok({ state, base: `http://127.0.0.1:${server.address().port}/csp/`, server })),
  );
}

const cardText = () => page.textContent('[data-testid="csp-card"] [data-testid="csp-text"]');
const action = (scope = 'csp-card') => page.locator(`[data-testid="${scope}"] [data-testid="csp-action"]`);

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'vyre-csp-releases-'));
  mkdirSync(artefactDir, { recursive: true });
  const archives = {
    '0.2.4': releaseArchive(join(work, 'r024'), '0.2.4', 3000),
    '0.2.5': releaseArchive(join(work, 'r025'), '0.2.5', 3100, 8 * 2 ** 20),
  };
  service = await startService(archives);
  service.release = (version, build) => ({ version, build, size: archives[version].length, tags: ['tested'] });
  host = await startDevhost({
    prepare: (home) => {
      game = join(home, 'game');
      makeFakeGame(game);
    },
    settings: (home) => ({ ac_root: join(home, 'game'), fullscreen: false }),
    env: { VYRE_CSP_SERVICE_BASE: service.base },
  });
  browser = await launchChromium();
  page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  page.on('pageerror', (e) => errors.push(String(e)));
  await skipTourAndSounds(page);
  await page.goto(host.url);
  await page.waitForSelector('[data-testid="drive-tab"]', { timeout: 30000 });
  await page.click('[data-tab="settings"]');
  await page.click('[data-testid="settings-nav-general"]');
  await page.waitForSelector('[data-testid="csp-card"]');
});

after(async () => {
  await browser?.close();
  await host?.stop?.();
  service?.server.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

test('a failed check offers Retry; the card installs the release it then finds', async () => {
  // The check at start-up met the service down.
  await page.waitForFunction(() =>
    document.querySelector('[data-testid="csp-card"] em')?.textContent.startsWith("Couldn't reach the CSP release service."),
  );
  // What the check met, word for word, on demand.
  await page.click('[data-testid="csp-card"] [data-testid="csp-more"]');
  assert.match(await page.textContent('[data-testid="csp-detail"]'), /^Could not reach the CSP server: /);
  assert.match(await cardText(), /^Custom Shaders Patch is not installed/);
  assert.equal((await action().textContent()).trim(), 'Retry');
  assert.match(
    (await page.textContent('[data-testid="csp-foot"]')).replace(/\s+/g, ' '),
    /^Downloaded from \S+, the official source of Custom Shaders Patch\. Close Assetto Corsa before installing\.$/,
  );
  await shoot('check-failed');

  service.state.list = [service.release('0.2.4', 3000)];
  await action().click();
  await page.waitForFunction(
    () => document.querySelector('[data-testid="csp-card"] [data-testid="csp-action"]')?.textContent.trim() === 'Install CSP',
  );
  assert.match(await cardText(), /Free, installed in one click \(\d+ KB, v0\.2\.4\)\./);
  assert.doesNotMatch(await cardText(), /Couldn't reach/);
  await shoot('not-installed');

  await action().click();
  // A finished install lands on the patch's Drift page, with the toast.
  await page.waitForSelector('[data-testid="settings-page-csp_drift"]', { timeout: 30000 });
  await page.waitForFunction(() => document.querySelector('[data-testid="toast"]')?.textContent.includes('Custom Shaders Patch 0.2.4 installed.'));
  assert.equal(readFileSync(join(game, 'dwrite.dll'), 'utf8'), 'LOADER');
  assert.deepEqual(service.state.downloads, ['0.2.4']);
  // Up to date: no banner above the patch's pages.
  assert.equal(await page.locator('[data-testid="csp-banner"]').count(), 0);
  await shoot('installed');
});

test('Check again finds a newer release; the banner offers the update above the patch pages', async () => {
  await page.click('[data-testid="settings-nav-general"]');
  await page.waitForSelector('[data-testid="csp-card"]');
  assert.equal((await page.textContent('[data-testid="csp-card"] b')).trim(), 'Custom Shaders Patch 0.2.4');
  assert.match(await cardText(), /You have the recommended version\./);
  assert.equal((await action().textContent()).trim(), 'Check again');

  service.state.list = [service.release('0.2.5', 3100), service.release('0.2.4', 3000)];
  await action().click();
  await page.waitForFunction(
    () => document.querySelector('[data-testid="csp-card"] [data-testid="csp-action"]')?.textContent.trim() === 'Update to 0.2.5',
  );
  assert.match(await cardText(), /Version 0\.2\.5 is available \(8 MB\)\./);
  await shoot('update-available');

  await page.click('[data-testid="settings-nav-csp_perf"]');
  await page.waitForSelector('[data-testid="csp-banner"]');
  assert.equal(
    (await page.textContent('[data-testid="csp-banner"] [data-testid="csp-text"]')).replace(/\s+/g, ' ').trim(),
    'CSP 0.2.5 is available You have 0.2.4. Updates keep your own CSP settings.',
  );
  assert.equal((await action('csp-banner').textContent()).trim(), 'Update to 0.2.5');
  assert.equal(await page.locator('[data-testid="csp-banner"] [data-testid="csp-foot"]').count(), 0);
  await page.waitForSelector('[data-testid="settings-view"]');
  await page.waitForTimeout(600); // the page has slid in
  await shoot('banner');
});

test('a slow download is cancelled from the banner without an error', async () => {
  service.state.slow.add('0.2.5');
  await page.evaluate(() => document.querySelector('[data-testid="toast"] button')?.click());
  await action('csp-banner').click();
  await page.waitForFunction(() =>
    document.querySelector('[data-testid="csp-banner"] [data-testid="csp-stage"]')?.textContent.startsWith('Downloading '),
  );
  const cancel = action('csp-banner');
  assert.equal((await cancel.textContent()).trim(), 'Cancel');
  assert.equal(await cancel.isEnabled(), true);
  assert.match(await page.textContent('[data-testid="csp-stage"]'), /^Downloading \d+ (KB|MB) of 8 MB · \d+%$/);
  await shoot('downloading');
  await cancel.click();
  // The banner goes back to offering the update, and nothing was reported as a failure.
  await page.waitForFunction(
    () => document.querySelector('[data-testid="csp-banner"] [data-testid="csp-action"]')?.textContent.trim() === 'Update to 0.2.5',
  );
  assert.equal(await page.locator('[data-testid="csp-progress"]').count(), 0);
  await page.waitForTimeout(500);
  assert.equal(await page.locator('[data-testid="toast"].error').count(), 0);
  assert.match(readFileSync(join(game, 'extension/config/data_manifest.ini'), 'utf8'), /SHADERS_PATCH=0\.2\.4/);
  assert.ok(existsSync(join(game, 'dwrite.dll')));
  await shoot('cancelled');
  assert.deepEqual(errors, []);
});

test('an installation that did not finish is offered again and put right', async () => {
  // What an installation cut short leaves: its mark in the patch's folder, the old manifest.
  write(join(game, 'extension/installing.log'), 'version: 0.2.5\nbuild: 3100\n');
  service.state.slow.delete('0.2.5');
  await page.reload();
  await page.waitForSelector('[data-testid="drive-tab"]', { timeout: 30000 });
  await page.click('[data-tab="settings"]');
  await page.click('[data-testid="settings-nav-general"]');
  await page.waitForFunction(
    () => document.querySelector('[data-testid="csp-card"] [data-testid="csp-action"]')?.textContent.trim() === 'Install again',
  );
  assert.match(await cardText(), /The last installation did not finish, or its files were changed since\. Install it again to put it right\./);
  await page.waitForTimeout(600);
  await shoot('unfinished');
  await action().click();
  await page.waitForFunction(() => document.querySelector('[data-testid="toast"]')?.textContent.includes('Custom Shaders Patch 0.2.5 updated.'), null, {
    timeout: 30000,
  });
  assert.equal(existsSync(join(game, 'extension/installing.log')), false);
  assert.match(readFileSync(join(game, 'extension/config/data_manifest.ini'), 'utf8'), /SHADERS_PATCH=0\.2\.5/);
  assert.deepEqual(errors, []);
});
