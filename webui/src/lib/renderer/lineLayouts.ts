// The six line layouts, which decide which rows are on screen, where, how large and how opaque,
// and the countdown bar of a row that follows a long pause. Every position follows from the time
// and the rows alone, so a seek shows the same picture as playing up to it.
import type { TextAlign } from "@/lib/schema";
import { easeOutCubic as E, clamp01, hexToRgb, nextRowAfter, rgbaString } from "./helpers";
import type { LyricRenderer } from "./LyricRenderer";
import type { LayoutRow } from "./types";

const fontSize = (r: LyricRenderer) => r.scene!.style.text.size * r.u;

/** Extra room below each row for the romanized row and the ball. */
export function lineExtra(r: LyricRenderer): number {
  const { text, effects } = r.scene!.style;
  const romanOn = text.roman && r.rows.some((row) => row.roman !== undefined);
  const roman = romanOn ? 0.35 + 1.1 * text.romanScale : 0;
  let ballRoom = 0;
  if (effects.ball) {
    const k = romanOn ? 0.78 + 1.1 * text.romanScale : 0.75;
    ballRoom = Math.max(0, 1.86 + k - text.lineHeight - roman);
  }
  return fontSize(r) * (roman + ballRoom);
}

/** Distance between consecutive rows. */
export function lineStep(r: LyricRenderer): number {
  return fontSize(r) * r.scene!.style.text.lineHeight + lineExtra(r);
}

/** The default layout: a scrolling column with the sung row at the anchor. */
export function drawScroll(r: LyricRenderer, t: number, textAlpha: number): void {
  const rows = r.rows;
  const height = r.scene!.height;
  const o = r.activeRow(t);
  const step = lineStep(r);
  const base = Math.max(0, o - 4);
  let pos = base;
  for (let k = base + 1; k <= o; k++) pos += E((t - rows[k - 1].end) / 0.5);
  const anchor = r.anchorY();
  const edge = 0.12 * height;
  const fill = r.sungFill(t);
  for (let i = Math.max(0, o - 5); i <= Math.min(rows.length - 1, o + 5); i++) {
    const y = anchor + (i - pos) * step;
    const d = Math.abs(i - pos);
    const alpha = Math.max(0.14, 1 - 0.3 * d) * textAlpha * clamp01(Math.min(y, height - y) / edge);
    r.drawRow(rows[i], y, alpha, 1 - 0.12 * Math.min(d, 1), t, i === o, fill);
  }
  drawCountdown(r, t, rows[o], anchor + (o - pos) * step - 1.4 * fontSize(r));
}

/** Two fixed slots with the rows alternating between them; duet aligns them left and right. */
export function drawClassic(r: LyricRenderer, t: number, textAlpha: number, duet: boolean): void {
  const rows = r.rows;
  const text = r.scene!.style.text;
  const u = r.u;
  const o = r.activeRow(t);
  const step = lineStep(r);
  const c = r.anchorY() - lineExtra(r) / 2;
  const fill = r.sungFill(t);
  const row = rows[o];
  const switchAt = row.start + nextRowAfter * (row.end - row.start);
  const slotY = (slot: number) => (slot === 0 ? c - step / 2 : c + step / 2);
  const slotAlign = (slot: number): TextAlign => (duet ? (slot === 0 ? "left" : "right") : text.align);
  for (const slot of [0, 1]) {
    let index = o;
    let p = 1;
    if (slot !== o % 2) {
      if (o > 0 && t < switchAt) index = o - 1;
      else {
        index = o + 1;
        p = o === 0 ? 1 : E((t - switchAt) / 0.3);
      }
    }
    if (index >= rows.length) continue;
    r.drawRow(rows[index], slotY(slot) + (1 - p) * 12 * u, textAlpha * p, 1, t, true, fill, slotAlign(slot));
  }
  const align = slotAlign(o % 2);
  const x = Math.max(40 * u, r.rowX(row, align) - 55 * u);
  drawCountdown(r, t, row, slotY(o % 2), align, x);
}

/** One row at a time; reveal brings its words in one by one. */
export function drawSingle(r: LyricRenderer, t: number, textAlpha: number, reveal: boolean): void {
  const rows = r.rows;
  const align = r.scene!.style.text.align;
  const o = r.activeRow(t);
  const step = lineStep(r);
  const c = r.anchorY();
  const fill = r.sungFill(t);
  const q = o > 0 ? E((t - rows[o - 1].end) / 0.45) : 1;
  if (o > 0 && q < 1) r.drawRow(rows[o - 1], c - q * step * 0.8, (1 - q) * textAlpha, 1, t, true, fill, align);
  if (reveal) {
    r.drawRow(rows[o], c, textAlpha, 1, t, true, fill, align, true);
  } else {
    r.drawRow(rows[o], c + (1 - q) * step * 0.85, textAlpha * (0.55 + 0.45 * q), 0.72 + 0.28 * q, t, true, fill);
    if (o + 1 < rows.length) r.drawRow(rows[o + 1], c + 0.85 * step, textAlpha * 0.55 * q, 0.72, t, false, fill);
  }
  drawCountdown(r, t, rows[o], c - 1.4 * fontSize(r));
}

/** The current word large, its row small below it. */
export function drawWord(r: LyricRenderer, t: number, textAlpha: number): void {
  const ctx = r.ctx;
  const scene = r.scene!;
  const style = scene.style;
  const text = style.text;
  const u = r.u;
  const row = r.rows[r.activeRow(t)];
  let k = 0;
  row.glyphs.forEach((g, i) => {
    if (g.start <= t) k = i;
  });
  const g = row.glyphs[k];
  const big = 2.1 * fontSize(r);
  const y0 = r.anchorY();
  const started = t >= g.start;
  const m = started ? E((t - g.start) / 0.18) : 0;
  const fill = r.sungFill(t);
  const label = g.label.trim();
  const maxWidth = scene.width - 2 * r.margin();

  ctx.save();
  ctx.globalAlpha = textAlpha * r.vis * (started ? 0.4 + 0.6 * m : 0.35);
  ctx.translate(scene.width / 2, y0);
  const s = 0.86 + 0.14 * m;
  ctx.scale(s, s);
  ctx.font = r.wordFont();
  ctx.letterSpacing = "0px";
  ctx.textAlign = "center";
  ctx.textBaseline = "middle";
  ctx.lineJoin = "round";
  if (text.stroke > 0) {
    ctx.strokeStyle = text.strokeColor;
    ctx.lineWidth = text.stroke * 3 * u;
    ctx.strokeText(label, 0, 0, maxWidth);
  }
  if (text.shadow > 0) {
    ctx.shadowColor = "rgba(0,0,0,0.75)";
    ctx.shadowBlur = 1.5 * text.shadow * u;
  }
  if (started && text.glow > 0) {
    ctx.shadowColor = r.rampAt(0.5, 0.9);
    ctx.shadowBlur = 1.5 * text.glow * u;
  }
  if (started) ctx.fillStyle = text.gradient ? r.rampAt(0.2 + (k % 5) * 0.15) : text.sung;
  else ctx.fillStyle = rgbaString(hexToRgb(text.idle), text.idleOpacity);
  ctx.fillText(label, 0, 0, maxWidth);
  ctx.restore();

  r.drawRow(row, y0 + 0.95 * big, textAlpha * 0.85, 0.5, t, true, fill, "center");
  drawCountdown(r, t, row, y0 - 0.9 * big, "center");
}

/** A bar that fills during the lead-in cue before a row. */
export function drawCountdown(
  r: LyricRenderer,
  t: number,
  row: LayoutRow,
  y: number,
  align: TextAlign = r.scene!.style.text.align,
  x?: number,
): void {
  const scene = r.scene!;
  if (!scene.style.effects.countdown || row.cue === 0) return;
  const left = row.start - t;
  if (!(left > 0 && left <= row.cue)) return;
  const u = r.u;
  const m = r.margin();
  const cx = x ?? (align === "left" ? m + 30 * u : align === "right" ? scene.width - m - 30 * u : scene.width / 2);
  const ctx = r.ctx;
  const x0 = cx - 42 * u;
  const y0 = y - 4 * u;
  ctx.fillStyle = rgbaString(hexToRgb(scene.style.text.idle), 0.2);
  ctx.beginPath();
  ctx.roundRect(x0, y0, 84 * u, 8 * u, 4 * u);
  ctx.fill();
  ctx.fillStyle = r.rampAt(0.5);
  ctx.beginPath();
  ctx.roundRect(x0, y0, Math.max(8 * u, 84 * u * (1 - left / row.cue)), 8 * u, 4 * u);
  ctx.fill();
}
