import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PlaybackClock, type PlaybackSource } from "./clock";
import { initialPosition, setUpSource, type VideoLike } from "./mediaSource";

class FakeSource extends EventTarget implements PlaybackSource {
  currentTime = 0;
  duration = 100;
  paused = true;
  readyState = 4;
  loop = false;
  muted = false;
  async play() {
    this.paused = false;
    this.dispatchEvent(new Event("play"));
  }
  pause() {
    if (this.paused) return;
    this.paused = true;
    this.dispatchEvent(new Event("pause"));
  }
}

const video = (): VideoLike & { plays: number } => ({
  currentTime: 0, playbackRate: 1, plays: 0,
  async play() { this.plays += 1; },
  pause() {},
});

const clock = () => new PlaybackClock({ request: () => undefined });

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("hand-over", () => {
  it.each([
    ["while playing", true],
    ["while paused", false],
  ])("continues on the new source at the same time %s", async (_name, playing) => {
    const c = clock();
    const media = new FakeSource();
    setUpSource({ clock: c, source: media, follower: null, setPlaying: () => undefined })();
    media.currentTime = 42.3;
    if (playing) await media.play();
    const stems = new FakeSource();
    setUpSource({ clock: c, source: stems, follower: null, setPlaying: () => undefined });
    await vi.advanceTimersByTimeAsync(0);
    expect(media.paused).toBe(true);
    expect(stems.currentTime).toBe(42.3);
    expect(stems.paused).toBe(!playing);
    expect(c.element()).toBe(stems);
  });

  it("waits for the new source's metadata before moving the position", () => {
    const c = clock();
    const media = new FakeSource();
    setUpSource({ clock: c, source: media, follower: null, setPlaying: () => undefined });
    media.currentTime = 4.3;
    const stems = new FakeSource();
    stems.readyState = 0;
    setUpSource({ clock: c, source: stems, follower: null, setPlaying: () => undefined });
    expect(stems.currentTime).toBe(0);
    stems.readyState = 4;
    stems.dispatchEvent(new Event("loadedmetadata"));
    expect(stems.currentTime).toBe(4.3);
  });

  it("reflects play, pause and end into the playing flag", async () => {
    const states: boolean[] = [];
    const src = new FakeSource();
    const down = setUpSource({ clock: clock(), source: src, follower: null, setPlaying: (p) => states.push(p) });
    await src.play();
    src.pause();
    src.dispatchEvent(new Event("ended"));
    down();
    await src.play();
    expect(states).toEqual([true, false, false]);
  });
});

describe("video follower", () => {
  it.each([
    [0.1, 0.95],
    [-0.1, 1.05],
    [0.01, 1],
  ])("a drift of %s s sets the rate to %s", async (drift, rate) => {
    const stems = new FakeSource();
    const v = video();
    setUpSource({ clock: clock(), source: stems, follower: v, setPlaying: () => undefined });
    await stems.play();
    stems.currentTime = 10;
    v.currentTime = 10 + drift;
    vi.advanceTimersByTime(200);
    expect(v.playbackRate).toBe(rate);
  });

  it("seeks hard beyond 0.3 s, follows pause and seeks, and resets the rate at take-down", async () => {
    const stems = new FakeSource();
    const v = video();
    const down = setUpSource({ clock: clock(), source: stems, follower: v, setPlaying: () => undefined });
    await stems.play();
    expect(v.plays).toBe(1);
    stems.currentTime = 20;
    v.currentTime = 19;
    vi.advanceTimersByTime(200);
    expect(v.currentTime).toBe(20);
    stems.currentTime = 30;
    stems.dispatchEvent(new Event("seeking"));
    expect(v.currentTime).toBe(30);
    v.playbackRate = 1.05;
    down();
    expect(v.playbackRate).toBe(1);
  });
});

describe("initialPosition", () => {
  it.each([
    [4, 4.3],
    [undefined, 1.5],
    [0.5, 1.5],
  ])("first word at %s → %s", (start, want) => expect(initialPosition(start)).toBeCloseTo(want));
});
