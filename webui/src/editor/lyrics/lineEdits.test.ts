import { beforeEach, describe, expect, it, vi } from "vitest";
import { lineText } from "@/lib/alignment";
import { projectSchema, type LyricLine, type Project } from "@/lib/schema";
import { aligningTargetAtom, currentProjectAtom, editHistoryAtom, editorStore, emptyHistory, undo } from "@/lib/state";
import {
  alignButtonState, chooseLyricsView, commitLineEdit, deleteLine, initialLyricsView, isLineMuted, lineMuteSpan,
  lyricsViewOnLines, nonBlankLineCount, rowTimeParts, toggleLineMute, type AlignButtonInputs,
} from "./lineEdits";
import { commitRomanEdit } from "./RomanLineInput";
import { clearTiming, importTimingFile } from "./TimingMenu";
import { formatTime } from "@/lib/clock";

const store = editorStore;
const lines: LyricLine[] = [
  { id: "l1", words: [{ text: "មើល", start: 12.4, end: 13 }, { text: "ទៅ", start: 13, end: 14 }] },
  { id: "l2", words: [{ text: "hello ", start: 15, end: 16, roman: "hello" }, { text: "world", start: 16, end: 17, roman: "world" }] },
  { id: "l3", words: [] },
];
function open(patch: Partial<Project> = {}): Project {
  const p = projectSchema.parse({
    id: "p", name: "A", mode: "audio", mediaId: "m", createdAt: 0, updatedAt: 0, lines, lyrics: "មើលទៅ\nhello world", ...patch,
  });
  store.set(currentProjectAtom, p);
  store.set(editHistoryAtom, emptyHistory);
  store.set(aligningTargetAtom, null);
  return p;
}
const project = () => store.get(currentProjectAtom)!;
const steps = () => store.get(editHistoryAtom).past.length;

beforeEach(() => {
  open();
});

describe("the view switch", () => {
  it("opens on the timed lines only when there are lines", () => {
    expect(initialLyricsView(true)).toBe("timed");
    expect(initialLyricsView(false)).toBe("text");
  });

  it.each([
    ["text", "timed", false, "text"],
    ["text", "timed", true, "timed"],
    ["timed", "text", false, "text"],
    ["timed", "text", true, "text"],
  ] as const)("from %s asking for %s with lines %s gives %s", (from, wanted, has, want) => {
    expect(chooseLyricsView(from, wanted, has)).toBe(want);
  });

  it("moves to the timed lines when lines appear and stays put when they go", () => {
    expect(lyricsViewOnLines("text", false, true)).toBe("timed");
    expect(lyricsViewOnLines("timed", true, false)).toBe("timed");
    expect(lyricsViewOnLines("text", true, true)).toBe("text");
    expect(lyricsViewOnLines("text", false, false)).toBe("text");
  });
});

describe("the Align button", () => {
  const base: AlignButtonInputs = { analysisReady: true, lyrics: "a\nb", aligningTarget: null, alignProgress: null, hasLines: false };
  it.each<[string, Partial<AlignButtonInputs>, { disabled: boolean; spinning: boolean; label: string }]>([
    ["ready", {}, { disabled: false, spinning: false, label: "Align lyrics to the vocals" }],
    ["with lines", { hasLines: true }, { disabled: false, spinning: false, label: "Re-align all lines" }],
    ["while analysing", { analysisReady: false }, { disabled: true, spinning: false, label: "Align lyrics to the vocals" }],
    ["blank lyrics", { lyrics: " \n\t\n" }, { disabled: true, spinning: false, label: "Align lyrics to the vocals" }],
    ["a line re-aligning", { aligningTarget: "l1", hasLines: true }, { disabled: true, spinning: false, label: "Re-align all lines" }],
    ["separating", { aligningTarget: "all", alignProgress: { stage: "separate", started: 0, separating: true } }, { disabled: true, spinning: true, label: "Separating vocals…" }],
    ["reading vocals", { aligningTarget: "all", alignProgress: { stage: "vocals", started: 0, separating: false } }, { disabled: true, spinning: true, label: "Reading the vocals…" }],
    ["aligning", { aligningTarget: "all", hasLines: true, alignProgress: { stage: "align", started: 0, separating: false } }, { disabled: true, spinning: true, label: "Aligning lyrics…" }],
  ])("%s", (_name, patch, want) => {
    expect(alignButtonState({ ...base, ...patch })).toEqual(want);
  });

  it("counts the non-blank lines", () => {
    expect(nonBlankLineCount("a\n\n  \nb\r\nc")).toBe(3);
    expect(nonBlankLineCount("")).toBe(0);
  });
});

describe("the row's time", () => {
  it("shows minutes, seconds and the line's number", () => {
    expect(rowTimeParts(lines[0], 0, formatTime)).toEqual(["0:12", ".01"]);
    expect(rowTimeParts(lines[2], 11, formatTime)).toEqual(["0:00", ".12"]);
  });
});

describe("commitLineEdit", () => {
  it.each(["មើលទៅ", "  មើលទៅ  ", "   ", ""])("retyping %j changes and aligns nothing", (edit) => {
    const before = project();
    const realign = vi.fn();
    expect(commitLineEdit(lines[0], edit, realign)).toBe(false);
    expect(project()).toBe(before);
    expect(realign).not.toHaveBeenCalled();
  });

  it("spreads the new text over the old span, rewrites the lyrics and re-aligns the line", () => {
    const realign = vi.fn();
    expect(commitLineEdit(lines[1], " hi there you ", realign)).toBe(true);
    const line = project().lines[1];
    expect(lineText(line)).toBe("hi there you");
    expect(line.words[0].start).toBe(15);
    expect(line.words.at(-1)!.end).toBeCloseTo(17);
    expect(line.words.every((w) => w.roman === undefined)).toBe(true);
    expect(project().lyrics).toBe("មើលទៅ\nhi there you\n");
    expect(steps()).toBe(1);
    expect(realign).toHaveBeenCalledWith(line, "hi there you");
  });

  it("gives a line without words one second from 0, and does not re-align while an alignment runs", () => {
    store.set(aligningTargetAtom, "all");
    const realign = vi.fn();
    commitLineEdit(lines[2], "ក", realign);
    expect(project().lines[2].words).toEqual([{ text: "ក", start: 0, end: 1 }]);
    expect(realign).not.toHaveBeenCalled();
  });
});

describe("deleteLine", () => {
  it("removes the line and its text, and undo brings both back", () => {
    const before = project();
    deleteLine("l1");
    expect(project().lines.map((l) => l.id)).toEqual(["l2", "l3"]);
    expect(project().lyrics).toBe("hello world\n");
    undo();
    expect(project()).toBe(before);
  });
});

describe("toggleLineMute", () => {
  it("spans the line's words with a little margin", () => {
    expect(lineMuteSpan(lines[0])).toEqual({ start: 12.35, end: 14.1 });
    expect(lineMuteSpan({ id: "x", words: [{ text: "a", start: 0.02, end: 1 }] })!.start).toBe(0);
    expect(lineMuteSpan(lines[2])).toBeNull();
  });

  it("mutes on the stems, raising a silent vocal level, then unmutes", () => {
    open({ audioTrack: "original", vocals: { level: 0, mutes: [] } });
    toggleLineMute(lines[0]);
    expect(project().audioTrack).toBe("instrumental");
    expect(project().vocals).toEqual({ level: 1, mutes: [{ start: 12.35, end: 14.1 }] });
    expect(isLineMuted(lines[0], project().vocals.mutes)).toBe(true);
    toggleLineMute(lines[0]);
    expect(project().vocals).toEqual({ level: 1, mutes: [] });
    expect(steps()).toBe(2);
  });

  it("unmutes a line covered within 0.01 s at each end and keeps a level that is not 0", () => {
    open({ vocals: { level: 0.4, mutes: [{ start: 10, end: 12.36 }, { start: 12.36, end: 14.095 }] } });
    expect(isLineMuted(lines[0], project().vocals.mutes)).toBe(true);
    toggleLineMute(lines[0]);
    expect(project().vocals).toEqual({ level: 0.4, mutes: [{ start: 10, end: 12.35 }] });
  });

  it("does nothing for a line without words", () => {
    const before = project();
    toggleLineMute(lines[2]);
    expect(project()).toBe(before);
  });
});

describe("the romanization field", () => {
  it("spreads a typed text over the Khmer words, in one step per burst, and ignores the shown text", () => {
    commitRomanEdit(lines[0], "meul tov");
    expect(project().lines[0].words.map((w) => w.roman)).toEqual(["meul", "tov"]);
    commitRomanEdit(project().lines[0], " a b c d ");
    expect(project().lines[0].words.map((w) => w.roman)).toEqual(["a-b", "c-d"]);
    expect(steps()).toBe(1);
    const before = project();
    commitRomanEdit(project().lines[1], "hello world ");
    expect(project()).toBe(before);
  });
});

describe("the timing menu", () => {
  it("imports a file as lines and lyrics in one step, and clearing keeps the lyrics", async () => {
    const file = new Blob([JSON.stringify({ words: [{ text: "ក", start: 0, end: 1 }, { text: "ខ", actual_start: 3, start: 9, end: 4 }] })]);
    expect(await importTimingFile(file)).toBe(2);
    expect(project().lines.map(lineText)).toEqual(["ក", "ខ"]);
    expect(project().lyrics).toBe("ក\nខ");
    clearTiming();
    expect(project().lines).toEqual([]);
    expect(project().lyrics).toBe("ក\nខ");
    undo();
    expect(project().lines).toHaveLength(2);
  });

  it("leaves the project alone when the file has no words", async () => {
    const before = project();
    await expect(importTimingFile(new Blob(["[]"]))).rejects.toThrow("No words found in file");
    expect(project()).toBe(before);
  });
});
