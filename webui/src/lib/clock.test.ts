import { describe, expect, it } from "vitest";
import { formatTime, PlaybackClock, type PlaybackSource } from "./clock";

class FakeSource extends EventTarget implements PlaybackSource {
  currentTime = 0;
  duration = Number.NaN;
  paused = true;
  readyState = 0;
  loop = false;
  muted = false;
  plays = 0;
  async play() {
    this.plays += 1;
    this.paused = false;
  }
  pause() {
    this.paused = true;
  }
}

function manualFrames() {
  let pending: (() => void) | null = null;
  return {
    scheduler: { request: (cb: () => void) => void (pending = cb) },
    tick() {
      const cb = pending;
      pending = null;
      cb?.();
    },
  };
}

describe("formatTime", () => {
  it.each([
    [0, true, "0:00.00"],
    [65.5, true, "1:05.50"],
    [65.5, false, "1:05"],
    [-3, true, "0:00.00"],
    [1.999, true, "0:01.99"],
    [3600, true, "60:00.00"],
    [2.3, true, "0:02.30"],
    [0.29, true, "0:00.29"],
  ])("%s → %s", (s, h, want) => expect(formatTime(s, h)).toBe(want));
});

describe("playbackClock", () => {
  it("seeks within the song, only at 0 while the length is unknown", () => {
    const clock = new PlaybackClock(manualFrames().scheduler);
    const src = new FakeSource();
    clock.attach(src);
    clock.seek(500);
    expect(src.currentTime).toBe(500);
    src.duration = 200;
    clock.seek(500);
    expect(src.currentTime).toBe(200);
    clock.seek(-2);
    expect(src.currentTime).toBe(0);
  });

  it("calls subscribers only when time changes or after invalidate, in order", () => {
    const frames = manualFrames();
    const clock = new PlaybackClock(frames.scheduler);
    const src = new FakeSource();
    const seen: string[] = [];
    clock.attach(src);
    clock.subscribe((t) => seen.push(`a${t}`));
    clock.subscribe((t) => seen.push(`b${t}`));
    frames.tick();
    frames.tick();
    expect(seen).toEqual(["a0", "b0"]);
    src.currentTime = 1.5;
    frames.tick();
    clock.invalidate();
    frames.tick();
    expect(seen).toEqual(["a0", "b0", "a1.5", "b1.5", "a1.5", "b1.5"]);
  });

  it("detach of another source keeps the attached one; toggle plays and pauses", () => {
    const clock = new PlaybackClock(manualFrames().scheduler);
    const a = new FakeSource();
    clock.attach(a);
    clock.detach(new FakeSource());
    expect(clock.element()).toBe(a);
    clock.toggle();
    expect(a.plays).toBe(1);
    a.paused = false;
    clock.toggle();
    expect(a.paused).toBe(true);
    clock.detach(a);
    expect(clock.element()).toBeNull();
    expect(clock.time()).toBe(0);
    expect(clock.paused).toBe(true);
  });

  it("keeps its loop going when a subscriber throws", () => {
    const frames = manualFrames();
    const clock = new PlaybackClock(frames.scheduler);
    const src = new FakeSource();
    clock.attach(src);
    let later = 0;
    clock.subscribe(() => {
      throw new Error("boom");
    });
    clock.subscribe(() => (later += 1));
    expect(() => frames.tick()).toThrow("boom");
    expect(later).toBe(0);
    src.currentTime = 2;
    expect(() => frames.tick()).toThrow("boom"); // the next frame was requested before the error
  });
});
