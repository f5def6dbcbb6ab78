import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { analyzeAudio } from "./analysis";
import { projectSchema, type Project } from "./schema";
import {
  currentDurationAtom, currentLinesAtom, currentProjectAtom, currentAnalysisAtom, editHistoryAtom, editorStore,
  emptyHistory, patchProject, pushHistory, redo, setStyle, undo, updateProject,
} from "./state";

const store = editorStore;
const open = (patch: Partial<Project> = {}) => {
  const p = projectSchema.parse({
    id: "p", name: "A", mode: "audio", mediaId: "m", createdAt: 0, updatedAt: 0, templateId: "builtin:neon",
    lines: [
      { id: "l1", words: [{ text: "a", start: 0, end: 1 }] },
      { id: "l2", words: [{ text: "b", start: 1, end: 2 }] },
    ],
    ...patch,
  });
  store.set(currentProjectAtom, p);
  store.set(editHistoryAtom, emptyHistory);
  return p;
};
const project = () => store.get(currentProjectAtom)!;
const history = () => store.get(editHistoryAtom);
const rename = (name: string) => updateProject((p) => ({ ...p, name }), "name");

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_000_000);
});
afterEach(() => vi.useRealTimers());

describe("updateProject", () => {
  it("coalesces a run of one key while each change follows within 1200 ms", () => {
    open();
    for (let i = 0; i < 17; i++) {
      rename("A" + "x".repeat(i + 1));
      vi.advanceTimersByTime(300);
    }
    expect(history().past).toHaveLength(1);
    undo();
    expect(project().name).toBe("A");
  });

  it.each([
    ["pause of 1200 ms", () => { rename("B"); vi.advanceTimersByTime(1200); rename("C"); }, 2],
    ["different keys", () => { setStyle("text", "size", 60); setStyle("text", "weight", 700); }, 2],
    ["keyless changes", () => { updateProject((p) => ({ ...p, title: "t" })); updateProject((p) => ({ ...p, title: "u" })); }, 2],
    ["a pushHistory ends the run", () => { rename("B"); pushHistory(project()); rename("C"); }, 3],
  ])("%s", (_name, act, steps) => {
    open();
    act();
    expect(history().past).toHaveLength(steps);
  });

  it("stamps updatedAt, clears redo, and records nothing for an unchanged record", () => {
    open();
    updateProject((p) => p);
    expect(history().past).toHaveLength(0);
    expect(project().updatedAt).toBe(0);
    rename("B");
    expect(project().updatedAt).toBe(1_000_000);
    undo();
    expect(history().future).toHaveLength(1);
    vi.advanceTimersByTime(5000);
    rename("C");
    expect(history().future).toHaveLength(0);
  });

  it("keeps the 100 most recent snapshots", () => {
    open();
    for (let i = 0; i < 150; i++) updateProject((p) => ({ ...p, title: String(i) }));
    expect(history().past).toHaveLength(100);
    expect(history().past[0].title).toBe("49");
    expect(history().past[99].title).toBe("148");
  });

  it("shares unchanged parts with the previous record", () => {
    const before = open();
    updateProject((p) => ({ ...p, lines: p.lines.map((l) => (l.id === "l1" ? { ...l, words: [{ ...l.words[0], text: "z" }] } : l)) }));
    const after = project();
    expect(after.style).toBe(before.style);
    expect(after.lines[1]).toBe(before.lines[1]);
    expect(after.lines[0]).not.toBe(before.lines[0]);
  });
});

describe("undo and redo", () => {
  it("move whole records, saved stamp included, and do nothing at the ends", () => {
    open();
    undo();
    redo();
    expect(history().past).toHaveLength(0);
    rename("B");
    patchProject((p) => ({ ...p, file: { path: "/s.mlq", savedAt: 5 } }));
    undo();
    expect(project().name).toBe("A");
    expect(project().file).toBeNull();
    redo();
    expect(project().name).toBe("B");
    expect(project().file).toEqual({ path: "/s.mlq", savedAt: 5 });
  });

  it("undo a quiet drag in one step after pushHistory of the press-time project", () => {
    const pressed = open();
    for (let i = 1; i <= 5; i++) patchProject((p) => ({ ...p, lines: [{ ...p.lines[0], words: [{ ...p.lines[0].words[0], start: i / 10 }] }, p.lines[1]] }));
    pushHistory(pressed);
    expect(project().lines[0].words[0].start).toBe(0.5);
    undo();
    expect(project()).toBe(pressed);
  });
});

describe("setStyle", () => {
  it("detaches from the template and copies only the edited group", () => {
    const before = open();
    setStyle("text", "size", 72);
    expect(project().templateId).toBeNull();
    expect(project().style.text.size).toBe(72);
    expect(project().style.background).toBe(before.style.background);
    expect(history().key).toBe("style.text.size");
  });

  it("setting the held value changes nothing at all", () => {
    const before = open();
    setStyle("text", "size", 54);
    expect(project()).toBe(before);
    expect(project().templateId).toBe("builtin:neon");
    expect(history().past).toHaveLength(0);
  });
});

describe("derived values", () => {
  it("lines fall back to one shared empty list and duration prefers the analysis", () => {
    store.set(currentProjectAtom, null);
    const empty = store.get(currentLinesAtom);
    expect(store.get(currentLinesAtom)).toBe(empty);
    expect(store.get(currentDurationAtom)).toBe(0);
    open({ duration: 12 });
    expect(store.get(currentDurationAtom)).toBe(12);
    store.set(currentAnalysisAtom, analyzeAudio(new Float32Array(0), 16000, 12.5));
    expect(store.get(currentDurationAtom)).toBe(12.5);
    store.set(currentAnalysisAtom, null);
  });
});
