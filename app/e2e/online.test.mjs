// The Online tab against the real core: a fake lobby of 5,000 servers, one fake game server with its
// slots, details and shared downloads on the loopback address, a generated game folder, a fake Steam
// and the fake game. Chips, search, menus, count, pager, pings, stored filters and favourites; the
// server panel with its problems box, the real content download and install, and a real join; the
// error view.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join, resolve, dirname } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startDevhost, launchChromium, artefactDir, devhostPath, skipTourAndSounds } from './harness.mjs';
import { makeDrivable, drivableEnv } from './fake-game.mjs';

const fakegame = process.env.VYRE_FAKEGAME ?? resolve(dirname(devhostPath), '../fake_game_folder/vyre-fakegame');
const TOTAL = 5000;
const STEAM_USER = 12345678;

// A zip archive of stored (uncompressed) files.
const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc32 = (buf) => {
  let c = 0xffffffff;
  for (const byte of buf) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
};
function zip(files) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const [name, text] of Object.entries(files)) {
    const data = Buffer.from(text);
    const fname = Buffer.from(name);
    const crc = crc32(data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(data.length, 18);
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(fname.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(data.length, 20);
    central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(fname.length, 28);
    central.writeUInt32LE(offset, 42);
    locals.push(local, fname, data);
    centrals.push(central, fname);
    offset += 30 + fname.length + data.length;
  }
  const dir = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(centrals.length / 2, 8);
  end.writeUInt16LE(centrals.length / 2, 10);
  end.writeUInt32LE(dir.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, dir, end]);
}

// What the generated game folder holds: cars with their skins and versions, tracks with layouts.
function readGame(root) {
  const carsDir = join(root, 'content/cars');
  const cars = readdirSync(carsDir)
    .sort()
    .map((id) => {
      const ui = JSON.parse(readFileSync(join(carsDir, id, 'ui/ui_car.json'), 'utf8'));
      return { id, name: ui.name, version: ui.version, parent: ui.parent, skins: readdirSync(join(carsDir, id, 'skins')).sort() };
    })
    .filter((c) => !c.parent && c.skins.length);
  const tracksDir = join(root, 'content/tracks');
  const tracks = readdirSync(tracksDir)
    .sort()
    .map((id) => ({
      id,
      layouts: readdirSync(join(tracksDir, id, 'ui'), { withFileTypes: true })
        .filter((d) => d.isDirectory() && existsSync(join(tracksDir, id, 'ui', d.name, 'ui_track.json')))
        .map((d) => d.name)
        .sort(),
    }));
  return { cars, tracks };
}

const countries = [['Germany', 'DE'], ['Italy', 'IT'], ['Japan', 'JP'], ['United States', 'US']];
let gamePort = 0;
let game; // { cars, tracks } of the generated folder
let fake; // the fake game server's cars and track, picked from the generated folder

// The lobby's entries; the first one is the fake game server with its extended details. The others
// sit on loopback addresses nobody listens on, so their pings stay on this machine.
function lobbyServers() {
  const out = [];
  out.push({
    ip: '127.0.0.1', port: gamePort, tport: gamePort, cport: gamePort,
    name: `Fake Drift Night <script>alert(1)</script> discord.gg/fakedrift \u2139${gamePort}`,
    clients: 2, maxclients: 6, track: fake.track, cars: fake.cars,
    timeofday: 8, session: 1, sessiontypes: [1, 3], durations: [1800, 12], timeleft: 600,
    country: ['Germany', 'DE'], pass: true, timed: false, pickup: true, l: false,
  });
  const carIds = game.cars.map((c) => c.id);
  for (let k = 1; k < TOTAL; k++) {
    const [cn, cc] = countries[k % countries.length];
    const track = game.tracks[k % game.tracks.length];
    out.push({
      ip: `127.${(k >> 8) & 255}.${k & 255}.2`, port: 9600, tport: 9600, cport: 8081,
      name: k % 3 ? `Server ${k} | Drift Practice` : `Server ${k} | Public Race`,
      clients: k % 24, maxclients: 24, track: k % 2 ? track.id : 'ks_nordschleife',
      cars: [carIds[k % carIds.length], 'ks_nissan_silvia_s15', 'bmw_m3_e30', 'ks_mazda_miata', 'a', 'b', 'c'],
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

// The new car's download waits halfway until the test has seen its progress line.
let releaseDownload;
const downloadReleased = new Promise((ok) => (releaseDownload = ok));
let downloadStarted;
const downloadHalfway = new Promise((ok) => (downloadStarted = ok));

// The fake game server: its info, its car slots, its extended details and its shared downloads.
const gameServer = createServer(async (req, res) => {
  const json = (v) => res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(v));
  const url = `http://127.0.0.1:${gamePort}`;
  if (req.url === '/INFO') return json(lobbyServers()[0]);
  if (req.url.startsWith('/JSON')) {
    const slot = (Model, Skin, IsConnected) => ({ Model, Skin, DriverName: IsConnected ? 'X' : '', IsConnected, IsRequestedGUID: false });
    const [x, y, fresh, page, none] = fake.cars;
    return json({
      Features: ['CSP', 'SPECTATING'],
      Cars: [
        slot(x, fake.skinTaken, true), slot(x, fake.skinFree, false), slot(y, 'any', true),
        slot(fresh, 'a', false), slot(page, 'a', false), slot(none, 'a', false),
      ],
    });
  }
  if (req.url.startsWith('/api/details'))
    return json({
      description: 'Welcome <b>drivers</b>\n[url=https://example.com/rules]Rules[/url]',
      city: 'Berlin', currentWeatherId: 'sol_05_light_rain', ambientTemperature: 18.4, roadTemperature: 24.6, grip: 0.97,
      poweredBy: '<i>FakeManager</i>',
      content: {
        cars: {
          [fake.cars[1]]: { version: 'v9.0', url: `${url}/dl/update.zip` },
          [fake.cars[2]]: { url: `${url}/dl/new_car.zip` },
          [fake.cars[3]]: { url: `${url}/dl/page` },
          [fake.cars[4]]: { url: '' },
        },
      },
    });
  if (req.url === '/dl/new_car.zip') {
    const body = zip({
      [`${fake.cars[2]}/ui/ui_car.json`]: JSON.stringify({ name: 'Fresh Download', brand: 'Vyre', version: '1.0' }),
      [`${fake.cars[2]}/data.acd`]: 'x'.repeat(4096),
    });
    res.writeHead(200, { 'Content-Type': 'application/zip', 'Content-Length': body.length });
    const half = body.length >> 1;
    res.write(body.subarray(0, half));
    downloadStarted();
    await downloadReleased;
    return res.end(body.subarray(half));
  }
  if (req.url === '/dl/update.zip') {
    const body = zip({
      [`${fake.cars[1]}/ui/ui_car.json`]: JSON.stringify({ name: 'Updated Car', brand: 'Vyre', version: '9.0' }),
      [`${fake.cars[1]}/data.acd`]: 'y',
    });
    return res.writeHead(200, { 'Content-Type': 'application/zip', 'Content-Length': body.length }).end(body);
  }
  if (req.url === '/dl/page') return res.writeHead(200, { 'Content-Type': 'text/html' }).end('<html>sign in</html>');
  res.writeHead(404).end();
});

let host, browser, page, steamPid;
const calls = [];
const errors = [];
const listen = (srv) => new Promise((ok) => srv.listen(0, '127.0.0.1', () => ok(srv.address().port)));
const gameDir = () => join(host.home, 'game');

before(async () => {
  const lobbyPort = await listen(lobby);
  gamePort = await listen(gameServer);
  host = await startDevhost({
    prepare: (home) => {
      const root = join(home, 'game');
      execFileSync(fakegame, [root, '--seed', '3', '--cars', '8', '--skins', '2', '--tracks', '4', '--layouts', '2', '--weathers', '2', '--no-odd']);
      game = readGame(root);
      const track = game.tracks.find((t) => t.layouts.length);
      const [x, y] = game.cars;
      fake = {
        track: `${track.id}-${track.layouts[0]}`, trackId: track.id, layoutId: track.layouts[0],
        cars: [x.id, y.id, 'vyre_fresh_car', 'vyre_page_car', 'vyre_noshare_car'],
        x, y, skinTaken: x.skins[1], skinFree: x.skins[0],
      };
      // registry.vdf with a logged-in Steam user, and a process named steam.
      steamPid = makeDrivable(home, root, { steamUser: STEAM_USER });
      writeFileSync(join(root, 'fake_keep_race'), '');
    },
    env: (home) => ({
      ...drivableEnv(home),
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
    if (cmd.startsWith('online_') || cmd === 'plugin:opener|open_url') calls.push({ cmd, args: JSON.parse(args ?? '{}') });
  });
  await skipTourAndSounds(page);
  await page.goto(host.url);
  await page.waitForSelector('[data-tab="online"]', { timeout: 30000 });
});
after(async () => {
  if (steamPid) try { process.kill(steamPid, 'SIGKILL'); } catch {}
  releaseDownload?.();
  await browser?.close();
  await host?.stop();
  lobby.close();
  gameServer.close();
});

const shoot = (name) => page.screenshot({ path: join(artefactDir, `online-${name}.png`) });
const text = (sel) => page.textContent(sel).then((t) => t.trim().replace(/\s+/g, ' '));
const rowNames = () => page.$$eval('[data-testid="server-row"] .name', (els) => els.map((e) => e.textContent));
const rowKeys = () => page.$$eval('[data-testid="server-row"]', (els) => els.map((e) => e.dataset.key));
const of = (cmd) => calls.filter((c) => c.cmd === cmd);
const batchKeys = (c) => c.args.targets.map((t) => `${t.ip}:${t.cport}`);
// Waits out the 300 ms ping debounce and the call's way to the core.
const settle = () => sleep(700);

test('list: count, chips, search, menus, pager, pings and what survives a reload', async () => {
  await page.click('[data-tab="online"]');
  await page.waitForSelector('[data-testid="server-row"]', { timeout: 30000 });
  // The chips in their order, with their tooltips; the defaults are drift, has players, no password.
  const chips = await page.$$eval('[data-testid^="chip-"]', (els) => els.map((e) => [e.textContent.trim(), e.title, e.classList.contains('on')]));
  assert.deepEqual(chips, [
    ['Drift', 'Name, track or a car mentions drift', true],
    ['Has players', 'At least one driver online', true],
    ['Free slots', 'Hide full servers', false],
    ['No password', 'Hide password-protected servers', true],
    ['Ready to join', 'Track and at least one car installed', false],
    ['★ Favourites', 'Only your favourite servers', false],
    ['↺ Recent', 'Servers you joined, last one first', false],
  ]);
  const count = await text('[data-testid="online-count"]');
  assert.match(count, /^\d,\d{3} of 5,000 servers · just now$/);
  assert.equal(await page.$$eval('[data-testid="server-row"]', (r) => r.length), 40);
  await settle();
  // One batch: exactly the page's servers.
  assert.equal(of('online_ping').length, 1);
  assert.deepEqual(batchKeys(of('online_ping')[0]), await rowKeys());
  await shoot('list');

  // Pages: the range, the gap; paging quickly costs one batch, for the page the player stops at.
  assert.match(await text('[data-testid="online-range"]'), /^1–40 of \d,\d{3}$/);
  assert.deepEqual(await page.$$eval('[data-testid="online-pager"] > *', (e) => e.map((x) => x.textContent.trim())).then((t) => t.slice(0, 5)), [
    '‹ Prev', '1', '2', '3', '…',
  ]);
  // Page 2 shows for 100 ms, inside the 300 ms the batch waits.
  await page.evaluate(async () => {
    const pageButton = (n) => [...document.querySelectorAll('[data-testid="online-pager"] button')].find((b) => b.textContent.trim() === n);
    pageButton('2').click();
    await new Promise((r) => setTimeout(r, 100));
    pageButton('3').click();
  });
  assert.match(await text('[data-testid="online-range"]'), /^81–120 of /);
  await settle();
  assert.equal(of('online_ping').length, 2);
  assert.deepEqual(batchKeys(of('online_ping')[1]), await rowKeys());
  // Typing one letter on page 3 shows page 1.
  await page.fill('[data-testid="online-search"]', 'S');
  assert.match(await text('[data-testid="online-range"]'), /^1–40 of /);
  await page.fill('[data-testid="online-search"]', 'server 12');
  assert.match(await text('[data-testid="online-count"]'), /^\d+ of 5,000 servers/);
  for (const name of await rowNames()) assert.match(name.toLowerCase(), /server 12/);
  await settle();
  const searched = of('online_ping').length;
  await page.fill('[data-testid="online-search"]', '');
  // Page 1 again: all of it was pinged already, so no batch.
  await settle();
  assert.equal(of('online_ping').length, searched);

  // Country and sort menus.
  const options = await page.$$eval('[data-testid="online-region"] option', (o) => o.map((e) => e.textContent));
  assert.deepEqual(options, ['All countries', 'Germany', 'Italy', 'Japan', 'United States']);
  assert.deepEqual(await page.$$eval('[data-testid="online-sort"] option', (o) => o.map((e) => e.textContent)), [
    'Most players', 'Lowest ping', 'Most free slots', 'Name',
  ]);
  await page.selectOption('[data-testid="online-region"]', 'JP');
  await page.selectOption('[data-testid="online-sort"]', 'name');
  const names = await rowNames();
  assert.deepEqual(names, [...names].sort((a, b) => a.localeCompare(b)));
  await settle();
  for (const p of of('online_ping')) assert.ok(p.args.targets.length <= 120);
  assert.deepEqual(batchKeys(of('online_ping').at(-1)), (await rowKeys()).filter((k) => !of('online_ping').slice(0, -1).some((p) => batchKeys(p).includes(k))));
  const pinged = of('online_ping').flatMap(batchKeys);
  assert.equal(new Set(pinged).size, pinged.length, 'each server is pinged once per list');

  // A forced reload pings the page's servers again.
  const before = of('online_ping').length;
  await page.click('[data-testid="online-reload"]');
  await page.waitForSelector('[data-testid="online-reload"]:not([disabled])');
  await settle();
  assert.equal(of('online_ping').length, before + 1);
  assert.deepEqual(batchKeys(of('online_ping').at(-1)), await rowKeys());
  assert.equal(of('online_list').at(-1).args.force, true);

  // Favourites (the panel's star) and the filters survive a reload of the page.
  const favKey = (await rowKeys())[0];
  await page.click('[data-testid="server-row"]');
  await page.click('[data-testid="detail-star"]');
  assert.equal(await page.$eval('[data-testid="detail-star"]', (e) => e.title), 'Remove from favourites');
  await page.click('[data-testid="chip-notFull"]');
  await page.reload();
  await page.waitForSelector('[data-tab="online"]', { timeout: 30000 });
  await page.click('[data-tab="online"]');
  await page.waitForSelector('[data-testid="server-row"]', { timeout: 30000 });
  assert.equal(await page.$eval('[data-testid="online-region"]', (e) => e.value), 'JP');
  assert.equal(await page.$eval('[data-testid="online-sort"]', (e) => e.value), 'name');
  assert.equal(await page.$eval('[data-testid="chip-notFull"]', (e) => e.classList.contains('on')), true);
  assert.equal(await page.$eval('[data-testid="chip-drift"]', (e) => e.classList.contains('on')), true);
  await page.click('[data-testid="chip-favs"]');
  assert.match(await text('[data-testid="online-count"]'), /^1 of 5,000 servers/);
  assert.deepEqual(await rowKeys(), [favKey]);
  assert.match(await text('[data-testid="server-row"] .line1'), /^★/);
  await page.click('[data-testid="chip-favs"]');
  assert.deepEqual(errors, []);
});

test('filtering and sorting 5,000 servers: the time a change takes', async () => {
  // A chip's click to the next frame: filtering, sorting and drawing the new rows.
  const frame = await page.evaluate(async () => {
    const chip = document.querySelector('[data-testid="chip-drift"]');
    const times = [];
    for (let i = 0; i < 10; i++) {
      const t0 = performance.now();
      chip.click();
      await new Promise((r) => requestAnimationFrame(() => r()));
      times.push(performance.now() - t0);
    }
    return times.sort((a, b) => a - b)[5];
  });
  // "Free slots" hides no server of this lobby under "Name" (the JP servers are never full), so the
  // rows stay: this is the filtering and sorting of the 5,000 servers without drawing new rows.
  await page.selectOption('[data-testid="online-region"]', '');
  const same = await page.evaluate(async () => {
    const chip = document.querySelector('[data-testid="chip-notFull"]');
    const times = [];
    for (let i = 0; i < 10; i++) {
      const t0 = performance.now();
      chip.click();
      // The page's updates run in microtasks after the click; a timer runs once they are done.
      await new Promise((r) => setTimeout(r, 0));
      times.push(performance.now() - t0);
    }
    return times.sort((a, b) => a - b)[5];
  });
  console.log(`5,000 servers: a chip's click to the next frame ${frame.toFixed(1)} ms; filter and sort with the rows unchanged ${same.toFixed(1)} ms (medians of 10)`);
});

test('error view: a lobby that fails shows "Couldn\'t load servers" and "Try again"', async () => {
  lobbyFails = true;
  await page.click('[data-testid="online-reload"]');
  await page.waitForSelector('[data-testid="online-error"]', { timeout: 30000 });
  assert.match(await text('[data-testid="online-error"]'), /^Couldn't load servers Couldn't reach the Assetto Corsa server list\. .+ Try again$/);
  // The list's own words, whatever the network said, and what it said beneath them.
  assert.match(await text('[data-testid="online-error-detail"]'), /^The Assetto Corsa lobby is not reachable: \S/);
  assert.equal(await page.$('[data-testid="online-pager"]'), null);
  await shoot('error');
  lobbyFails = false;
  await page.click('[data-testid="online-error"] button:has-text("Try again")');
  await page.waitForSelector('[data-testid="server-row"]', { timeout: 30000 });
  assert.equal(of('online_list').at(-1).args.force, true);
});

test('detail: slots, problems, the real content download, join rules and one online_join', async () => {
  const [, y, fresh, pageCar, none] = fake.cars;
  const x = fake.x;
  // The fake game server has a password; it is the one server of its name.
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
  await page.waitForSelector('[data-testid="car-free"]', { timeout: 15000 });
  assert.equal(of('online_server').at(-1).args.extPort, gamePort);

  // Slots with their free counts: the first car has two slots, one taken; the second car's only
  // slot is taken.
  assert.deepEqual(await page.$$eval('[data-testid="car-free"]', (e) => e.map((v) => v.textContent)), ['1/2', '0/1', '1/1', '1/1', '1/1']);
  assert.equal(await text('[data-testid="detail-problems"] ul'), [
    `3 of 5 cars are not installed: ${fresh}, ${pageCar}, ${none}.`,
    `Newer version on the server: ${y} (v9.0).`,
  ].join(' '));
  assert.equal(await text('[data-testid="detail-install"]'), 'Install missing content (3)');
  assert.equal(await text('[data-testid="detail-noshare"]'), `No download shared for: ${none}.`);
  assert.match(await page.textContent('.about'), /Welcome <b>drivers<\/b>/);
  assert.match(await page.textContent('.powered'), /Powered by <i>FakeManager<\/i>/);

  // The join rules: the password comes last.
  assert.equal(await text('[data-testid="detail-block"]'), 'Enter the server password.');
  assert.equal(await text('[data-testid="detail-join"]'), "Can't join");
  assert.equal(await page.$eval('[data-testid="detail-password"]', (e) => [e.placeholder, e.autocomplete].join('|')), 'Server password|off');

  // Installing through the core: the progress line while the first download is under way, then
  // the results; the web page's item offers its address.
  await page.click('[data-testid="detail-install"]');
  await downloadHalfway;
  await page.waitForSelector('[data-testid="detail-progress"]', { timeout: 15000 });
  await page.waitForFunction(() => /^1\/3 · Car: vyre_fresh_car · download$/.test(document.querySelector('[data-testid="detail-progress"]')?.textContent.trim().replace(/\s+/g, ' ')));
  const filled = await page.$eval('[data-testid="detail-progress"] .bar > span', (e) => parseFloat(e.style.width));
  assert.ok(filled > 0 && filled < 100, `the bar shows the bytes so far: ${filled}%`);
  assert.equal(await text('[data-testid="detail-install"]'), 'Installing…');
  assert.equal(await page.$eval('[data-testid="detail-install"]', (e) => e.disabled), true);
  await shoot('detail-installing');
  releaseDownload();
  await page.waitForSelector('[data-testid="install-result"]', { timeout: 30000 });
  assert.deepEqual(of('online_install').at(-1).args.items, [
    { url: `http://127.0.0.1:${gamePort}/dl/new_car.zip`, label: `Car: ${fresh}` },
    { url: `http://127.0.0.1:${gamePort}/dl/page`, label: `Car: ${pageCar}` },
    { url: `http://127.0.0.1:${gamePort}/dl/update.zip`, label: `Car: ${y} (update)` },
  ]);
  const results = await page.$$eval('[data-testid="install-result"]', (els) => els.map((e) => e.textContent.trim().replace(/\s+/g, ' ')));
  assert.equal(results.length, 3);
  assert.equal(results[0], `✓ Car: ${fresh}: Installed Fresh Download`);
  assert.match(results[1], new RegExp(`^✕ Car: ${pageCar}: This link opens a web page .+ Open in browser ↗$`));
  assert.equal(results[2], `✓ Car: ${y} (update): Installed Updated Car`);
  assert.equal(await page.$('[data-testid="detail-progress"]'), null);
  assert.ok(existsSync(join(gameDir(), 'content/cars', fresh, 'ui/ui_car.json')), 'the new car is in the game folder');
  // The store's rescan: the new car counts as installed and the update is no longer newer.
  await page.waitForFunction((t) => document.querySelector('[data-testid="detail-problems"] ul')?.textContent.replace(/\s+/g, ' ').trim() === t,
    `2 of 5 cars are not installed: ${pageCar}, ${none}.`);
  assert.equal(await text('[data-testid="detail-install"]'), 'Install missing content (1)');
  assert.deepEqual(await page.$$eval('[data-testid="detail-car"] .cname', (e) => e.map((v) => v.textContent.trim())).then((n) => n.slice(1, 3)), [
    'Updated Car', 'Fresh Download',
  ]);
  await page.click('[data-testid="install-result"] button:has-text("Open in browser ↗")');
  for (let i = 0; i < 40 && !of('plugin:opener|open_url').length; i++) await sleep(50);
  assert.deepEqual(of('plugin:opener|open_url').map((c) => c.args.url), [`http://127.0.0.1:${gamePort}/dl/page`]);

  // The password opens the join; one online_join with the record; the fake game runs with it.
  await page.fill('[data-testid="detail-password"]', 'hunter2');
  assert.equal(await text('[data-testid="detail-join"]'), `Join · ${x.name}`);
  assert.equal(await page.$('[data-testid="detail-block"]'), null);
  await shoot('detail');
  const serverName = await page.textContent('[data-testid="server-detail"] h2');
  await page.click('[data-testid="detail-join"]');
  for (let i = 0; i < 100 && !of('online_join').length; i++) await sleep(50);
  await sleep(800);
  assert.equal(of('online_join').length, 1);
  const j = of('online_join')[0].args.join;
  assert.deepEqual({ ...j, driver_name: undefined, nationality: undefined, assists: undefined }, {
    car_id: x.id, skin_id: fake.skinFree, track_id: fake.trackId, layout_id: fake.layoutId,
    ip: '127.0.0.1', tport: gamePort, cport: gamePort, server_name: serverName, password: 'hunter2',
    features: ['CSP', 'SPECTATING'], driver_name: undefined, nationality: undefined, assists: undefined,
  });
  assert.equal(serverName, 'Fake Drift Night <script>alert(1)</script> discord.gg/fakedrift');
  assert.equal(typeof j.driver_name, 'string');
  assert.equal(typeof j.nationality, 'string');
  assert.ok(j.assists && typeof j.assists === 'object');
  const recent = await page.evaluate(() => JSON.parse(localStorage.getItem('vizido.onlineRecent')));
  assert.ok(recent[`127.0.0.1:${gamePort}`]);

  // The game was started with the server in its race.ini (it runs twice: it asks for one restart).
  const seen = join(gameDir(), 'race_seen_1.ini');
  for (let i = 0; i < 300 && !existsSync(seen); i++) await sleep(100);
  const remote = Object.fromEntries(
    readFileSync(seen, 'utf8')
      .split(/\r?\n/)
      .reduce((acc, line) => {
        if (line.startsWith('[')) acc.inside = line.trim() === '[REMOTE]';
        else if (acc.inside && line.includes('=')) acc.push(line.split(/=(.*)/s).slice(0, 2));
        return acc;
      }, Object.assign([], { inside: false })),
  );
  assert.deepEqual(
    [remote.ACTIVE, remote.SERVER_IP, remote.SERVER_PORT, remote.SERVER_HTTP_PORT, remote.REQUESTED_CAR, remote.PASSWORD, remote.GUID, remote.__FEATURES],
    ['1', '127.0.0.1', String(gamePort), String(gamePort), x.id, 'hunter2', String(BigInt(STEAM_USER) + 76561197960265728n), 'CSP,SPECTATING'],
  );
  const runs = join(gameDir(), 'fake_runs');
  for (let i = 0; i < 300 && !(existsSync(runs) && readFileSync(runs, 'utf8').trim() === '2'); i++) await sleep(100);
  assert.equal(readFileSync(runs, 'utf8').trim(), '2');
  assert.deepEqual(errors, []);
});
