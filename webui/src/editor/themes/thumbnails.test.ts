import { describe, expect, it, vi } from "vitest";
import { RecordingCanvas, RecordingContext } from "@/lib/renderer/testing/recordingContext";
import { defaultStyle } from "@/lib/schema";
import { createThumbnailMaker, isVideoLike, paintBackdrop, thumbnailKey, thumbnailLines } from "./thumbnails";

function maker() {
  const canvases: RecordingCanvas[] = [];
  const fonts: string[] = [];
  const env = {
    createCanvas: (w: number, h: number) => {
      const c = new RecordingCanvas(w, h);
      canvases.push(c);
      return c;
    },
    ensureFontsLoaded: vi.fn(async (font: string) => void fonts.push(font)),
    encode: vi.fn((c: unknown) => `data:image/jpeg;base64,${canvases.indexOf(c as RecordingCanvas)}`),
  };
  return { m: createThumbnailMaker(env), env, canvases, fonts };
}

describe("thumbnails", () => {
  it("draws once per style and flag, and serves repeats from the cache", async () => {
    const { m, env, canvases, fonts } = maker();
    const style = defaultStyle();
    const first = await m.render(style, false);
    expect(await m.render(structuredClone(style), false)).toBe(first);
    expect(m.drawn()).toBe(1);
    expect(m.cache.get(thumbnailKey(style, false))).toBe(first);
    expect(env.encode).toHaveBeenCalledWith(canvases[0], 0.85);
    expect([canvases[0].width, canvases[0].height]).toEqual([640, 360]);
    expect(fonts[0]).toContain("40px");
    // The same style drawn as video-like is another thumbnail, over the one shared backdrop.
    const video = await m.render(style, true);
    expect(video).not.toBe(first);
    await m.render({ ...style, palette: ["#000000", "#111111", "#222222"] }, true);
    expect(m.drawn()).toBe(3);
    expect(canvases.filter((c) => c.width === 960 && c.height === 540)).toHaveLength(1);
  });

  it("keys by the flag and the style's JSON", () => {
    const style = defaultStyle();
    expect(thumbnailKey(style, true)).toBe(`true|${JSON.stringify(style)}`);
    expect(thumbnailKey(style, false).startsWith("false|")).toBe(true);
  });

  it("draws video-like thumbnails for built-in video, social and cinematic templates only", () => {
    const cases: [boolean, string | undefined, boolean][] = [
      [true, "video", true], [true, "social", true], [true, "cinematic", true], [true, "minimal", false],
      [true, "visualizer", false], [false, undefined, false],
    ];
    for (const [builtin, category, want] of cases) expect(isVideoLike({ builtin, category })).toBe(want);
  });

  it("samples the second line in its third word", () => {
    const b = thumbnailLines[1].words;
    expect(b[2].start <= 1.55 && 1.55 < b[2].end).toBe(true);
  });

  it("paints the backdrop with its blur removed afterwards", () => {
    const ctx = new RecordingContext(960, 540);
    paintBackdrop(ctx.as2d as never);
    const fills = ctx.log.filter((e) => e.op === "fill" || e.op === "fillRect");
    expect(fills.filter((e) => e.state.filter === "blur(10px)")).toHaveLength(14);
    expect(ctx.as2d.filter).toBe("none");
  });
});
