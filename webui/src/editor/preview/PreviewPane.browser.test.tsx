import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { render } from "vitest-browser-react";
import { page } from "vitest/browser";
import { TooltipProvider } from "@/app/ui/tooltip";
import type { AudioAnalysis } from "@/lib/analysis";
import { playbackClock, type PlaybackSource } from "@/lib/clock";
import { LyricRenderer } from "@/lib/renderer";
import { projectSchema, type Project } from "@/lib/schema";
import {
  activeLineIdAtom,
  alignProgressAtom,
  currentAnalysisAtom,
  currentProjectAtom,
  editHistoryAtom,
  editorStore,
  emptyHistory,
  loadErrorAtom,
  separationProgressAtom,
} from "@/lib/state";
import { PreviewPane } from ".";
import { storeThumbnail } from "./PreviewCanvas";

function project(patch: Record<string, unknown> = {}): Project {
  return projectSchema.parse({
    id: "p",
    name: "Song",
    mode: "audio",
    mediaId: "m",
    createdAt: 0,
    updatedAt: 0,
    style: { effects: { intro: false }, visualizer: { kind: "none" }, background: { color: "#ff0000", color2: "#ff0000" } },
    ...patch,
  });
}

function analysis(): AudioAnalysis {
  const frames = 300;
  return {
    duration: 10,
    frames,
    bars: new Float32Array(frames * 64),
    bass: new Float32Array(frames),
    kick: new Float32Array(frames),
    shake: new Float32Array(frames),
    strikes: new Float32Array(0),
    peaks: new Float32Array(0),
    pcm16k: new Float32Array(0),
  };
}

function fakeSource(time: number): PlaybackSource & { play: ReturnType<typeof vi.fn> } {
  const s = new EventTarget() as PlaybackSource & { play: ReturnType<typeof vi.fn> };
  Object.assign(s, { currentTime: time, duration: 60, paused: true, readyState: 4, loop: false, muted: false, play: vi.fn(async () => {}), pause: vi.fn() });
  return s;
}

// A stage 1000 px wide (the pane keeps a 16 px margin at both sides) and 500 px high (the header
// strip is 36 px, the switcher strip 48 px).
function Frame({ width = 1032 }: { width?: number }) {
  return (
    <TooltipProvider>
      <div style={{ width, height: 36 + 500 + 48 }}>
        <PreviewPane />
      </div>
    </TooltipProvider>
  );
}
async function mount() {
  return render(<Frame />);
}
const canvas = () => document.querySelector<HTMLCanvasElement>("[data-slot=preview-canvas]");

beforeEach(() => {
  editorStore.set(currentProjectAtom, project());
  editorStore.set(currentAnalysisAtom, null);
  editorStore.set(loadErrorAtom, null);
  editorStore.set(alignProgressAtom, null);
  editorStore.set(separationProgressAtom, null);
  editorStore.set(activeLineIdAtom, null);
  editorStore.set(editHistoryAtom, emptyHistory);
});
let attached: PlaybackSource | null = null;
afterEach(() => {
  if (attached) playbackClock.detach(attached);
  attached = null;
});

describe("PreviewPane", () => {
  it("fits the largest box of the aspect into the stage and switches aspect as one undo step", async () => {
    await mount();
    await expect.poll(() => canvas()?.style.width).toBe("888px");
    expect(canvas()!.style.height).toBe("500px");
    const ratio = Math.min(window.devicePixelRatio || 1, 1.5, 1920 / 888);
    expect([canvas()!.width, canvas()!.height]).toEqual([Math.round(888 * ratio), Math.round(500 * ratio)]);
    await expect.element(page.getByText("1920×1080")).toBeVisible();

    await page.getByRole("button", { name: "Portrait 9:16" }).click();
    expect(editorStore.get(currentProjectAtom)!.aspect).toBe("portrait");
    expect(editorStore.get(editHistoryAtom).past).toHaveLength(1);
    await expect.poll(() => canvas()?.style.width).toBe("281px");
    await expect.element(page.getByText("1080×1920")).toBeVisible();
    expect(page.getByRole("button", { name: "Portrait 9:16" }).element().getAttribute("aria-pressed")).toBe("true");
  });

  it("draws the frame on the canvas when the clock calls", async () => {
    await mount();
    await expect
      .poll(() => {
        const c = canvas();
        if (!c) return null;
        const probe = document.createElement("canvas");
        probe.width = probe.height = 1;
        const g = probe.getContext("2d")!;
        g.drawImage(c, c.width / 2, c.height / 2, 1, 1, 0, 0, 1, 1);
        const [red, green, blue] = g.getImageData(0, 0, 1, 1).data;
        // The backdrop, under the faint ambience glow.
        return red > 240 && green < 40 && blue < 40;
      })
      .toBe(true);
  });

  it("labels the template and reports the analysis", async () => {
    await mount();
    await expect.element(page.getByText("Custom", { exact: true })).toBeVisible();
    await expect.element(page.getByText("Analyzing audio…")).toBeVisible();
    editorStore.set(currentProjectAtom, project({ templateId: "user-1" }));
    await expect.element(page.getByText("Custom template")).toBeVisible();
    editorStore.set(loadErrorAtom, "no audio track");
    await expect.element(page.getByText("Audio analysis failed: no audio track")).toBeVisible();
    editorStore.set(loadErrorAtom, null);
    editorStore.set(currentAnalysisAtom, analysis());
    await expect.poll(() => document.querySelector("[data-slot=analysis-badge]")).toBeNull();
  });

  it("shows the alignment steps, the separation bar and the elapsed time", async () => {
    await mount();
    // The clock stands still, so the elapsed time reads 1:05 however long the page takes to show it.
    const now = Date.now();
    const clock = vi.spyOn(Date, "now").mockReturnValue(now);
    onTestFinished(() => clock.mockRestore());
    editorStore.set(alignProgressAtom, { stage: "separate", separating: true, started: Date.now() - 65_000 });
    editorStore.set(separationProgressAtom, { stage: "decode", progress: 0 });
    await expect.element(page.getByText("Timing lyrics")).toBeVisible();
    await expect.element(page.getByText("1:05")).toBeVisible();
    const states = () => [...document.querySelectorAll("[data-slot=alignment-overlay] li")].map((li) => [li.textContent, li.getAttribute("data-state")]);
    expect(states()).toEqual([
      ["Separate vocals", "active"],
      ["Read vocals", "next"],
      ["Align lyrics", "next"],
    ]);
    const bar = () => document.querySelector<HTMLElement>("[data-slot=separation-bar]");
    expect(bar()!.style.width).toBe("2%");
    editorStore.set(separationProgressAtom, { stage: "separate", progress: 0.5 });
    await expect.element(page.getByText("50%")).toBeVisible();
    expect(bar()!.style.width).toBe("50%");

    editorStore.set(alignProgressAtom, { stage: "align", separating: false, started: Date.now() });
    await expect.poll(states).toEqual([
      ["Read vocals", "done"],
      ["Align lyrics", "active"],
    ]);
    expect(bar()).toBeNull();
    editorStore.set(alignProgressAtom, null);
    await expect.poll(() => document.querySelector("[data-slot=alignment-overlay]")).toBeNull();
  });

  it("makes the line at the playback position active and toggles playback on a click", async () => {
    const lines = [
      { id: "one", words: [{ text: "ក", start: 1, end: 2 }] },
      { id: "blank", words: [] },
      { id: "two", words: [{ text: "ខ", start: 4, end: 5 }] },
    ];
    editorStore.set(currentProjectAtom, project({ lines }));
    const source = fakeSource(4.96);
    attached = source;
    playbackClock.attach(source);
    await mount();
    await expect.poll(() => editorStore.get(activeLineIdAtom)).toBe("two");
    canvas()!.click();
    expect(source.play).toHaveBeenCalledTimes(1);
  });
});

describe("PreviewCanvas lifetime", () => {
  it("follows the stage's size, lays text out again once fonts are in, and goes with a stage of width 0", async () => {
    const relayout = vi.spyOn(LyricRenderer.prototype, "relayout");
    const original = playbackClock.subscribe.bind(playbackClock);
    const unsubscribed = vi.fn();
    const subscribe = vi.spyOn(playbackClock, "subscribe").mockImplementation((callback) => {
      const stop = original(callback);
      return () => {
        unsubscribed();
        stop();
      };
    });
    const screen = await render(<Frame />);
    await expect.poll(() => canvas()?.style.width).toBe("888px");
    await expect.poll(() => relayout.mock.calls.length).toBeGreaterThan(0);
    expect(subscribe).toHaveBeenCalledTimes(1);
    await screen.rerender(<Frame width={532} />);
    await expect.poll(() => canvas()?.style.width).toBe("500px");
    expect(canvas()!.style.height).toBe("281px");
    await screen.rerender(<Frame width={32} />);
    await expect.poll(() => canvas()).toBeNull();
    expect(unsubscribed).toHaveBeenCalledTimes(1);
    // One canvas, one subscription, through both resizes.
    expect(subscribe).toHaveBeenCalledTimes(1);
    relayout.mockRestore();
    subscribe.mockRestore();
  });
});

describe("thumbnail", () => {
  it("stores a 480 px wide JPEG of the canvas in the project", async () => {
    const c = document.createElement("canvas");
    c.width = 1332;
    c.height = 750;
    const g = c.getContext("2d")!;
    g.fillStyle = "#00ff00";
    g.fillRect(0, 0, c.width, c.height);
    storeThumbnail(c);
    const thumb = editorStore.get(currentProjectAtom)!.thumb!;
    expect(thumb.startsWith("data:image/jpeg")).toBe(true);
    expect(editorStore.get(editHistoryAtom).past).toHaveLength(0);
    const image = new Image();
    image.src = thumb;
    await image.decode();
    expect([image.naturalWidth, image.naturalHeight]).toEqual([480, 270]);
  });
});
