// The layers drawn through caches of their own (the ambience's reduced layer, the grain's tile),
// against the same layers drawn straight onto the frame.
import { describe, expect, it } from "vitest";
import { grainSize, grainTexture } from "./helpers";
import { LyricRenderer } from "./LyricRenderer";
import { sceneWith, styleWith } from "./testing/scene";

const W = 1280;
const H = 720;

/** The glows as two sprites stretched over the frame, one after the other. */
function drawGlowsDirectly(r: LyricRenderer, t: number, bass: number, kick: number, bgAlpha: number): void {
  const ctx = r.ctx;
  const c = Math.max(W, H);
  const l = 0.7 + 1.3 * bass + 0.35 * kick;
  ctx.save();
  ctx.globalCompositeOperation = "lighter";
  ctx.globalAlpha = (0.2 + 0.18 * bass) * bgAlpha;
  for (const [x0, y0, tone, phase] of [
    [0.3, 0.32, 0, 0],
    [0.72, 0.66, 2, 2.1],
  ]) {
    const x = W * (x0 + 0.06 * Math.sin(0.11 * t + phase));
    const y = H * (y0 + 0.05 * Math.cos(0.09 * t + phase));
    const radius = 0.42 * c * l;
    ctx.drawImage(r.glow(r.ramp[tone]), x - radius, y - radius, 2 * radius, 2 * radius);
  }
  ctx.restore();
}

/** Backdrop, the camera (zoom about the centre, then a shift) and the glows; the frame's pixels. */
function frame(r: LyricRenderer, glows: () => void, zoom: number, dx: number, dy: number): Uint8ClampedArray {
  const ctx = r.ctx as OffscreenCanvasRenderingContext2D;
  ctx.resetTransform();
  ctx.fillStyle = "#101828";
  ctx.fillRect(0, 0, W, H);
  ctx.save();
  ctx.translate(W / 2 + dx, H / 2 + dy);
  ctx.scale(zoom, zoom);
  ctx.translate(-W / 2, -H / 2);
  glows();
  ctx.restore();
  return ctx.getImageData(0, 0, W, H).data;
}

/** The largest and the mean difference of two frames' colour channels. */
function difference(a: Uint8ClampedArray, b: Uint8ClampedArray): { worst: number; mean: number; far: number } {
  let worst = 0;
  let sum = 0;
  let far = 0;
  for (let k = 0; k < a.length; k += 4) {
    for (let ch = 0; ch < 3; ch++) {
      const d = Math.abs(a[k + ch] - b[k + ch]);
      worst = Math.max(worst, d);
      sum += d;
      if (d > 2) far++;
    }
  }
  return { worst, mean: sum / ((3 * a.length) / 4), far: far / ((3 * a.length) / 4) };
}

describe("ambience", () => {
  it.each([
    // t, bass, kick, bgAlpha, zoom, shift x, shift y
    [0, 0, 0, 1, 1, 0, 0],
    [12.5, 1, 1, 1, 1.01 + 0.035 + 0.02 + 0.01, 6, -6],
    [40, 0.6, 0.2, 0.5, 1.01, -6, 6],
    [3, 2, 2, 1, 1.1, 0, 0],
  ])("at t %s, bass %s, kick %s, fade %s matches the glows drawn straight", (t, bass, kick, bgAlpha, zoom, dx, dy) => {
    const canvas = new OffscreenCanvas(W, H);
    const r = new LyricRenderer(canvas.getContext("2d", { alpha: false, willReadFrequently: true })!);
    r.set(sceneWith({ width: W, height: H, style: styleWith({ visualizer: { kind: "none" } }) }));
    const composed = frame(r, () => r.drawAmbience(t, bass, kick, bgAlpha), zoom, dx, dy);
    const direct = frame(r, () => drawGlowsDirectly(r, t, bass, kick, bgAlpha), zoom, dx, dy);
    const { worst, mean } = difference(composed, direct);
    // Far below what the video encoder itself changes.
    expect(worst).toBeLessThanOrEqual(3);
    expect(mean).toBeLessThan(0.5);
  });
});

describe("backdrop and ambience in one pass", () => {
  it.each([
    // backdrop, t, bass, kick, fade, zoom, shift x, shift y
    [{ color: "#0b1020", color2: "#3a1458", radial: true }, 12.5, 1, 1, 1, 1.01 + 0.035 + 0.02 + 0.01, 6, -6],
    [{ color: "#0b1020", color2: "#3a1458", radial: false }, 40, 0.6, 0.2, 0.5, 1.01, -6, 6],
    [{ color: "#101828", color2: "#101828", radial: false }, 3, 2, 2, 1, 1.1, 0, 0],
    [{ color: "#0b1020", color2: "#70d0a0", radial: true }, 0, 0, 0, 0, 1, 0, 0],
  ])("%o at t %s, bass %s, kick %s, fade %s matches the backdrop filled and the ambience added", (background, t, bass, kick, bgAlpha, zoom, dx, dy) => {
    const canvas = new OffscreenCanvas(W, H);
    const ctx = canvas.getContext("2d", { alpha: false, willReadFrequently: true })!;
    const r = new LyricRenderer(ctx);
    r.set(sceneWith({ width: W, height: H, style: styleWith({ visualizer: { kind: "none" }, background }) }));
    ctx.fillStyle = r.backdrop;
    ctx.fillRect(0, 0, W, H);
    ctx.save();
    ctx.translate(W / 2 + dx, H / 2 + dy);
    ctx.scale(zoom, zoom);
    ctx.translate(-W / 2, -H / 2);
    r.drawAmbience(t, bass, kick, bgAlpha);
    ctx.restore();
    const apart = ctx.getImageData(0, 0, W, H).data;
    ctx.fillStyle = "#ff00ff";
    ctx.fillRect(0, 0, W, H);
    r.drawBackdropAndAmbience(t, bass, kick, bgAlpha, zoom, W / 2 + dx, H / 2 + dy);
    const { worst, mean } = difference(ctx.getImageData(0, 0, W, H).data, apart);
    expect(worst).toBeLessThanOrEqual(3);
    expect(mean).toBeLessThan(0.5);
  });
});

describe("grain", () => {
  it.each([
    // width, height, frame index: a scaled grain at 1080p, an unscaled one at 720p
    [1920, 1080, 0],
    [1920, 1080, 7],
    [1920, 1080, 123],
    [1280, 720, 7],
    [1280, 720, 3001],
  ])("at %s × %s, frame %s, matches the scaled pattern filled over the frame", (w, h, index) => {
    const canvas = new OffscreenCanvas(w, h);
    const ctx = canvas.getContext("2d", { alpha: false, willReadFrequently: true })!;
    const r = new LyricRenderer(ctx);
    r.set(sceneWith({ width: w, height: h, style: styleWith({ visualizer: { kind: "none" } }) }));
    const backdrop = ctx.createLinearGradient(0, 0, w, h);
    backdrop.addColorStop(0, "#0a2030");
    backdrop.addColorStop(1, "#d0a060");
    const under = () => {
      ctx.fillStyle = backdrop;
      ctx.fillRect(0, 0, w, h);
    };
    under();
    r.drawGrain(index);
    const tiled = ctx.getImageData(0, 0, w, h).data;
    under();
    const s = Math.max(1, (1.4 * Math.min(w, h)) / 1080);
    const pattern = ctx.createPattern(grainTexture() as unknown as CanvasImageSource, "repeat")!;
    pattern.setTransform({ a: s, b: 0, c: 0, d: s, e: (73 * index) % grainSize, f: (151 * index) % grainSize });
    ctx.save();
    ctx.globalCompositeOperation = "overlay";
    ctx.globalAlpha = 0.1;
    ctx.fillStyle = pattern;
    ctx.fillRect(0, 0, w, h);
    ctx.restore();
    const { worst, mean, far } = difference(tiled, ctx.getImageData(0, 0, w, h).data);
    // The two ways round the blend differently by one level; where a scaled grain's sample falls
    // on a texel's edge, the two may take its neighbour: a few pixels of noise in a thousand.
    expect(mean).toBeLessThan(0.6);
    expect(far).toBeLessThan(0.01);
    expect(worst).toBeLessThanOrEqual(w === 1920 ? 32 : 2);
  });
});
