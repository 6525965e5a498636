// The graphics page's auto-tune card and profiles against the real core, with the fake game in its
// benchmark mode and a fake Steam: the target chips, a profile applied (toast and file), an auto-tune
// from "Run auto-tune" to its result dialog (reached, missed, closed early), and the reverts.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startDevhost, launchChromium, artefactDir, reloadUntilShown, skipTourAndSounds } from './harness.mjs';
import { makeFakeGame, makeDrivable, drivableEnv } from './fake-game.mjs';

// The player's video settings, hand-edited: a comment, CRLF line ends.
const VIDEO =
  '; my settings\r\n[VIDEO]\r\nVSYNC=1\r\nAASAMPLES=8\r\nANISOTROPIC=2\r\nSHADOW_MAP_SIZE=512\r\nFPS_CAP_MS=16\r\n\r\n' +
  '[ASSETTOCORSA]\r\nWORLD_DETAIL=1\r\n\r\n[EFFECTS]\r\nSMOKE=1\r\nRENDER_SMOKE_IN_MIRROR=0\r\nMOTION_BLUR=1\r\n\r\n' +
  '[POST_PROCESS]\r\nENABLED=1\r\nQUALITY=1\r\nGLARE=1\r\nDOF=1\r\n\r\n[CUBEMAP]\r\nSIZE=256\r\nFACES_PER_FRAME=2\r\nFARPLANE=100\r\n\r\n' +
  '[MIRROR]\r\nHQ=0\r\nSIZE=256\r\n\r\n';

let host, browser, page, steamPid;
const starts = [];
const errors = [];
const chunks = [];
const game = () => join(host.home, 'game');
const docs = (home) => join(home, 'Documents', 'Assetto Corsa');
const videoIni = () => join(docs(host.home), 'cfg', 'video.ini');

before(async () => {
  host = await startDevhost({
    prepare: (home) => {
      const root = join(home, 'game');
      makeFakeGame(root);
      steamPid = makeDrivable(home, root);
      mkdirSync(join(root, 'content', 'benchmark'), { recursive: true });
      writeFileSync(join(root, 'content', 'benchmark', 'benchmark.acr'), 'replay');
      // Quality, Balanced and Competitive are told apart by their shadow map size.
      writeFileSync(join(root, 'fake_bench.txt'), 'SHADOW_MAP_SIZE=4096 100 80\nSHADOW_MAP_SIZE=2048 131 95\nSHADOW_MAP_SIZE=1024 170 120\n');
      mkdirSync(join(docs(home), 'cfg'), { recursive: true });
      writeFileSync(join(docs(home), 'cfg', 'video.ini'), VIDEO);
    },
    env: drivableEnv,
    settings: (home) => ({ ac_root: join(home, 'game'), fullscreen: false }),
  });
  browser = await launchChromium();
  mkdirSync(artefactDir, { recursive: true });
  page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('request', (r) => {
    if (r.url().includes('/chunks/')) chunks.push(r.url().replace(/.*\/chunks\/([^.]+)\..*/, '$1'));
    if (!r.url().includes('/__vyre/invoke')) return;
    const { cmd, args } = JSON.parse(r.postData() ?? '{}');
    if (cmd === 'autotune_start') starts.push(JSON.parse(args));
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

async function shoot(name, { top = false } = {}) {
  if (top) await page.evaluate(() => document.querySelectorAll('*').forEach((e) => e.scrollTop && e.scrollTo(0, 0)));
  await page.waitForTimeout(400);
  await page.screenshot({ path: join(artefactDir, `autotune-${name}.png`) });
}
const text = async (sel) => (await page.textContent(sel)).replace(/\s+/g, ' ').trim();
const marked = () => page.$$eval('[role="radio"][aria-checked="true"]', (els) => els.map((e) => e.textContent.trim()));
const benchRuns = () => (existsSync(join(game(), 'fake_bench_seen')) ? readFileSync(join(game(), 'fake_bench_seen'), 'utf8').trim().split('\n').length : 0);
// The shadow resolution the page shows: the chosen segment or the select's value.
const shadowShown = () =>
  page.$eval('[data-testid="setting-row"][data-id="ac:doc:video:VIDEO:SHADOW_MAP_SIZE"]', (row) =>
    row.querySelector('select')?.selectedOptions[0]?.textContent.trim() ?? row.querySelector('button.selected')?.textContent.trim() ?? null,
  );
const shadowBecomes = (v) =>
  page.waitForFunction((v) => {
    const row = document.querySelector('[data-testid="setting-row"][data-id="ac:doc:video:VIDEO:SHADOW_MAP_SIZE"]');
    return (row?.querySelector('select')?.selectedOptions[0]?.textContent.trim() ?? row?.querySelector('button.selected')?.textContent.trim()) === v;
  }, v);

async function openGraphics() {
  await page.click('[data-tab="settings"]');
  await page.click('[data-testid="settings-nav-graphics"]');
  await page.waitForSelector('[data-testid="autotune-card"]');
  await page.waitForSelector('[data-testid="setting-row"]');
}

// Starts a tune from the card and reloads the page (as the window comes back) until its result shows.
async function runTune(runs) {
  const before = starts.length;
  await page.click('[data-testid="run-autotune"]');
  await page.waitForSelector('[data-testid="run-autotune"]:has-text("Starting…")');
  for (let i = 0; i < 100 && starts.length === before; i++) await sleep(50);
  assert.equal(starts.length, before + 1);
  for (let i = 0; i < 600 && benchRuns() < runs; i++) await sleep(100);
  assert.ok(await reloadUntilShown(page, '[data-testid="autotune-dialog"]'), 'the auto-tune result never showed');
}

test('graphics page: the target chips, nothing measured yet, and a profile applied', async () => {
  await openGraphics();
  assert.deepEqual(await marked(), ['144']);
  // This system's words: a game under Proton has no frame counter in reach.
  assert.match(await text('[data-testid="last-session"]'), /^Last session No FPS measured yet\. .* under Proton /);
  assert.equal(await text('[data-testid="last-tune"]'), 'Last auto-tune Not run yet.');
  assert.equal(await page.$('[data-testid="revert-autotune"]'), null);
  await page.click('[data-fps="165"]');
  assert.deepEqual(await marked(), ['165']);
  assert.equal(await page.evaluate(() => localStorage.getItem('vizido.fpsTarget')), '165');
  assert.match(await text('[data-testid="graphics-profiles"]'), /Profiles change the settings below\. Your originals/);
  await shoot('graphics', { top: true });
  // The graphics page's cards came as a script of their own; the result dialog's is not fetched.
  assert.ok(chunks.includes('GraphicsBlocks'), `fetched: ${chunks}`);
  assert.ok(!chunks.includes('AutotuneDialog'), `fetched: ${chunks}`);

  assert.equal(await shadowShown(), '512');
  await page.click('[data-profile="competitive"]');
  await page.waitForSelector('[role="status"]:has-text("Competitive profile applied")');
  assert.match(
    await text('[role="status"]'),
    /^Competitive profile applied \(\d+ settings\)\. Undo any time in System → Restore originals\./,
  );
  const video = readFileSync(videoIni(), 'utf8');
  assert.match(video, /SHADOW_MAP_SIZE=1024\r\n/);
  assert.match(video, /\[POST_PROCESS\]\r\nENABLED=0\r\n/);
  // The page's rows show the new values.
  await shadowBecomes('1024');
  await shoot('profile-applied', { top: true });
  // Put the player's own file back for the tunes.
  writeFileSync(videoIni(), VIDEO);
});

test('an auto-tune that reaches its target: the dialog, Keep it, the card, and the revert', async () => {
  await page.click('[data-fps="120"]');
  await runTune(2);
  assert.deepEqual(starts.at(-1), { target: 120 });
  const dialog = '[data-testid="autotune-dialog"]';
  assert.match(await text(dialog), /^Target reached Balanced profile applied It holds your 120 FPS target in the benchmark\./);
  assert.deepEqual(await page.$$eval(`${dialog} .run`, (rows) => rows.map((r) => [r.dataset.profile, r.classList.contains('chosen')])), [
    ['quality', false],
    ['balanced', true],
  ]);
  assert.deepEqual(await page.$$eval(`${dialog} .figures`, (els) => els.map((e) => e.textContent.trim())), ['100 avg · 80 low', '131 avg · 95 low']);
  assert.deepEqual(await page.$$eval(`${dialog} .actions button`, (els) => els.map((e) => e.textContent.trim())), ['Revert', 'Keep it']);
  assert.match(readFileSync(videoIni(), 'utf8'), /SHADOW_MAP_SIZE=2048\r\n/);
  await shoot('reached');

  await page.click('[data-testid="tune-keep"]');
  await page.waitForSelector(dialog, { state: 'detached' });
  // The card asks for the figures again once the dialog closes; until they come it shows the old ones.
  await page.waitForSelector('[data-testid="last-tune"] .big');
  assert.match(await text('[data-testid="last-tune"]'), /^Last auto-tune Balanced 131 avg for a 120 target · \d+ min ago$/);
  await page.waitForSelector('[data-testid="revert-autotune"]');
  await shoot('after-tune', { top: true });

  await page.click('[data-testid="revert-autotune"]');
  await page.waitForSelector('[role="status"]:has-text("Graphics settings from before auto-tune are back.")');
  await page.waitForSelector('[data-testid="revert-autotune"]', { state: 'detached' });
  const video = readFileSync(videoIni(), 'utf8');
  assert.match(video, /SHADOW_MAP_SIZE=512\r\n/);
  assert.match(video, /\[POST_PROCESS\]\r\nENABLED=1\r\n/);
  await shadowBecomes('512');
});

test('an auto-tune that misses its target: Competitive applied, and the dialog reverts it', async () => {
  await openGraphics();
  await page.click('[data-fps="240"]');
  const runsBefore = benchRuns();
  await runTune(runsBefore + 3);
  assert.deepEqual(starts.at(-1), { target: 240 });
  const dialog = '[data-testid="autotune-dialog"]';
  assert.match(await text(dialog), /^Best we could do Competitive profile applied Even Competitive stayed under 240 FPS\./);
  assert.equal(await page.$$eval(`${dialog} .run`, (rows) => rows.length), 3);
  assert.match(readFileSync(videoIni(), 'utf8'), /SHADOW_MAP_SIZE=1024\r\n/);
  await shoot('missed');
  await page.click('[data-testid="tune-revert"]');
  await page.waitForSelector(dialog, { state: 'detached' });
  await page.waitForSelector('[role="status"]:has-text("Graphics settings from before auto-tune are back.")');
  assert.match(readFileSync(videoIni(), 'utf8'), /SHADOW_MAP_SIZE=512\r\n/);
});

test('an auto-tune closed early: the cancelled result with only OK, nothing changed', async () => {
  writeFileSync(join(game(), 'fake_bench_exit'), '');
  await openGraphics();
  const runsBefore = benchRuns();
  const before = readFileSync(videoIni());
  await runTune(runsBefore + 1);
  const dialog = '[data-testid="autotune-dialog"]';
  assert.match(await text(dialog), /^Auto-tune cancelled The benchmark was closed early Nothing was changed\./);
  assert.equal(await page.$$eval(`${dialog} .run`, (rows) => rows.length), 0);
  assert.deepEqual(await page.$$eval(`${dialog} .actions button`, (els) => els.map((e) => e.textContent.trim())), ['OK']);
  await shoot('cancelled');
  await page.click('[data-testid="tune-ok"]');
  await page.waitForSelector(dialog, { state: 'detached' });
  assert.deepEqual(readFileSync(videoIni()), before);
  rmSync(join(game(), 'fake_bench_exit'));
  assert.deepEqual(errors, []);
});
