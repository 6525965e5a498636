// The Online tab against the real core with a fake lobby of 5,000 servers and one fake game server
// on the loopback address: chips, search, menus, count, pager, pings, stored filters and favourites,
// the server panel with its problems box, content download and join, and the error view.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { chmodSync, copyFileSync, mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { startDevhost, launchChromium, artefactDir } from './harness.mjs';
import { makeFakeGame } from './fake-game.mjs';

const source = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const TOTAL = 5000;

function peX64() {
  const b = Buffer.alloc(0x100);
  b.write('MZ', 0, 'latin1');
  b[60] = 0x80;
  Buffer.from([0x50, 0x45, 0, 0, 0x64, 0x86]).copy(b, 0x80);
  return b;
}

const countries = [['Germany', 'DE'], ['Italy', 'IT'], ['Japan', 'JP'], ['United States', 'US']];
let gamePort = 0;

// The lobby's entries; the first one is the fake game server with its extended details.
function lobbyServers() {
  const out = [];
  out.push({
    ip: '127.0.0.1', port: gamePort, tport: gamePort, cport: gamePort,
    name: `Fake Drift Night <script>alert(1)</script> discord.gg/fakedrift \u2139${gamePort}`,
    clients: 2, maxclients: 3, track: 'drift', cars: ['ks_toyota_ae86_drift', 'missing_car'],
    timeofday: 8, session: 1, sessiontypes: [1, 3], durations: [1800, 12], timeleft: 600,
    country: ['Germany', 'DE'], pass: true, timed: false, pickup: true, l: false,
  });
  for (let k = 1; k < TOTAL; k++) {
    const [cn, cc] = countries[k % countries.length];
    out.push({
      ip: `10.${(k >> 8) & 255}.${k & 255}.1`, port: 9600, tport: 9600, cport: 8081,
      name: k % 3 ? `Server ${k} | Drift Practice` : `Server ${k} | Public Race`,
      clients: k % 24, maxclients: 24, track: k % 2 ? 'drift' : 'ks_nordschleife',
      cars: ['ks_toyota_ae86_drift', 'ks_nissan_silvia_s15', 'bmw_m3_e30', 'ks_mazda_miata', 'a', 'b', 'c'],
      timeofday: -16, session: 2, sessiontypes: [1, 2, 3], durations: [600, 1200, 20], timeleft: k * 7 % 5000,
      country: [cn, cc], pass: k % 5 === 0, timed: false, pickup: true, l: false,
    });
  }
  return out;
}

let lobbyFails = false;
const lobby = createServer((req, res) => {
  if (!req.url.startsWith('/lobby.ashx/list')) return res.writeHead(404).end();
  if (lobbyFails) return res.writeHead(503).end('down');
  res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(lobbyServers()));
});

// The fake game server: its info, its car slots and its extended details on one port.
const game = createServer((req, res) => {
  const json = (v) => res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(v));
  if (req.url === '/INFO') return json(lobbyServers()[0]);
  if (req.url.startsWith('/JSON')) {
    const slot = (Model, Skin, IsConnected) => ({ Model, Skin, DriverName: IsConnected ? 'X' : '', IsConnected, IsRequestedGUID: false });
    return json({
      Features: ['CSP'],
      Cars: [slot('ks_toyota_ae86_drift', 'white', true), slot('ks_toyota_ae86_drift', 'red', false), slot('missing_car', 'a', false)],
    });
  }
  if (req.url.startsWith('/api/details'))
    return json({
      description: 'Welcome <b>drivers</b>\n[url=https://example.com/rules]Rules[/url]',
      city: 'Berlin', currentWeatherId: 'sol_05_light_rain', ambientTemperature: 18.4, roadTemperature: 24.6, grip: 0.97,
      poweredBy: '<i>FakeManager</i>',
      content: { cars: { missing_car: { url: `http://127.0.0.1:${gamePort}/dl/missing_car.zip` } } },
    });
  res.writeHead(404).end();
});

let host, browser, page, steamPid;
const calls = [];
const errors = [];
const listen = (srv) => new Promise((ok) => srv.listen(0, '127.0.0.1', () => ok(srv.address().port)));

before(async () => {
  const lobbyPort = await listen(lobby);
  gamePort = await listen(game);
  host = await startDevhost({
    prepare: (home) => {
      makeFakeGame(join(home, 'game'));
      copyFileSync(join(source, 'tools/fake_game/acs.sh'), join(home, 'game', 'acs.exe'));
      chmodSync(join(home, 'game', 'acs.exe'), 0o755);
      const sys32 = join(home, 'windows', 'System32');
      mkdirSync(sys32, { recursive: true });
      for (const dll of ['msvcr120.dll', 'msvcp120.dll', 'msvcr100.dll', 'd3dx11_43.dll', 'd3dcompiler_43.dll', 'xinput1_3.dll'])
        writeFileSync(join(sys32, dll), peX64());
      steamPid = Number(execFileSync(join(source, 'tools/fake_steam/fake_steam.sh'), [home], { env: { ...process.env, HOME: home } }).toString().trim());
    },
    env: (home) => ({
      WINDIR: join(home, 'windows'),
      XDG_RUNTIME_DIR: home,
      VYRE_LOBBY_HOST: `127.0.0.1:${lobbyPort}`,
      VYRE_LOBBY_FALLBACK_HOST: '127.0.0.1:1',
    }),
    settings: (home) => ({ ac_root: join(home, 'game'), fullscreen: false }),
  });
  browser = await launchChromium();
  mkdirSync(artefactDir, { recursive: true });
  page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('request', (r) => {
    if (!r.url().includes('/__vyre/invoke')) return;
    const { cmd, args } = JSON.parse(r.postData() ?? '{}');
    if (cmd.startsWith('online_')) calls.push({ cmd, args: JSON.parse(args ?? '{}') });
  });
  await page.addInitScript(() => {
    localStorage.setItem('vizido.tourDone', '1');
    localStorage.setItem('vizido.sfx', '0');
    // Keeps the event streams at hand, so the test can hand the page an install progress event.
    const Real = window.EventSource;
    window.__streams = [];
    window.EventSource = function (url) {
      const s = new Real(url);
      window.__streams.push(s);
      return s;
    };
  });
  await page.goto(host.url);
  await page.waitForSelector('[data-tab="online"]', { timeout: 30000 });
});
after(async () => {
  if (steamPid) try { process.kill(steamPid, 'SIGKILL'); } catch {}
  await browser?.close();
  await host?.stop();
  lobby.close();
  game.close();
});

const shoot = (name) => page.screenshot({ path: join(artefactDir, `online-${name}.png`) });
const text = (sel) => page.textContent(sel).then((t) => t.trim().replace(/\s+/g, ' '));
const rowNames = () => page.$$eval('[data-testid="server-row"] .name', (els) => els.map((e) => e.textContent));
const pings = () => calls.filter((c) => c.cmd === 'online_ping');

test('list: count, chips, search, menus, pager, pings and what survives a reload', async () => {
  await page.click('[data-tab="online"]');
  await page.waitForSelector('[data-testid="server-row"]', { timeout: 30000 });
  // Defaults: drift, has players, no password.
  const count = await text('[data-testid="online-count"]');
  assert.match(count, /^[\d,]+ of 5,000 servers · just now$/);
  assert.equal(await page.$$eval('[data-testid="server-row"]', (r) => r.length), 40);
  await sleep(600);
  assert.equal(pings().length, 1);
  assert.equal(pings()[0].args.targets.length, 40);
  await shoot('list');

  // Filtering and sorting 5,000 servers: the time from a chip's click to the next frame.
  const ms = await page.evaluate(async () => {
    const chip = document.querySelector('[data-testid="chip-drift"]');
    const t0 = performance.now();
    chip.click();
    await new Promise((r) => requestAnimationFrame(() => r()));
    const t1 = performance.now();
    chip.click();
    await new Promise((r) => requestAnimationFrame(() => r()));
    return Math.max(t1 - t0, performance.now() - t1);
  });
  console.log(`a chip's click to the next frame with 5,000 servers: ${ms.toFixed(1)} ms`);
  // "Free slots" hides no server of this lobby: the same rows stay, so this is the filtering and
  // sorting of the 5,000 servers with the check of the page's rows, without drawing new rows.
  const same = await page.evaluate(async () => {
    const chip = document.querySelector('[data-testid="chip-notFull"]');
    const times = [];
    for (let i = 0; i < 6; i++) {
      const t0 = performance.now();
      chip.click();
      // The page's updates run in microtasks after the click; a timer runs once they are done.
      await new Promise((r) => setTimeout(r, 0));
      times.push(performance.now() - t0);
    }
    return times.sort((a, b) => a - b)[3];
  });
  console.log(`a chip's click to the updated page, rows unchanged (median of 6): ${same.toFixed(1)} ms`);

  // Pages: the range, the gap, and typing on page 3 goes back to page 1.
  assert.match(await text('[data-testid="online-range"]'), /^1–40 of [\d,]+$/);
  await page.click('[data-testid="online-pager"] button:text-is("3")');
  assert.match(await text('[data-testid="online-range"]'), /^81–120 of /);
  await page.fill('[data-testid="online-search"]', 'S');
  assert.match(await text('[data-testid="online-range"]'), /^1–40 of /);
  await page.fill('[data-testid="online-search"]', 'server 12');
  assert.match(await text('[data-testid="online-count"]'), /^\d+ of 5,000 servers/);
  await page.fill('[data-testid="online-search"]', '');

  // Country and sort menus.
  const options = await page.$$eval('[data-testid="online-region"] option', (o) => o.map((e) => e.textContent));
  assert.deepEqual(options, ['All countries', 'Germany', 'Italy', 'Japan', 'United States']);
  await page.selectOption('[data-testid="online-region"]', 'JP');
  await page.selectOption('[data-testid="online-sort"]', 'name');
  const names = await rowNames();
  assert.deepEqual(names, [...names].sort((a, b) => a.localeCompare(b)));
  await sleep(600);
  for (const p of pings()) assert.ok(p.args.targets.length <= 120);
  const pinged = pings().flatMap((p) => p.args.targets.map((t) => `${t.ip}:${t.cport}`));
  assert.equal(new Set(pinged).size, pinged.length, 'each server is pinged once per list');

  // Favourites (the panel's star) and the filters survive a reload of the page.
  await page.click('[data-testid="server-row"]');
  await page.click('[data-testid="detail-star"]');
  await page.click('[data-testid="chip-notFull"]');
  await page.reload();
  await page.waitForSelector('[data-tab="online"]', { timeout: 30000 });
  await page.click('[data-tab="online"]');
  await page.waitForSelector('[data-testid="server-row"]', { timeout: 30000 });
  assert.equal(await page.$eval('[data-testid="online-region"]', (e) => e.value), 'JP');
  assert.equal(await page.$eval('[data-testid="online-sort"]', (e) => e.value), 'name');
  assert.equal(await page.$eval('[data-testid="chip-notFull"]', (e) => e.classList.contains('on')), true);
  await page.click('[data-testid="chip-favs"]');
  assert.match(await text('[data-testid="online-count"]'), /^1 of 5,000 servers/);
  await page.click('[data-testid="chip-favs"]');
  assert.deepEqual(errors, []);
});

test('detail: slots, problems, content download, join rules and one online_join', async () => {
  // The fake game server has a password; it is the one server of its name.
  await page.selectOption('[data-testid="online-region"]', '');
  for (const chip of ['drift', 'noPass', 'notFull']) {
    const on = await page.$eval(`[data-testid="chip-${chip}"]`, (e) => e.classList.contains('on'));
    if (on) await page.click(`[data-testid="chip-${chip}"]`);
  }
  await page.fill('[data-testid="online-search"]', 'fake drift');
  await page.waitForSelector('[data-testid="server-row"]');
  assert.equal(await page.$$eval('[data-testid="server-row"]', (r) => r.length), 1);
  // The name is shown as text, never as markup.
  assert.match(await page.textContent('[data-testid="server-row"] .name'), /<script>alert\(1\)<\/script>/);
  await page.click('[data-testid="server-row"]');
  await page.waitForSelector('[data-testid="detail-problems"]', { timeout: 15000 });
  const server = calls.filter((c) => c.cmd === 'online_server').at(-1);
  assert.equal(server.args.extPort, gamePort);

  // Slots with their free counts: the AE86 has two slots, one taken.
  assert.deepEqual(await page.$$eval('[data-testid="car-free"]', (e) => e.map((x) => x.textContent)), ['1/2', '1/1']);
  const problems = await text('[data-testid="detail-problems"]');
  assert.match(problems, /1 of 2 cars are not installed: missing_car\./);
  assert.match(await text('[data-testid="detail-install"]'), /^Install missing content \(1\)$/);
  assert.match(await page.textContent('.about'), /Welcome <b>drivers<\/b>/);
  assert.match(await page.textContent('.powered'), /Powered by <i>FakeManager<\/i>/);

  // The join rules: the password comes last.
  assert.equal(await text('[data-testid="detail-block"]'), 'Enter the server password.');
  assert.equal(await text('[data-testid="detail-join"]'), "Can't join");

  // Installing: the core's progress line, then a failed item with its web page.
  await page.route('**/__vyre/invoke', async (route) => {
    const body = JSON.parse(route.request().postData() ?? '{}');
    if (body.cmd !== 'online_install') return route.fallback();
    await sleep(800);
    const value = [{ label: 'Car: missing_car', ok: false, message: 'The link leads to a web page, not a file.', open_url: 'https://example.com/missing_car' }];
    return route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: true, value }) });
  });
  await page.click('[data-testid="detail-install"]');
  await page.evaluate(() => {
    const payload = { stage: 'download', label: 'Car: missing_car', done: 512, total: 2048, index: 1, count: 1 };
    for (const s of window.__streams) s.onmessage?.({ data: JSON.stringify({ event: 'online-install', payload }) });
  });
  assert.equal(await text('[data-testid="detail-progress"]'), '1/1 · Car: missing_car · download');
  assert.equal(await text('[data-testid="detail-install"]'), 'Installing…');
  await shoot('detail-installing');
  await page.waitForSelector('[data-testid="install-result"]');
  assert.match(await text('[data-testid="install-result"]'), /^✕ Car: missing_car: .+ Open in browser ↗$/);
  const items = calls.filter((c) => c.cmd === 'online_install').at(-1).args.items;
  assert.deepEqual(items, [{ url: `http://127.0.0.1:${gamePort}/dl/missing_car.zip`, label: 'Car: missing_car' }]);

  // The password opens the join; one online_join with the record.
  await page.fill('[data-testid="detail-password"]', 'hunter2');
  assert.equal(await text('[data-testid="detail-join"]'), 'Join · Toyota AE86 Drift');
  await shoot('detail');
  await page.click('[data-testid="detail-join"]');
  for (let i = 0; i < 100 && !calls.some((c) => c.cmd === 'online_join'); i++) await sleep(50);
  await sleep(500);
  const joins = calls.filter((c) => c.cmd === 'online_join');
  assert.equal(joins.length, 1);
  const j = joins[0].args.join;
  assert.equal(j.car_id, 'ks_toyota_ae86_drift');
  assert.equal(j.skin_id, 'red');
  assert.equal(j.track_id, 'drift');
  assert.equal(j.layout_id, null);
  assert.equal(j.ip, '127.0.0.1');
  assert.equal(j.tport, gamePort);
  assert.equal(j.cport, gamePort);
  assert.equal(j.password, 'hunter2');
  assert.deepEqual(j.features, ['CSP']);
  assert.equal(typeof j.driver_name, 'string');
  assert.ok(j.assists && typeof j.assists === 'object');
  const recent = await page.evaluate(() => JSON.parse(localStorage.getItem('vizido.onlineRecent')));
  assert.ok(recent[`127.0.0.1:${gamePort}`]);
});

test('error view: a lobby that fails shows "Couldn\'t load servers" and "Try again"', async () => {
  lobbyFails = true;
  await page.click('[data-testid="online-reload"]');
  await page.waitForSelector('[data-testid="online-error"]', { timeout: 30000 });
  assert.match(await text('[data-testid="online-error"]'), /^Couldn't load servers .+ Try again$/);
  await shoot('error');
  lobbyFails = false;
  await page.click('[data-testid="online-error"] button:has-text("Try again")');
  await page.waitForSelector('[data-testid="server-row"]', { timeout: 30000 });
});
