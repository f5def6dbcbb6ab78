// The level meter: the loudness of the analysed mix over the last 50 ms before the playhead, a bar
// that rises at once and falls at 24 dB per second, and a peak-hold mark that stays 1.5 s.
import type { Canvas2D } from "./timelineCanvas";
import { white } from "./timeline";

export const meterFloor = -60;
export const meterMarks = [0, -6, -12, -18, -24, -36, -48] as const;
export const meterWindow = 800;
export const meterFallPerSecond = 24;
export const meterHoldSeconds = 1.5;
const pcmRate = 16000;

/** The instant level in dB at `time` (the floor while paused or without samples). */
export function instantLevel(pcm16k: Float32Array | null | undefined, time: number, paused: boolean): number {
  if (!pcm16k || paused) return meterFloor;
  const end = Math.min(pcm16k.length, Math.floor(time * pcmRate));
  const begin = Math.max(0, end - meterWindow);
  if (end <= begin) return meterFloor;
  let sum = 0;
  for (let i = begin; i < end; i++) sum += pcm16k[i] * pcm16k[i];
  const rms = Math.sqrt(sum / (end - begin));
  return rms > 0 ? Math.max(meterFloor, 20 * Math.log10(rms)) : meterFloor;
}

export interface MeterState {
  /** Displayed level, dB. */
  level: number;
  /** Hold level, dB. */
  hold: number;
  /** Time of the last hold update, seconds. */
  holdAt: number;
}

export function initialMeter(): MeterState {
  return { level: meterFloor, hold: meterFloor, holdAt: 0 };
}

/** One frame: instant level p at `now` seconds, dt seconds after the previous frame. */
export function stepMeter(state: MeterState, p: number, now: number, dt: number): MeterState {
  const level = p >= state.level ? p : Math.max(p, state.level - meterFallPerSecond * dt);
  if (level >= state.hold || now - state.holdAt > meterHoldSeconds) return { level, hold: level, holdAt: now };
  return { level, hold: state.hold, holdAt: state.holdAt };
}

const scaleTop = 12;
const barWidth = 14;

/** Draws the meter in CSS pixels on a context already scaled and cleared. */
export function drawLevelMeter(ctx: Canvas2D, W: number, Hc: number, state: MeterState): void {
  const b = Hc - 22;
  const y = (d: number) => scaleTop + (d / meterFloor) * (b - scaleTop);
  const x0 = W / 2 - barWidth / 2 + 10;

  ctx.font = "300 9px 'JetBrains Mono Variable', monospace";
  ctx.textBaseline = "middle";
  ctx.textAlign = "right";
  for (const d of meterMarks) {
    ctx.fillStyle = white(0.3);
    ctx.fillText(String(d), x0 - 9, y(d));
    ctx.fillStyle = white(0.12);
    ctx.fillRect(x0 - 6, Math.round(y(d)), 3, 1);
  }
  ctx.fillStyle = white(0.06);
  ctx.fillRect(x0, scaleTop, barWidth, b - scaleTop);

  if (state.level > meterFloor) {
    const g = ctx.createLinearGradient(0, b, 0, scaleTop);
    g.addColorStop(0, "hsl(125 85% 50%)");
    g.addColorStop(0.8, "hsl(125 85% 50%)");
    g.addColorStop(0.9, "hsl(46 90% 58%)");
    g.addColorStop(1, "hsl(1 90% 60%)");
    ctx.fillStyle = g;
    ctx.fillRect(x0, y(state.level), barWidth, b - y(state.level));
  }
  if (state.hold > meterFloor) {
    ctx.fillStyle = white(0.85);
    ctx.fillRect(x0, y(state.hold), barWidth, 1.5);
  }

  ctx.fillStyle = white(0.35);
  ctx.textAlign = "center";
  ctx.fillText("M", x0 + barWidth / 2, Hc - 10);
  ctx.textAlign = "left";
  ctx.fillText(meterReadout(state.level), x0 + 20, Hc - 10);
}

/** The footer's level: whole dB, or "-∞" at the floor. */
export function meterReadout(level: number): string {
  return level <= meterFloor ? "-∞" : String(Math.round(level));
}
