// The sound-driven figures drawn behind the lyrics. Each is a function of the time, the analysis
// frame, the style and the frame size alone: figures that need a random layout re-seed their
// generator in every frame, so a moment looks the same in the preview, a thumbnail and the export,
// whatever was drawn before it. `p` is the frame's visualizer fade (0 at rest, 1 in full).
import type { AnalysisFrame } from "@/lib/analysis";
import { clamp01, hexToRgb, mulberry32, rgbaString, seeds } from "./helpers";
import { fontStack } from "./fonts";
import type { LyricRenderer } from "./LyricRenderer";

const TAU = 2 * Math.PI;

// Scratch buffers reused by every frame, so that drawing allocates no arrays. Drawing is
// single-threaded and each figure fills what it reads before reading it.
const scratchA = new Float64Array(256);
const points = new Float64Array(2 * 64);
const stars = { x: new Float64Array(110), y: new Float64Array(110), level: new Float64Array(110) };

/** The level of band min(63, floor(clamp01(x) x 64 x reach)). */
export function level(frame: AnalysisFrame, x: number, reach = 0.75): number {
  return frame.bars[Math.min(63, Math.floor(clamp01(x) * 64 * reach))];
}

/** The vertical centre of the centred figures, by the text position. */
export function vizY(r: LyricRenderer): number {
  const { height, style } = r.scene!;
  const position = style.text.position;
  return position === "bottom" ? 0.4 * height : position === "top" ? 0.6 * height : 0.5 * height;
}

/**
 * Begins a path through a closed ring of points given as x, y pairs: quadratic curves from
 * midpoint to midpoint with the points as control points, closed. Only builds the path.
 */
export function smoothClosed(r: LyricRenderer, xy: ArrayLike<number>, count = xy.length / 2): void {
  const ctx = r.ctx;
  const n = count;
  const first = 1 % n;
  ctx.beginPath();
  ctx.moveTo((xy[0] + xy[2 * first]) / 2, (xy[1] + xy[2 * first + 1]) / 2);
  for (let i = 1; i <= n; i++) {
    const c = i % n;
    const d = (i + 1) % n;
    ctx.quadraticCurveTo(xy[2 * c], xy[2 * c + 1], (xy[2 * c] + xy[2 * d]) / 2, (xy[2 * c + 1] + xy[2 * d + 1]) / 2);
  }
  ctx.closePath();
}

function line(r: LyricRenderer, x0: number, y0: number, x1: number, y1: number): void {
  const ctx = r.ctx;
  ctx.beginPath();
  ctx.moveTo(x0, y0);
  ctx.lineTo(x1, y1);
  ctx.stroke();
}

function circle(r: LyricRenderer, x: number, y: number, radius: number): void {
  const ctx = r.ctx;
  ctx.beginPath();
  ctx.arc(x, y, radius, 0, TAU);
}

export function drawRing(r: LyricRenderer, t: number, frame: AnalysisFrame, kick: number, p: number): void {
  const { width: W, height: H, style } = r.scene!;
  const { size, intensity } = style.visualizer;
  const ctx = r.ctx;
  const u = r.u;
  const R = 400 * u * size * (0.55 + 0.45 * p) + 26 * u * kick;
  const L = 130 * u * size * intensity;
  const f = 0.08 * Math.sin(0.08 * t);
  ctx.save();
  ctx.translate(W / 2, H / 2);
  ctx.rotate(-0.85 * Math.PI * (1 - p));
  ctx.lineCap = "round";
  circle(r, 0, 0, R);
  ctx.strokeStyle = rgbaString(hexToRgb(style.text.idle), 0.12 * p);
  ctx.lineWidth = 1.5 * u;
  ctx.stroke();
  if (kick > 0.02) {
    const k1 = Math.min(1, kick);
    circle(r, 0, 0, R + 90 * u * (1 - k1));
    ctx.strokeStyle = r.rampAt(0.5, 0.45 * k1);
    ctx.lineWidth = (2 + 4 * kick) * u;
    ctx.stroke();
  }
  ctx.lineWidth = 5 * u * size;
  for (let b = 0; b < 64; b++) {
    const q = clamp01(1.5 * p - (0.5 * b) / 64);
    if (q <= 0) continue;
    const v = frame.bars[b];
    const length = 6 * u + v * L * (1 + 0.5 * kick);
    const theta = (Math.PI * b) / 63;
    ctx.strokeStyle = r.rampAt(b / 63 + f, (0.4 + 0.6 * v) * q);
    ctx.beginPath();
    for (let sigma = 1; sigma >= -1; sigma -= 2) {
      const phi = -Math.PI / 2 + sigma * theta;
      const c = Math.cos(phi);
      const s = Math.sin(phi);
      ctx.moveTo(R * c, R * s);
      ctx.lineTo((R + length) * c, (R + length) * s);
    }
    ctx.stroke();
  }
  ctx.restore();
}

export function drawBars(r: LyricRenderer, frame: AnalysisFrame, kick: number, p: number): void {
  const { width: W, height: H, style } = r.scene!;
  const { size, intensity } = style.visualizer;
  const ctx = r.ctx;
  const u = r.u;
  const m = 60 * u;
  const s = (W - 2 * m) / 128;
  const y0 = H - 70 * u;
  const P = 0.26 * H * size * intensity;
  ctx.save();
  ctx.lineWidth = Math.max(1, 0.62 * s);
  ctx.lineCap = "round";
  for (let a = 0; a < 128; a++) {
    const band = a < 64 ? 63 - a : a - 64;
    const v = frame.bars[band] * p;
    const h = 4 * u + v * P * (1 + 0.3 * kick);
    const x = m + s * (a + 0.5);
    ctx.strokeStyle = r.rampAt(a / 127, 0.5 + 0.5 * v);
    line(r, x, y0, x, y0 - h);
    ctx.strokeStyle = r.rampAt(a / 127, 0.12);
    line(r, x, y0 + 10 * u, x, y0 + 10 * u + 0.3 * h);
  }
  ctx.restore();
}

export function drawWave(r: LyricRenderer, t: number, frame: AnalysisFrame, bass: number, p: number): void {
  const { width: W, height: H, style } = r.scene!;
  const { size, intensity } = style.visualizer;
  const ctx = r.ctx;
  const u = r.u;
  const yb = style.text.position === "center" ? 0.8 * H : 0.5 * H;
  const A = 150 * u * size * intensity * p;
  const e = scratchA;
  for (let k = 0; k <= 48; k++) e[k] = level(frame, Math.abs(k / 48 - 0.5) * 2, 0.7) * Math.sin((Math.PI * k) / 48);
  ctx.save();
  ctx.globalCompositeOperation = "lighter";
  for (let j = 0; j < 3; j++) {
    const rj = 1 - 0.28 * j;
    const phase = t * (1.2 + 0.7 * j) + j;
    ctx.beginPath();
    for (let k = 0; k <= 48; k++) {
      const y = yb - (e[k] * A * rj * (1 + 0.18 * Math.sin(0.45 * k + phase)) + (2 + 6 * bass) * u);
      if (k === 0) ctx.moveTo(0, y);
      else ctx.lineTo((W * k) / 48, y);
    }
    for (let k = 48; k >= 0; k--) {
      ctx.lineTo((W * k) / 48, yb + (e[k] * A * rj * (1 + 0.18 * Math.sin(0.45 * k + phase)) + (2 + 6 * bass) * u));
    }
    ctx.closePath();
    const g = ctx.createLinearGradient(0, 0, W, 0);
    g.addColorStop(0, r.rampAt(0, 0));
    g.addColorStop(0.3, r.rampAt(0.2 + 0.2 * j, 0.35));
    g.addColorStop(0.7, r.rampAt(0.6 + 0.15 * j, 0.35));
    g.addColorStop(1, r.rampAt(1, 0));
    ctx.fillStyle = g;
    ctx.fill();
  }
  ctx.restore();
}

export function drawOrb(r: LyricRenderer, t: number, frame: AnalysisFrame, bass: number, kick: number, p: number): void {
  const { width: W, height: H, style } = r.scene!;
  const { size, intensity } = style.visualizer;
  const ctx = r.ctx;
  const u = r.u;
  const cx = W / 2;
  const cy = vizY(r);
  const Rb = 230 * u * size * (0.6 + 0.4 * p) * (1 + 0.15 * bass);
  const A = 70 * u * size * intensity * p;
  const h = scratchA;
  for (let k = 0; k < 48; k++) h[k] = level(frame, 1 - Math.abs((2 * k) / 48 - 1), 0.6);
  ctx.save();
  ctx.globalCompositeOperation = "lighter";
  const glow = ctx.createRadialGradient(cx, cy, 0.3 * Rb, cx, cy, 2.2 * Rb);
  glow.addColorStop(0, r.rampAt(0.5, 0.18 + 0.15 * kick));
  glow.addColorStop(1, r.rampAt(0.5, 0));
  ctx.fillStyle = glow;
  // Past its outer circle the glow adds nothing: only its square is filled.
  const reach = 2.2 * Rb;
  const x0 = Math.max(0, Math.floor(cx - reach));
  const y0 = Math.max(0, Math.floor(cy - reach));
  ctx.fillRect(x0, y0, Math.min(W, Math.ceil(cx + reach)) - x0, Math.min(H, Math.ceil(cy + reach)) - y0);
  ctx.lineWidth = 1.5 * u;
  for (let j = 0; j < 3; j++) {
    const omega = t * (0.12 + 0.07 * j) * (j === 1 ? -1 : 1);
    for (let k = 0; k < 48; k++) {
      const s = (h[(k + 47) % 48] + 2 * h[k] + h[(k + 1) % 48]) / 4;
      const radius = Rb * (1 - 0.1 * j) + s * A * (1 - 0.3 * j);
      const angle = (TAU * k) / 48 + omega;
      points[2 * k] = cx + radius * Math.cos(angle);
      points[2 * k + 1] = cy + radius * Math.sin(angle);
    }
    smoothClosed(r, points, 48);
    const g = ctx.createRadialGradient(cx, cy, 0, cx, cy, 1.3 * Rb);
    g.addColorStop(0, r.rampAt(0.4 * j, 0));
    g.addColorStop(0.75, r.rampAt(0.2 + 0.35 * j, 0.08));
    g.addColorStop(1, r.rampAt(0.4 + 0.3 * j, 0.22));
    ctx.fillStyle = g;
    ctx.fill();
    ctx.strokeStyle = r.rampAt(0.45 * j, 0.5 * p);
    ctx.stroke();
  }
  ctx.restore();
}

/** Strokes the smooth spectrum line of 129 samples d over [m, m + span] at baseline y, gain a. */
function strokeSpectrum(r: LyricRenderer, d: ArrayLike<number>, m: number, y: number, span: number, a: number): void {
  const ctx = r.ctx;
  ctx.beginPath();
  ctx.moveTo(m, y);
  for (let k = 1; k <= 128; k++) {
    const x0 = m + ((k - 1) / 128) * span;
    const x1 = m + (k / 128) * span;
    ctx.quadraticCurveTo(x0, y - d[k - 1] * a, (x0 + x1) / 2, y - ((d[k - 1] + d[k]) / 2) * a);
  }
  ctx.lineTo(m + span, y);
  ctx.stroke();
}

export function drawLine(r: LyricRenderer, frame: AnalysisFrame, p: number): void {
  const { width: W, height: H, style } = r.scene!;
  const { size, intensity } = style.visualizer;
  const ctx = r.ctx;
  const u = r.u;
  const position = style.text.position;
  const y = position === "bottom" ? 0.56 * H : position === "top" ? 0.78 * H : 0.83 * H;
  const m = r.margin();
  const span = W - 2 * m;
  const A = 120 * u * size * intensity * p;
  const d = scratchA;
  for (let k = 0; k <= 128; k++) d[k] = level(frame, Math.abs(k / 128 - 0.5) * 2) * Math.sin((Math.PI * k) / 128) ** 0.8;
  for (let k = 1; k <= 127; k++) d[k] = (d[k - 1] + 2 * d[k] + d[k + 1]) / 4;
  ctx.save();
  const g = ctx.createLinearGradient(m, 0, W - m, 0);
  g.addColorStop(0, r.rampAt(0, 0));
  g.addColorStop(0.2, r.rampAt(0.2, 0.9));
  g.addColorStop(0.5, r.rampAt(0.5, 1));
  g.addColorStop(0.8, r.rampAt(0.8, 0.9));
  g.addColorStop(1, r.rampAt(1, 0));
  ctx.strokeStyle = g;
  ctx.lineJoin = "round";
  ctx.globalAlpha *= 0.25;
  ctx.lineWidth = 1.2 * u;
  line(r, m, y, W - m, y);
  ctx.globalAlpha *= 4;
  ctx.lineWidth = 2.2 * u * size;
  strokeSpectrum(r, d, m, y, span, A);
  ctx.globalAlpha *= 0.3;
  strokeSpectrum(r, d, m, y, span, -0.35 * A);
  ctx.restore();
}

export function drawPulse(r: LyricRenderer, t: number, bass: number, kick: number, p: number): void {
  const { width: W, style } = r.scene!;
  const size = style.visualizer.size;
  const ctx = r.ctx;
  const u = r.u;
  const cx = W / 2;
  const cy = vizY(r);
  const c = 170 * u * size * (0.7 + 0.3 * p);
  ctx.save();
  for (let n = 0; n < 6; n++) {
    circle(r, cx, cy, c * (1 + 0.3 * n) + 34 * u * bass * (1 + 0.4 * n) + 5 * u * Math.sin(0.7 * t + 1.3 * n));
    ctx.strokeStyle = r.rampAt(n / 5, (0.55 - 0.08 * n) * p);
    ctx.lineWidth = (n === 0 ? 2 : 1.2) * u;
    ctx.stroke();
  }
  if (kick > 0.03) {
    const e = Math.min(1, kick);
    circle(r, cx, cy, c * (1 + 1.8 * (1 - e)));
    ctx.strokeStyle = r.rampAt(0.5, 0.5 * e);
    ctx.lineWidth = (1 + 3 * e) * u;
    ctx.stroke();
  }
  const g = ctx.createRadialGradient(cx, cy, 0, cx, cy, 0.9 * c);
  g.addColorStop(0, r.rampAt(0.5, 0.35 + 0.3 * bass));
  g.addColorStop(1, r.rampAt(0.5, 0));
  ctx.globalCompositeOperation = "lighter";
  ctx.fillStyle = g;
  ctx.fillRect(cx - c, cy - c, 2 * c, 2 * c);
  ctx.restore();
}

/** Most dots a spoke shows: dot k is drawn while its alpha 1 - k/10 is above zero. */
const dotsPerSpoke = 10;

export function drawDots(r: LyricRenderer, t: number, frame: AnalysisFrame, p: number): void {
  const { width: W, style } = r.scene!;
  const { size, intensity } = style.visualizer;
  const ctx = r.ctx;
  const u = r.u;
  const cx = W / 2;
  const cy = vizY(r);
  const c = 300 * u * size * (0.6 + 0.4 * p);
  const l = 13 * u * size;
  ctx.save();
  for (let e = 0; e < 96; e++) {
    const angle = (TAU * e) / 96 + 0.22 * t;
    const q = level(frame, 1 - Math.abs((2 * e) / 96 - 1), 0.8);
    const m = Math.min(dotsPerSpoke - 1, Math.round(q * 8 * intensity * p));
    const cos = Math.cos(angle);
    const sin = Math.sin(angle);
    for (let k = 0; k <= m; k++) {
      const radius = c + k * l;
      ctx.fillStyle = r.rampAt(k / 8, k === 0 ? 0.35 : 1 - k / 10);
      circle(r, cx + radius * cos, cy + radius * sin, 3.2 * u * size * (1 - 0.07 * k));
      ctx.fill();
    }
  }
  ctx.restore();
}

export function drawBlocks(r: LyricRenderer, frame: AnalysisFrame, p: number): void {
  const { width: W, height: H, style } = r.scene!;
  const { size, intensity } = style.visualizer;
  const ctx = r.ctx;
  const u = r.u;
  const m = r.margin();
  const cw = (W - 2 * m) / 36;
  const rh = (0.26 * H * size) / 14;
  const yb = H - 60 * u;
  ctx.save();
  for (let col = 0; col < 36; col++) {
    const L = level(frame, Math.abs(col / 35 - 0.5) * 2, 0.8) * 14 * intensity * p;
    const x = m + col * cw + 0.14 * cw;
    for (let e = 0; e < 14; e++) {
      const q = clamp01(L - e);
      ctx.fillStyle = r.rampAt(e / 13, q > 0 ? 0.25 + 0.7 * q : 0.06);
      ctx.fillRect(x, yb - (e + 1) * rh + 0.14 * rh, 0.72 * cw, 0.72 * rh);
    }
  }
  ctx.restore();
}

export function drawHalo(r: LyricRenderer, t: number, frame: AnalysisFrame, bass: number, p: number): void {
  const { width: W, style } = r.scene!;
  const { size, intensity } = style.visualizer;
  const ctx = r.ctx;
  const u = r.u;
  const cx = W / 2;
  const cy = vizY(r);
  const Rc = 150 * u * size * (0.7 + 0.3 * p) * (1 + 0.1 * bass);
  ctx.save();
  ctx.globalCompositeOperation = "lighter";
  const g = ctx.createRadialGradient(cx, cy, 0, cx, cy, 2.4 * Rc);
  g.addColorStop(0, r.rampAt(1, 0.5 * p));
  g.addColorStop(0.35, r.rampAt(0.6, 0.22 * p));
  g.addColorStop(1, r.rampAt(0, 0));
  ctx.fillStyle = g;
  ctx.fillRect(cx - 2.4 * Rc, cy - 2.4 * Rc, 4.8 * Rc, 4.8 * Rc);
  ctx.lineCap = "round";
  ctx.lineWidth = 1.3 * u * size;
  const inner = 1.2 * Rc;
  for (let n = 0; n < 180; n++) {
    const angle = (TAU * n) / 180 + 0.04 * t;
    const q = level(frame, 1 - Math.abs((2 * n) / 180 - 1), 0.7);
    const outer = inner + (14 * u + q * 170 * u * size * intensity) * p;
    const cos = Math.cos(angle);
    const sin = Math.sin(angle);
    ctx.strokeStyle = r.rampAt(0.3 + 0.7 * q, 0.2 + 0.6 * q);
    line(r, cx + inner * cos, cy + inner * sin, cx + outer * cos, cy + outer * sin);
  }
  ctx.restore();
}

/** Number of stars of "constellation" for a frame size: 110 at full HD and above. */
export function starCount(width: number, height: number): number {
  return Math.round(Math.min(110, (70 * width * height) / 2073600 + 40));
}

export function drawConstellation(r: LyricRenderer, t: number, frame: AnalysisFrame, bass: number, p: number): void {
  const { width: W, height: H, style } = r.scene!;
  const { size, intensity } = style.visualizer;
  const ctx = r.ctx;
  const u = r.u;
  const random = mulberry32(seeds.constellation);
  const n = starCount(W, H);
  const { x: xs, y: ys, level: ls } = stars;
  for (let i = 0; i < n; i++) {
    const x0 = random() * W;
    const y0 = random() * H;
    const phase = random() * TAU;
    const x = x0 + 30 * u * Math.sin(0.05 * t + phase);
    xs[i] = x;
    ys[i] = y0 + 20 * u * Math.cos(0.04 * t + phase);
    ls[i] = level(frame, x / W, 0.8);
  }
  ctx.save();
  ctx.lineWidth = u;
  const D = 220 * u * size;
  for (let i = 0; i < n; i++) {
    for (let j = i + 1; j < n; j++) {
      const d = Math.hypot(xs[j] - xs[i], ys[j] - ys[i]);
      if (d > D) continue;
      ctx.strokeStyle = r.rampAt(0.2 + (0.6 * ys[i]) / H, (1 - d / D) * (0.08 + 0.35 * (ls[i] + ls[j]) * intensity) * p);
      line(r, xs[i], ys[i], xs[j], ys[j]);
    }
  }
  ctx.globalCompositeOperation = "lighter";
  for (let i = 0; i < n; i++) {
    const s = (1.2 + 3.5 * ls[i] + 1.5 * bass) * u * size;
    const g = ctx.createRadialGradient(xs[i], ys[i], 0, xs[i], ys[i], 5 * s);
    g.addColorStop(0, r.rampAt(0.5 + 0.5 * ls[i], 0.9 * p));
    g.addColorStop(0.2, r.rampAt(0.5, 0.35 * p));
    g.addColorStop(1, r.rampAt(0, 0));
    ctx.fillStyle = g;
    ctx.fillRect(xs[i] - 5 * s, ys[i] - 5 * s, 10 * s, 10 * s);
  }
  ctx.restore();
}

export function drawRibbon(r: LyricRenderer, t: number, frame: AnalysisFrame, bass: number, p: number): void {
  const { width: W, height: H, style } = r.scene!;
  const { size, intensity } = style.visualizer;
  const ctx = r.ctx;
  const u = r.u;
  const yc = style.text.position === "center" ? 0.74 * H : 0.5 * H;
  ctx.save();
  ctx.globalCompositeOperation = "lighter";
  ctx.lineWidth = u;
  for (let s = 0; s < 4; s++) {
    const lambda = level(frame, s / 4 + 0.05, 0.6);
    const F = (40 + 170 * lambda * intensity) * u * size * p;
    for (let j = 0; j < 14; j++) {
      const o = (j - 7) * 3.2 * u * size * (1 + bass);
      ctx.strokeStyle = r.rampAt(s / 3, (0.08 + 0.22 * lambda) * (1 - Math.abs(j - 7) / 9));
      ctx.beginPath();
      for (let n = 0; n <= 64; n++) {
        const c = n / 64;
        const y =
          yc +
          F * Math.sin(Math.PI * c * (1.4 + 0.35 * s) + t * (0.5 + 0.17 * s) + 1.7 * s) +
          0.35 * F * Math.sin(3.1 * Math.PI * c - 0.33 * t + 0.08 * j) +
          o * Math.sin(Math.PI * c + s);
        if (n === 0) ctx.moveTo(c * W, y);
        else ctx.lineTo(c * W, y);
      }
      ctx.stroke();
    }
  }
  ctx.restore();
}

/** Number of rain streaks for a frame width: 240 at 1920. */
export function streakCount(width: number): number {
  return Math.round((180 * width) / 1920 + 60);
}

export function drawRain(r: LyricRenderer, t: number, frame: AnalysisFrame, p: number): void {
  const { width: W, height: H, style } = r.scene!;
  const { size, intensity } = style.visualizer;
  const ctx = r.ctx;
  const u = r.u;
  const random = mulberry32(seeds.rain);
  const n = streakCount(W);
  ctx.save();
  ctx.lineWidth = 1.3 * u * size;
  ctx.lineCap = "round";
  for (let i = 0; i < n; i++) {
    const x0 = random() * (W + 0.12 * H);
    const v = (500 + 700 * random()) * u;
    const len = (40 + 120 * random()) * u * size;
    const period = H + 2 * len;
    const y = ((((random() * H + v * t) % period) + period) % period) - len;
    const x = x0 - 0.12 * y;
    const lambda = level(frame, clamp01(x / W), 0.8);
    ctx.strokeStyle = r.rampAt(random(), (0.12 + 0.8 * lambda * intensity) * p);
    line(r, x, y, x + 0.12 * len, y - len);
  }
  ctx.restore();
}

export function drawHorizon(r: LyricRenderer, t: number, frame: AnalysisFrame, kick: number, p: number): void {
  const { width: W, height: H, style } = r.scene!;
  const { size, intensity } = style.visualizer;
  const ground = style.background.color2;
  const ctx = r.ctx;
  const u = r.u;
  const yh = 0.64 * H;
  const Rs = 230 * u * size * (0.8 + 0.2 * p);
  const cx = W / 2;
  const ys = yh - 0.25 * Rs;
  ctx.save();
  const sky = ctx.createRadialGradient(cx, ys, 0.5 * Rs, cx, ys, 2.6 * Rs);
  sky.addColorStop(0, r.rampAt(0.7, 0.35));
  sky.addColorStop(1, r.rampAt(0.7, 0));
  ctx.fillStyle = sky;
  ctx.fillRect(0, 0, W, yh);

  ctx.save();
  ctx.beginPath();
  for (let e = 0; e < 12; e++) {
    const ye = ys - Rs + (e * Rs) / 6;
    const gap = e < 6 ? 0 : ((e - 5) / 6) * (Rs / 12) * 0.9;
    ctx.rect(cx - Rs, ye + gap, 2 * Rs, Rs / 6 - gap);
  }
  ctx.rect(0, 0, W, ys - Rs);
  ctx.clip();
  const sun = ctx.createLinearGradient(0, ys - Rs, 0, ys + Rs);
  sun.addColorStop(0, r.rampAt(1));
  sun.addColorStop(1, r.rampAt(0.35));
  ctx.fillStyle = sun;
  circle(r, cx, ys, Rs);
  ctx.fill();
  ctx.restore();

  ctx.beginPath();
  ctx.moveTo(0, yh);
  for (let k = 0; k <= 64; k++) {
    const lift = (8 * u + level(frame, 1 - Math.abs(k / 64 - 0.5) * 2, 0.7) * 150 * u * size * intensity) * p;
    ctx.lineTo((W * k) / 64, yh - lift);
  }
  ctx.lineTo(W, yh);
  ctx.closePath();
  ctx.fillStyle = ground;
  ctx.fill();
  ctx.strokeStyle = r.rampAt(0.2, 0.6);
  ctx.lineWidth = 1.5 * u;
  ctx.stroke();

  ctx.fillRect(0, yh, W, H - yh);

  ctx.beginPath();
  for (let e = -14; e <= 14; e++) {
    ctx.moveTo(cx + 0.02 * e * W, yh);
    ctx.lineTo(cx + 0.2 * e * W, H);
  }
  const phase = (((0.6 * t) % 1) + 1) % 1;
  for (let i = 0; i < 14; i++) {
    const y = yh + (H - yh) * ((i + phase) / 14) ** 2.4;
    ctx.moveTo(0, y);
    ctx.lineTo(W, y);
  }
  ctx.strokeStyle = r.rampAt(0, 0.35 + 0.4 * kick);
  ctx.lineWidth = 1.3 * u;
  ctx.stroke();
  ctx.restore();
}

/** The bands the four bars of "badge" show. */
export const badgeBands = [2, 9, 20, 36] as const;

export function drawBadge(r: LyricRenderer, frame: AnalysisFrame, p: number): void {
  const { height: H, style, title, artist } = r.scene!;
  const { size, intensity } = style.visualizer;
  const ctx = r.ctx;
  const u = r.u;
  const m = r.margin();
  const yb = H - 0.75 * m;
  ctx.save();
  ctx.fillStyle = style.text.idle;
  for (let i = 0; i < 4; i++) {
    const h = (10 + 110 * frame.bars[badgeBands[i]] * intensity) * u * size * p;
    ctx.fillRect(m + i * 18 * u, yb - h, 15 * u, h);
  }
  const label = artist && title ? `${artist} - ${title}` : artist || title;
  if (label) {
    ctx.font = `700 ${Math.round(40 * u * size)}px ${fontStack(style)}`;
    ctx.textBaseline = "alphabetic";
    ctx.textAlign = "left";
    ctx.fillText(label, m + 4 * 18 * u + 18 * u, yb - 4 * u);
  }
  ctx.restore();
}

/** Draws the style's visualizer, if any, at the opacity already set on the context. */
export function drawVisualizer(
  r: LyricRenderer,
  t: number,
  frame: AnalysisFrame,
  bass: number,
  kick: number,
  vizAlpha: number,
): void {
  switch (r.scene!.style.visualizer.kind) {
    case "ring":
      return r.drawRing(t, frame, kick, vizAlpha);
    case "bars":
      return r.drawBars(frame, kick, vizAlpha);
    case "wave":
      return r.drawWave(t, frame, bass, vizAlpha);
    case "orb":
      return r.drawOrb(t, frame, bass, kick, vizAlpha);
    case "line":
      return r.drawLine(frame, vizAlpha);
    case "pulse":
      return r.drawPulse(t, bass, kick, vizAlpha);
    case "dots":
      return r.drawDots(t, frame, vizAlpha);
    case "blocks":
      return r.drawBlocks(frame, vizAlpha);
    case "halo":
      return r.drawHalo(t, frame, bass, vizAlpha);
    case "constellation":
      return r.drawConstellation(t, frame, bass, vizAlpha);
    case "ribbon":
      return r.drawRibbon(t, frame, bass, vizAlpha);
    case "rain":
      return r.drawRain(t, frame, vizAlpha);
    case "horizon":
      return r.drawHorizon(t, frame, kick, vizAlpha);
    case "badge":
      return r.drawBadge(frame, vizAlpha);
    case "none":
      return;
  }
}
