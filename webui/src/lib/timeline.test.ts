import { describe, expect, it } from "vitest";
import type { LyricLine } from "./schema";
import {
  anchoredScroll, audioLaneTop, clampZoom, columnPeak, contentWidth, fitZoom, followScroll, lineBlockBox, lyricsMeta,
  majorInterval, rulerTicks, vocalEnvelope, vocalsMeta, wheelZoom, wordChipBox, wordTooltip, countWords,
} from "./timeline";

describe("zoom", () => {
  it.each([
    ["below the range", 1, 2],
    ["above the range", 700, 600],
    ["Zoom in at 500", 500 * 1.5, 600],
    ["Zoom in at 600", 600 * 1.5, 600],
    ["Zoom out at 80, not rounded", 80 / 1.5, 80 / 1.5],
    ["Fit of a 0 s song in a 1000 px view", fitZoom(1000, 0), 600],
    ["Fit of a 100 s song in a 1000 px view", fitZoom(1000, 100), 9.4],
  ])("%s", (_name, requested, expected) => {
    expect(clampZoom(requested)).toBeCloseTo(expected, 10);
  });

  it("turns a wheel delta of +100 into a division by e and −100 into a multiplication", () => {
    expect(wheelZoom(80, 100)).toBeCloseTo(80 / Math.E, 10);
    expect(wheelZoom(80, -100)).toBeCloseTo(80 * Math.E, 10);
  });

  it("keeps the moment under the anchor in place", () => {
    const scroll = 1234;
    const anchor = 200;
    const before = 80;
    const time = (scroll + anchor) / before;
    for (const after of [2, 53.3, 217, 600]) {
      expect((anchoredScroll(time, after, anchor) + anchor) / after).toBeCloseTo(time, 10);
    }
    expect(anchoredScroll(0, 600, 0)).toBe(0);
  });

  it("makes the content at least as wide as the view and the song plus 240 px", () => {
    expect(contentWidth(1000, 2, 80)).toBe(1000);
    expect(contentWidth(1000, 100, 80)).toBe(8240);
  });

  it("puts the audio lane at 100 without stems and at 148 with them", () => {
    expect([audioLaneTop(false), audioLaneTop(true)]).toEqual([100, 148]);
  });
});

describe("following the playhead", () => {
  it.each([
    ["well inside the view", 500, 0, 1000, null],
    ["just before the 60 px margin", 940, 0, 1000, null],
    ["past the margin", 941, 0, 1000, 941 - 150],
    ["left of the view", 100, 400, 1000, 100 - 150],
  ])("%s", (_name, x, left, width, expected) => {
    expect(followScroll(x, left, width)).toBe(expected);
  });
});

describe("ruler", () => {
  it.each([
    [2, 60], [80, 2], [89, 2], [90, 1], [180, 0.5], [360, 0.25], [600, 0.25], [0.5, 120],
  ])("at %s px/s puts majors every %s s", (zoom, m) => {
    expect(majorInterval(zoom)).toBe(m);
  });

  it("labels majors with hundredths only below a 1 s interval", () => {
    const at80 = rulerTicks(0, 400, 80);
    expect(at80.filter((t) => t.major).map((t) => t.label)).toEqual(["0:00", "0:02", "0:04"]);
    expect(at80.filter((t) => !t.major)).toHaveLength(at80.length - 3);
    const at600 = rulerTicks(0, 400, 600);
    expect(at600.filter((t) => t.major).map((t) => t.label)).toEqual(["0:00.00", "0:00.25", "0:00.50"]);
  });

  it("covers the view from its first minor step to its last, pixel-centred", () => {
    const ticks = rulerTicks(1000, 500, 80); // 12.5 s to 18.75 s, minors every 0.4 s
    expect(ticks[0].t).toBeCloseTo(12.4, 9);
    expect(ticks.at(-1)!.t).toBeCloseTo(18.4, 9);
    expect(ticks[0].x).toBe(Math.round(12.4 * 80 - 1000) + 0.5);
    expect(ticks.filter((t) => t.major).map((t) => t.label)).toEqual(["0:14", "0:16", "0:18"]);
  });

  it("keeps majors exact far into a long song", () => {
    const ticks = rulerTicks(599 * 600, 1920, 600);
    const majors = ticks.filter((t) => t.major);
    expect(majors.length).toBe(13);
    expect(majors[0].label).toBe("9:59.00");
  });
});

describe("vocal envelope and columns", () => {
  it("takes the peak of every 160-sample block, normalised, a shorter last block included", () => {
    const pcm = new Float32Array(160 * 2 + 10);
    pcm[5] = -0.5;
    pcm[200] = 0.25;
    pcm[325] = 0.1;
    expect(Array.from(vocalEnvelope(pcm))).toEqual([1, 0.5, expect.closeTo(0.2, 6)]);
  });

  it("leaves a silent stem at 0 with no NaN", () => {
    const env = vocalEnvelope(new Float32Array(16000));
    expect(env).toHaveLength(100);
    expect(env.every((v) => v === 0)).toBe(true);
  });

  it.each([2, 3.7, 80, 101, 333, 600])("keeps a one-value spike at full height at %s px/s", (zoom) => {
    const env = new Float32Array(60_000);
    env[31_234] = 1;
    const left = Math.max(0, Math.floor((31_234 / 100) * zoom) - 700);
    const columns = Array.from({ length: 1920 }, (_v, x) => columnPeak(env, left, x, zoom));
    // One column when many values share a column; the columns of its 10 ms when zoomed past 100 px/s.
    const shown = columns.filter((v) => v === 1).length;
    expect(shown).toBeGreaterThanOrEqual(1);
    expect(shown).toBeLessThanOrEqual(Math.ceil(zoom / 100) + 1);
    expect(columns.filter((v) => v !== 0 && v !== 1)).toHaveLength(0);
  });

  it("gives 0 for columns beyond the envelope", () => {
    expect(columnPeak(new Float32Array([1, 1]), 100, 0, 80)).toBe(0);
  });
});

describe("headers and blocks", () => {
  const lines: LyricLine[] = [{ id: "a", words: [{ text: " ស្រ ", start: 1, end: 2.5 }] }];

  it("describes the lanes", () => {
    expect(lyricsMeta([], 0)).toBe("Not aligned");
    expect(lyricsMeta(lines, countWords(lines))).toBe("1 line · 1 word");
    expect(lyricsMeta([...lines, { id: "b", words: [] }], 3)).toBe("2 lines · 3 words");
    expect(vocalsMeta(0.8, [])).toBe("80%");
    expect(vocalsMeta(0, [{ start: 0, end: 1 }, { start: 2, end: 3 }])).toBe("Off · 2 muted");
    expect(wordTooltip(lines[0].words[0])).toBe("ស្រ  0:01.00 – 0:02.50");
  });

  it("keeps minimum widths and a 2 px gap between touching words", () => {
    expect(lineBlockBox({ id: "e", words: [] }, 80)).toBeNull();
    expect(lineBlockBox({ id: "z", words: [{ text: "x", start: 1, end: 1 }] }, 80)).toEqual({ x: 80, width: 3, start: 1 });
    expect(wordChipBox({ text: "x", start: 1.5, end: 2 }, 1, 80)).toEqual({ x: 40, width: 38, showsText: true });
    expect(wordChipBox({ text: "x", start: 1, end: 1.25 }, 1, 80)).toEqual({ x: 0, width: 18, showsText: false });
    expect(wordChipBox({ text: "x", start: 1, end: 1.01 }, 1, 80).width).toBe(2);
  });
});
