// Prints, in Chromium, the frame rate of the default style at 1920 x 1080 and the 95th-percentile
// frame time of every visualizer drawn alone (effects and text off, so that the figure is what
// costs), each frame rasterised before the next (a one-pixel read makes the canvas draw what was
// recorded), with the ratio of each figure to the committed baseline beside this file. It asserts
// nothing about speed. Run with `npm run bench`, or alone with
//   npx vitest bench --run --project browser src/lib/renderer/frame.bench.ts
// and refresh the baseline by copying the printed JSON into frame.bench.baseline.json.
import { bench, describe } from "vitest";
import { createAnalysisFrame, type AnalysisFrame } from "@/lib/analysis";
import { visualizerKinds, type LyricLine, type VisualizerKind } from "@/lib/schema";
import baseline from "./frame.bench.baseline.json";
import { ensureFontsLoaded, lyricFont } from "./fonts";
import { LyricRenderer } from "./LyricRenderer";
import { sceneWith, styleWith } from "./testing/scene";

const W = 1920;
const H = 1080;
/** Frames of the default style, after the warm-up. */
const defaultFrames = 150;
/** Frames per visualizer, after the warm-up. */
const kindFrames = 40;
const warmUp = 8;

const syllables = ["ស្រុក", "ខ្មែរ", "ស្រ", "ឡាញ់", "បង", "អូន", "ចិត្ត", "ស្នេហ៍"];
const lines: LyricLine[] = Array.from({ length: 40 }, (_v, i) => ({
  id: `l${i}`,
  words: Array.from({ length: 5 + (i % 4) }, (_w, k) => {
    const start = 4 + i * 3 + k * 0.35;
    return { text: syllables[(i + k) % syllables.length], start, end: start + 0.3 };
  }),
}));

/** A moving spectrum: every band and envelope changes from frame to frame. */
function frameAt(t: number, frame: AnalysisFrame): AnalysisFrame {
  for (let b = 0; b < 64; b++) frame.bars[b] = 0.5 + 0.45 * Math.sin(3.1 * t + 0.37 * b) * Math.exp(-b / 48);
  frame.bass = 0.5 + 0.5 * Math.sin(5 * t);
  frame.kick = Math.max(0, Math.sin(7.3 * t)) ** 4;
  frame.shake = frame.kick * 0.5;
  return frame;
}

const effectsOff = { ambience: false, particles: false, shake: false, pulse: false, lightning: false, vignette: false, grain: false, letterbox: false, intro: false, ball: false };

/** The default style with all its layers, or one visualizer alone. */
function setUp(kind?: VisualizerKind) {
  const canvas = new OffscreenCanvas(W, H);
  const ctx = canvas.getContext("2d", { alpha: false })!;
  const r = new LyricRenderer(ctx);
  const style = kind ? styleWith({ visualizer: { kind }, effects: effectsOff }) : styleWith();
  r.set(sceneWith({ width: W, height: H, style, lines: kind ? [] : lines, title: "ចម្រៀង", artist: "Artist", duration: 130 }));
  return { r, ctx };
}

/** Milliseconds of each frame: draw, then read one pixel so that the frame is rasterised. */
function run(r: LyricRenderer, ctx: OffscreenCanvasRenderingContext2D, frames: number, from: number): number[] {
  const frame = createAnalysisFrame();
  const times: number[] = [];
  for (let i = 0; i < warmUp + frames; i++) {
    const t = from + i / 30;
    const start = performance.now();
    r.draw(t, frameAt(t, frame));
    ctx.getImageData(0, 0, 1, 1);
    if (i >= warmUp) times.push(performance.now() - start);
  }
  return times;
}

function p95(times: number[]): number {
  const sorted = [...times].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(0.95 * sorted.length) - 1)];
}
const round = (x: number, digits = 2) => Number(x.toFixed(digits));

async function measure(): Promise<void> {
  await ensureFontsLoaded(lyricFont(styleWith(), 40));
  const figures: { fps: number; p95ms: Record<string, number> } = { fps: 0, p95ms: {} };

  const main = setUp();
  const times = run(main.r, main.ctx, defaultFrames, 20);
  figures.fps = round(1000 / (times.reduce((a, b) => a + b, 0) / times.length), 1);

  for (const kind of visualizerKinds) {
    const { r, ctx } = setUp(kind);
    figures.p95ms[kind] = round(p95(run(r, ctx, kindFrames, 30)));
  }

  const base = baseline as typeof figures;
  const out = [`default style at ${W}x${H}: ${figures.fps} frames per second (baseline ${base.fps}, ratio ${round(figures.fps / base.fps)})`];
  for (const kind of visualizerKinds) {
    const now = figures.p95ms[kind];
    const then = base.p95ms[kind];
    out.push(`${kind.padEnd(14)} p95 ${now.toFixed(2).padStart(7)} ms  baseline ${then?.toFixed(2) ?? "-"} ms  ratio ${then ? round(now / then) : "-"}`);
  }
  console.log(`${out.join("\n")}\n${JSON.stringify(figures)}`);
}

const inBrowser = typeof OffscreenCanvas !== "undefined";
if (inBrowser) await measure();
else console.log("frame.bench: Chromium only; run it in the browser project");

describe.skipIf(!inBrowser)("frame at 1920x1080", () => {
  const main = inBrowser ? setUp() : null;
  const frame = createAnalysisFrame();
  let t = 20;
  bench("default style, drawn and rasterised", () => {
    t += 1 / 30;
    main!.r.draw(t, frameAt(t, frame));
    main!.ctx.getImageData(0, 0, 1, 1);
  }, { time: 2000 });
});
