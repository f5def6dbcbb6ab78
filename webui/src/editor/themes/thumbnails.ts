// Template thumbnails: a short sample of lyrics drawn by the real lyric renderer from a
// template's style, once per distinct style for the page's life.
import { createAnalysisFrame } from "@/lib/analysis";
import { LyricRenderer, ensureFontsLoaded, lyricFont, type Context2D, type VideoSource } from "@/lib/renderer";
import type { CanvasFactory, CanvasLike } from "@/lib/renderer/helpers";
import type { LyricLine, Style } from "@/lib/schema";

const w = (text: string, start: number, end: number) => ({ text, start, end });

/** The sample lyrics of every thumbnail; at 1.55 s the second line is in its third word. */
export const thumbnailLines: readonly LyricLine[] = [
  { id: "a", words: [w("យប់", 0.05, 0.25), w("នេះ", 0.25, 0.45)] },
  { id: "b", words: [w("ផ្កាយ", 0.5, 1), w("ភ្លឺ", 1, 1.35), w("ពេញ", 1.35, 1.7), w("មេឃ", 1.7, 2.2), w("ខៀវ", 2.2, 2.8)] },
  { id: "c", words: [w("បេះដូង", 3, 3.5), w("នៅ", 3.5, 3.7), w("តែ", 3.7, 3.9), w("នឹក", 3.9, 4.3), w("អូន", 4.3, 5)] },
  { id: "d", words: [w("រហូត", 5.2, 5.7), w("ដល់", 5.7, 6), w("ថ្ងៃ", 6, 6.3), w("រះ", 6.3, 6.8)] },
];

export const thumbnailWidth = 640;
export const thumbnailHeight = 360;
export const thumbnailTime = 1.55;

/** Built-in categories whose thumbnails are drawn over a stand-in video frame. */
const videoLikeCategories = new Set(["video", "social", "cinematic"]);

export function isVideoLike(template: { builtin: boolean; category?: string }): boolean {
  return template.builtin && template.category !== undefined && videoLikeCategories.has(template.category);
}

export function thumbnailKey(style: Style, videoLike: boolean): string {
  return `${videoLike}|${JSON.stringify(style)}`;
}

type Ctx = CanvasRenderingContext2D & OffscreenCanvasRenderingContext2D;

/** Paints the landscape that stands in for a video frame in thumbnails of video-like templates. */
export function paintBackdrop(ctx: Ctx): void {
  const sky = ctx.createLinearGradient(0, 0, 0, 540);
  sky.addColorStop(0, "#1b2744");
  sky.addColorStop(0.55, "#b8684a");
  sky.addColorStop(0.62, "#e3a06b");
  sky.addColorStop(1, "#23161a");
  ctx.fillStyle = sky;
  ctx.fillRect(0, 0, 960, 540);
  const sun = ctx.createRadialGradient(620, 320, 0, 620, 320, 260);
  sun.addColorStop(0, "rgba(255,226,170,0.9)");
  sun.addColorStop(1, "rgba(255,226,170,0)");
  ctx.fillStyle = sun;
  ctx.fillRect(0, 0, 960, 540);
  ctx.fillStyle = "#1a1216";
  ctx.beginPath();
  ctx.moveTo(0, 380);
  for (let x = 0; x <= 960; x += 24) ctx.lineTo(x, 360 + 26 * Math.sin(0.012 * x) + 9 * Math.sin(0.041 * x));
  ctx.lineTo(960, 540);
  ctx.lineTo(0, 540);
  ctx.closePath();
  ctx.fill();
  ctx.fillStyle = "#0e0a0d";
  ctx.fillRect(140, 250, 16, 150);
  ctx.beginPath();
  ctx.ellipse(148, 250, 60, 22, -0.3, 0, Math.PI * 2);
  ctx.ellipse(170, 238, 50, 16, 0.4, 0, Math.PI * 2);
  ctx.fill();
  ctx.filter = "blur(10px)";
  for (let k = 0; k <= 13; k++) {
    ctx.fillStyle = `rgba(255, ${190 + ((7 * k) % 50)}, 140, ${0.12 + 0.05 * (k % 3)})`;
    ctx.beginPath();
    ctx.arc((137 * k) % 960, 420 + ((53 * k) % 110), 12 + 7 * (k % 4), 0, Math.PI * 2);
    ctx.fill();
  }
  ctx.filter = "none";
}

export interface ThumbnailEnvironment {
  createCanvas: CanvasFactory;
  ensureFontsLoaded(font: string): Promise<void>;
  /** The canvas as a JPEG data URL of the given quality. */
  encode(canvas: CanvasLike, quality: number): Promise<string> | string;
}

export interface ThumbnailMaker {
  cache: Map<string, string>;
  render(style: Style, videoLike: boolean): Promise<string>;
  /** How many thumbnails have been drawn (cache misses). */
  drawn(): number;
}

export function createThumbnailMaker(env: ThumbnailEnvironment): ThumbnailMaker {
  const cache = new Map<string, string>();
  let backdrop: CanvasLike | null = null;
  let count = 0;
  const backdropCanvas = (): CanvasLike => {
    if (!backdrop) {
      backdrop = env.createCanvas(960, 540);
      paintBackdrop(backdrop.getContext("2d") as Ctx);
    }
    return backdrop;
  };
  const render = async (style: Style, videoLike: boolean): Promise<string> => {
    const key = thumbnailKey(style, videoLike);
    const hit = cache.get(key);
    if (hit !== undefined) return hit;
    await env.ensureFontsLoaded(lyricFont(style, 40));
    count++;
    const canvas = env.createCanvas(thumbnailWidth, thumbnailHeight);
    const renderer = new LyricRenderer(canvas.getContext("2d") as Context2D, { createCanvas: env.createCanvas });
    renderer.set({
      width: thumbnailWidth,
      height: thumbnailHeight,
      style: { ...style, effects: { ...style.effects, intro: false } },
      lines: thumbnailLines,
      title: "Song Title",
      artist: "Artist",
      duration: 100,
      analysis: null,
      image: null,
      mode: videoLike ? "video" : "audio",
    });
    const frame = createAnalysisFrame();
    for (let e = 0; e < frame.bars.length; e++) {
      frame.bars[e] = Math.max(0, 0.9 - e / 64) * (0.55 + 0.45 * Math.sin(0.7 * e) ** 2);
    }
    frame.bass = 0.45;
    frame.kick = 0.2;
    renderer.draw(thumbnailTime, frame, videoLike ? (backdropCanvas() as unknown as VideoSource) : null);
    const url = await env.encode(canvas, 0.85);
    cache.set(key, url);
    return url;
  };
  return { cache, render, drawn: () => count };
}

const pageMaker = createThumbnailMaker({
  createCanvas: (width, height) => {
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    return canvas;
  },
  ensureFontsLoaded: (font) => ensureFontsLoaded(font),
  encode: (canvas, quality) => (canvas as HTMLCanvasElement).toDataURL("image/jpeg", quality),
});

/** Thumbnails drawn on this page, by `thumbnailKey`; never evicted. */
export const thumbnailCache = pageMaker.cache;

/** A template style's thumbnail as a JPEG data URL, drawn on first request. */
export const renderTemplateThumbnail = pageMaker.render;
