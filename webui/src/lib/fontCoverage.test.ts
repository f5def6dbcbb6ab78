import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { fontCovers, khmerSample } from "./fontCoverage";

// Small font files with nothing but a table directory and a character map.
const u16 = (n: number) => [(n >> 8) & 0xff, n & 0xff];
const u32 = (n: number) => [(n >>> 24) & 0xff, (n >>> 16) & 0xff, (n >>> 8) & 0xff, n & 0xff];

/** A format 4 subtable mapping each [start, end] range to glyphs from 1 on (plus the closing 0xFFFF segment). */
function format4(ranges: [number, number][]): number[] {
  const segs = [...ranges, [0xffff, 0xffff] as [number, number]];
  const n = segs.length;
  let next = 1;
  const deltas = segs.map(([start], i) => {
    if (i === n - 1) return 1;
    const delta = (next - start) & 0xffff;
    next += segs[i][1] - start + 1;
    return delta;
  });
  const body = [
    ...u16(n * 2), ...u16(0), ...u16(0), ...u16(0),
    ...segs.flatMap(([, end]) => u16(end)), ...u16(0),
    ...segs.flatMap(([start]) => u16(start)),
    ...deltas.flatMap(u16),
    ...segs.flatMap(() => u16(0)),
  ];
  return [...u16(4), ...u16(body.length + 6), ...u16(0), ...body];
}

function format12(ranges: [number, number][]): number[] {
  let glyph = 1;
  const groups = ranges.flatMap(([start, end]) => {
    const g = [...u32(start), ...u32(end), ...u32(glyph)];
    glyph += end - start + 1;
    return g;
  });
  return [...u16(12), ...u16(0), ...u32(16 + groups.length), ...u32(0), ...u32(ranges.length), ...groups];
}

/** An sfnt with one cmap table holding the subtables under their (platform, encoding). */
function sfnt(subtables: [number, number, number[]][], tag = 0x00010000, base = 0): number[] {
  const cmapHeader = 4 + 8 * subtables.length;
  let offset = cmapHeader;
  const records: number[] = [];
  const bodies: number[] = [];
  for (const [platform, encoding, body] of subtables) {
    records.push(...u16(platform), ...u16(encoding), ...u32(offset));
    bodies.push(...body);
    offset += body.length;
  }
  const cmap = [...u16(0), ...u16(subtables.length), ...records, ...bodies];
  const directory = 12 + 16;
  return [...u32(tag), ...u16(1), ...u16(16), ...u16(0), ...u16(0), ...u32(0x636d6170), ...u32(0), ...u32(base + directory), ...u32(cmap.length), ...cmap];
}

const latin: [number, number][] = [[0x20, 0x7e]];
const khmer: [number, number][] = [[0x20, 0x7e], [0x1780, 0x17ff]];
const bytes = (list: number[]) => new Uint8Array(list);

describe("fontCovers", () => {
  it.each([
    ["a Latin face (format 4)", sfnt([[3, 1, format4(latin)]]), false],
    ["a Khmer face (format 4)", sfnt([[3, 1, format4(khmer)]]), true],
    ["a face with only ក", sfnt([[3, 1, format4([[0x1780, 0x1780]])]]), false],
    ["a Khmer face (format 12, full range preferred)", sfnt([[3, 1, format4(latin)], [3, 10, format12(khmer)]]), true],
    ["a CFF face (OTTO)", sfnt([[0, 3, format4(khmer)]], 0x4f54544f), true],
    ["no Unicode map", sfnt([[1, 0, format4(khmer)]]), null],
    ["not a font", [..."wOF2"].map((c) => c.charCodeAt(0)).concat(new Array(40).fill(0)), null],
    ["a cut-off file", sfnt([[3, 1, format4(khmer)]]).slice(0, 40), null],
  ])("%s", async (_name, file, want) => {
    expect(await fontCovers(bytes(file), khmerSample)).toBe(want);
  });

  it("reads the first face of a collection", async () => {
    const header = [...u32(0x74746366), ...u32(0x00010000), ...u32(1), ...u32(16)];
    const face = sfnt([[3, 1, format4(khmer)]], 0x00010000, 16);
    expect(await fontCovers(bytes([...header, ...face]), khmerSample)).toBe(true);
    const latinFace = sfnt([[3, 1, format4(latin)]], 0x00010000, 16);
    expect(await fontCovers(bytes([...header, ...latinFace]).buffer, khmerSample)).toBe(false);
  });

  it.each([
    ["moul-khmer-400-normal.woff", true],
    ["moul-latin-400-normal.woff", false],
  ])("reads the compressed map of the WOFF file %s", async (name, want) => {
    const file = readFileSync(new URL(`../../node_modules/@fontsource/moul/files/${name}`, import.meta.url));
    expect(await fontCovers(file, khmerSample)).toBe(want);
    expect(await fontCovers(file, [0x41])).toBe(true);
  });
});
