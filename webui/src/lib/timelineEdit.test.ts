import { describe, expect, it } from "vitest";
import { projectSchema, type LyricLine, type Project } from "./schema";
import { dragRegion, dragTiming, drawRegion, removeRegion, type RegionDragMode, type TimingDragMode } from "./timelineEdit";

const w = (text: string, start: number, end: number) => ({ text, start, end });
const lines: LyricLine[] = [
  { id: "l1", words: [w("a", 1, 2), w("b", 2.5, 3)] },
  { id: "l2", words: [w("c", 4, 5), w("d", 5, 6)] },
  { id: "l3", words: [] },
  { id: "l4", words: [w("e", 10, 11), w("f", 11.5, 12)] },
];
const spans = (words: { start: number; end: number }[]) => words.map((x) => [x.start, x.end]);

describe("dragTiming", () => {
  it.each<[string, number, number, TimingDragMode, number, number[][]]>([
    ["a first line stops at 0", 0, 0, "line", -5, [[0, 1], [1.5, 2]]],
    ["a line stops at the next line's start", 0, 0, "line", 5, [[2, 3], [3.5, 4]]],
    ["a line stops at the previous line's end", 1, 0, "line", -5, [[3, 4], [4, 5]]],
    ["a wordless next line does not bound", 1, 0, "line", 10, [[14, 15], [15, 16]]],
    ["a wordless previous line bounds at 0, not the line beyond", 3, 0, "line", -20, [[0, 1], [1.5, 2]]],
    ["a line moves freely inside its bounds", 1, 0, "line", -0.5, [[3.5, 4.5], [4.5, 5.5]]],
    ["a first word stops at 0", 0, 0, "move", -5, [[0, 1], [2.5, 3]]],
    ["a word stops touching its neighbour, its length kept", 0, 0, "move", 5, [[1.5, 2.5], [2.5, 3]]],
    ["a last word stops at the next line's first word", 0, 1, "move", 5, [[1, 2], [3.5, 4]]],
    ["a first word stops at the previous line's last word", 1, 0, "move", -5, [[3, 4], [5, 6]]],
    ["a last word of the last line is not limited", 3, 1, "move", 100, [[10, 11], [111.5, 112]]],
    ["a start stops 0.03 s before the end", 0, 0, "start", 5, [[1.97, 2], [2.5, 3]]],
    ["a start stops at the previous word", 0, 1, "start", -5, [[1, 2], [2, 3]]],
    ["an end stops 0.03 s after the start", 0, 0, "end", -5, [[1, 1.03], [2.5, 3]]],
    ["an end stops at the next word", 0, 0, "end", 5, [[1, 2.5], [2.5, 3]]],
    ["the last end of the last line is not limited", 3, 1, "end", 100, [[10, 11], [11.5, 112]]],
  ])("%s", (_name, lineIndex, wordIndex, mode, offset, expected) => {
    const before = structuredClone(lines);
    const out = dragTiming(lines, lineIndex, wordIndex, mode, offset);
    expect(spans(out).flat()).toEqual(expected.flat().map((v) => expect.closeTo(v, 9)));
    expect(lines).toEqual(before);
  });

  it("lets the lower bound win where the data already overlap", () => {
    const overlapping: LyricLine[] = [{ id: "x", words: [w("p", 0, 2), w("q", 1, 3), w("r", 2.5, 4)] }];
    expect(spans(dragTiming(overlapping, 0, 1, "move", -1))[1]).toEqual([2, 4]);
    expect(spans(dragTiming(overlapping, 0, 1, "start", 0.5))[1]).toEqual([2, 3]);
    expect(spans(dragTiming(overlapping, 0, 1, "end", -0.2))[1]).toEqual([1, 2.5]);
  });

  it("keeps every other field of the dragged words", () => {
    const roman: LyricLine[] = [{ id: "r", words: [{ text: "k", start: 1, end: 2, roman: "ka" }] }];
    expect(dragTiming(roman, 0, 0, "move", 1)[0]).toEqual({ text: "k", start: 2, end: 3, roman: "ka" });
  });
});

describe("dragRegion", () => {
  it.each<[string, RegionDragMode, number, [number, number]]>([
    ["moving stops at 0 with its length", "move", -10, [0, 2]],
    ["moving right keeps its length", "move", 1.5, [4.5, 6.5]],
    ["a start stops 0.05 s before the end", "start", 10, [4.95, 5]],
    ["a start stops at 0", "start", -10, [0, 5]],
    ["an end stops 0.05 s after the start", "end", -10, [3, 3.05]],
    ["an end is not limited on the right", "end", 100, [3, 105]],
  ])("%s", (_name, mode, dt, [start, end]) => {
    const r = dragRegion({ start: 3, end: 5 }, mode, dt);
    expect(r.start).toBeCloseTo(start, 9);
    expect(r.end).toBeCloseTo(end, 9);
  });
});

describe("drawing and removing regions", () => {
  const project = (vocals: Project["vocals"]) =>
    projectSchema.parse({ id: "p", name: "A", mode: "audio", mediaId: "m", createdAt: 0, updatedAt: 0, vocals });

  it("takes a stroke under 0.1 s as a click", () => {
    expect(drawRegion(project({ level: 1, mutes: [] }), 2, 2.05)).toBeNull();
  });

  it("adds the region, plays the stems and turns silenced vocals back on", () => {
    const p = drawRegion(project({ level: 0, mutes: [] }), 2.2, 2)!;
    expect(p.audioTrack).toBe("instrumental");
    expect(p.vocals).toEqual({ level: 1, mutes: [{ start: 2, end: 2.2 }] });
    expect(drawRegion(project({ level: 0.8, mutes: [] }), 2, 3)!.vocals.level).toBe(0.8);
  });

  it("merges a region drawn over an existing one", () => {
    expect(drawRegion(project({ level: 1, mutes: [{ start: 1, end: 3 }, { start: 5, end: 6 }] }), 2, 4)!.vocals.mutes).toEqual([
      { start: 1, end: 4 },
      { start: 5, end: 6 },
    ]);
  });

  it("removes by position and leaves the project alone for a missing one", () => {
    const p = project({ level: 1, mutes: [{ start: 1, end: 2 }, { start: 3, end: 4 }] });
    expect(removeRegion(p, 0).vocals.mutes).toEqual([{ start: 3, end: 4 }]);
    expect(removeRegion(p, 2)).toBe(p);
  });
});
