// Maps the aligner's word segments back onto the characters the user typed, so stored lines keep
// the typed text while taking their times from the aligner; pulls segment edges in to where the
// voice sounds; and spreads a retyped line's tokens over a time span. Pure functions.
import { newId, type LyricLine, type LyricWord } from "./schema";

/** A word as the native aligner answers it. */
export interface AlignedSegment {
  text: string;
  start: number;
  end: number;
}

const blankChars = new Set<number>([
  0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x20, 0xa0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007,
  0x2008, 0x2009, 0x200a, 0x2028, 0x2029, 0x202f, 0x205f, 0x3000, 0xfeff, 0x200b, 0x200c, 0x200d,
]);

export function isBlank(ch: string): boolean {
  return blankChars.has(ch.codePointAt(0)!);
}

/** The text in NFC with every blank character removed. */
export function compactText(text: string): string {
  let out = "";
  for (const ch of text.normalize("NFC")) if (!isBlank(ch)) out += ch;
  return out;
}

const graphemes = new Intl.Segmenter("km", { granularity: "grapheme" });

const maxSkip = 12;
const maxTotalSkip = 24;

/** For each typed non-blank character, the index of the segment it belongs to (never decreasing). */
export function alignCharacters(segmentTexts: readonly string[], lyricChars: readonly string[]): Int32Array {
  const s: string[] = [];
  const owner: number[] = [];
  segmentTexts.forEach((text, index) => {
    for (const ch of text.normalize("NFC")) {
      if (isBlank(ch)) continue;
      s.push(ch);
      owner.push(index);
    }
  });
  const l = lyricChars;
  const map = new Int32Array(l.length).fill(-1);
  const agrees = (p: number, q: number): boolean => {
    for (let r = 0; r < 3; r++) {
      if (p + r >= s.length || q + r >= l.length) return r > 0;
      if (s[p + r] !== l[q + r]) return false;
    }
    return true;
  };
  let i = 0;
  let j = 0;
  while (i < s.length && j < l.length) {
    if (s[i] !== l[j]) {
      search: for (let d = 1; d <= maxTotalSkip; d++) {
        for (let k = 0; k <= Math.min(d, maxSkip); k++) {
          const m = d - k;
          if (m > maxSkip) continue;
          if (agrees(i + k, j + m)) {
            for (let t = 0; t < m; t++) map[j + t] = owner[i];
            i += k;
            j += m;
            break search;
          }
        }
      }
    }
    // After a resync the indices may have reached an end of either list.
    if (i >= s.length || j >= l.length) break;
    map[j] = owner[i];
    i += 1;
    j += 1;
  }
  let c = 0;
  for (let x = 0; x < map.length; x++) {
    if (map[x] < c) map[x] = c;
    c = map[x];
  }
  return map;
}

interface WordInTheMaking {
  text: string;
  segment: number;
  count: number;
}

/** Lines of words with the typed text and the aligner's times; lines that get no word are dropped. */
export function mapSegmentsToLines(lines: readonly string[], segments: readonly AlignedSegment[]): LyricLine[] {
  const nfcLines = lines.map((line) => line.normalize("NFC"));
  const lyricChars: string[] = [];
  for (const line of nfcLines) for (const ch of line) if (!isBlank(ch)) lyricChars.push(ch);
  const map = alignCharacters(
    segments.map((seg) => seg.text),
    lyricChars,
  );

  let cursor = 0;
  const wordLines: WordInTheMaking[][] = nfcLines.map((line) => {
    const boundaries = new Set<number>();
    for (const g of graphemes.segment(line)) boundaries.add(g.index);
    boundaries.add(line.length);
    const words: WordInTheMaking[] = [];
    let offset = 0;
    for (const ch of line) {
      const last = words[words.length - 1];
      if (isBlank(ch)) {
        if (last) last.text += ch;
      } else {
        const g = map[cursor++];
        if (!last || (last.segment !== g && boundaries.has(offset))) {
          words.push({ text: ch, segment: g, count: 1 });
        } else {
          last.text += ch;
          last.count += 1;
        }
      }
      offset += ch.length;
    }
    return words;
  });

  const totals = new Map<number, number>();
  for (const words of wordLines) for (const w of words) totals.set(w.segment, (totals.get(w.segment) ?? 0) + w.count);
  const used = new Map<number, number>();
  const out: LyricLine[] = [];
  for (const words of wordLines) {
    if (words.length === 0) continue;
    const timed: LyricWord[] = words.map((w) => {
      const seg = segments[w.segment];
      const total = totals.get(w.segment)!;
      const u = used.get(w.segment) ?? 0;
      used.set(w.segment, u + w.count);
      const span = seg.end - seg.start;
      return { text: w.text, start: seg.start + (span * u) / total, end: seg.start + (span * (u + w.count)) / total };
    });
    out.push({ id: newId(), words: timed });
  }
  return out;
}

const frameHop = 160;
const frameWindow = 320;

/** Whether the voice sounds in a 10 ms frame of 16 kHz mono samples. */
export function voicedFrames(samples: Float32Array): (frame: number) => boolean {
  const frames = Math.floor(samples.length / frameHop);
  if (frames === 0) return () => false;
  const levels = new Float32Array(frames);
  for (let f = 0; f < frames; f++) {
    const from = Math.max(0, f * frameHop - frameHop / 2);
    const to = Math.min(samples.length, from + frameWindow);
    let sum = 0;
    for (let k = from; k < to; k++) sum += samples[k] * samples[k];
    levels[f] = 10 * Math.log10(sum / Math.max(1, to - from) + 1e-12);
  }
  const sorted = Float32Array.from(levels).sort();
  const p10 = sorted[Math.floor(frames * 0.1)];
  const p95 = sorted[Math.floor(frames * 0.95)];
  const threshold = p10 + 0.5 * (p95 - p10);
  const above = (f: number) => f >= 0 && f < frames && levels[f] > threshold;
  return (f) => above(f) && above(f + 1) && above(f + 2);
}

/** Segments with their starts and ends pulled in to the voiced frames inside them. */
export function trimToVoice<T extends { start: number; end: number }>(segments: readonly T[], samples: Float32Array): T[] {
  const voiced = voicedFrames(samples);
  return segments.map((seg) => {
    const a = Math.floor(seg.start * 100);
    const b = Math.floor(seg.end * 100);
    let first = a;
    while (first < b && !voiced(first)) first += 1;
    if (first >= b) return seg;
    let last = b;
    while (last > first && !voiced(last - 3)) last -= 1;
    const start = first - a >= 15 ? first / 100 - 0.03 : seg.start;
    const end = b - last >= 15 ? Math.max(start + 0.1, last / 100 + 0.1) : seg.end;
    if (start === seg.start && end === seg.end) return seg;
    return { ...seg, start, end: Math.min(seg.end, end) };
  });
}

/** A line's words laid end to end over [start, end] by their lengths. */
export function respaceWords(text: string, start: number, end: number): LyricWord[] {
  const tokens = text.match(/\S+\s*/g) ?? [text];
  const sum = tokens.reduce((n, t) => n + t.length, 0);
  const total = sum === 0 ? 1 : sum;
  const words: LyricWord[] = [];
  let at = start;
  for (const token of tokens) {
    const length = ((end - start) * token.length) / total;
    words.push({ text: token, start: at, end: at + length });
    at += length;
  }
  return words;
}
