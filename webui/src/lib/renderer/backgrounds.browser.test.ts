import { describe, expect, it } from "vitest";
import { createAnalysisFrame } from "@/lib/analysis";
import { LyricRenderer } from "./LyricRenderer";
import { sceneWith, styleWith, type StyleChanges } from "./testing/scene";
import type { Scene, SceneImage } from "./types";

const W = 320;
const H = 180;

function frame(background: StyleChanges["background"], scene: Partial<Scene> = {}) {
  const canvas = new OffscreenCanvas(W, H);
  const ctx = canvas.getContext("2d", { willReadFrequently: true })!;
  const r = new LyricRenderer(ctx);
  r.set(
    sceneWith({
      width: W,
      height: H,
      style: styleWith({
        background,
        visualizer: { kind: "none" },
        effects: { ambience: false, particles: false, intro: false, shake: false, pulse: false },
      }),
      ...scene,
    }),
  );
  r.draw(5, createAnalysisFrame());
  return (x: number, y: number) => [...ctx.getImageData(x, y, 1, 1).data.slice(0, 3)];
}

function picture(color: string): SceneImage {
  const c = new OffscreenCanvas(64, 32);
  const g = c.getContext("2d")!;
  g.fillStyle = color;
  g.fillRect(0, 0, 64, 32);
  return c as unknown as SceneImage;
}
const near = (got: number[], want: number[], tolerance = 3) => got.every((v, i) => Math.abs(v - want[i]) <= tolerance);

describe("backgrounds in Chromium", () => {
  it("fills a flat backdrop, and a gradient from the first colour to the second", () => {
    expect(frame({ color: "#204060", color2: "#204060", radial: true })(W / 2, H / 2)).toEqual([0x20, 0x40, 0x60]);
    const px = frame({ color: "#000000", color2: "#ffffff" });
    expect(near(px(0, 0), [0, 0, 0], 4)).toBe(true);
    expect(px(W - 1, H - 1)[0]).toBeGreaterThan(200);
    const radial = frame({ color: "#ff0000", color2: "#0000ff", radial: true });
    expect(radial(W / 2, Math.round(0.42 * H))[0]).toBeGreaterThan(240);
    expect(radial(0, H - 1)[2]).toBeGreaterThan(radial(W / 2, Math.round(0.42 * H))[2]);
  });

  it.each([
    ["undimmed", { dim: 0 }, [255, 0, 0]],
    ["dimmed half way to the backdrop colour", { dim: 0.5, color: "#000000" }, [128, 0, 0]],
    ["hidden under a full dim", { dim: 1, color: "#00ff00", color2: "#00ff00" }, [0, 255, 0]],
    ["turned grey", { dim: 0, mono: true }, [54, 54, 54]],
  ])("shows the cover image %s", (_name, background, rgb) => {
    const px = frame({ blur: 0, ...background }, { image: picture("#ff0000") });
    expect(px(W / 2, H / 2)).toSatisfy((p: number[]) => near(p, rgb, 4));
  });

  it("shows only the backdrop with media off, and the video over the image", () => {
    expect(frame({ useMedia: false, color: "#102030", color2: "#102030" }, { image: picture("#ff0000") })(W / 2, H / 2)).toEqual([
      0x10, 0x20, 0x30,
    ]);
    const canvas = new OffscreenCanvas(W, H);
    const ctx = canvas.getContext("2d", { willReadFrequently: true })!;
    const r = new LyricRenderer(ctx);
    r.set(
      sceneWith({
        width: W,
        height: H,
        image: picture("#ff0000"),
        style: styleWith({
          background: { blur: 0, dim: 0, videoDim: 0 },
          visualizer: { kind: "none" },
          effects: { ambience: false, particles: false, intro: false, shake: false, pulse: false },
        }),
      }),
    );
    r.draw(5, createAnalysisFrame(), picture("#0000ff"));
    expect([...ctx.getImageData(W / 2, H / 2, 1, 1).data.slice(0, 3)]).toEqual([0, 0, 255]);
    // A video that has no picture yet leaves the backdrop, not the cover image.
    const empty = Object.assign(new OffscreenCanvas(1, 1), { videoWidth: 0, videoHeight: 0 });
    Object.defineProperty(empty, "width", { value: 0 });
    r.draw(5, createAnalysisFrame(), empty);
    expect([...ctx.getImageData(W / 2, H / 2, 1, 1).data.slice(0, 3)]).toEqual([0, 0, 0]);
  });
});
