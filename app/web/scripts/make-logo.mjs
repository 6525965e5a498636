// Draws the logo (slanted bars: an orange stepped shape upper left, three white bars of rising
// height lower right) as a 256 x 256 RGBA PNG into static/logo.png and static/favicon.png.
import { writeFileSync } from 'node:fs';
import { deflateSync } from 'node:zlib';

const N = 256;
const slant = 0.36; // horizontal shift per pixel of height: every bar leans right
const lean = (x, y) => [x + (N - y) * slant - 40, y];
const bar = (x, top, w, bottom) => [lean(x, bottom), lean(x + w, bottom), lean(x + w, top), lean(x, top)];

const shapes = [
  // orange steps, upper left
  { color: [0xff, 0x8a, 0x3d], poly: [lean(40, 128), lean(74, 128), lean(74, 78), lean(108, 78), lean(108, 36), lean(40, 36)] },
  // white bars, lower right
  { color: [255, 255, 255], poly: bar(112, 170, 26, 220) },
  { color: [255, 255, 255], poly: bar(150, 136, 26, 220) },
  { color: [255, 255, 255], poly: bar(188, 100, 26, 220) },
];

function inside(poly, x, y) {
  let hit = false;
  for (let i = 0, j = poly.length - 1; i < poly.length; j = i++) {
    const [xi, yi] = poly[i];
    const [xj, yj] = poly[j];
    if (yi > y !== yj > y && x < ((xj - xi) * (y - yi)) / (yj - yi) + xi) hit = !hit;
  }
  return hit;
}

const SS = 4;
const rows = [];
for (let y = 0; y < N; y++) {
  const row = Buffer.alloc(1 + N * 4);
  for (let x = 0; x < N; x++) {
    let r = 0, g = 0, b = 0, a = 0;
    for (let sy = 0; sy < SS; sy++)
      for (let sx = 0; sx < SS; sx++) {
        const px = x + (sx + 0.5) / SS;
        const py = y + (sy + 0.5) / SS;
        const s = shapes.find((sh) => inside(sh.poly, px, py));
        if (s) { r += s.color[0]; g += s.color[1]; b += s.color[2]; a++; }
      }
    if (a) row.set([Math.round(r / a), Math.round(g / a), Math.round(b / a), Math.round((255 * a) / (SS * SS))], 1 + x * 4);
  }
  rows.push(row);
}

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
const chunk = (type, data) => {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
};
const ihdr = Buffer.alloc(13);
ihdr.writeUInt32BE(N, 0);
ihdr.writeUInt32BE(N, 4);
ihdr.set([8, 6, 0, 0, 0], 8);
const png = Buffer.concat([
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
  chunk('IHDR', ihdr),
  chunk('IDAT', deflateSync(Buffer.concat(rows), { level: 9 })),
  chunk('IEND', Buffer.alloc(0)),
]);
writeFileSync(new URL('../static/logo.png', import.meta.url), png);
writeFileSync(new URL('../static/favicon.png', import.meta.url), png);
console.log(`logo: ${png.length} bytes`);
