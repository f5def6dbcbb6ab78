// Mute regions of the vocal stem and the programming of the vocal gain with short ramps.
import type { MuteRegion } from "./schema";

/** Length of the fade into and out of a muted region, seconds. */
export const muteRamp = 0.015;
const minimumMute = 0.02;

export interface TimeRange {
  start: number;
  end: number;
}

/** Sorted by start, none overlapping or touching, each longer than 20 ms, none before 0. */
export function normalizeMutes(regions: readonly MuteRegion[]): MuteRegion[] {
  const kept = regions
    .filter((r) => r.end - r.start > minimumMute)
    .map((r) => ({ start: Math.max(0, r.start), end: r.end }))
    .sort((a, b) => a.start - b.start);
  const out: MuteRegion[] = [];
  for (const r of kept) {
    const last = out[out.length - 1];
    if (last && r.start <= last.end) last.end = Math.max(last.end, r.end);
    else out.push({ ...r });
  }
  return out;
}

export function addMute(regions: readonly MuteRegion[], region: MuteRegion): MuteRegion[] {
  return normalizeMutes([...regions, region]);
}

export function subtractMute(regions: readonly MuteRegion[], range: TimeRange): MuteRegion[] {
  const pieces: MuteRegion[] = [];
  for (const r of regions) {
    if (r.end <= range.start || r.start >= range.end) {
      pieces.push(r);
      continue;
    }
    if (r.start < range.start) pieces.push({ start: r.start, end: range.start });
    if (r.end > range.end) pieces.push({ start: range.end, end: r.end });
  }
  return normalizeMutes(pieces);
}

export function isRangeMuted(regions: readonly MuteRegion[], range: TimeRange): boolean {
  return regions.some((r) => r.start <= range.start + 0.01 && r.end >= range.end - 0.01);
}

/** The part of an AudioParam's timeline that the gain programming uses. */
export interface GainTimeline {
  cancelScheduledValues(time: number): unknown;
  setValueAtTime(value: number, time: number): unknown;
  linearRampToValueAtTime(value: number, time: number): unknown;
}

/**
 * Programs `param` so that, with song position `position` heard at context time `at`, the vocals
 * play at `level` outside the regions and at 0 inside, fading over `muteRamp`.
 */
export function scheduleVocalGain(
  param: GainTimeline,
  level: number,
  regions: readonly MuteRegion[],
  position: number,
  at: number,
): void {
  param.cancelScheduledValues(0);
  const inside = regions.some((r) => r.start <= position && position < r.end);
  param.setValueAtTime(inside ? 0 : level, at);
  for (const r of regions) {
    if (r.end <= position) continue;
    if (r.start > position) {
      const t = at + (r.start - position);
      param.setValueAtTime(level, t);
      param.linearRampToValueAtTime(0, t + muteRamp);
    }
    const t = at + (r.end - position);
    param.setValueAtTime(0, t);
    param.linearRampToValueAtTime(level, t + muteRamp);
  }
}
