// Editing rules of the timeline: where a dragged line, word or word edge may go, how a muted region
// moves or resizes, and what drawing or removing a region does to the vocals.
import { addMute } from "./mutes";
import type { LyricLine, LyricWord, MuteRegion, Project } from "./schema";

/** Pointer travel after which a press becomes a drag, pixels. */
export const dragThreshold = 3;
/** Shortest word that an edge drag leaves, seconds. */
export const minWordLength = 0.03;
/** Shortest region that an edge drag leaves, seconds. */
export const minRegionLength = 0.05;
/** Shortest region that drawing creates; a shorter stroke is a click. */
export const minDrawnRegion = 0.1;
/** Narrowest word chip that shows its text, pixels. */
export const wordLabelMinWidth = 20;
/** Narrowest region that shows its "Muted" label, pixels. */
export const regionLabelMinWidth = 44;

export type TimingDragMode = "line" | "move" | "start" | "end";
export type RegionDragMode = "move" | "start" | "end";

/** Whether a press that has travelled dx pixels has become a drag. */
export function passesThreshold(dx: number): boolean {
  return Math.abs(dx) >= dragThreshold;
}

/** Clamp where a crossing of the bounds lets `wins` decide. */
function clampTo(value: number, lower: number, upper: number, wins: "lower" | "upper"): number {
  if (lower > upper) return wins === "lower" ? lower : upper;
  return Math.min(upper, Math.max(lower, value));
}

/**
 * The words of the line at `lineIndex` after dragging by `offset` seconds from the snapshot
 * `lines`. Neighbours bound every mode, so the order of all words is kept; only the adjacent
 * line counts, and one without words bounds at 0 on the left and not at all on the right.
 */
export function dragTiming(
  lines: readonly LyricLine[],
  lineIndex: number,
  wordIndex: number,
  mode: TimingDragMode,
  offset: number,
): LyricWord[] {
  const line = lines[lineIndex];
  const words = line.words;
  const prevEnd = lines[lineIndex - 1]?.words.at(-1)?.end ?? 0;
  const nextStart = lines[lineIndex + 1]?.words[0]?.start ?? Infinity;
  if (mode === "line") {
    if (words.length === 0) return words.slice();
    const lower = prevEnd - words[0].start;
    const upper = nextStart - words[words.length - 1].end;
    const d = clampTo(offset, lower, upper, "lower");
    return words.map((w) => ({ ...w, start: w.start + d, end: w.end + d }));
  }
  const word = words[wordIndex];
  if (!word) return words.slice();
  const L = wordIndex > 0 ? words[wordIndex - 1].end : prevEnd;
  const R = wordIndex < words.length - 1 ? words[wordIndex + 1].start : nextStart;
  let next: LyricWord;
  if (mode === "move") {
    const d = clampTo(offset, L - word.start, R - word.end, "lower");
    next = { ...word, start: word.start + d, end: word.end + d };
  } else if (mode === "start") {
    next = { ...word, start: Math.max(L, Math.min(word.end - minWordLength, word.start + offset)) };
  } else {
    next = { ...word, end: Math.min(R, Math.max(word.start + minWordLength, word.end + offset)) };
  }
  const out = words.slice();
  out[wordIndex] = next;
  return out;
}

/** A region of the snapshot after dragging by dt seconds; other regions do not bound it. */
export function dragRegion(region: MuteRegion, mode: RegionDragMode, dt: number): MuteRegion {
  const { start: s0, end: e0 } = region;
  if (mode === "move") {
    const start = Math.max(0, s0 + dt);
    return { start, end: start + (e0 - s0) };
  }
  if (mode === "start") return { start: Math.min(e0 - minRegionLength, Math.max(0, s0 + dt)), end: e0 };
  return { start: s0, end: Math.max(s0 + minRegionLength, e0 + dt) };
}

/** Replaces one line's words, sharing every other line. */
export function withLineWords(project: Project, lineId: string, words: LyricWord[]): Project {
  return { ...project, lines: project.lines.map((l) => (l.id === lineId ? { ...l, words } : l)) };
}

/**
 * The project after a stroke from t0 to t1 on the vocal lane, or null when the stroke is a click.
 * A drawn region plays the stems and brings silenced vocals back at full level.
 */
export function drawRegion(project: Project, t0: number, t1: number): Project | null {
  if (Math.abs(t1 - t0) < minDrawnRegion) return null;
  const { level, mutes } = project.vocals;
  return {
    ...project,
    audioTrack: "instrumental",
    vocals: { level: level === 0 ? 1 : level, mutes: addMute(mutes, { start: Math.min(t0, t1), end: Math.max(t0, t1) }) },
  };
}

/** The project with the region at `index` removed (unchanged when there is none). */
export function removeRegion(project: Project, index: number): Project {
  const mutes = project.vocals.mutes;
  if (index < 0 || index >= mutes.length) return project;
  return { ...project, vocals: { ...project.vocals, mutes: mutes.filter((_r, i) => i !== index) } };
}

/** The project with the region at `index` of the snapshot's list replaced. */
export function withRegion(project: Project, mutes: readonly MuteRegion[], index: number, region: MuteRegion): Project {
  const next = mutes.slice();
  next[index] = region;
  return { ...project, vocals: { ...project.vocals, mutes: next } };
}
