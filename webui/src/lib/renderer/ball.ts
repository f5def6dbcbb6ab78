// The bouncing ball: it rests on the first word, hops from word to word on the placed rows of the
// frame, jumps high between rows and bounces twice in place to count a cued row in.
import { springImpulse, springStep, trailCount, trailSpacing } from "./helpers";
import type { LyricRenderer } from "./LyricRenderer";
import type { BallHop, Matrix2D, RowPlacement } from "./types";

export interface BallPosition {
  x: number;
  y: number;
  target: RowPlacement;
}

const map = (m: Matrix2D, x: number, y: number): [number, number] => [m.a * x + m.c * y + m.e, m.b * x + m.d * y + m.f];

function invert(m: Matrix2D): Matrix2D {
  const det = m.a * m.d - m.b * m.c;
  return {
    a: m.d / det,
    b: -m.b / det,
    c: -m.c / det,
    d: m.a / det,
    e: (m.c * m.f - m.d * m.e) / det,
    f: (m.b * m.e - m.a * m.f) / det,
  };
}

/** The ball's position in frame coordinates at t and the placed row it belongs to, or null. */
export function ballAt(r: LyricRenderer, t: number): BallPosition | null {
  const hops = r.hops;
  if (hops.length === 0) return null;
  let current = 0;
  while (current + 1 < hops.length && hops[current + 1].launch <= t) current++;
  let target = r.placed.get(hops[current].row);
  if (!target) {
    const first = r.placed.values().next();
    if (first.done) return null;
    target = first.value;
  }
  const fs = r.scene!.style.text.size * r.u;
  const point = (hop: BallHop): [number, number] => {
    const x = hop.g.x + hop.g.w / 2;
    const placement = r.placed.get(hop.row);
    if (placement) return map(placement.m, x, -0.95 * fs);
    return map(target.m, x + target.anchor * (target.row.width - hop.row.width), -0.95 * fs);
  };
  const s = Math.max(0, current - 8);
  let [x, y] = point(hops[s]);
  let [px, py] = [x, y];
  let lift = 0;
  for (let n = s + 1; n <= current; n++) {
    const hop = hops[n];
    const [nx, ny] = point(hop);
    const step = springStep(t - hop.launch, hop.dur);
    x += (nx - px) * step;
    y += (ny - py) * step;
    lift += hop.lift * springImpulse(t - hop.launch, hop.dur);
    px = nx;
    py = ny;
  }
  const scale = Math.hypot(target.m.a, target.m.b);
  return { x, y: y - Math.max(0, lift) * fs * 0.5 * scale, target };
}

/** Draws the ball and its fading trail on the row it belongs to. */
export function drawBall(r: LyricRenderer, t: number): void {
  const b = ballAt(r, t);
  if (!b || b.target.alpha <= 0.001) return;
  const ctx = r.ctx;
  const text = r.scene!.style.text;
  const u = r.u;
  const { target } = b;
  const toRow = invert(target.m);
  const fs = text.size * u;
  const radius = Math.max(4 * u, 0.16 * fs);
  const fill = r.sungFill(t);

  ctx.save();
  ctx.setTransform(target.m);
  ctx.globalAlpha = target.alpha;
  ctx.shadowColor = "transparent";
  ctx.shadowBlur = 0;
  ctx.shadowOffsetX = 0;
  ctx.shadowOffsetY = 0;
  ctx.fillStyle = fill;
  for (let n = trailCount; n >= 1; n--) {
    const p = ballAt(r, t - trailSpacing * n);
    if (!p) continue;
    const [x, y] = map(toRow, p.x, p.y);
    const k = 1 - n / (trailCount + 1);
    ctx.globalAlpha = target.alpha * k * k * 0.6;
    ctx.beginPath();
    ctx.arc(x, y, radius * (0.45 + 0.55 * k), 0, 2 * Math.PI);
    ctx.fill();
  }

  ctx.globalAlpha = target.alpha;
  if (text.glow > 0) {
    ctx.shadowColor = r.rampAt(0.5, 0.9);
    ctx.shadowBlur = text.glow * u;
  } else if (text.shadow > 0) {
    ctx.shadowColor = "rgba(0,0,0,0.75)";
    ctx.shadowBlur = text.shadow * u;
    ctx.shadowOffsetY = 0.2 * text.shadow * u;
  }
  const [x, y] = map(toRow, b.x, b.y);
  ctx.beginPath();
  ctx.arc(x, y, radius, 0, 2 * Math.PI);
  if (text.stroke > 0) {
    ctx.strokeStyle = text.sungStroke ?? text.strokeColor;
    ctx.lineWidth = text.stroke * 2 * u;
    ctx.stroke();
    ctx.shadowColor = "transparent";
    ctx.shadowBlur = 0;
    ctx.shadowOffsetY = 0;
  }
  ctx.fillStyle = fill;
  ctx.fill();
  ctx.restore();
}
