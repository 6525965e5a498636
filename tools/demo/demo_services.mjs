#!/usr/bin/env node
// The online world of `scripts/run.sh --demo`, all on 127.0.0.1: a lobby listing a few dozen drift
// servers, each a live fake game server (its info, car slots and details over HTTP, and pings over
// UDP), and a Custom Shaders Patch release service offering a newer version of the patch.
//
//   demo_services.mjs GAME_FOLDER
//
// Two servers matter for a walk through the demo: "Vyre Demo | Drift Night" runs only installed
// cars on an installed track, so it can be joined at once; "Vyre Demo | Drift Workshop" also runs a car
// the game lacks, which its details offer to download (a car made from one of the installed ones).
//
// Prints one line of JSON once everything listens: {"lobby": "127.0.0.1:PORT", "csp": "http://…/"}.
// Ends on SIGTERM or SIGINT, and by itself when the process that started it is gone.
import { createServer } from 'node:http';
import { randomBytes } from 'node:crypto';
import { createSocket } from 'node:dgram';
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative, sep } from 'node:path';

const game = process.argv[2];
if (!game || !existsSync(join(game, 'content', 'cars'))) {
  process.stderr.write('usage: demo_services.mjs GAME_FOLDER (a game folder with content/cars)\n');
  process.exit(2);
}
const HOST = '127.0.0.1';

// ---- what the game folder holds

const dirs = (path) => (existsSync(path) ? readdirSync(path, { withFileTypes: true }).filter((d) => d.isDirectory()).map((d) => d.name).sort() : []);
const readJson = (path) => {
  try {
    return JSON.parse(readFileSync(path, 'utf8').replace(/^\uFEFF/, ''));
  } catch {
    return null;
  }
};

const cars = dirs(join(game, 'content', 'cars'))
  .map((id) => ({ id, ui: readJson(join(game, 'content', 'cars', id, 'ui', 'ui_car.json')), skins: dirs(join(game, 'content', 'cars', id, 'skins')) }))
  .filter((c) => c.ui && c.skins.length);
const tracks = dirs(join(game, 'content', 'tracks')).map((id) => {
  const layouts = dirs(join(game, 'content', 'tracks', id, 'ui')).filter((l) => existsSync(join(game, 'content', 'tracks', id, 'ui', l, 'ui_track.json')));
  return { id, lobbyName: layouts.length ? `${id}-${layouts[0]}` : id };
});
if (cars.length < 4 || tracks.length < 2) {
  process.stderr.write('demo_services: the game folder needs at least 4 cars with skins and 2 tracks\n');
  process.exit(2);
}
const driftCars = cars.filter((c) => JSON.stringify(c.ui).toLowerCase().includes('drift'));
const pickCars = (from, n, k) => Array.from({ length: n }, (_, i) => from[(k * 7 + i * 3) % from.length].id).filter((v, i, a) => a.indexOf(v) === i);

// ---- a zip archive of stored files (the server's car download, the patch release)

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
  const parts = [];
  const central = [];
  let offset = 0;
  for (const [name, content] of files) {
    const data = Buffer.isBuffer(content) ? content : Buffer.from(content);
    const fname = Buffer.from(name);
    const crc = crc32(data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt16LE(0x0800, 6); // names in UTF-8
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(data.length, 18);
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(fname.length, 26);
    const entry = Buffer.alloc(46);
    entry.writeUInt32LE(0x02014b50, 0);
    entry.writeUInt16LE(20, 4);
    entry.writeUInt16LE(20, 6);
    entry.writeUInt16LE(0x0800, 8);
    entry.writeUInt32LE(crc, 16);
    entry.writeUInt32LE(data.length, 20);
    entry.writeUInt32LE(data.length, 24);
    entry.writeUInt16LE(fname.length, 28);
    entry.writeUInt32LE(offset, 42);
    parts.push(local, fname, data);
    central.push(entry, fname);
    offset += 30 + fname.length + data.length;
  }
  const dir = Buffer.concat(central);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(files.length, 8);
  end.writeUInt16LE(files.length, 10);
  end.writeUInt32LE(dir.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...parts, dir, end]);
}

// Every file under `root`, as [path inside the archive under `prefix`, bytes].
function filesUnder(root, prefix) {
  const out = [];
  const walk = (dir) => {
    for (const d of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, d.name);
      if (d.isDirectory()) walk(path);
      else if (d.isFile()) out.push([`${prefix}/${relative(root, path).split(sep).join('/')}`, readFileSync(path)]);
    }
  };
  walk(root);
  return out;
}

// The car the Workshop server runs and the game lacks: an installed car's files under a new id.
const NEW_CAR = 'vyre_demo_s15_spec_d';
const template = driftCars[0] ?? cars[0];
const newCarZip = (() => {
  const files = filesUnder(join(game, 'content', 'cars', template.id), NEW_CAR).filter(([name]) => name !== `${NEW_CAR}/ui/ui_car.json`);
  const ui = { ...template.ui, name: 'Vyre Demo S15 Spec-D', brand: template.ui.brand || 'Vyre', tags: ['drift', 'rwd'], version: '1.2' };
  files.push([`${NEW_CAR}/ui/ui_car.json`, JSON.stringify(ui, null, 2)]);
  if (!files.some(([name]) => name.endsWith('.acd'))) files.push([`${NEW_CAR}/data.acd`, Buffer.alloc(2048, 7)]);
  return zip(files);
})();

// ---- the patch release service: the installed modules under a newer version

const CSP_VERSION = '0.2.5';
const CSP_BUILD = 3100;
const cspZip = (() => {
  const config = join(game, 'extension', 'config');
  const files = [['dwrite.dll', Buffer.from('MZ demo loader')]];
  if (existsSync(config))
    for (const f of readdirSync(config))
      if (f !== 'data_manifest.ini' && statSync(join(config, f)).isFile()) files.push([`extension/config/${f}`, readFileSync(join(config, f))]);
  files.push(['extension/config/data_manifest.ini', `[VERSION]\r\nSHADERS_PATCH=${CSP_VERSION}\r\nSHADERS_PATCH_BUILD=${CSP_BUILD}\r\n`]);
  // Some weight, so the download's progress can be followed: a texture of noise.
  files.push(['extension/textures/demo_noise.bin', randomBytes(6 << 20)]);
  return zip(files);
})();

function cspService(req, res) {
  const path = new URL(req.url, 'http://x').pathname;
  if (path === '/csp/patch/manifest') {
    const list = [{ version: CSP_VERSION, build: CSP_BUILD, size: cspZip.length, tags: ['tested', 'recommended'] }];
    return res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(list));
  }
  if (path === `/csp/patch/get/${CSP_VERSION}`) {
    // A few seconds of download, so its progress can be seen.
    res.writeHead(200, { 'content-type': 'application/zip', 'content-length': cspZip.length });
    return trickle(res, cspZip, 12);
  }
  res.writeHead(404).end();
}

// Sends `body` in `steps` pieces a quarter of a second apart.
function trickle(res, body, steps) {
  const piece = Math.ceil(body.length / steps);
  let sent = 0;
  const timer = setInterval(() => {
    res.write(body.subarray(sent, sent + piece));
    sent += piece;
    if (sent >= body.length) {
      clearInterval(timer);
      res.end();
    }
  }, 250);
  res.on('close', () => clearInterval(timer));
}

// ---- the servers

const countries = [
  ['Japan', 'JP'], ['Germany', 'DE'], ['United States', 'US'], ['United Kingdom', 'GB'], ['Italy', 'IT'],
  ['Poland', 'PL'], ['Australia', 'AU'], ['Netherlands', 'NL'], ['France', 'FR'], ['Sweden', 'SE'],
];
const names = [
  'Ebisu Touge Tandems', 'Sideways Sunday | Beginners welcome', 'Midnight Club Drift', 'Tandem Academy | Pro lines',
  'Smoke Show | Street cars', 'Drift Practice 24/7', 'Clutch Kick Cafe', 'Zenkai Drift Collective', 'Gymkhana Grid',
  'Slide Factory | No ghosting', 'Drift Kings EU #1', 'Drift Kings EU #2', 'Low Angle High Speed', 'Rear Wheel Religion',
  'Touge Union | Mountain runs', 'Backyard Drift Club', 'Feint & Flick | Intermediate', 'Initial Drift | Eurobeat only',
  'Sunset Slides', 'Handbrake Heroes', 'Drift Night Poland', 'Aussie Skids', 'Nordic Sideways', 'Wall Tap Wednesdays',
  'Public Race | GT3 Sprint', 'Public Race | Touring Cars', 'Time Attack | Hot laps', 'Endurance Practice',
  'Private Team Training', 'Drift School | Full server', 'Drift Competition Qualifiers', 'Twin Drift Battles',
];
const pings = [9, 14, 21, 27, 33, 41, 48, 56, 63, 71, 84, 97, 112, 128, 151, 175, 210, 260];

function entry(k, ports) {
  const [country, code] = countries[k % countries.length];
  const track = tracks[(k * 5 + 1) % tracks.length];
  const list = pickCars(driftCars.length >= 4 ? driftCars : cars, 3 + (k % 4), k);
  const max = [12, 16, 18, 24, 30][k % 5];
  return {
    ip: HOST, port: ports.udp, tport: ports.udp, cport: ports.http,
    name: names[k % names.length] + (k % 3 === 0 ? ` \u2139${ports.http}` : ''),
    clients: k % 7 === 0 ? max : (k * 5) % max, maxclients: max,
    track: track.lobbyName, cars: list,
    timeofday: -16 + (k % 5) * 8, session: 2, sessiontypes: [1, 2, 3], durations: [3600, 1200, 20], timeleft: 900 + k * 37,
    country: [country, code], pass: k % 6 === 5, timed: false, pickup: true, l: false,
  };
}

// The two servers of the walk through: both drift, with players, free slots and no password.
function special(kind, ports) {
  const track = tracks[0];
  const own = pickCars(driftCars.length >= 3 ? driftCars : cars, 3, 1);
  const joinable = kind === 'join';
  return {
    ip: HOST, port: ports.udp, tport: ports.udp, cport: ports.http,
    name: joinable ? `Vyre Demo | Drift Night \u2139${ports.http}` : `Vyre Demo | Drift Workshop - new car inside \u2139${ports.http}`,
    clients: joinable ? 22 : 19, maxclients: 30,
    track: track.lobbyName, cars: joinable ? own : [NEW_CAR, ...own.slice(0, 2)],
    timeofday: 8, session: 1, sessiontypes: [1], durations: [7200], timeleft: 5400,
    country: ['Germany', 'DE'], pass: false, timed: false, pickup: true, l: false,
  };
}

const skinsOf = (id) => (id === NEW_CAR ? template.skins : (cars.find((c) => c.id === id)?.skins ?? []));

function slots(server) {
  const out = [];
  let taken = server.clients;
  for (let i = 0; i < server.maxclients; i++) {
    const model = server.cars[i % server.cars.length];
    const skins = skinsOf(model);
    const connected = taken-- > 0;
    out.push({
      Model: model, Skin: skins.length ? skins[i % skins.length] : '', DriverName: connected ? `Driver ${i + 1}` : '',
      IsConnected: connected, IsRequestedGUID: false,
    });
  }
  return { Features: ['CSP', 'SPECTATING'], Cars: out };
}

function details(server, kind) {
  const out = {
    description: kind === 'workshop'
      ? 'Workshop night: bring your own line, borrow our car. Download the missing car from this page, then join.'
      : 'Friendly tandem practice on the demo track. Be nice, follow the leader, no ramming.',
    city: 'Berlin', currentWeatherId: 'sol_01_clear', ambientTemperature: 22, roadTemperature: 31.5, grip: 0.98,
    poweredBy: 'Vyre demo services',
  };
  if (kind === 'workshop') out.content = { cars: { [NEW_CAR]: { version: '1.2' } } };
  return out;
}

function startServer(kind, k, ready) {
  const http = createServer();
  const udp = createSocket('udp4');
  const ports = {};
  let server;
  const delay = kind ? 18 : pings[k % pings.length];
  udp.on('message', (msg, from) => {
    if (msg.length >= 1 && msg[0] === 0xc8) setTimeout(() => udp.send(Buffer.from([0xc8, 0x01, 0x00, 0x00]), from.port, from.address), delay);
  });
  http.on('request', (req, res) => {
    const json = (v) => res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(v));
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    if (path === '/INFO') return json(server);
    if (path.startsWith('/JSON')) return json(slots(server));
    if (path === '/api/details') return json(details(server, kind));
    if (kind === 'workshop' && path === `/content/car/${NEW_CAR}`) {
      res.writeHead(200, { 'content-type': 'application/zip', 'content-length': newCarZip.length });
      return trickle(res, newCarZip, 8);
    }
    res.writeHead(404).end();
  });
  udp.bind(0, HOST, () => {
    ports.udp = udp.address().port;
    http.listen(0, HOST, () => {
      ports.http = http.address().port;
      server = kind ? special(kind === 'join' ? 'join' : 'workshop', ports) : entry(k, ports);
      ready(server);
    });
  });
  return [http, udp];
}

const closers = [];
const servers = await Promise.all(
  [['join', 0], ['workshop', 1], ...names.map((_, k) => [null, k + 2])].map(
    ([kind, k]) => new Promise((ok) => closers.push(...startServer(kind, k, ok))),
  ),
);

const lobby = createServer((req, res) => {
  if (!req.url.startsWith('/lobby.ashx/list')) return res.writeHead(404).end();
  res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(servers));
});
const csp = createServer(cspService);
const listen = (srv) => new Promise((ok) => srv.listen(0, HOST, () => ok(srv.address().port)));
const [lobbyPort, cspPort] = [await listen(lobby), await listen(csp)];
closers.push(lobby, csp);

process.stdout.write(`${JSON.stringify({ lobby: `${HOST}:${lobbyPort}`, csp: `http://${HOST}:${cspPort}/csp/` })}\n`);

const stop = () => {
  for (const c of closers) c.close();
  process.exit(0);
};
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
// Never outlive the demo: the parent gone, this ends too.
const parent = process.ppid;
setInterval(() => process.ppid !== parent && stop(), 1000).unref?.();
setInterval(() => {}, 1 << 30);
