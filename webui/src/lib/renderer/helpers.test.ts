import { describe, expect, it } from "vitest";
import {
  applyRomanCase,
  easeOutCubic,
  grainPixels,
  grainTexture,
  hexToRgb,
  luminance,
  mulberry32,
  rgbaString,
  slugify,
  springImpulse,
  springStep,
} from "./helpers";
import { RecordingCanvas } from "./testing/recordingContext";

describe("colours and easing", () => {
  it("converts and measures colours", () => {
    expect(hexToRgb("#24B1b1")).toEqual([0x24, 0xb1, 0xb1]);
    expect(rgbaString([1, 2, 3], 0.5)).toBe("rgba(1,2,3,0.5)");
    expect(luminance([255, 255, 255])).toBeCloseTo(1);
    expect(luminance([0, 255, 0])).toBeCloseTo(0.7152);
  });
  it("clamps the easing argument", () => {
    expect([-1, 0, 0.5, 1, 2].map(easeOutCubic)).toEqual([0, 0, 0.875, 1, 1]);
  });
});

describe("springs", () => {
  it.each([0.2, 0.42, 1])("impulse and step keep their shape at period %s", (period) => {
    expect(springImpulse(0, period)).toBe(0);
    expect(springImpulse(-1, period)).toBe(0);
    expect(springImpulse(period, period)).toBeCloseTo(0, 10);
    expect(springImpulse(0.4030 * period, period)).toBeCloseTo(1, 4);
    // Nothing higher than the peak.
    for (let k = 1; k < 100; k++) expect(springImpulse((k / 50) * period, period)).toBeLessThanOrEqual(1 + 1e-12);
    expect(springImpulse(1.3 * period, period)).toBeLessThan(0);
    expect(springStep(0, period)).toBe(0);
    expect(springStep(period, period)).toBeCloseTo(1.046, 3);
    expect(springStep(20 * period, period)).toBeCloseTo(1, 6);
  });
  it("gives its limits for an infinite time instead of NaN", () => {
    expect(springImpulse(Infinity, 1)).toBe(0);
    expect(springStep(Infinity, 1)).toBe(1);
    expect(springImpulse(-Infinity, 1)).toBe(0);
    expect(springStep(-Infinity, 1)).toBe(0);
    expect(springStep(NaN, 1)).toBe(0);
  });
});

describe("mulberry32", () => {
  it("repeats the published sequence for a seed", () => {
    const a = mulberry32(7);
    const b = mulberry32(7);
    const first = Array.from({ length: 5 }, a);
    expect(Array.from({ length: 5 }, b)).toEqual(first);
    // Worked out by hand from the 32-bit recipe for seed 1.
    const c = mulberry32(1);
    expect(c() * 2 ** 32).toBe(2693262067);
    for (const x of Array.from({ length: 1000 }, mulberry32(20260807))) {
      expect(x).toBeGreaterThanOrEqual(0);
      expect(x).toBeLessThan(1);
    }
    expect(mulberry32(2 ** 32 + 5)()).toBe(mulberry32(5)());
  });
});

describe("grain texture", () => {
  it("is grey, opaque, the same on every start, and built once", () => {
    const px = grainPixels();
    expect(px.length).toBe(256 * 256 * 4);
    // Compared as bytes: a deep equality of 262,144 numbers is slow enough to time out under load.
    const sameBytes = (a: Uint8ClampedArray | null) =>
      a !== null && Buffer.from(a.buffer, a.byteOffset, a.byteLength).equals(Buffer.from(px.buffer));
    expect(sameBytes(grainPixels())).toBe(true);
    let sum = 0;
    let odd = 0;
    for (let i = 0; i < px.length; i += 4) {
      if (px[i] !== px[i + 1] || px[i] !== px[i + 2] || px[i + 3] !== 255) odd++;
      sum += px[i];
    }
    expect(odd).toBe(0);
    expect(sum / (256 * 256)).toBeGreaterThan(120);
    expect(sum / (256 * 256)).toBeLessThan(136);
    let made = 0;
    const factory = (w: number, h: number) => {
      made++;
      return new RecordingCanvas(w, h);
    };
    const texture = grainTexture(factory);
    expect(grainTexture(factory)).toBe(texture);
    expect(made).toBe(1);
    expect(sameBytes((texture as RecordingCanvas).context.putPixels)).toBe(true);
  });
});

describe("romanized tokens", () => {
  it.each([
    ["  ba  yon! ", "ba-yon"],
    [undefined, ""],
    [null, ""],
    ["kh\u0301mae’r (srok)", "khmae’r-srok"],
    ["jo-ng,  it's", "jo-ng-it's"],
  ])("slugify(%j) = %j", (text, slug) => {
    expect(slugify(text)).toBe(slug);
  });
  it.each([
    ["srok-khmer", "title", "Srok-Khmer"],
    ["SROK-khmer", "sentence", "srok-khmer"],
    ["Srok", "lower", "srok"],
    ["srok", "upper", "SROK"],
    ["SrOk", "none", "SrOk"],
    ["SrOk", "other", "SrOk"],
    ["a-'b", "title", "A-'b"],
  ])("applyRomanCase(%j, %j) = %j", (token, kase, out) => {
    expect(applyRomanCase(token, kase)).toBe(out);
  });
});
