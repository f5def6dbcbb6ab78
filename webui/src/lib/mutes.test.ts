import { describe, expect, it } from "vitest";
import { addMute, isRangeMuted, normalizeMutes, scheduleVocalGain, subtractMute, type GainTimeline } from "./mutes";

const r = (start: number, end: number) => ({ start, end });

describe("mute regions", () => {
  it.each([
    ["drop short, merge overlapping", [r(2, 3), r(1, 2.5), r(2.99, 2.995)], [r(1, 3)]],
    ["touching merge", [r(1, 2), r(2, 3)], [r(1, 3)]],
    ["exactly 20 ms dropped", [r(0, 0.02)], []],
    ["21 ms kept", [r(0, 0.021)], [r(0, 0.021)]],
    ["length judged before the clamp", [r(-1, 0.01)], [r(0, 0.01)]],
    ["inverted dropped", [r(3, 1)], []],
    ["sorted by start", [r(5, 6), r(1, 2)], [r(1, 2), r(5, 6)]],
  ])("normalize: %s", (_name, input, want) => {
    const copy = structuredClone(input);
    expect(normalizeMutes(input)).toEqual(want);
    expect(input).toEqual(copy);
  });

  it.each([
    [[r(1, 5)], r(2, 3), [r(1, 2), r(3, 5)]],
    [[r(1, 5)], r(1.01, 5), []],
    [[r(1, 5)], r(0, 9), []],
    [[r(1, 2), r(4, 5)], r(2, 4), [r(1, 2), r(4, 5)]],
  ])("subtract %j minus %j", (list, range, want) => expect(subtractMute(list, range)).toEqual(want));

  it("adds with normalization and tests coverage with 10 ms slack", () => {
    expect(addMute([r(1, 2)], r(1.5, 3))).toEqual([r(1, 3)]);
    expect(isRangeMuted([r(1, 5)], r(0.995, 5.005))).toBe(true);
    expect(isRangeMuted([r(1, 5)], r(0.98, 5))).toBe(false);
  });
});

// Replays an automation timeline the way the audio graph does, for the values at given times.
class Timeline implements GainTimeline {
  events: { type: "set" | "ramp"; value: number; time: number }[] = [];
  cancelScheduledValues() {
    this.events = [];
  }
  setValueAtTime(value: number, time: number) {
    this.events.push({ type: "set", value, time });
  }
  linearRampToValueAtTime(value: number, time: number) {
    this.events.push({ type: "ramp", value, time });
  }
  at(t: number): number {
    let value = 0;
    let prevTime = 0;
    for (const e of this.events) {
      if (e.time > t) {
        if (e.type === "ramp") return value + ((e.value - value) * (t - prevTime)) / (e.time - prevTime);
        return value;
      }
      value = e.value;
      prevTime = e.time;
    }
    return value;
  }
}

describe("scheduleVocalGain", () => {
  it("fades out at a region's start and back in after its end", () => {
    const p = new Timeline();
    scheduleVocalGain(p, 0.8, [r(10, 12)], 9, 100); // song time 9 s heard at context time 100
    const at = (song: number) => p.at(100 + song - 9);
    expect(at(9.5)).toBeCloseTo(0.8);
    expect(at(10)).toBeCloseTo(0.8);
    expect(at(10.0075)).toBeCloseTo(0.4);
    expect(at(10.015)).toBeCloseTo(0);
    expect(at(11.9)).toBeCloseTo(0);
    expect(at(12.015)).toBeCloseTo(0.8);
  });

  it("starts silent inside a region and comes back after it", () => {
    const p = new Timeline();
    scheduleVocalGain(p, 0.8, [r(10, 12)], 11, 0);
    expect(p.at(0)).toBe(0);
    expect(p.at(0.9)).toBe(0);
    expect(p.at(1.015)).toBeCloseTo(0.8);
  });
});
