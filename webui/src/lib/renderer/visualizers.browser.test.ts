import { describe, expect, it } from "vitest";
import { createAnalysisFrame, type AnalysisFrame } from "@/lib/analysis";
import { visualizerKinds } from "@/lib/schema";
import { LyricRenderer } from "./LyricRenderer";
import { evenLine, sceneWith, styleWith } from "./testing/scene";

const W = 480;
const H = 270;
const everything = { ambience: true, particles: true, lightning: true, intro: true, vignette: true, grain: true, letterbox: true, ball: true, shake: true, pulse: true };

function frameAt(t: number): AnalysisFrame {
  const f = createAnalysisFrame();
  for (let b = 0; b < 64; b++) f.bars[b] = 0.5 + 0.5 * Math.sin(2 * t + 0.3 * b);
  f.bass = 0.5 + 0.5 * Math.sin(t);
  f.kick = 0.5 + 0.5 * Math.cos(3 * t);
  f.shake = 0.7;
  return f;
}

function setUp(kind: (typeof visualizerKinds)[number]) {
  const ctx = new OffscreenCanvas(W, H).getContext("2d", { willReadFrequently: true })!;
  const r = new LyricRenderer(ctx);
  r.set(
    sceneWith({
      width: W,
      height: H,
      style: styleWith({ visualizer: { kind }, effects: everything }),
      lines: [evenLine("ab", 3, 6), evenLine("cd", 3, 9)],
      title: "Song",
      artist: "Singer",
      analysis: { strikes: new Float32Array([7.4]) },
    }),
  );
  const pixels = (t: number) => {
    r.draw(t, frameAt(t));
    return ctx.getImageData(0, 0, W, H).data;
  };
  return pixels;
}

describe("frames in Chromium", () => {
  it.each(visualizerKinds)("%s: the same pixels for the same moment whatever was drawn before", (kind) => {
    const fresh = setUp(kind)(7.5);
    const used = setUp(kind);
    for (const t of [30, 0.2, 7.45, 3]) used(t);
    const again = used(7.5);
    let differing = 0;
    for (let i = 0; i < fresh.length; i++) if (fresh[i] !== again[i]) differing++;
    expect(differing).toBe(0);
    // And the moment is not simply blank.
    let lit = 0;
    for (let i = 0; i < fresh.length; i += 4) if (fresh[i] + fresh[i + 1] + fresh[i + 2] > 60) lit++;
    expect(lit).toBeGreaterThan(100);
  });
});
