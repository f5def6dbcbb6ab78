// Drawing of the timeline's back layer for the visible window only: separator lines, the ruler's
// ticks and labels, and the vocal and audio lanes with their waveforms.
import {
  audioLaneColors, audioLaneTop, columnPeak, rulerHeight, rulerTicks, vocalsLaneColors, vocalsLaneTop, white,
  type LaneColors,
} from "./timeline";

export interface TimelineCanvasInput {
  left: number;
  width: number;
  height: number;
  zoom: number;
  duration: number;
  hasStems: boolean;
  /** The song's peak envelope, 100 values per second, or null before the analysis. */
  peaks: ArrayLike<number> | null;
  /** The vocal stem's envelope at the same rate, or null before the stem is decoded. */
  vocals: ArrayLike<number> | null;
  vocalsOn: boolean;
  audioLabel: string;
}

/** The part of the 2D context that the timeline and the meter draw with. */
export type Canvas2D = Pick<
  CanvasRenderingContext2D,
  | "fillStyle" | "font" | "textAlign" | "textBaseline" | "globalAlpha" | "fillRect" | "fillText" | "save" | "restore"
  | "beginPath" | "rect" | "roundRect" | "clip" | "fill" | "createLinearGradient"
>;

const rulerFont = "300 10px 'JetBrains Mono Variable', monospace";
const labelFont = "11px 'Figtree Variable', sans-serif";
const laneBodyInset = 4;
const laneBodyHeight = 40;

/** Draws everything in CSS pixels on a context already scaled and cleared. */
export function drawTimeline(ctx: Canvas2D, input: TimelineCanvasInput): void {
  const { width, height, zoom, left } = input;
  if (width <= 0 || height <= 0) return;
  ctx.fillStyle = white(0.03);
  ctx.fillRect(0, vocalsLaneTop - 1, width, 1);
  ctx.fillStyle = white(0.06);
  ctx.fillRect(0, rulerHeight - 1, width, 1);

  ctx.font = rulerFont;
  ctx.textBaseline = "middle";
  ctx.textAlign = "left";
  const ticks = rulerTicks(left, width, zoom);
  ctx.fillStyle = white(0.1);
  for (const tick of ticks) if (!tick.major) ctx.fillRect(tick.x - 0.5, rulerHeight - 3, 1, 3);
  ctx.fillStyle = white(0.22);
  for (const tick of ticks) if (tick.major) ctx.fillRect(tick.x - 0.5, rulerHeight - 9, 1, 9);
  ctx.fillStyle = white(0.4);
  for (const tick of ticks) if (tick.label !== null) ctx.fillText(tick.label, tick.x + 4, rulerHeight / 2);

  const audioTop = audioLaneTop(input.hasStems);
  ctx.fillStyle = white(0.03);
  ctx.fillRect(0, audioTop - 1, width, 1);
  ctx.fillRect(0, audioTop + 47, width, 1);
  if (input.hasStems) {
    drawLane(ctx, input, vocalsLaneTop + laneBodyInset, vocalsLaneColors, input.vocalsOn ? "Vocals" : "Vocals · off", input.vocals, input.vocalsOn ? 1 : 0.3);
  }
  drawLane(ctx, input, audioTop + laneBodyInset, audioLaneColors, input.audioLabel, input.peaks, 1);
}

function drawLane(
  ctx: Canvas2D,
  input: TimelineCanvasInput,
  y: number,
  colors: LaneColors,
  label: string,
  envelope: ArrayLike<number> | null,
  opacity: number,
): void {
  const { left, width, zoom, duration } = input;
  const h = laneBodyHeight;
  const u = Math.max(0, -left);
  const v = Math.min(width, duration * zoom - left);
  if (!(v > u)) return;
  ctx.save();
  ctx.beginPath();
  ctx.roundRect(-left, y, duration * zoom, h, 4);
  ctx.clip();
  ctx.fillStyle = colors.background;
  ctx.fillRect(u, y, v - u, h);
  ctx.font = labelFont;
  ctx.textAlign = "left";
  ctx.textBaseline = "middle";
  ctx.fillStyle = colors.foreground;
  ctx.fillText(label, u + 6, y + 10, Math.max(0, width - 12));
  if (envelope) {
    const centre = y + 12 + (h - 12) / 2;
    const most = (h - 14) / 2;
    ctx.globalAlpha = opacity;
    ctx.fillStyle = colors.primary;
    ctx.beginPath();
    for (let x = Math.floor(u); x < v; x++) {
      const half = Math.max(0.5, columnPeak(envelope, left, x, zoom) * most);
      ctx.rect(x, centre - half, 1, half * 2);
    }
    ctx.fill();
    ctx.globalAlpha = 1;
  }
  ctx.restore();
}
