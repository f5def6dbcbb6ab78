// Which characters a font file draws, read from its character map ("cmap" table), so that a
// face's preview shows Khmer only when the face has Khmer glyphs of its own.

/** The characters of the Khmer sample shown beside a family's name ("ក ខ"). */
export const khmerSample = [0x1780, 0x1781];

/** The first face's table directory offset in an OpenType/TrueType file or collection; null when it is neither. */
function faceOffset(view: DataView): number | null {
  if (view.byteLength < 12) return null;
  const tag = view.getUint32(0);
  if (tag === 0x00010000 || tag === 0x4f54544f /* OTTO */ || tag === 0x74727565 /* true */) return 0;
  if (tag === 0x74746366 /* ttcf */) return view.byteLength >= 16 ? view.getUint32(12) : null;
  return null;
}

const cmapTag = 0x636d6170;

async function inflate(data: Uint8Array): Promise<Uint8Array> {
  const stream = new Blob([data as Uint8Array<ArrayBuffer>]).stream().pipeThrough(new DecompressionStream("deflate"));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

/** The bytes of the font's character map table: of an OpenType/TrueType file, a collection's first face, or a WOFF file. */
async function cmapTable(view: DataView): Promise<DataView | null> {
  if (view.byteLength >= 44 && view.getUint32(0) === 0x774f4646 /* wOFF */) {
    const tables = view.getUint16(12);
    for (let i = 0; i < tables; i++) {
      const entry = 44 + 20 * i;
      if (view.getUint32(entry) !== cmapTag) continue;
      const [offset, packed, length] = [view.getUint32(entry + 4), view.getUint32(entry + 8), view.getUint32(entry + 12)];
      if (offset + packed > view.byteLength) return null;
      const data = new Uint8Array(view.buffer, view.byteOffset + offset, packed);
      const table = packed < length ? await inflate(data) : data;
      return new DataView(table.buffer, table.byteOffset, table.byteLength);
    }
    return null;
  }
  const face = faceOffset(view);
  if (face === null) return null;
  const tables = view.getUint16(face + 4);
  for (let i = 0; i < tables; i++) {
    const record = face + 12 + 16 * i;
    if (view.getUint32(record) !== cmapTag) continue;
    const offset = view.getUint32(record + 8);
    const length = Math.min(view.getUint32(record + 12), view.byteLength - offset);
    return new DataView(view.buffer, view.byteOffset + offset, length);
  }
  return null;
}

/** The glyph that one subtable gives a character, 0 for none; null for a format not read here. */
function glyphIn(view: DataView, at: number, c: number): number | null {
  const format = view.getUint16(at);
  if (format === 4) {
    if (c > 0xffff) return 0;
    const segments = view.getUint16(at + 6) / 2;
    const ends = at + 14;
    const starts = ends + 2 * segments + 2;
    const deltas = starts + 2 * segments;
    const ranges = deltas + 2 * segments;
    for (let i = 0; i < segments; i++) {
      if (view.getUint16(ends + 2 * i) < c) continue;
      const start = view.getUint16(starts + 2 * i);
      if (start > c) return 0;
      const delta = view.getUint16(deltas + 2 * i);
      const range = view.getUint16(ranges + 2 * i);
      if (range === 0) return (c + delta) & 0xffff;
      const glyph = view.getUint16(ranges + 2 * i + range + 2 * (c - start));
      return glyph === 0 ? 0 : (glyph + delta) & 0xffff;
    }
    return 0;
  }
  if (format === 6) {
    const first = view.getUint16(at + 6);
    const count = view.getUint16(at + 8);
    return c >= first && c < first + count ? view.getUint16(at + 10 + 2 * (c - first)) : 0;
  }
  if (format === 12 || format === 13) {
    const groups = view.getUint32(at + 12);
    for (let i = 0; i < groups; i++) {
      const group = at + 16 + 12 * i;
      const start = view.getUint32(group);
      if (c < start || c > view.getUint32(group + 4)) continue;
      const glyph = view.getUint32(group + 8);
      return format === 12 ? glyph + (c - start) : glyph;
    }
    return 0;
  }
  return null;
}

/** Unicode subtables, best first: full-range ones before the 16-bit ones. */
const preferred = [[3, 10], [0, 6], [0, 4], [3, 1], [0, 3], [0, 2], [0, 1], [0, 0]];

/**
 * Whether the font (the first face of a collection) has a glyph for every one of the characters;
 * null when the bytes are no OpenType, TrueType or WOFF font with a Unicode character map.
 */
export async function fontCovers(bytes: ArrayBuffer | Uint8Array, chars: readonly number[]): Promise<boolean | null> {
  const file = bytes instanceof Uint8Array ? new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength) : new DataView(bytes);
  try {
    const view = await cmapTable(file);
    if (view === null) return null;
    const count = view.getUint16(2);
    const subtables = new Map<string, number>();
    for (let i = 0; i < count; i++) {
      const record = 4 + 8 * i;
      const key = `${view.getUint16(record)},${view.getUint16(record + 2)}`;
      if (!subtables.has(key)) subtables.set(key, view.getUint32(record + 4));
    }
    for (const [platform, encoding] of preferred) {
      const at = subtables.get(`${platform},${encoding}`);
      if (at === undefined) continue;
      const glyphs = chars.map((c) => glyphIn(view, at, c));
      if (glyphs.some((g) => g === null)) continue;
      return glyphs.every((g) => g !== 0);
    }
    return null;
  } catch {
    // A table that runs past the end of the file, or compressed data that does not inflate.
    return null;
  }
}
