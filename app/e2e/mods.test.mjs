// The Mods tab against the real core: archives made here and a folder picked through the dialogs,
// the review with its choices, the progress, the results with both hints and a failed skin,
// "Install more", Cancel, "Drive it →" and a new source replacing a review still open.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { startDevhost, launchChromium, artefactDir, skipTourAndSounds } from './harness.mjs';
import { makeFakeGame } from './fake-game.mjs';

let browser, host, page, drops, game;
const errors = [];
let dialogAnswer = null;
const onePixelPng = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
const shoot = (name) => page.screenshot({ path: join(artefactDir, `mods-${name}.png`) });

function write(path, text) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, text);
}

// An archive of the files under `dir`, made with the system's zip.
function zipOf(dir, archive) {
  execFileSync('zip', ['-qr', archive, '.'], { cwd: dir });
  return archive;
}

before(async () => {
  host = await startDevhost({
    prepare: (home) => {
      game = join(home, 'game');
      makeFakeGame(game);
      write(join(game, 'content/cars/doomed_car/ui/ui_car.json'), JSON.stringify({ name: 'Doomed' }));
      drops = join(home, 'drops');
      // A new car with a preview and an author, and a track.
      write(join(drops, 'src/car/fresh_car/ui/ui_car.json'), JSON.stringify({ name: 'Fresh <b>Car</b>', author: 'Ana', version: '1.2' }));
      write(join(drops, 'src/car/fresh_car/data/car.ini'), '[INFO]\r\n');
      write(join(drops, 'src/car/fresh_car/skins/red/ui_skin.json'), JSON.stringify({ skinname: 'Red' }));
      write(join(drops, 'src/track/fresh_track/ui/ui_track.json'), JSON.stringify({ name: 'Fresh Track' }));
      write(join(drops, 'src/track/fresh_track/models.ini'), '[MODEL_0]\r\nFILE=fresh.kn5\r\n');
      // A skin for a car that goes away before the install, an add-on and an app.
      write(join(drops, 'src/skin/doomed_car/skins/blue/ui_skin.json'), JSON.stringify({ skinname: 'Blue' }));
      write(join(drops, 'src/addon/extension/lua/weather/rain/manifest.ini'), '[ABOUT]\r\nNAME = Rain FX\r\nVERSION=3\r\n');
      write(join(drops, 'src/addon/extension/lua/weather/rain/rain.lua'), '');
      // An unpacked folder with an app.
      write(join(drops, 'folder/apps/python/myapp/myapp.py'), 'print()');
      writeFileSync(join(drops, 'folder/apps/python/myapp/icon.png'), Buffer.from(onePixelPng, 'base64'));
    },
    settings: (home) => ({ ac_root: join(home, 'game'), fullscreen: false }),
  });
  for (const name of ['car', 'track', 'skin', 'addon']) zipOf(join(drops, 'src', name), join(drops, `${name}.zip`));
  browser = await launchChromium();
  mkdirSync(artefactDir, { recursive: true });
  page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  page.on('pageerror', (e) => errors.push(String(e)));
  await skipTourAndSounds(page);
  // The native dialogs have no window in the test bridge: the test answers them.
  await page.route('**/__vyre/invoke', (route) => {
    const body = JSON.parse(route.request().postData() ?? '{}');
    if (body.cmd !== 'plugin:dialog|open') return route.fallback();
    const args = typeof body.args === 'string' ? JSON.parse(body.args) : (body.args ?? {});
    page.lastDialog = args.options ?? {};
    return route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: true, value: dialogAnswer }) });
  });
  await page.goto(host.url);
  await page.waitForSelector('[data-testid="drive-tab"]', { timeout: 30000 });
  await page.click('[data-tab="mods"]');
  await page.waitForSelector('[data-testid="mods-drop"]');
});

after(async () => {
  await browser?.close();
  await host?.stop?.();
});

const rows = () => page.$$eval('[data-testid="mod-item"]', (els) => els.map((e) => e.querySelector('.name').textContent.trim()));

test('a cancelled dialog does nothing; the review outlives a tab change; Cancel drops the job', async () => {
  await page.waitForTimeout(500);
  await shoot('drop');
  dialogAnswer = null;
  await page.click('[data-testid="mods-browse"]');
  await page.waitForTimeout(300);
  assert.equal(await page.isVisible('[data-testid="mods-drop"]'), true);

  dialogAnswer = [join(drops, 'track.zip')];
  await page.click('[data-testid="mods-browse"]');
  await page.waitForSelector('[data-testid="mods-review"]');
  assert.deepEqual(await rows(), ['Track Fresh Track']);
  // The review stays while another tab is shown.
  await page.click('[data-tab="drive"]');
  await page.click('[data-tab="mods"]');
  await page.waitForSelector('[data-testid="mods-review"]');
  await page.click('[data-testid="mods-cancel"]');
  await page.waitForSelector('[data-testid="mods-drop"]');
  const staging = join(game, 'content', '.vizido-staging');
  const jobs = () => (existsSync(staging) ? readdirSync(staging).length : 0);
  for (let i = 0; i < 50 && jobs(); i++) await page.waitForTimeout(100);
  assert.equal(jobs(), 0, 'Cancel drops the job');
});

test('review, choices, progress and results with both hints and a failed skin', async () => {
  dialogAnswer = ['car.zip', 'track.zip', 'skin.zip', 'addon.zip'].map((n) => join(drops, n));
  await page.click('[data-testid="mods-browse"]');
  await page.waitForSelector('[data-testid="mods-review"]');
  assert.equal(page.lastDialog.title, 'Select mod archives');
  await page.click('[data-testid="mods-cancel"]');
  assert.deepEqual(page.lastDialog.filters, [{ name: 'Mod archives', extensions: ['zip', '7z', 'rar'] }]);
  dialogAnswer = join(drops, 'folder');
  await page.click('[data-testid="mods-folder"]');
  await page.waitForSelector('[data-testid="mods-review"]');
  assert.equal(page.lastDialog.title, 'Select an unpacked mod folder');
  assert.equal(page.lastDialog.directory, true);
  assert.deepEqual(await rows(), ['App Myapp']);
  // The app's icon from the picked folder is shown through the asset protocol.
  await page.waitForFunction(() => document.querySelector('[data-testid="mod-item"] img.pv')?.naturalWidth > 0, null, { timeout: 5000 });
  await page.click('[data-testid="mods-cancel"]');

  // Everything at once, archives and a folder in one review.
  dialogAnswer = [...['car.zip', 'track.zip', 'skin.zip', 'addon.zip'].map((n) => join(drops, n)), join(drops, 'folder')];
  await page.click('[data-testid="mods-browse"]');
  await page.waitForSelector('[data-testid="mods-review"]');
  await page.waitForTimeout(800);
  const names = await rows();
  assert.equal(names.length, 5, names.join(' | '));
  // Names from archives are text: the markup in the car's name is shown, not drawn.
  assert.ok(names.includes('Car Fresh <b>Car</b>'), names.join(' | '));
  assert.match(await page.textContent('[data-testid="mods-summary"]'), /^5 found · 5 selected · /);
  await shoot('review');

  // Every item skipped: the button reads 0 and cannot be pressed.
  for (const row of await page.$$('[data-testid="mod-item"]')) await (await row.$('button:has-text("Skip")')).click();
  assert.equal(await page.textContent('[data-testid="mods-install"]'), 'Install 0 items');
  assert.equal(await page.isDisabled('[data-testid="mods-install"]'), true);
  for (const row of await page.$$('[data-testid="mod-item"]')) await (await row.$('button:has-text("Install")')).click();
  assert.equal(await page.textContent('[data-testid="mods-install"]'), 'Install 5 items');

  // The skin's car goes away before the install: that skin fails, the others install.
  rmSync(join(game, 'content/cars/doomed_car'), { recursive: true, force: true });
  await page.click('[data-testid="mods-install"]');
  await page.waitForSelector('[data-testid="mods-done"]', { timeout: 20000 });
  await page.waitForTimeout(600);
  await shoot('results');
  const title = await page.textContent('[data-testid="mods-done-title"]');
  const results = await page.$$eval('[data-testid="mod-result"]', (els) => els.map((e) => e.textContent.replace(/\s+/g, ' ').trim()));
  assert.equal(results.length, 5, results.join(' | '));
  assert.equal(title, '4 of 5 installed', results.join(' | '));
  assert.ok(results.some((r) => r.startsWith('✕ Skin Blue')), results.join(' | '));
  assert.match(await page.textContent('[data-testid="mods-hint-addon"]'), /CSP add-ons are switched on in Settings → All CSP settings\. A chaser camera script/);
  assert.match(await page.textContent('[data-testid="mods-hint-app"]'), /Python apps need Python apps on in Settings → Graphics\./);
  assert.ok(existsSync(join(game, 'content/cars/fresh_car/ui/ui_car.json')));
  assert.ok(existsSync(join(game, 'apps/python/myapp/myapp.py')));

  // "Drive it →" selects the new car and track on the Drive tab.
  await page.click('[data-testid="mods-drive"]');
  await page.waitForSelector('[data-testid="drive-tab"]');
  const chosen = await page.evaluate(() => [localStorage.getItem('vizido.car'), localStorage.getItem('vizido.track')]);
  assert.deepEqual(chosen, ['fresh_car', 'fresh_track']);
});

test('Install more returns to the drop zone; no page errors', async () => {
  await page.click('[data-tab="mods"]');
  await page.waitForSelector('[data-testid="mods-drop"]');
  dialogAnswer = [join(drops, 'track.zip')];
  // The scan's answer held back a moment, so the busy view can be seen.
  const hold = async (route) => {
    const body = JSON.parse(route.request().postData() ?? '{}');
    if (body.cmd === 'mod_scan') await new Promise((r) => setTimeout(r, 1500));
    return route.fallback();
  };
  await page.route('**/__vyre/invoke', hold);
  await page.click('[data-testid="mods-browse"]');
  await page.waitForSelector('[data-testid="mods-busy"]');
  assert.match(await page.textContent('[data-testid="mods-busy"] h2'), /Unpacking and inspecting…/);
  await page.waitForTimeout(500);
  await shoot('busy');
  await page.waitForSelector('[data-testid="mods-review"]');
  await page.unroute('**/__vyre/invoke', hold);
  assert.match(await page.textContent('[data-testid="mod-item"]'), /Already installed|installed →|→/);
  await page.click('[data-testid="mods-install"]');
  await page.waitForSelector('[data-testid="mods-done"]');
  assert.equal(await page.textContent('[data-testid="mods-done-title"]'), 'All set');
  await page.click('[data-testid="mods-more"]');
  await page.waitForSelector('[data-testid="mods-drop"]');
  assert.deepEqual(errors, []);
});

// The window's drag events, pushed through the test bridge as the native window sends them.
const drag = (event, payload) =>
  page.evaluate(
    ([event, payload]) =>
      fetch('/__vyre/drag', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ event, payload }) }).then((r) => r.status),
    [event, payload],
  );

test('a folder and an archive dropped together give one review; a drop while installing does nothing', async () => {
  await page.click('[data-tab="drive"]');
  // A drop switches to this tab; a second drop while its review is open replaces the first job.
  await drag('drag-drop', { paths: [join(drops, 'track.zip')] });
  await page.waitForSelector('[data-testid="mods-review"]');
  assert.deepEqual(await rows(), ['Track Fresh Track']);
  await page.click('[data-tab="drive"]');
  const paths = [join(drops, 'folder'), join(drops, 'car.zip')];
  assert.equal(await drag('drag-enter', { paths }), 200);
  await page.waitForSelector('[data-testid="drop-veil"], .veil', { timeout: 5000 }).catch(() => {});
  assert.equal(await drag('drag-drop', { paths }), 200);
  await page.waitForSelector('[data-testid="mods-review"]');
  const names = await rows();
  assert.deepEqual(names.sort(), ['App Myapp', 'Car Fresh <b>Car</b>']);
  const staging = join(game, 'content', '.vizido-staging');
  for (let i = 0; i < 50 && readdirSync(staging).length > 1; i++) await page.waitForTimeout(100);
  assert.equal(readdirSync(staging).length, 1, 'the first job was dropped');
  // Both were installed before: "Update" is chosen and all three choices are offered.
  const choices = await page.$$eval('[data-testid="mod-item"]', (els) => els.map((e) => [...e.querySelectorAll('.choices button')].map((b) => b.textContent + (b.classList.contains('on') ? '*' : '')).join(',')));
  assert.deepEqual(choices, ['Update*,Clean install,Skip', 'Update*,Clean install,Skip']);

  const hold = async (route) => {
    const body = JSON.parse(route.request().postData() ?? '{}');
    if (body.cmd === 'mod_install') await new Promise((r) => setTimeout(r, 1500));
    return route.fallback();
  };
  await page.route('**/__vyre/invoke', hold);
  await page.click('[data-testid="mods-install"]');
  await page.waitForSelector('[data-testid="mods-busy"]');
  await shoot('installing');
  await drag('drag-drop', { paths: [join(drops, 'track.zip')] });
  await page.waitForSelector('[data-testid="mods-done"]', { timeout: 20000 });
  await page.unroute('**/__vyre/invoke', hold);
  assert.equal(await page.textContent('[data-testid="mods-done-title"]'), 'All set');
  await page.waitForTimeout(500);
  assert.equal(await page.isVisible('[data-testid="mods-done"]'), true, 'the drop during the install started no scan');
  await page.click('[data-testid="mods-more"]');
  await page.waitForSelector('[data-testid="mods-drop"]');
  // Files dragged over the window mark the zone.
  await drag('drag-enter', { paths: [join(drops, 'car.zip')] });
  await page.waitForSelector('[data-testid="mods-drop"].over');
  assert.equal(await page.textContent('[data-testid="mods-drop"] h2'), 'Release to install');
  await page.waitForTimeout(500);
  await shoot('drag-over');
  await drag('drag-leave', {});
  await page.waitForSelector('[data-testid="mods-drop"]:not(.over)');
  assert.deepEqual(errors, []);
});
