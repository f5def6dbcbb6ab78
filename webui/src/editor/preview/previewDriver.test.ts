import { describe, expect, it, vi } from "vitest";
import { createAnalysisFrame, type AudioAnalysis } from "@/lib/analysis";
import { PlaybackClock, type PlaybackSource } from "@/lib/clock";
import { LyricRenderer } from "@/lib/renderer";
import { RecordingCanvas, RecordingContext } from "@/lib/renderer/testing/recordingContext";
import { evenLine, styleWith } from "@/lib/renderer/testing/scene";
import { fontsFor, PreviewDriver, type PreviewInputs } from "./previewDriver";

/** A clock whose animation frames run when the test says so. */
function manualClock() {
  const queue: (() => void)[] = [];
  const clock = new PlaybackClock({ request: (cb) => queue.push(cb) });
  const frame = () => queue.splice(0).forEach((cb) => cb());
  return { clock, frame };
}

function source(time = 0): PlaybackSource {
  const s = new EventTarget() as PlaybackSource;
  Object.assign(s, { currentTime: time, duration: 100, paused: true, readyState: 4, loop: false, muted: false, play: async () => {}, pause: () => {} });
  return s;
}

function analysis(): AudioAnalysis {
  const frames = 3000;
  const bars = new Float32Array(frames * 64).fill(0.5);
  return { duration: 100, frames, bars, bass: new Float32Array(frames).fill(0.3), kick: new Float32Array(frames), shake: new Float32Array(frames), strikes: new Float32Array(0), peaks: new Float32Array(0), pcm16k: new Float32Array(0) };
}

function setUp(inputs: Partial<PreviewInputs> = {}) {
  const { clock, frame } = manualClock();
  const src = source(10);
  clock.attach(src);
  const ctx = new RecordingContext(640, 360);
  const renderer = new LyricRenderer(ctx.as2d, { createCanvas: (w, h) => new RecordingCanvas(w, h) });
  let now = 1_000_000;
  let active: string | null = null;
  const thumbnail = vi.fn();
  const setActive = vi.fn((id: string | null) => (active = id));
  const driver = new PreviewDriver(renderer, { clock, now: () => now, thumbnail, activeLine: { get: () => active, set: setActive } });
  const draw = vi.spyOn(renderer, "draw");
  const lines = [evenLine("ab", 2, 5), evenLine("cd", 2, 12)];
  driver.setScene({ width: 640, height: 360, style: styleWith(), lines, title: "", artist: "", duration: 100, analysis: analysis(), image: null, mode: "audio", ...inputs });
  const stop = driver.start();
  return { clock, frame, src, driver, draw, thumbnail, setActive, lines, stop, advance: (ms: number) => (now += ms), activeId: () => active };
}

describe("preview driver", () => {
  it("draws only when the time moves or a redraw is asked for", () => {
    const { frame, src, draw, driver, stop } = setUp();
    frame();
    expect(draw).toHaveBeenCalledTimes(1);
    // Paused with an unchanged scene: nothing at all.
    for (let i = 0; i < 5; i++) frame();
    expect(draw).toHaveBeenCalledTimes(1);
    src.currentTime = 10.5;
    frame();
    expect(draw).toHaveBeenCalledTimes(2);
    expect(draw.mock.calls[1][0]).toBe(10.5);
    driver.relayout();
    frame();
    expect(draw).toHaveBeenCalledTimes(3);
    stop();
    src.currentTime = 11;
    frame();
    expect(draw).toHaveBeenCalledTimes(3);
  });

  it("samples the analysis at the frame's time into one reused frame, and zeros without one", () => {
    const a = setUp();
    a.frame();
    const [t, sampled] = a.draw.mock.calls[0];
    expect(t).toBe(10);
    expect(sampled.bass).toBeCloseTo(0.3, 6);
    a.src.currentTime = 11;
    a.frame();
    expect(a.draw.mock.calls[1][1]).toBe(sampled);
    const b = setUp({ analysis: null });
    b.frame();
    expect(b.draw.mock.calls[0][1]).toEqual(createAnalysisFrame());
  });

  it("takes the first thumbnail 3 s after starting, then at most one per 15 s of drawing", () => {
    const { frame, src, thumbnail, advance } = setUp();
    const step = (ms: number) => {
      advance(ms);
      src.currentTime += ms / 1000;
      frame();
    };
    step(2900);
    expect(thumbnail).not.toHaveBeenCalled();
    step(200);
    expect(thumbnail).toHaveBeenCalledTimes(1);
    step(14_000);
    expect(thumbnail).toHaveBeenCalledTimes(1);
    step(1100);
    expect(thumbnail).toHaveBeenCalledTimes(2);
    // Paused for a minute: no frames, no thumbnails.
    advance(60_000);
    for (let i = 0; i < 3; i++) frame();
    expect(thumbnail).toHaveBeenCalledTimes(2);
  });

  it("takes no thumbnail without an analysis, however long it plays", () => {
    const { frame, src, thumbnail, advance } = setUp({ analysis: null });
    for (let i = 0; i < 20; i++) {
      advance(5000);
      src.currentTime += 5;
      frame();
    }
    expect(thumbnail).not.toHaveBeenCalled();
  });

  it("writes the active line only when it changes", () => {
    const { frame, src, setActive, lines, activeId } = setUp();
    src.currentTime = 1;
    frame();
    expect(setActive).not.toHaveBeenCalled();
    for (const t of [4.95, 5.5, 8, 11.96, 12.5, 90]) {
      src.currentTime = t;
      frame();
    }
    expect(setActive.mock.calls.map(([id]) => id)).toEqual([lines[0].id, lines[1].id]);
    expect(activeId()).toBe(lines[1].id);
  });

  it("draws the video only in video mode and once it has a frame", () => {
    const cases: [mode: "audio" | "video", readyState: number, drawn: boolean][] = [
      ["video", 2, true],
      ["video", 1, false],
      ["audio", 4, false],
    ];
    for (const [mode, readyState, drawn] of cases) {
      const { clock, frame, draw } = setUp({ mode });
      const video = { readyState, videoWidth: 64, videoHeight: 36 } as unknown as HTMLVideoElement;
      clock.setVideo(video);
      frame();
      expect(draw.mock.calls[0][2]).toBe(drawn ? video : null);
    }
  });

  it("loads the lyric font, the roman font with a Latin sample and the intro font when named", () => {
    expect(fontsFor(styleWith()).map(([, sample]) => sample)).toEqual([undefined]);
    const all = fontsFor(styleWith({ text: { roman: true }, intro: { font: "Moul" } }));
    expect(all).toHaveLength(3);
    expect(all[1][1]).toBe("Aa");
    expect(all[2][0]).toContain('"Moul"');
    expect(all.every(([font]) => font.includes("40px"))).toBe(true);
  });
});
