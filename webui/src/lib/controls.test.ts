import { describe, expect, it } from "vitest";
import { formatPercent, hexToHsv, hsvToHex, parseHexText, parseNumberText, showsPercent, sliderValueAt, snapToStep, stepDecimals } from "./controls";

describe("number rules", () => {
  it.each([
    [1, 0],
    [0.5, 1],
    [0.05, 2],
    [100, 0],
    [1e-7, 7],
  ])("stepDecimals(%s) = %s", (step, want) => expect(stepDecimals(step)).toBe(want));

  it.each([
    [0.1 + 0.2, 0.1, 0.3],
    [1.35, 0.05, 1.35],
    [7, 5, 5],
    [7.5, 5, 10],
  ])("snapToStep(%s, %s) = %s", (v, step, want) => expect(snapToStep(v, step)).toBe(want));

  it.each([
    ["50%", 50],
    ["1.25×", 1.25],
    ["12px", 12],
    ["1-2", 1],
    ["-3.5", -3.5],
    ["Off", undefined],
    ["", undefined],
    [".5", 0.5],
  ])("parseNumberText(%j) = %s", (text, want) => expect(parseNumberText(text)).toBe(want));

  it("maps the pointer so the first 8 px give the minimum and the right edge the maximum", () => {
    expect(sliderValueAt(4, 0, 108, 0, 100, 1)).toBe(0);
    expect(sliderValueAt(58, 0, 108, 0, 100, 1)).toBe(50);
    expect(sliderValueAt(200, 0, 108, 0, 100, 1)).toBe(100);
    expect(sliderValueAt(8 + 27, 0, 108, 0, 2, 0.05)).toBe(0.55);
  });

  it.each([
    ["the shared percentage format", formatPercent, 0, 1, true],
    ["a percentage that reads Off at zero", (v: number) => (v === 0 ? "Off" : `${Math.round(v * 100)}%`), 0, 1, true],
    ["a percentage with one decimal over a range below zero", (v: number) => `${(v * 100).toFixed(1)} %`, -0.1, 0.5, true],
    ["the value itself followed by %", (v: number) => `${Math.round(v)}%`, 0, 100, false],
    ["a plain number", (v: number) => String(Math.round(v)), 0, 100, false],
    ["a factor", (v: number) => `${v.toFixed(2)}×`, 0.5, 2, false],
  ])("showsPercent: %s", (_name, format, min, max, want) => expect(showsPercent(format, min, max)).toBe(want));
});

describe("colour rules", () => {
  it.each([
    ["fff", "#ffffff"],
    ["#A1B2C3", "#a1b2c3"],
    ["12345", undefined],
    ["zz", undefined],
  ])("parseHexText(%j) = %s", (text, want) => expect(parseHexText(text)).toBe(want));

  it.each(["#ff0000", "#00ff00", "#0000ff", "#38bdf8", "#000000", "#ffffff", "#808080", "#e37434"])("%s round-trips", (hex) => {
    const { h, s, v } = hexToHsv(hex);
    expect(hsvToHex(h, s, v)).toBe(hex);
  });

  it("gives hue 0 for greys and brings hue into [0, 360)", () => {
    expect(hexToHsv("#808080")).toEqual({ h: 0, s: 0, v: 128 / 255 });
    expect(hexToHsv("#ff0080").h).toBeCloseTo(329.88, 1);
  });
});
