// The figures of a running export: percentage, speed as a multiple of real time and the time left.
import { formatTime } from "@/lib/clock";

export interface ProgressFigures {
  /** floor(progress × 100). */
  percent: number;
  /** Seconds of song exported per second of work. */
  speed: number;
  /** Seconds left, or null while too little is done to tell. */
  remaining: number | null;
}

export function progressFigures(progress: number, elapsedSeconds: number, duration: number): ProgressFigures {
  const e = Math.max(0, elapsedSeconds);
  return {
    // The nudge keeps 0.57 at 57 % rather than the 56.99… of its binary form.
    percent: Math.floor(progress * 100 + 1e-9),
    speed: e > 0 ? (progress * duration) / e : 0,
    remaining: progress > 0.02 ? (e / progress) * (1 - progress) : null,
  };
}

/** "2.4× · 1:05 left", or "0.0× · estimating" before the time left can be told. */
export function progressText(f: ProgressFigures): string {
  const left = f.remaining === null ? "estimating" : `${formatTime(f.remaining, false)} left`;
  return `${f.speed.toFixed(1)}× · ${left}`;
}
