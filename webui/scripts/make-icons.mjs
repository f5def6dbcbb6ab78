// Draws the page icons and the logo into public/ as PNG files: a rounded square in the accent
// colour holding a white eighth note. Run with `node scripts/make-icons.mjs`; with
// `--size N --out FILE` it draws the logo once at N × N pixels into FILE instead (the bundle
// icons' script, tools/make-icons, uses this).
import { writeFileSync } from "node:fs";
import { deflateSync } from "node:zlib";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const publicDir = join(dirname(fileURLToPath(import.meta.url)), "..", "public");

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
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, crc]);
}
function png(size, pixel) {
  const raw = Buffer.alloc(size * (size * 4 + 1));
  for (let y = 0; y < size; y++) {
    raw[y * (size * 4 + 1)] = 0;
    for (let x = 0; x < size; x++) {
      const [r, g, b, a] = pixel(x, y);
      const o = y * (size * 4 + 1) + 1 + x * 4;
      raw[o] = r;
      raw[o + 1] = g;
      raw[o + 2] = b;
      raw[o + 3] = a;
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8;
  ihdr[9] = 6;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(raw, { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

// Coverage of one unit-square shape at (u, v), supersampled 4 × 4 for smooth edges.
function coverage(size, x, y, inside) {
  let hit = 0;
  for (let i = 0; i < 4; i++)
    for (let j = 0; j < 4; j++) if (inside((x + (i + 0.5) / 4) / size, (y + (j + 0.5) / 4) / size)) hit++;
  return hit / 16;
}
const roundedSquare = (u, v) => {
  const r = 0.22;
  const dx = Math.max(r - u, 0, u - (1 - r));
  const dy = Math.max(r - v, 0, v - (1 - r));
  return dx * dx + dy * dy <= r * r;
};
const note = (u, v) => {
  const head = ((u - 0.42) / 0.14) ** 2 + ((v - 0.7) / 0.1) ** 2 <= 1;
  const stem = u >= 0.5 && u <= 0.56 && v >= 0.24 && v <= 0.7;
  const flag = v >= 0.24 && v <= 0.36 && u >= 0.5 && u <= 0.5 + 0.22 * (1 - (v - 0.24) / 0.12) + 0.04;
  return head || stem || flag;
};
const accent = [0x00, 0x8c, 0xff];

function icon(size) {
  return png(size, (x, y) => {
    const bg = coverage(size, x, y, roundedSquare);
    const fg = coverage(size, x, y, (u, v) => roundedSquare(u, v) && note(u, v));
    const mix = (c) => Math.round(c * (1 - fg) + 255 * fg);
    return [mix(accent[0]), mix(accent[1]), mix(accent[2]), Math.round(255 * bg)];
  });
}

const args = process.argv.slice(2);
const option = (name) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : undefined;
};
const size = option("--size");
const out = option("--out");
if (size !== undefined || out !== undefined) {
  const n = Number(size);
  if (!Number.isInteger(n) || n < 1 || !out) throw new Error("usage: make-icons.mjs [--size N --out FILE]");
  writeFileSync(out, icon(n));
} else {
  writeFileSync(join(publicDir, "favicon.png"), icon(64));
  writeFileSync(join(publicDir, "apple-touch-icon.png"), icon(180));
  writeFileSync(join(publicDir, "logo.png"), icon(128));
}
