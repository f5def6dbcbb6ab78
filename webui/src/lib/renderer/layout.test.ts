import { describe, expect, it } from "vitest";
import { LyricRenderer } from "./LyricRenderer";
import { RecordingContext } from "./testing/recordingContext";
import { evenLine, line, sceneWith, styleWith, type StyleChanges } from "./testing/scene";
import type { Measure, Scene } from "./types";

// Ten-character words 163.2 px wide: ten of them fill the 1632 px row of a 1920 px frame.
const perChar: Measure = (_ctx, text) => [...text].length * 16.32;

function laidOut(scene: Partial<Scene>, measure?: Measure) {
  const r = new LyricRenderer(new RecordingContext().as2d, { measure });
  r.set(sceneWith(scene));
  return r;
}
const noViz = (text: StyleChanges["text"] = {}, effects = {}) =>
  styleWith({ visualizer: { kind: "none" }, text, effects });

describe("rows", () => {
  it.each([
    ["no lines", []],
    ["blank words and full stops only", [line([" ", 1, 2], ["។", 2, 3], [" ។ ", 3, 4]), line()]],
  ])("%s give no rows, windows or hops", (_name, lines) => {
    const r = laidOut({ lines });
    expect([r.rows, r.windows, r.hops]).toEqual([[], [], []]);
  });

  it("keeps a line up to 1.82 widths on one row and splits a longer one evenly", () => {
    const fits = laidOut({ style: noViz(), lines: [evenLine("abcdefghij", 18, 0)] }, perChar);
    expect(fits.maxLineWidth()).toBe(1632);
    expect(fits.rows).toHaveLength(1);
    expect(fits.rows[0].fit).toBeCloseTo(1 / 1.8, 3);
    const split = laidOut({ style: noViz(), lines: [evenLine("abcde", 38, 0)] }, perChar);
    expect(split.rows.map((row) => row.glyphs.length)).toEqual([19, 19]);
    expect(split.rows[0].fit).toBe(1);
    expect(split.rows[1].start).toBe(9.5);
    expect(split.rows[1].glyphs[0].x).toBe(0);
  });

  it("drops full stops and blank words, trims the row's ends and lays glyphs end to end", () => {
    const r = laidOut({ lines: [line([" ab ", 1, 2], [" ", 2, 2.5], ["cd។ ", 3, 4, "x"], ["ef ", 4, 5])] }, perChar);
    const [row] = r.rows;
    expect(row.glyphs.map((g) => g.label)).toEqual(["ab ", "cd ", "ef"]);
    expect(row.glyphs.map((g) => g.x)).toEqual([0, 3 * 16.32, 6 * 16.32]);
    expect(row.width).toBeCloseTo(8 * 16.32);
    expect([row.start, row.end, row.glyphs[1].roman]).toEqual([1, 5, "x"]);
  });

  it.each([
    ["ring, centred, scroll", styleWith(), 1920, 1080, 800],
    ["ring, centred, scroll, size 0.3 on a small frame", styleWith({ visualizer: { size: 0.3 } }), 640, 360, 80],
    ["ring with classic", styleWith({ text: { layout: "classic" } }), 1920, 1080, 1632],
    ["ring, left-aligned", styleWith({ text: { align: "left" } }), 1920, 1080, 1632],
    ["duet", styleWith({ text: { layout: "duet" } }), 1920, 1080, 0.66 * 1920],
    ["duet without the ring", noViz({ layout: "duet" }), 1920, 1080, 0.66 * 1920],
    ["portrait margins", noViz(), 1080, 1920, 1080 - 2 * 81],
  ])("widest row with %s", (_name, style, width, height, max) => {
    expect(laidOut({ style, width, height }).maxLineWidth()).toBeCloseTo(max, 6);
  });
});

describe("cues and singing windows", () => {
  it.each([
    [2.5, 2.2],
    [1.9, 0],
    [2, 1.7],
    [10, 3],
  ])("a first row at %s s gets cue %s", (start, cue) => {
    expect(laidOut({ lines: [evenLine("ab", 2, start)] }).rows[0].cue).toBeCloseTo(cue, 10);
  });

  it("opens a window by the cue with the countdown on, and merges windows less than 1 s apart", () => {
    const lines = [evenLine("ab", 2, 10), evenLine("ab", 2, 11.9), evenLine("ab", 2, 20)];
    const on = laidOut({ lines });
    expect(on.rows.map((r) => r.cue)).toEqual([3, 0, 3]);
    // 7..11.5 and 11.4..13.4 merge; the third opens 3 s early.
    expect(on.windows).toEqual([
      [7, 13.4],
      [17, 21.5],
    ]);
    const off = laidOut({ lines, style: styleWith({ effects: { countdown: false } }) });
    expect(off.windows).toEqual([
      [9.5, 13.4],
      [19.5, 21.5],
    ]);
  });
});

describe("romanized rows", () => {
  const roman = (text: StyleChanges["text"] = {}) => noViz({ roman: true, ...text });
  it("joins Khmer words with hyphens, a Latin word with spaces, and leaves no gap for a word without romanization", () => {
    const r = laidOut(
      {
        style: roman({ romanCase: "sentence" }),
        lines: [line(["ស្រុក", 0, 1, "srok"], ["ខ្មែរ ", 1, 2, "KHMAE!"], ["love ", 2, 3, "love"], ["កូន", 3, 4], ["ស្រី", 4, 5, "srei"])],
      },
      perChar,
    );
    const glyphs = r.rows[0].roman!.glyphs;
    expect(glyphs.map((g) => g.label)).toEqual(["Srok-", "khmae ", "love ", "srei"]);
    expect(glyphs.map((g) => [g.start, g.end])).toEqual([
      [0, 1],
      [1, 2],
      [2, 3],
      [4, 5],
    ]);
    expect(glyphs[1].x).toBeCloseTo(5 * 16.32);
  });

  it("measures roman glyphs with tracking and gives every display row its own capital and fit", () => {
    const ctx = new RecordingContext();
    const r = new LyricRenderer(ctx.as2d);
    const words = Array.from({ length: 40 }, (_v, i): [string, number, number, string] => ["ស្រុកខ្មែរ ", i, i + 1, "srok"]);
    r.set(sceneWith({ style: roman({ romanCase: "sentence", romanTracking: 0.1 }), lines: [line(...words)] }));
    expect(r.rows.length).toBeGreaterThan(1);
    for (const row of r.rows) {
      expect(row.roman!.glyphs[0].label).toBe("Srok-");
      expect(row.roman!.glyphs[1].label).toBe("srok-");
      expect(row.roman!.fit).toBeCloseTo(Math.min(1, 1632 / row.roman!.width));
    }
    // 54 x 0.55 px letters, 0.1 of that as tracking per character.
    const px = 54 * 0.55;
    expect(r.rows[0].roman!.glyphs[1].w).toBeCloseTo(5 * (0.55 * px + 0.1 * px));
    expect(ctx.as2d.letterSpacing).toBe("0px");
    expect(ctx.as2d.font).toBe(`600 54px "Kantumruy Pro", sans-serif`);
  });

  it("gives rows without tokens no roman row, and none at all with romanization off", () => {
    const lines = [line(["ក", 0, 1]), line(["ខ", 2, 3, "!!"]), line(["គ", 4, 5, "ko"])];
    expect(laidOut({ style: roman(), lines }).rows.map((row) => row.roman?.glyphs[0].label)).toEqual([undefined, undefined, "ko"]);
    expect(laidOut({ style: noViz(), lines }).rows.every((row) => row.roman === undefined)).toBe(true);
  });
});

describe("ball hops", () => {
  it("rests on the first word, hops word to word, jumps rows and counts in a cued row", () => {
    const a = line(["ab", 1, 1.5], ["cd", 1.1, 2], ["ef", 2.6, 3]);
    const b = line(["gh", 3.2, 3.5], ["ij", 3.5, 4]);
    const c = line(["kl", 10, 11]);
    const r = laidOut({ lines: [a, b, c] });
    const [ra, rb, rc] = r.rows;
    expect(ra.cue).toBe(0);
    expect(rc.cue).toBe(3);
    const hops = r.hops.map((h) => [r.rows.indexOf(h.row), h.row.glyphs.indexOf(h.g), h.launch, h.dur, h.lift]);
    const expected = [
      [0, 0, -Infinity, 1, 0],
      [0, 1, 1.1 - 0.14, 0.14, 1], // starts 0.1 s apart: the shortest hop
      [0, 2, 2.6 - 0.32, 0.32, 1], // 1.5 s apart: the longest hop
      [1, 0, 3.2 - 0.42, 0.42, 2.5], // row change 0.42 s before the word, as the row ends later
      [1, 1, 3.5 - 0.3, 0.3, 1],
      [2, 0, 4, 0.42, 2.5], // leaves as the previous row ends
      [2, 0, 8, 1, 0.6], // two count-in bounces
      [2, 0, 9, 1, 0.6],
    ];
    expect(hops.length).toBe(expected.length);
    hops.forEach((hop, i) => expected[i].forEach((v, j) => expect(hop[j]).toBeCloseTo(v as number, 10)));
    expect(rb.glyphs[1].start).toBeCloseTo(r.hops[4].launch + r.hops[4].dur, 10);
  });
});
