// The layout of lyric lines into display rows: wrapping, fitting, romanized rows, lead-in cues,
// singing windows and the bouncing ball's hops. All text measurement of the renderer is here.
import type { LyricLine, Style } from "@/lib/schema";
import {
  applyRomanCase,
  cueMax,
  cueMinGap,
  rowHopDuration,
  rowHopLift,
  slugify,
  windowLead,
  windowMergeGap,
  windowTail,
} from "./helpers";
import { lyricFont, romanFont } from "./fonts";
import type { BallHop, Context2D, Glyph, LayoutRow, Measure, RomanGlyph } from "./types";

export interface Layout {
  rows: LayoutRow[];
  windows: [number, number][];
  hops: BallHop[];
}

export const measureText: Measure = (ctx, text) => ctx.measureText(text).width;

const fullStop = /\u17D4/g;
const khmer = /[\u1780-\u17FF]/;

interface Item {
  label: string;
  w: number;
  start: number;
  end: number;
  roman?: string;
}

function rowFrom(group: Item[], ctx: Context2D, measure: Measure, maxW: number): LayoutRow {
  const glyphs: Glyph[] = [];
  let x = 0;
  group.forEach((item, i) => {
    let label = item.label;
    if (i === 0) label = label.trimStart();
    if (i === group.length - 1) label = label.trimEnd();
    const w = label === item.label ? item.w : measure(ctx, label);
    const glyph: Glyph = { label, x, w, start: item.start, end: item.end };
    if (item.roman !== undefined) glyph.roman = item.roman;
    glyphs.push(glyph);
    x += w;
  });
  return {
    glyphs,
    width: x,
    start: group[0].start,
    end: group[group.length - 1].end,
    fit: Math.min(1, maxW / x),
    cue: 0,
  };
}

function wrapLine(line: LyricLine, ctx: Context2D, measure: Measure, maxW: number, rows: LayoutRow[]): void {
  const items: Item[] = [];
  let total = 0;
  for (const word of line.words) {
    const label = word.text.replace(fullStop, "");
    if (label.trim() === "") continue;
    const w = measure(ctx, label);
    total += w;
    items.push({ label, w, start: word.start, end: word.end, roman: word.roman });
  }
  if (items.length === 0) return;
  const parts = 0.55 * total > maxW ? Math.ceil(total / maxW) : 1;
  if (parts === 1) {
    rows.push(rowFrom(items, ctx, measure, maxW));
    return;
  }
  const target = total / parts;
  let group: Item[] = [];
  let acc = 0;
  for (const item of items) {
    if (group.length > 0 && acc + item.w / 2 > target) {
      rows.push(rowFrom(group, ctx, measure, maxW));
      group = [];
      acc = 0;
    }
    group.push(item);
    acc += item.w;
  }
  rows.push(rowFrom(group, ctx, measure, maxW));
}

function romanize(rows: LayoutRow[], style: Style, u: number, ctx: Context2D, measure: Measure, maxW: number): void {
  const text = style.text;
  const px = text.size * text.romanScale * u;
  ctx.font = romanFont(style, px);
  ctx.letterSpacing = `${text.romanTracking * px}px`;
  for (const row of rows) {
    const kept: { token: string; g: Glyph }[] = [];
    for (const g of row.glyphs) {
      const token = applyRomanCase(slugify(g.roman), text.romanCase);
      if (token) kept.push({ token, g });
    }
    if (kept.length === 0) continue;
    if (text.romanCase === "sentence") {
      const first = kept[0].token;
      kept[0].token = first.charAt(0).toUpperCase() + first.slice(1);
    }
    const glyphs: RomanGlyph[] = [];
    let x = 0;
    kept.forEach(({ token, g }, i) => {
      const next = kept[i + 1];
      let label = token;
      if (next) label += khmer.test(g.label) && khmer.test(next.g.label) ? "-" : " ";
      const w = measure(ctx, label);
      glyphs.push({ label, x, w, start: g.start, end: g.end });
      x += w;
    });
    row.roman = { glyphs, width: x, fit: Math.min(1, maxW / x) };
  }
}

/**
 * Lays the lines out into rows at the style's text size: `ctx` is used for its font and letter
 * spacing, `measure` gives the widths.
 */
export function layoutLines(
  ctx: Context2D,
  measure: Measure,
  style: Style,
  lines: readonly LyricLine[],
  u: number,
  maxW: number,
): Layout {
  const text = style.text;
  ctx.textRendering = "geometricPrecision";
  ctx.font = lyricFont(style, text.size * u);
  ctx.letterSpacing = "0px";
  const rows: LayoutRow[] = [];
  for (const line of lines) wrapLine(line, ctx, measure, maxW, rows);

  if (text.roman) {
    romanize(rows, style, u, ctx, measure, maxW);
    ctx.font = lyricFont(style, text.size * u);
    ctx.letterSpacing = "0px";
  }

  let previousEnd = 0;
  for (const row of rows) {
    const gap = row.start - previousEnd;
    row.cue = gap >= cueMinGap ? Math.min(cueMax, gap - 0.3) : 0;
    previousEnd = row.end;
  }

  const windows: [number, number][] = [];
  for (const row of rows) {
    const lead = style.effects.countdown ? Math.max(windowLead, row.cue) : windowLead;
    const from = row.start - lead;
    const to = row.end + windowTail;
    const last = windows[windows.length - 1];
    if (last && from - last[1] < windowMergeGap) last[1] = Math.max(last[1], to);
    else windows.push([from, to]);
  }

  const hops: BallHop[] = [];
  for (const row of rows) {
    row.glyphs.forEach((g, k) => {
      const previous = hops[hops.length - 1];
      if (!previous) {
        hops.push({ row, g, launch: -Infinity, dur: 1, lift: 0 });
      } else if (k > 0) {
        const dur = Math.min(0.32, Math.max(0.14, g.start - previous.g.start));
        hops.push({ row, g, launch: g.start - dur, dur, lift: 1 });
      } else {
        const launch = Math.min(previous.row.end, g.start - rowHopDuration);
        hops.push({ row, g, launch, dur: rowHopDuration, lift: rowHopLift });
      }
      if (k === 0 && row.cue > 0) {
        const c = row.cue / 3;
        hops.push({ row, g, launch: g.start - 2 * c, dur: c, lift: 0.6 });
        hops.push({ row, g, launch: g.start - c, dur: c, lift: 0.6 });
      }
    });
  }

  return { rows, windows, hops };
}
