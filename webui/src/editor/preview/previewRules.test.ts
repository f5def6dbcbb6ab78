import { describe, expect, it } from "vitest";
import type { LyricLine } from "@/lib/schema";
import type { AlignProgress } from "@/lib/state";
import {
  activeLineAt,
  canvasPixels,
  previewBox,
  separationBarPercent,
  separationFraction,
  stepStates,
  templateLabel,
} from "./previewRules";

describe("preview box", () => {
  it.each([
    [1000, 500, "landscape", 888, 500],
    [1000, 500, "portrait", 281, 500],
    [1000, 500, "square", 500, 500],
    [600, 900, "landscape", 600, 337],
    // 332.44 x 187 exactly, which a plain floor makes 332 x 186.
    [333, 187, "landscape", 332, 187],
    [0, 500, "landscape", 0, 0],
    [640, 0, "square", 0, 0],
  ] as const)("a %s x %s stage in %s gives %s x %s", (w, h, aspect, bw, bh) => {
    expect(previewBox(w, h, aspect)).toEqual({ width: bw, height: bh });
  });

  it("gives the largest box that fits, on its aspect to within a pixel", () => {
    for (let w = 100; w < 1400; w += 37) {
      for (let h = 100; h < 900; h += 23) {
        for (const [aspect, r] of [["landscape", 16 / 9], ["square", 1], ["portrait", 9 / 16]] as const) {
          const box = previewBox(w, h, aspect);
          expect(box.width).toBeLessThanOrEqual(w);
          expect(box.height).toBeLessThanOrEqual(h);
          expect(Math.abs(box.width / r - box.height)).toBeLessThan(1 + 1 / r);
          expect(box.width + 1).toBeGreaterThan(Math.min(w, h * r));
        }
      }
    }
  });
});

describe("canvas density", () => {
  it.each([
    [1000, 562, 2, 1500, 843],
    [1600, 900, 2, 1920, 1080],
    [800, 450, 1, 800, 450],
    [800, 450, undefined, 800, 450],
    [800, 450, 0, 800, 450],
    [800, 450, 1.25, 1000, 563],
    [500, 889, 3, 750, 1334],
    [1200, 2400, 1, 960, 1920],
  ])("a %s x %s box at ratio %s has %s x %s pixels", (w, h, dpr, pw, ph) => {
    const got = canvasPixels(w, h, dpr);
    expect([got.width, got.height]).toEqual([pw, ph]);
    expect(got.density).toBeLessThanOrEqual(1.5);
  });
});

describe("active line", () => {
  const line = (id: string, start?: number): LyricLine => ({
    id,
    words: start === undefined ? [] : [{ text: "ក", start, end: start + 1 }],
  });
  const lines = [line("a", 2), line("b", 5), line("empty"), line("c", 9), line("d", 20)];
  it.each([
    [0, null],
    [1.94, null],
    [1.95, "a"],
    [4.96, "b"],
    // A line without words is passed over, so the lines after it still become active.
    [8.95, "c"],
    [15, "c"],
    [19.95, "d"],
    [999, "d"],
  ])("at %s s: %s", (t, id) => {
    expect(activeLineAt(lines, t)).toBe(id);
  });
  it("stops at the first line that starts later, even when a later one would fit", () => {
    expect(activeLineAt([line("a", 1), line("b", 10), line("c", 3)], 5)).toBe("a");
    expect(activeLineAt([], 5)).toBeNull();
  });
});

describe("labels and steps", () => {
  const builtins = [{ id: "builtin:neon", name: "Neon" }];
  it.each([
    ["builtin:neon", "Neon"],
    ["builtin:gone", "Custom template"],
    ["user-1", "Custom template"],
    [null, "Custom"],
  ])("template %s is labelled %s", (id, label) => {
    expect(templateLabel(id, builtins)).toBe(label);
  });

  const run = (stage: AlignProgress["stage"], separating: boolean): AlignProgress => ({ stage, separating, started: 0 });
  it.each([
    [run("separate", true), [["separate", "active"], ["vocals", "next"], ["align", "next"]]],
    [run("vocals", true), [["separate", "done"], ["vocals", "active"], ["align", "next"]]],
    // A failed separation jumps to aligning and shows the reading as done.
    [run("align", true), [["separate", "done"], ["vocals", "done"], ["align", "active"]]],
    [run("vocals", false), [["vocals", "active"], ["align", "next"]]],
    [run("align", false), [["vocals", "done"], ["align", "active"]]],
  ])("steps of %j", (progress, states) => {
    expect(stepStates(progress).map((s) => [s.stage, s.state])).toEqual(states);
  });
  it("titles the steps", () => {
    expect(stepStates(run("separate", true)).map((s) => s.title)).toEqual(["Separate vocals", "Read vocals", "Align lyrics"]);
  });

  it.each([
    [null, 0, 2],
    [{ stage: "model", progress: 0 }, 0, 2],
    [{ stage: "decode", progress: 0 }, 0, 2],
    [{ stage: "separate", progress: 0.426 }, 0.426, 42.6],
    [{ stage: "encode", progress: 1 }, 1, 100],
  ])("separation progress %j is %s, a bar of %s%%", (progress, fraction, bar) => {
    expect(separationFraction(progress)).toBeCloseTo(fraction, 9);
    expect(separationBarPercent(separationFraction(progress))).toBeCloseTo(bar, 9);
  });
});
