import { describe, expect, it } from "vitest";
import { progressFigures, progressText } from "./videoProgress";

describe("export progress", () => {
  it.each([
    // progress, elapsed s, song length s, percent, text
    [0, 0, 200, 0, "0.0× · estimating"],
    [0.02, 1, 200, 2, "4.0× · estimating"],
    [0.25, 21.7, 208, 25, "2.4× · 1:05 left"],
    [0.5, 60, 180, 50, "1.5× · 1:00 left"],
    [0.999, 100, 100, 99, "1.0× · 0:00 left"],
    [0.57, 10, 100, 57, "5.7× · 0:07 left"],
  ])("%f after %f s of a %f s song", (progress, elapsed, duration, percent, text) => {
    const f = progressFigures(progress, elapsed, duration);
    expect(f.percent).toBe(percent);
    expect(progressText(f)).toBe(text);
  });
});
