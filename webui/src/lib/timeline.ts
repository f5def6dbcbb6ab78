// Geometry of the timeline: how song time maps to pixels, the lane layout, zoom requests, following
// the playhead, the ruler's ticks, the vocal envelope and the texts of the lane headers.
import { formatTime } from "./clock";
import type { LyricLine, LyricWord, MuteRegion } from "./schema";
import { countOf } from "./wording";

export const rulerHeight = 36;
export const lyricsLaneHeight = 64;
export const vocalsLaneHeight = 48;
export const audioLaneHeight = 48;
export const lineTitleHeight = 20;
export const minTimelineZoom = 2;
export const maxTimelineZoom = 600;
/** Empty space after the end of the song, pixels. */
export const endMargin = 240;
/** Distance from the right edge at which the view starts following the playhead, pixels. */
export const followMargin = 60;
/** Fraction of the view width left of the playhead after a follow jump. */
export const followPosition = 0.15;
/** Factor of one press of "Zoom in" or "Zoom out". */
export const zoomStep = 1.5;

export const lyricsLaneTop = rulerHeight;
export const vocalsLaneTop = lyricsLaneTop + lyricsLaneHeight;

export function audioLaneTop(hasStems: boolean): number {
  return hasStems ? vocalsLaneTop + vocalsLaneHeight : vocalsLaneTop;
}

export interface LaneColors {
  background: string;
  primary: string;
  foreground: string;
}

export const lyricsLaneColors: LaneColors = { background: "#7B1E5A", primary: "#AA317B", foreground: "#F9DCED" };
export const vocalsLaneColors: LaneColors = { background: "#0F3C8A", primary: "#70A7FF", foreground: "#CCE0FF" };
export const audioLaneColors: LaneColors = { background: "#004732", primary: "#0DBF8A", foreground: "#CBFAED" };

/** White at a given opacity, for marks drawn over the lanes. */
export function white(alpha: number): string {
  return `rgb(255 255 255 / ${alpha})`;
}

/** Black at a given opacity. */
export function black(alpha: number): string {
  return `rgb(0 0 0 / ${alpha})`;
}

/** The diagonal stripes of a muted region, darkening the waveform beneath. */
export const mutedStripes = "repeating-linear-gradient(135deg, rgb(0 0 0 / 0.62) 0 6px, rgb(0 0 0 / 0.42) 6px 12px)";

/** Width of the timeline content: the view, or the song plus the end margin when that is wider. */
export function contentWidth(viewWidth: number, duration: number, zoom: number): number {
  return Math.max(viewWidth, duration * zoom + endMargin);
}

export function clampZoom(zoom: number): number {
  return Math.min(maxTimelineZoom, Math.max(minTimelineZoom, zoom));
}

/** The zoom a wheel step asks for: +100 divides by e, −100 multiplies by e. */
export function wheelZoom(current: number, deltaY: number): number {
  return current * Math.exp(-0.01 * deltaY);
}

/** The zoom that shows the whole song with 60 px to spare. */
export function fitZoom(clientWidth: number, duration: number): number {
  return (clientWidth - followMargin) / Math.max(1, duration);
}

/** Scroll offset that puts `anchorTime` under `anchorX` at `zoom`. */
export function anchoredScroll(anchorTime: number, zoom: number, anchorX: number): number {
  return anchorTime * zoom - anchorX;
}

/**
 * Scroll offset after a playhead at content x while playing: a jump that puts it 15 % into the
 * view once it nears the right edge or leaves on the left, otherwise null (stay).
 */
export function followScroll(x: number, left: number, width: number): number | null {
  if (x > left + width - followMargin || x < left) return x - followPosition * width;
  return null;
}

/** Time under a client x, given the container's left edge, its scroll offset and the zoom. */
export function timeAtClientX(clientX: number, containerLeft: number, scrollLeft: number, zoom: number): number {
  return (clientX - containerLeft + scrollLeft) / zoom;
}

const majorIntervals = [0.1, 0.25, 0.5, 1, 2, 5, 10, 15, 30, 60, 120];
const majorMinPixels = 90;

/** The ruler's major interval in seconds: the first at least 90 px apart at this zoom. */
export function majorInterval(zoom: number): number {
  for (const m of majorIntervals) if (m * zoom >= majorMinPixels) return m;
  return 120;
}

export interface RulerTick {
  /** Pixel-centred x in the view. */
  x: number;
  t: number;
  major: boolean;
  label: string | null;
}

/** Ticks from the view's first minor step to its last, with labels on the majors. */
export function rulerTicks(left: number, width: number, zoom: number): RulerTick[] {
  const m = majorInterval(zoom);
  const step = m / 5;
  const hundredths = m < 1;
  const last = (left + width) / zoom;
  const ticks: RulerTick[] = [];
  for (let k = Math.floor(left / zoom / step); ; k++) {
    const t = k * step;
    if (t > last + 1e-9) break;
    const major = Math.abs(t / m - Math.round(t / m)) < 1e-6;
    ticks.push({ x: Math.round(t * zoom - left) + 0.5, t, major, label: major ? formatTime(t, hundredths) : null });
  }
  return ticks;
}

/** Envelope values per second, the same rate as the analysis peaks. */
export const envelopeRate = 100;
const envelopeBlock = 160;

/** Peak of every 10 ms block of a 16 kHz signal, normalised to a maximum of 1 (silence stays 0). */
export function vocalEnvelope(pcm16k: Float32Array): Float32Array {
  const out = new Float32Array(Math.ceil(pcm16k.length / envelopeBlock));
  let top = 0;
  for (let b = 0; b < out.length; b++) {
    let peak = 0;
    const end = Math.min(pcm16k.length, (b + 1) * envelopeBlock);
    for (let i = b * envelopeBlock; i < end; i++) {
      const a = Math.abs(pcm16k[i]);
      if (a > peak) peak = a;
    }
    out[b] = peak;
    if (peak > top) top = peak;
  }
  const scale = 1 / Math.max(top, 0.000001);
  for (let b = 0; b < out.length; b++) out[b] *= scale;
  return out;
}

/** The largest envelope value that falls into the view's pixel column x (0 when none does). */
export function columnPeak(envelope: ArrayLike<number>, left: number, x: number, zoom: number): number {
  const i0 = Math.floor(((left + x) / zoom) * envelopeRate);
  const i1 = Math.max(i0 + 1, Math.floor(((left + x + 1) / zoom) * envelopeRate));
  let peak = 0;
  const from = Math.max(0, i0);
  const to = Math.min(envelope.length, i1);
  for (let i = from; i < to; i++) if (envelope[i] > peak) peak = envelope[i];
  return peak;
}

/** Meta line of the lyric header. */
export function lyricsMeta(lines: readonly LyricLine[], words: number): string {
  return lines.length === 0 ? "Not aligned" : `${countOf(lines.length, "line")} · ${countOf(words, "word")}`;
}

export function countWords(lines: readonly LyricLine[]): number {
  let n = 0;
  for (const line of lines) n += line.words.length;
  return n;
}

/** Meta line of the vocal header. */
export function vocalsMeta(level: number, mutes: readonly MuteRegion[]): string {
  const base = level > 0 ? `${Math.round(level * 100)}%` : "Off";
  return mutes.length > 0 ? `${base} · ${mutes.length} muted` : base;
}

/** A line block's place on the lyric lane, or null for a line without words. */
export function lineBlockBox(line: LyricLine, zoom: number): { x: number; width: number; start: number } | null {
  const first = line.words[0];
  const last = line.words[line.words.length - 1];
  if (!first || !last) return null;
  return { x: first.start * zoom, width: Math.max(3, (last.end - first.start) * zoom), start: first.start };
}

/** A word chip's place inside its line block; touching words stay 2 px apart. */
export function wordChipBox(word: LyricWord, lineStart: number, zoom: number): { x: number; width: number; showsText: boolean } {
  const span = (word.end - word.start) * zoom;
  return { x: (word.start - lineStart) * zoom, width: Math.max(2, span - 2), showsText: span > 20 };
}

export function wordTooltip(word: LyricWord): string {
  return `${word.text.trim()}  ${formatTime(word.start)} – ${formatTime(word.end)}`;
}

export function muteTooltip(region: MuteRegion): string {
  return `Muted ${formatTime(region.start)} – ${formatTime(region.end)}`;
}
