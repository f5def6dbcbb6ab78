// The frame's background: the backdrop colour or gradient, the cached image layer made from the
// cover image, the video painter, and the moving film grain over the finished frame.
import { grainSize, grainTexture } from "./helpers";
import type { LyricRenderer } from "./LyricRenderer";
import type { Context2D, Scene, SceneImage } from "./types";

/** Rebuilds the backdrop paint when the frame size or the backdrop colours changed. */
export function prepareBackdrop(r: LyricRenderer): void {
  const { width, height, style } = r.scene!;
  const { color, color2, radial } = style.background;
  const key = `${width}x${height}|${color}|${color2}|${radial}`;
  if (key === r.backdropKey) return;
  r.backdropKey = key;
  if (color === color2) {
    r.backdrop = color;
    return;
  }
  const g = radial
    ? r.ctx.createRadialGradient(width / 2, 0.42 * height, 0, width / 2, 0.42 * height, 0.6 * Math.hypot(width, height))
    : r.ctx.createLinearGradient(0, 0, 0.3 * width, height);
  g.addColorStop(0, color);
  g.addColorStop(1, color2);
  r.backdrop = g;
}

/** Rebuilds the image layer when its key or the scene's image changed. */
export function prepareImageLayer(r: LyricRenderer, previous: Scene | null): void {
  const scene = r.scene!;
  const bg = scene.style.background;
  const key = `${r.backdropKey}|${bg.blur}|${bg.dim}|${bg.useMedia}|${bg.mono}`;
  if (key === r.bgKey && previous && previous.image === scene.image) return;
  r.bgKey = key;
  r.bgLayer = scene.image && bg.useMedia ? renderImageLayer(r, scene.image) : null;
}

function filterList(blur: number, mono: boolean): string {
  return `${blur > 0 ? `blur(${blur}px)` : ""} ${mono ? "grayscale(1)" : ""}`.trim();
}

const sizeOf = (v: number | SVGAnimatedLength | undefined): number => (typeof v === "number" ? v : (v?.baseVal.value ?? 0));

/** The cover image, cover-fitted, blurred, optionally grey, and dimmed toward the backdrop colour. */
export function renderImageLayer(r: LyricRenderer, image: SceneImage): CanvasImageSource {
  const scene = r.scene!;
  const { width, height } = scene;
  const bg = scene.style.background;
  const canvas = r.createCanvas(width, height);
  const ctx = canvas.getContext("2d") as Context2D;
  const iw = image.naturalWidth || sizeOf(image.width);
  const ih = image.naturalHeight || sizeOf(image.height);
  const b = bg.blur * r.u;
  const s = Math.max(width / iw, height / ih) * (b > 0 ? 1.2 : 1);
  ctx.filter = filterList(b, bg.mono) || "none";
  if (iw > 0 && ih > 0) ctx.drawImage(image, (width - iw * s) / 2, (height - ih * s) / 2, iw * s, ih * s);
  ctx.filter = "none";
  ctx.globalAlpha = bg.dim;
  ctx.fillStyle = bg.color;
  ctx.fillRect(0, 0, width, height);
  return canvas as unknown as CanvasImageSource;
}

/** A video frame: anything drawable that reports its size. */
export type VideoSource = CanvasImageSource & {
  videoWidth?: number;
  videoHeight?: number;
  width?: number | SVGAnimatedLength;
  height?: number | SVGAnimatedLength;
};

/** Paints one video frame over the whole frame, cover-fitted, filtered and dimmed. */
export function drawVideo(r: LyricRenderer, video: VideoSource): void {
  const scene = r.scene!;
  const { width, height } = scene;
  const bg = scene.style.background;
  const vw = video.videoWidth || sizeOf(video.width);
  const vh = video.videoHeight || sizeOf(video.height);
  if (!vw || !vh) return;
  const ctx = r.ctx;
  const b = bg.videoBlur * r.u;
  const s = Math.max(width / vw, height / vh) * (b > 0 ? 1.1 : 1);
  const filter = filterList(b, bg.mono);
  if (filter) ctx.filter = filter;
  ctx.drawImage(video, (width - vw * s) / 2, (height - vh * s) / 2, vw * s, vh * s);
  ctx.filter = "none";
  if (bg.videoDim > 0) {
    ctx.globalAlpha = bg.videoDim;
    ctx.fillStyle = bg.color;
    ctx.fillRect(0, 0, width, height);
    ctx.globalAlpha = 1;
  }
}

/**
 * The grain pattern filled once, at its scale, over the frame and one texture size more on the
 * left and the top: each frame then places it at a whole-pixel offset, which costs a fraction of
 * filling a scaled pattern.
 */
function grainTile(r: LyricRenderer, width: number, height: number, s: number): CanvasImageSource | null {
  const key = `${width}x${height}|${s}`;
  if (r.grainTile && r.grainTile.key === key) return r.grainTile.canvas;
  const canvas = r.createCanvas(width + grainSize, height + grainSize);
  const ctx = canvas.getContext("2d") as Context2D;
  const pattern = ctx.createPattern(grainTexture(r.createCanvas) as unknown as CanvasImageSource, "repeat");
  if (!pattern) return null;
  pattern.setTransform({ a: s, b: 0, c: 0, d: s, e: grainSize, f: grainSize });
  ctx.fillStyle = pattern;
  ctx.fillRect(0, 0, width + grainSize, height + grainSize);
  const tile = canvas as unknown as CanvasImageSource;
  r.grainTile = { key, canvas: tile };
  return tile;
}

/** Moving film grain: the grain pattern, placed anew every 1/30 s. */
export function drawGrain(r: LyricRenderer, frameIndex: number): void {
  const ctx = r.ctx;
  if (!r.grain) {
    r.grain = ctx.createPattern(grainTexture(r.createCanvas) as unknown as CanvasImageSource, "repeat");
    if (!r.grain) return;
  }
  const scene = r.scene!;
  const s = Math.max(1, 1.4 * r.u);
  const dx = (73 * frameIndex) % grainSize;
  const dy = (151 * frameIndex) % grainSize;
  ctx.save();
  ctx.globalCompositeOperation = "overlay";
  ctx.globalAlpha = 0.1;
  // The tile's pixel (x + grainSize - dx) holds the pattern at (x - dx) / s, as the fill would.
  const tile = dx >= 0 && dy >= 0 ? grainTile(r, scene.width, scene.height, s) : null;
  if (tile) ctx.drawImage(tile, dx - grainSize, dy - grainSize);
  else {
    r.grain.setTransform({ a: s, b: 0, c: 0, d: s, e: dx, f: dy });
    ctx.fillStyle = r.grain;
    ctx.fillRect(0, 0, scene.width, scene.height);
  }
  ctx.restore();
}
