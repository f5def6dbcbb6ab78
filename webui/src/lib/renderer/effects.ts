// The atmosphere layers: two drifting palette glows, floating dust and lightning on the song's
// strong hits. Each is a function of the time alone.
import { mulberry32, seeds, type CanvasLike } from "./helpers";
import type { LyricRenderer } from "./LyricRenderer";
import type { Context2D } from "./types";

/** Most glow sprites kept; the least recently used goes first. */
export const glowCacheSize = 32;

/** The cached 256 x 256 glow sprite of a colour. */
export function glow(r: LyricRenderer, rgb: readonly number[]): CanvasImageSource {
  const key = `${rgb[0]},${rgb[1]},${rgb[2]}`;
  const cached = r.glows.get(key);
  if (cached) {
    // Move it to the young end of the map.
    r.glows.delete(key);
    r.glows.set(key, cached);
    return cached;
  }
  const canvas = r.createCanvas(256, 256);
  const ctx = canvas.getContext("2d") as Context2D;
  const g = ctx.createRadialGradient(128, 128, 0, 128, 128, 128);
  g.addColorStop(0, `rgba(${key},1)`);
  g.addColorStop(1, `rgba(${key},0)`);
  ctx.fillStyle = g;
  ctx.fillRect(0, 0, 256, 256);
  const sprite = canvas as unknown as CanvasImageSource;
  r.glows.set(key, sprite);
  while (r.glows.size > glowCacheSize) r.glows.delete(r.glows.keys().next().value!);
  return sprite;
}

/**
 * The glows are composed on a layer this many times smaller than the frame and stretched over it
 * once: two soft gradients lose nothing at that size, and the frame is filled once instead of twice.
 */
export const ambienceDownscale = 4;
/** The layer reaches this share of the frame beyond each edge, for the camera's shake and zoom. */
export const ambienceMargin = 0.125;

/**
 * The ambience layer for the scene's size, with the margin beyond the frame or without it (when
 * it holds the backdrop as well and is drawn before the camera), made again when either changes.
 */
function ambienceLayer(r: LyricRenderer, w: number, h: number, margin: boolean): { canvas: CanvasLike; ctx: Context2D } {
  const reach = margin ? 1 + 2 * ambienceMargin : 1;
  const lw = Math.ceil((w * reach) / ambienceDownscale);
  const lh = Math.ceil((h * reach) / ambienceDownscale);
  const layer = r.ambience;
  if (layer && layer.canvas.width === lw && layer.canvas.height === lh) return layer;
  const canvas = r.createCanvas(lw, lh);
  r.ambience = { canvas, ctx: canvas.getContext("2d") as Context2D };
  return r.ambience;
}

/** The two glows, added onto `lc` in frame coordinates under its current transform. */
function addGlows(r: LyricRenderer, lc: Context2D, t: number, bass: number, kick: number, alpha: number): void {
  const { width: w, height: h } = r.scene!;
  const c = Math.max(w, h);
  const l = 0.7 + 1.3 * bass + 0.35 * kick;
  lc.globalCompositeOperation = "lighter";
  lc.globalAlpha = alpha;
  for (let k = 0; k < 2; k++) {
    const x0 = k === 0 ? 0.3 : 0.72;
    const y0 = k === 0 ? 0.32 : 0.66;
    const phase = k === 0 ? 0 : 2.1;
    const x = w * (x0 + 0.06 * Math.sin(0.11 * t + phase));
    const y = h * (y0 + 0.05 * Math.cos(0.09 * t + phase));
    const radius = 0.42 * c * l;
    lc.drawImage(glow(r, r.ramp[k === 0 ? 0 : 2]), x - radius, y - radius, 2 * radius, 2 * radius);
  }
}

export function drawAmbience(r: LyricRenderer, t: number, bass: number, kick: number, bgAlpha: number): void {
  const { width: w, height: h } = r.scene!;
  const alpha = (0.2 + 0.18 * bass) * bgAlpha;
  if (alpha <= 0) return;
  const mx = ambienceMargin * w;
  const my = ambienceMargin * h;
  const { canvas, ctx: lc } = ambienceLayer(r, w, h, true);
  lc.setTransform(1, 0, 0, 1, 0, 0);
  lc.globalCompositeOperation = "source-over";
  lc.globalAlpha = 1;
  lc.clearRect(0, 0, canvas.width, canvas.height);
  // Frame coordinates on the layer: the glows keep their place and size relative to the frame.
  lc.setTransform(canvas.width / (w + 2 * mx), 0, 0, canvas.height / (h + 2 * my), (mx * canvas.width) / (w + 2 * mx), (my * canvas.height) / (h + 2 * my));
  addGlows(r, lc, t, bass, kick, alpha);
  const ctx = r.ctx;
  ctx.save();
  ctx.globalCompositeOperation = "lighter";
  ctx.drawImage(canvas as unknown as CanvasImageSource, -mx, -my, w + 2 * mx, h + 2 * my);
  ctx.restore();
}

/**
 * The backdrop and the ambience together, when nothing lies between them: both composed on the
 * reduced layer (the glows under the camera given as its zoom and the point (cx, cy) that the
 * frame's centre moves to), and the layer stretched over the frame once, opaque, in place of the
 * backdrop's fill and the glows' additive pass. Drawn under the caller's transform, before the
 * camera's.
 */
export function drawBackdropAndAmbience(r: LyricRenderer, t: number, bass: number, kick: number, bgAlpha: number, zoom: number, cx: number, cy: number): void {
  const { width: w, height: h } = r.scene!;
  const { canvas, ctx: lc } = ambienceLayer(r, w, h, false);
  const sx = canvas.width / w;
  const sy = canvas.height / h;
  lc.setTransform(sx, 0, 0, sy, 0, 0);
  lc.globalCompositeOperation = "copy";
  lc.globalAlpha = 1;
  lc.fillStyle = r.backdrop;
  lc.fillRect(0, 0, w, h);
  const alpha = (0.2 + 0.18 * bass) * bgAlpha;
  if (alpha > 0) {
    lc.setTransform(sx * zoom, 0, 0, sy * zoom, sx * (cx - (zoom * w) / 2), sy * (cy - (zoom * h) / 2));
    addGlows(r, lc, t, bass, kick, alpha);
  }
  r.ctx.drawImage(canvas as unknown as CanvasImageSource, 0, 0, w, h);
}

const wrap = (v: number, size: number) => ((((v + 10) % (size + 20)) + size + 20) % (size + 20)) - 10;

export function drawParticles(r: LyricRenderer, t: number, kick: number, bgAlpha: number): void {
  const { width: w, height: h } = r.scene!;
  const ctx = r.ctx;
  const push = 70 * r.u * kick;
  const growth = 1 + 1.2 * kick;
  const base = 0.2 + 0.28 * kick;
  for (const p of r.particles) {
    const x = wrap(p.x + p.vx * t, w);
    const y = wrap(p.y + p.vy * t, h);
    const dx = x - w / 2;
    const dy = y - h / 2;
    const d = Math.hypot(dx, dy) || 1;
    const alpha = base * (0.55 + 0.45 * Math.sin(1.7 * t + p.tw)) * bgAlpha;
    ctx.fillStyle = r.rampAt(p.tone, alpha);
    ctx.beginPath();
    ctx.arc(x + (dx / d) * push, y + (dy / d) * push, p.r * growth, 0, 2 * Math.PI);
    ctx.fill();
  }
}

/** Length of a lightning flash, seconds. */
export const flashLength = 0.22;

/** Halvings of a bolt's segments: 2^6 segments, 65 points. */
const boltRounds = 6;
// The points of the bolt being built, two buffers used in turn, so that drawing allocates none.
const boltA = new Float64Array(2 * (2 ** boltRounds + 1));
const boltB = new Float64Array(2 * (2 ** boltRounds + 1));

/** Bolts across the frame for every strike of the last 0.22 s, each strike with a shape of its own. */
export function drawLightning(r: LyricRenderer, t: number): void {
  const scene = r.scene!;
  const strikes = scene.analysis?.strikes;
  if (!strikes || strikes.length === 0) return;
  let low = 0;
  let high = strikes.length;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (strikes[mid] < t - flashLength) low = mid + 1;
    else high = mid;
  }
  if (low >= strikes.length || strikes[low] > t) return;
  const { width: w, height: h } = scene;
  const ctx = r.ctx;
  const u = r.u;
  ctx.save();
  ctx.globalCompositeOperation = "lighter";
  ctx.lineCap = "round";
  ctx.lineJoin = "round";
  for (let c = low; c < strikes.length && strikes[c] <= t; c++) {
    const life = 1 - (t - strikes[c]) / flashLength;
    const random = mulberry32(seeds.lightning(c));
    const bolts = random() < 0.45 ? 2 : 1;
    for (let b = 0; b < bolts; b++) {
      const a = random() * 2 * Math.PI;
      const a2 = a + Math.PI + (random() - 0.5) * 1.4;
      const R = 0.7 * Math.max(w, h);
      let points = boltA;
      let next = boltB;
      points[0] = w / 2 + R * Math.cos(a);
      points[1] = h / 2 + R * Math.sin(a);
      points[2] = w / 2 + R * Math.cos(a2);
      points[3] = h / 2 + R * Math.sin(a2);
      let length = 4;
      for (let round = 0; round < boltRounds; round++) {
        next[0] = points[0];
        next[1] = points[1];
        let n = 2;
        for (let i = 0; i + 3 < length; i += 2) {
          const px = points[i];
          const py = points[i + 1];
          const qx = points[i + 2];
          const qy = points[i + 3];
          const dx = qx - px;
          const dy = qy - py;
          const len = Math.hypot(dx, dy) || 1;
          const delta = (random() - 0.5) * 0.4 * len;
          next[n++] = (px + qx) / 2 - (dy / len) * delta;
          next[n++] = (py + qy) / 2 + (dx / len) * delta;
          next[n++] = qx;
          next[n++] = qy;
        }
        const built = next;
        next = points;
        points = built;
        length = n;
      }
      const width = (1.5 + 2 * random()) * u;
      ctx.beginPath();
      ctx.moveTo(points[0], points[1]);
      for (let i = 2; i < length; i += 2) ctx.lineTo(points[i], points[i + 1]);
      ctx.strokeStyle = r.rampAt(0.45, 0.1 * life);
      ctx.lineWidth = 9 * width;
      ctx.stroke();
      ctx.strokeStyle = `rgba(255,245,220,${0.85 * life})`;
      ctx.lineWidth = width;
      ctx.stroke();
    }
  }
  ctx.restore();
}
