// What the preview canvas does besides being a canvas: it keeps the renderer's scene in step with
// the editor, draws a frame whenever the playback clock calls, takes the project's thumbnail now
// and then, and decides which lyric line is active. No views here, so that Node tests can drive it
// with a recording context and a clock of their own.
import { createAnalysisFrame, sampleAnalysis, type AudioAnalysis } from "@/lib/analysis";
import type { PlaybackClock } from "@/lib/clock";
import { introFont, lyricFont, romanFont, type LyricRenderer, type Scene, type VideoSource } from "@/lib/renderer";
import type { Style } from "@/lib/schema";
import { activeLineAt, thumbnailFirstAfter, thumbnailInterval } from "./previewRules";

/** Everything the scene is made of; `analysis` is the song's whole analysis or null. */
export type PreviewInputs = Omit<Scene, "analysis"> & { analysis: AudioAnalysis | null };

/** The video element states from which a frame can be drawn: HAVE_CURRENT_DATA and above. */
const videoHasFrame = 2;

export interface PreviewHooks {
  clock: Pick<PlaybackClock, "subscribe" | "invalidate" | "video">;
  /** A monotonic clock, milliseconds. */
  now(): number;
  /** Takes a thumbnail of the canvas as it is now and stores it in the project. */
  thumbnail(): void;
  activeLine: { get(): string | null; set(id: string | null): void };
}

/** The fonts to have loaded before laying out a style's text: CSS font texts and their samples. */
export function fontsFor(style: Style): [font: string, sample?: string][] {
  const fonts: [string, string?][] = [[lyricFont(style, 40)]];
  if (style.text.roman) fonts.push([romanFont(style, 40), "Aa"]);
  if (style.intro.font) fonts.push([introFont(style, 40)]);
  return fonts;
}

export class PreviewDriver {
  private analysis: AudioAnalysis | null = null;
  private readonly frame = createAnalysisFrame();
  private lastThumbnail = 0;

  constructor(
    readonly renderer: LyricRenderer,
    private readonly hooks: PreviewHooks,
  ) {}

  /** Installs a new scene and asks for a redraw. */
  setScene(inputs: PreviewInputs): void {
    this.analysis = inputs.analysis;
    this.renderer.set({ ...inputs });
    this.hooks.clock.invalidate();
  }

  /** Lays the text out again (once fonts have loaded) and asks for a redraw. */
  relayout(): void {
    this.renderer.relayout();
    this.hooks.clock.invalidate();
  }

  /** Draws on every call of the clock until the returned function is called. */
  start(): () => void {
    this.lastThumbnail = this.hooks.now() - (thumbnailInterval - thumbnailFirstAfter);
    return this.hooks.clock.subscribe((t) => this.drawAt(t));
  }

  drawAt(t: number): void {
    const scene = this.renderer.scene;
    if (!scene) return;
    const element = scene.mode === "video" ? this.hooks.clock.video() : null;
    const video = element && element.readyState >= videoHasFrame ? (element as VideoSource) : null;
    this.renderer.draw(t, sampleAnalysis(this.analysis, t, this.frame), video);

    const now = this.hooks.now();
    if (this.analysis && now - this.lastThumbnail > thumbnailInterval) {
      this.lastThumbnail = now;
      this.hooks.thumbnail();
    }

    const active = activeLineAt(scene.lines, t);
    if (active !== this.hooks.activeLine.get()) this.hooks.activeLine.set(active);
  }
}
