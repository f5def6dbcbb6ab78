// Small pure functions and constants shared by the lyric renderer and its layers: colours,
// easing, the two spring curves of the bouncing ball, the seeded generator and its grain texture,
// and the preparation of romanized tokens.

/** Least lead of a singing window before its row, seconds. */
export const windowLead = 0.5;
/** Tail of a singing window after its row, seconds. */
export const windowTail = 0.5;
/** Singing windows closer than this merge, seconds. */
export const windowMergeGap = 1;
/** Fade at the edges of a singing window, seconds. */
export const windowFade = 0.25;
/** Fraction of the active row after which classic and duet show the next row. */
export const nextRowAfter = 0.15;
/** Least gap before a row that earns a lead-in cue, seconds. */
export const cueMinGap = 2;
/** Longest lead-in cue, seconds. */
export const cueMax = 3;
/** Damping ratio of the ball's lift. */
export const impulseDamping = 0.3;
/** Damping ratio of the ball's travel. */
export const stepDamping = 0.7;
/** Lift factor of a hop to a new row. */
export const rowHopLift = 2.5;
/** Duration of a hop to a new row, seconds. */
export const rowHopDuration = 0.42;
/** Number of trail discs behind the ball. */
export const trailCount = 8;
/** Time between trail discs, seconds. */
export const trailSpacing = 0.022;

/** Seeds of the renderer's generators. */
export const seeds = {
  grain: 7,
  particles: 20260807,
  constellation: 31,
  rain: 97,
  lightning: (strike: number) => 7919 * strike + 13,
} as const;

export type Rgb = [number, number, number];

export function clamp01(x: number): number {
  return Math.min(1, Math.max(0, x));
}

export function easeOutCubic(x: number): number {
  return 1 - (1 - clamp01(x)) ** 3;
}

/** Channels of a "#rrggbb" colour text. */
export function hexToRgb(text: string): Rgb {
  return [parseInt(text.slice(1, 3), 16), parseInt(text.slice(3, 5), 16), parseInt(text.slice(5, 7), 16)];
}

export function rgbaString(rgb: readonly number[], a: number): string {
  return `rgba(${rgb[0]},${rgb[1]},${rgb[2]},${a})`;
}

/** Relative brightness 0..1 of 0..255 channels, without gamma correction. */
export function luminance(rgb: readonly number[]): number {
  return (0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2]) / 255;
}

export function springParams(period: number, zeta: number): { wd: number; decay: number } {
  const wd = Math.PI / period;
  return { wd, decay: (zeta * wd) / Math.sqrt(1 - zeta * zeta) };
}

/**
 * The ball's lift: a damped sine that peaks at exactly 1 at about 0.403 `period`, crosses 0 at
 * `period` and rings out. An infinite time gives the limit, 0.
 */
export function springImpulse(t: number, period: number): number {
  if (!(t > 0)) return 0;
  if (!Number.isFinite(t)) return 0;
  const { wd, decay } = springParams(period, impulseDamping);
  const tp = Math.atan(wd / decay) / wd;
  return (Math.exp(-decay * t) * Math.sin(wd * t)) / (Math.exp(-decay * tp) * Math.sin(wd * tp));
}

/**
 * The ball's travel from 0 to 1: first peak at `period` with about 4.6% overshoot, settling at 1.
 * An infinite time gives the limit, 1.
 */
export function springStep(t: number, period: number): number {
  if (!(t > 0)) return 0;
  if (!Number.isFinite(t)) return 1;
  const { wd, decay } = springParams(period, stepDamping);
  return 1 - Math.exp(-decay * t) * (Math.cos(wd * t) + (decay / wd) * Math.sin(wd * t));
}

/** A seeded generator of numbers in [0, 1), the same sequence for the same seed on every run. */
export function mulberry32(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let z = state;
    z = Math.imul(z ^ (z >>> 15), z | 1);
    z ^= z + Math.imul(z ^ (z >>> 7), z | 61);
    return ((z ^ (z >>> 14)) >>> 0) / 4294967296;
  };
}

/** Size of the square grain texture, px. */
export const grainSize = 256;

function roundHalfEven(x: number): number {
  const f = Math.floor(x);
  const d = x - f;
  if (d > 0.5) return f + 1;
  if (d < 0.5) return f;
  return f % 2 === 0 ? f : f + 1;
}

/** The grain texture's RGBA pixels: grey noise from `mulberry32` (7), in row order. */
export function grainPixels(): Uint8ClampedArray<ArrayBuffer> {
  const random = mulberry32(seeds.grain);
  const data = new Uint8ClampedArray(new ArrayBuffer(grainSize * grainSize * 4));
  for (let i = 0; i < grainSize * grainSize; i++) {
    const v = Math.min(255, Math.max(0, roundHalfEven(128 + (random() - 0.5) * 255)));
    data[i * 4] = data[i * 4 + 1] = data[i * 4 + 2] = v;
    data[i * 4 + 3] = 255;
  }
  return data;
}

/** The minimal canvas the renderer's layers create for themselves. */
export interface CanvasLike {
  width: number;
  height: number;
  getContext(kind: "2d"): unknown;
}
export type CanvasFactory = (width: number, height: number) => CanvasLike;

/** Off-screen canvases of the page. */
export const offscreenCanvas: CanvasFactory = (width, height) => new OffscreenCanvas(width, height);

let grainCanvas: CanvasLike | null = null;

/**
 * The 256 x 256 grain texture, built on first use and shared by every renderer of the page.
 * `create` makes the canvas on that first use (an off-screen canvas by default).
 */
export function grainTexture(create: CanvasFactory = offscreenCanvas): CanvasLike {
  if (grainCanvas) return grainCanvas;
  const canvas = create(grainSize, grainSize);
  const ctx = canvas.getContext("2d") as OffscreenCanvasRenderingContext2D;
  const image = ctx.createImageData(grainSize, grainSize);
  image.data.set(grainPixels());
  ctx.putImageData(image, 0, 0);
  grainCanvas = canvas;
  return canvas;
}

/**
 * A romanization reduced to letters, numbers, apostrophes and hyphens, with runs of white space
 * turned into single hyphens.
 */
export function slugify(text: string | null | undefined): string {
  if (!text) return "";
  return text
    .replace(/[^\p{L}\p{N}'\u2019\-\s]/gu, "")
    .trim()
    .replace(/\s+/g, "-");
}

export function applyRomanCase(token: string, romanCase: string): string {
  switch (romanCase) {
    case "upper":
      return token.toUpperCase();
    case "lower":
    case "sentence":
      return token.toLowerCase();
    case "title":
      return token.toLowerCase().replace(/(^|-)(\p{L})/gu, (_m, lead: string, letter: string) => lead + letter.toUpperCase());
    default:
      return token;
  }
}
