import { expect } from "vitest";

/** A CSS colour as sRGB channels 0-255 and alpha 0-1, whatever space Chromium reports it in. */
export function toRgba(color: string): [number, number, number, number] {
  const canvas = document.createElement("canvas");
  canvas.width = canvas.height = 1;
  const ctx = canvas.getContext("2d", { willReadFrequently: true })!;
  ctx.clearRect(0, 0, 1, 1);
  ctx.fillStyle = color;
  ctx.fillRect(0, 0, 1, 1);
  const [r, g, b, a] = ctx.getImageData(0, 0, 1, 1).data;
  return [r, g, b, a / 255];
}

/** Asserts a computed colour within rounding of the expected one ("#rrggbb" or "#rrggbbaa"). */
export function expectColor(actual: string, hex: string): void {
  const want = toRgba(hex);
  const got = toRgba(actual);
  const close =
    Math.abs(got[3] - want[3]) <= 0.02 &&
    (want[3] === 0 || got.slice(0, 3).every((c, i) => Math.abs(c - want[i]) <= 3));
  expect(close, `${actual} → rgba(${got.join(", ")}) should be ${hex} → rgba(${want.join(", ")})`).toBe(true);
}
