import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { alignLyricsText, alignProject, lineText, linesToLyrics, realignLine, realignProjectLine, splitLyricLines, waitForVocalPcm, type AlignmentDeps } from "./alignment";
import { analyzeAudio } from "./analysis";
import { projectSchema, type Project } from "./schema";
import {
  aligningTargetAtom, alignProgressAtom, currentAnalysisAtom, currentProjectAtom, editHistoryAtom, editorStore, emptyHistory,
  undo, vocalsPcm16kAtom,
} from "./state";

const store = editorStore;

function open(patch: Record<string, unknown> = {}): Project {
  const p = projectSchema.parse({ id: "p", name: "A", mode: "audio", mediaId: "m", createdAt: 0, updatedAt: 0, lyrics: "ab cd\nef", ...patch });
  store.set(currentProjectAtom, p);
  store.set(editHistoryAtom, emptyHistory);
  store.set(currentAnalysisAtom, analyzeAudio(new Float32Array(16000 * 10), 16000, 10));
  store.set(vocalsPcm16kAtom, null);
  store.set(aligningTargetAtom, null);
  store.set(alignProgressAtom, null);
  return p;
}

function deps(overrides: Partial<AlignmentDeps> = {}) {
  const notes: string[] = [];
  const progress: (string | null)[] = [];
  const unsubscribe = store.sub(alignProgressAtom, () => progress.push(store.get(alignProgressAtom)?.stage ?? null));
  const d: AlignmentDeps = {
    request: vi.fn(async (_s: Float32Array, transcript: string) =>
      transcript.split(/\s|\n/).filter(Boolean).map((text, k) => ({ text, start: k, end: k + 0.5 }))),
    isDesktop: () => true,
    separateVocals: async () => false,
    notify: {
      success: (t, d2) => notes.push(`ok:${t}|${d2}`),
      warning: (t, d2) => notes.push(`warn:${t}|${d2}`),
      error: (t) => notes.push(`error:${t}`),
    },
    now: () => 1000,
    ...overrides,
  };
  return { d, notes, progress, unsubscribe };
}

beforeEach(() => vi.useRealTimers());
afterEach(() => vi.useRealTimers());

describe("lyrics text", () => {
  it("sends trimmed non-blank lines joined by line feeds", async () => {
    expect(splitLyricLines("  one  \r\n\r\n two\n   \nthree ")).toEqual(["one", "two", "three"]);
    const request = vi.fn(async (_s: Float32Array, _t: string) => [{ text: "one", start: 0, end: 1 }]);
    await alignLyricsText(new Float32Array(16000), " one \r\n\r\n two ", null, request);
    expect(request.mock.calls[0][1]).toBe("one\ntwo");
    await expect(alignLyricsText(new Float32Array(1), " \n ", null, request)).rejects.toThrow("Add some lyrics first");
    await expect(alignLyricsText(new Float32Array(1), "x", null, async () => [])).rejects.toThrow("Alignment failed");
  });

  it("rebuilds lines and lyrics from words", () => {
    const line = { id: "l", words: [{ text: "ab ", start: 0, end: 1 }, { text: "cd ", start: 1, end: 2 }] };
    expect(lineText(line)).toBe("ab cd");
    expect(linesToLyrics([line, { id: "m", words: [{ text: "x", start: 0, end: 1 }] }])).toBe("ab cd\nx");
  });
});

describe("realignLine", () => {
  it.each([
    [0.09, "Not enough audio around this line"],
    [0.1, null],
  ])("a gap of %s s", async (gap, failure) => {
    const request = vi.fn(async (_s: Float32Array, _t: string) => [{ text: "ab", start: 0.01, end: 0.05 }]);
    const run = realignLine(new Float32Array(16000 * 5), "ab", 2, 2 + gap, null, request);
    if (failure) await expect(run).rejects.toThrow(failure);
    else {
      const words = await run;
      expect(request.mock.calls[0]![0].length).toBe(1600);
      expect(words[0].start).toBeCloseTo(2.01);
    }
  });
});

describe("alignProject", () => {
  it("falls back to the mix when separation fails, with stage order and notifications", async () => {
    open();
    const { d, notes, progress, unsubscribe } = deps();
    await alignProject(d);
    unsubscribe();
    expect(progress).toEqual(["separate", "align", null]);
    expect(notes).toEqual([
      "warn:Aligning on the full mix instead|Vocal separation failed, so timing may be less precise.",
      "ok:Aligned 2 lines|On the full mix · 0s",
    ]);
    const p = store.get(currentProjectAtom)!;
    expect(p.alignSource).toBe("mix");
    expect(p.lines.map(lineText)).toEqual(["ab cd", "ef"]);
    expect([store.get(aligningTargetAtom), store.get(alignProgressAtom)]).toEqual([null, null]);
  });

  it("aligns on the mix at once when a failed separation left unloadable stems behind", async () => {
    open();
    const { d, notes, progress, unsubscribe } = deps({
      separateVocals: async () => {
        store.set(currentProjectAtom, { ...store.get(currentProjectAtom)!, stems: { instrumental: "i", vocals: "v" } });
        return false;
      },
    });
    await alignProject(d);
    unsubscribe();
    expect(progress).toEqual(["separate", "align", null]);
    expect(notes.at(-1)).toBe("ok:Aligned 2 lines|On the full mix · 0s");
  });

  it("skips separation when stems exist and aligns on the vocals", async () => {
    open({ stems: { instrumental: "i", vocals: "v" } });
    store.set(vocalsPcm16kAtom, new Float32Array(16000 * 10));
    let t = 1000;
    const { d, notes, progress, unsubscribe } = deps({ now: () => (t += 6300) - 6300 });
    await alignProject(d);
    unsubscribe();
    expect(progress).toEqual(["vocals", "align", null]);
    expect(notes[0]).toBe("ok:Aligned 2 lines|On the separated vocals · 6s");
    expect(store.get(currentProjectAtom)!.alignSource).toBe("vocals");
  });

  it("does nothing while another alignment runs, and fails clearly on blank lyrics", async () => {
    open();
    store.set(aligningTargetAtom, "l1");
    const first = deps();
    await alignProject(first.d);
    expect(first.d.request).not.toHaveBeenCalled();
    expect(first.notes).toEqual([]);
    open({ lyrics: "   " });
    const second = deps();
    await alignProject(second.d);
    expect(second.notes).toEqual(["error:Add some lyrics first"]);
    expect(second.progress).toEqual([]); // a run that fails before its first stage never shows progress
  });

  it("writes nothing into a project opened meanwhile and restores all lines in one undo", async () => {
    const before = open({ lines: [{ id: "old", words: [{ text: "z", start: 0, end: 1 }] }] });
    const { d } = deps({ isDesktop: () => false });
    await alignProject(d);
    undo();
    expect(store.get(currentProjectAtom)!.lines).toEqual(before.lines);

    open();
    let release!: () => void;
    const slow = deps({
      isDesktop: () => false,
      request: () => new Promise((res) => (release = () => res([{ text: "ab", start: 0, end: 1 }]))),
    });
    const run = alignProject(slow.d);
    await Promise.resolve();
    store.set(currentProjectAtom, projectSchema.parse({ id: "other", name: "B", mode: "audio", mediaId: "m2", createdAt: 0, updatedAt: 0 }));
    release();
    await run;
    expect(store.get(currentProjectAtom)!.lines).toEqual([]);
    expect(slow.notes).toEqual([]);
  });

  it("passes the command's error text through unchanged", async () => {
    open();
    const { d, notes } = deps({ isDesktop: () => false, request: async () => Promise.reject(new Error("no audio")) });
    await alignProject(d);
    expect(notes).toEqual(["error:no audio"]);
  });
});

describe("realignProjectLine", () => {
  it("searches the whole gap between its neighbours and rewrites the lyrics", async () => {
    const w = (text: string, start: number, end: number) => ({ text, start, end });
    open({
      lines: [
        { id: "a", words: [w("one", 1, 2)] },
        { id: "b", words: [w("two", 3, 4)] },
        { id: "c", words: [] },
      ],
    });
    const request = vi.fn(async (samples: Float32Array) => [{ text: "deux", start: 0, end: samples.length / 16000 }]);
    const { d } = deps({ request });
    await realignProjectLine(store.get(currentProjectAtom)!.lines[1], "deux", d);
    const p = store.get(currentProjectAtom)!;
    expect(p.lines[1].id).toBe("b");
    expect(p.lines[1].words[0].start).toBeCloseTo(2);
    expect(p.lines[1].words[0].end).toBeCloseTo(10);
    expect(p.lyrics).toBe("one\ndeux\n");
    await realignProjectLine(p.lines[0], "one", d);
    expect(request.mock.calls[1][0].length).toBe(16000 * 2); // first line from 0 s up to the next line
  });
});

describe("waitForVocalPcm", () => {
  it("resolves once the samples arrive, or fails after its timeout", async () => {
    store.set(vocalsPcm16kAtom, null);
    const waiting = waitForVocalPcm(1000);
    const pcm = new Float32Array(4);
    store.set(vocalsPcm16kAtom, pcm);
    await expect(waiting).resolves.toBe(pcm);
    store.set(vocalsPcm16kAtom, null);
    vi.useFakeTimers();
    const late = waitForVocalPcm(1000);
    vi.advanceTimersByTime(1000);
    await expect(late).rejects.toThrow("The vocal track did not load");
  });
});
