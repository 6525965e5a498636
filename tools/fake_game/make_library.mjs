#!/usr/bin/env node
// A large fake game folder for trying the library screens at scale: cars with skins, previews,
// liveries, badges and varied power texts, and tracks with one or several layouts.
//
//   make_library.mjs FOLDER [CARS=2000] [TRACKS=400]
//
// Deterministic: the same counts give the same folder. Also importable: makeLibrary(root, opts).
// Its car previews are small PNGs; largePreviews(dir) makes previews of the size the game's
// showroom saves (1920x1080 JPEGs of about 1.2 MB, with ImageMagick) for makeLibrary's `previews`.
import { execFile } from 'node:child_process';
import { linkSync, mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { deflateSync } from 'node:zlib';

function write(path, data) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, data);
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

/** An RGBA PNG of w×h whose pixel colour is pixel(x, y) → [r, g, b, a]. */
export function png(w, h, pixel) {
  const raw = Buffer.alloc((w * 4 + 1) * h);
  for (let y = 0; y < h; y++) {
    raw[y * (w * 4 + 1)] = 0;
    for (let x = 0; x < w; x++) raw.set(pixel(x, y), y * (w * 4 + 1) + 1 + x * 4);
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr.set([8, 6, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const palette = [
  [255, 77, 46], [61, 220, 151], [80, 140, 255], [255, 194, 75], [190, 90, 255], [240, 240, 240],
  [255, 110, 180], [60, 200, 230], [140, 150, 160], [250, 130, 40], [120, 220, 90], [200, 40, 60],
];
// A car-ish picture: a dark studio gradient with a coloured body shape.
const preview = ([r, g, b]) =>
  png(320, 180, (x, y) => {
    const body = Math.abs(x - 160) < 110 - Math.max(0, 120 - y) * 1.2 && y > 80 && y < 140;
    const wheel = [95, 225].some((cx) => (x - cx) ** 2 + (y - 140) ** 2 < 300);
    if (wheel) return [15, 15, 18, 255];
    if (body) return [r, g, b, 255];
    const v = 16 + Math.round((y / 180) * 22);
    return [v, v + 2, v + 6, 255];
  });
const swatch = ([r, g, b]) => png(32, 32, (x, y) => ((x + y) % 16 < 8 ? [r, g, b, 255] : [r >> 1, g >> 1, b >> 1, 255]));
const badge = ([r, g, b]) => png(32, 32, (x, y) => ((x - 16) ** 2 + (y - 16) ** 2 < 200 ? [r, g, b, 255] : [0, 0, 0, 0]));
const trackPreview = ([r, g, b]) =>
  png(320, 180, (x, y) => [Math.round(20 + (r / 255) * 40 + (y / 180) * 20), Math.round(40 + (g / 255) * 60), Math.round(30 + (b / 255) * 40), 255]);
const outline = () =>
  png(96, 96, (x, y) => {
    const d = Math.hypot(x - 48, (y - 48) * 1.4);
    return d > 30 && d < 35 ? [255, 255, 255, 255] : [0, 0, 0, 0];
  });

const brands = ['Toyota', 'Nissan', 'BMW', 'Mazda', 'Ferrari', 'Porsche', 'Honda', 'Subaru', 'Ford', 'Chevrolet', 'Lotus', 'Audi', 'alfa romeo'];
const models = ['GT', 'RS', 'Drift Spec', 'Turbo', 'Club', 'Sport', 'R', 'Street', 'Evo', 'Coupe'];
const countries = ['Japan', 'Italy', 'Germany', 'USA', 'Latvia', 'Ireland', 'Belgium', 'Spain'];
const powerText = (i) => {
  if (i % 37 === 0) return null;
  const n = 150 + ((i * 53) % 700);
  return i % 3 === 0 ? `${n}bhp` : i % 3 === 1 ? `${n} bhp` : `${n} hp`;
};

/**
 * One 1920x1080 JPEG car preview for each colour of the palette in `dir` (made side by side, a
 * second or two); answers their paths. Film grain over the studio gradient gives them the size of
 * real showroom pictures (about 1.2 MB), so decoding them costs what decoding those does.
 */
export async function largePreviews(dir) {
  mkdirSync(dir, { recursive: true });
  return Promise.all(
    palette.map(
      ([r, g, b], i) =>
        new Promise((ok, fail) => {
          const out = join(dir, `preview${i}.jpg`);
          const args = ['-size', '1920x1080', 'gradient:#1a1c22-#34383f', '-fill', `rgb(${r},${g},${b})`,
            '-draw', 'roundrectangle 360,480 1560,820 120,120', '-fill', '#0f0f12', '-draw', 'circle 620,820 620,940',
            '-draw', 'circle 1300,820 1300,940', '-seed', String(i + 1), '-attenuate', '0.5', '+noise', 'Gaussian',
            '-quality', '90', out];
          execFile('convert', args, (err) => (err ? fail(err) : ok(out)));
        }),
    ),
  );
}

/**
 * Fills `root` with a game folder of `cars` cars and `tracks` tracks. `previews`: files to link as
 * the skins' previews in place of the small PNGs (largePreviews).
 */
export function makeLibrary(root, { cars = 2000, tracks = 400, previews = null } = {}) {
  write(join(root, 'acs.exe'), 'MZ');
  mkdirSync(join(root, 'apps', 'lua'), { recursive: true });
  mkdirSync(join(root, 'system', 'cfg'), { recursive: true });
  const images = join(root, '.images');
  palette.forEach((c, i) => {
    write(join(images, `p${i}.png`), preview(c));
    write(join(images, `l${i}.png`), swatch(c));
    write(join(images, `b${i}.png`), badge(c));
    write(join(images, `t${i}.png`), trackPreview(c));
  });
  write(join(images, 'outline.png'), outline());
  const link = (from, to) => {
    mkdirSync(dirname(to), { recursive: true });
    linkSync(join(images, from), to);
  };

  for (let i = 0; i < cars; i++) {
    const brand = brands[i % brands.length];
    const drift = i % 4 === 0;
    const id = `gen_${brand.toLowerCase().replace(/ /g, '_')}_${String(i).padStart(4, '0')}${drift ? '_drift' : ''}`;
    const dir = join(root, 'content/cars', id);
    const specs = { bhp: powerText(i), torque: `${200 + (i % 400)}Nm`, weight: `${1000 + (i % 600)}kg`, topspeed: `${220 + (i % 100)}km/h`, pwratio: `${(3 + (i % 50) / 10).toFixed(2)}kg/hp` };
    if (specs.bhp === null) delete specs.bhp;
    write(join(dir, 'ui/ui_car.json'), JSON.stringify({ name: `${brand} ${models[i % models.length]} ${i}`, brand, class: i % 2 ? 'street' : 'race', year: 1985 + (i % 38), tags: drift ? ['drift', 'rwd'] : ['street'], specs }));
    if (i % 5 !== 4) link(`b${i % palette.length}.png`, join(dir, 'ui/badge.png'));
    const skinCount = i % 10 === 7 ? 0 : 1 + (i % 4);
    for (let s = 0; s < skinCount; s++) {
      const skin = join(dir, 'skins', `${String(s).padStart(2, '0')}_${['red', 'green', 'blue', 'gold'][s]}`);
      write(join(skin, 'ui_skin.json'), JSON.stringify({ skinname: ['Red', 'Green', 'Blue', 'Gold'][s] + ` ${s + 1}` }));
      const p = (i + s * 3) % palette.length;
      if (previews) linkSync(previews[p % previews.length], join(skin, 'preview.jpg'));
      else link(`p${p}.png`, join(skin, 'preview.jpg'));
      link(`l${(i + s * 3) % palette.length}.png`, join(skin, 'livery.png'));
    }
  }

  for (let i = 0; i < tracks; i++) {
    const drift = i % 7 === 0;
    const id = `gen_track_${String(i).padStart(3, '0')}${drift ? '_drift' : ''}`;
    const dir = join(root, 'content/tracks', id);
    const country = countries[i % countries.length];
    const layouts = i % 5 === 0 ? ['gp', 'drift', 'club'] : i % 3 === 0 ? ['gp', 'short'] : [null];
    for (const layout of layouts) {
      const ui = layout ? join(dir, 'ui', layout) : join(dir, 'ui');
      const title = `Circuit ${i}`;
      const name = layout ? `${title} - ${layout === 'gp' ? 'GP' : layout[0].toUpperCase() + layout.slice(1)}` : title;
      write(join(ui, 'ui_track.json'), JSON.stringify({ name, country, length: String(1500 + ((i * 97) % 5000)), pitboxes: 10 + (i % 30), tags: i % 11 === 0 ? ['drift'] : ['circuit'] }));
      if (layout) write(join(dir, `models_${layout}.ini`), '');
      link(`t${i % palette.length}.png`, join(ui, 'preview.png'));
      link('outline.png', join(ui, 'outline.png'));
    }
  }
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const [root, cars, tracks] = process.argv.slice(2);
  if (!root) {
    console.error('usage: make_library.mjs FOLDER [CARS] [TRACKS]');
    process.exit(2);
  }
  makeLibrary(root, { cars: Number(cars ?? 2000), tracks: Number(tracks ?? 400) });
}
