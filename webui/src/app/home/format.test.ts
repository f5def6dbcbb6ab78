import { describe, expect, it } from "vitest";
import { formatBytes, formatRelativeTime } from "./format";

describe("formatBytes", () => {
  it.each([
    [0, "0 KB"],
    [499, "0 KB"],
    [999, "1 KB"],
    [1_000_000, "1000 KB"],
    [1_000_001, "1 MB"],
    [2_500_000, "3 MB"],
    [1e9, "1000 MB"],
    [1_500_000_000, "1.5 GB"],
    [12_345_678_901, "12.3 GB"],
  ])("%d bytes is %s", (n, text) => {
    expect(formatBytes(n)).toBe(text);
  });
});

describe("formatRelativeTime", () => {
  const now = 1_700_000_000_000;
  it.each([
    [0, "just now"],
    [-45, "just now"],
    [59.9, "just now"],
    [-60, "1 minute ago"],
    [-90, "1 minute ago"],
    [-91, "2 minutes ago"],
    [-300, "5 minutes ago"],
    [120, "in 2 minutes"],
    [-3600, "1 hour ago"],
    [-5400, "1 hour ago"],
    [-5401, "2 hours ago"],
    [-25 * 3600, "yesterday"],
    [-3 * 86_400, "3 days ago"],
    [86_400, "tomorrow"],
  ])("%d s from now reads %s", (seconds, text) => {
    expect(formatRelativeTime(now + seconds * 1000, now)).toBe(text);
  });
});
