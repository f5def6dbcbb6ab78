import "fake-indexeddb/auto";
import { IDBFactory } from "fake-indexeddb";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  alignLyricsText, alignmentAdvice, alignProject, lineText, linesToLyrics, realignLine, realignProjectLine,
  splitLyricLines, waitForVocalPcm, type AlignmentDeps,
} from "./alignment";
import { analyzeAudio } from "./analysis";
import { projectSchema, type Project } from "./schema";
import {
  aligningTargetAtom, alignProgressAtom, currentAnalysisAtom, currentProjectAtom, editHistoryAtom, editorStore, emptyHistory,
  undo, vocalsPcm16kAtom,
} from "./state";
import { closeStorage, getProject, holdProjectWrite, putMedia, putProject } from "./storage";

const store = editorStore;

// An editor page showing the project, as far as the flows can tell: its autosave holds writes of it.
let leaveEditor = () => undefined as void;
function showInEditor(id: string | null) {
  leaveEditor();
  leaveEditor = id === null ? () => undefined : holdProjectWrite(id, { flush: async () => undefined, retire: () => undefined });
}

function open(patch: Record<string, unknown> = {}): Project {
  const p = projectSchema.parse({ id: "p", name: "A", mode: "audio", mediaId: "m", createdAt: 0, updatedAt: 0, lyrics: "កក ខខ\nគគ", ...patch });
  showInEditor(p.id);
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
      error: (t, d2) => notes.push(d2 === undefined ? `error:${t}` : `error:${t}|${d2}`),
    },
    now: () => 1000,
    ...overrides,
  };
  return { d, notes, progress, unsubscribe };
}

beforeEach(() => {
  vi.useRealTimers();
  closeStorage();
  globalThis.indexedDB = new IDBFactory();
});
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
    expect(p.lines.map(lineText)).toEqual(["កក ខខ", "គគ"]);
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

  it("does nothing while another alignment runs", async () => {
    open();
    store.set(aligningTargetAtom, "l1");
    const first = deps();
    await alignProject(first.d);
    expect(first.d.request).not.toHaveBeenCalled();
    expect(first.notes).toEqual([]);
  });

  it.each([
    ["blank lyrics", "   ", "Add some lyrics first"],
    ["lyrics without a Khmer word", "Hello world\n1 2 3 ×", "These lyrics have no Khmer words"],
  ])("stops on %s with advice, before separating or showing progress", async (_label, lyrics, message) => {
    open({ lyrics });
    const separateVocals = vi.fn(async () => true);
    const run = deps({ separateVocals });
    await alignProject(run.d);
    expect(run.notes).toEqual([`error:${message}|${alignmentAdvice(message, "all")}`]);
    expect(alignmentAdvice(message, "all")).toBeTruthy();
    expect(separateVocals).not.toHaveBeenCalled();
    expect(run.d.request).not.toHaveBeenCalled();
    expect(run.progress).toEqual([]);
  });

  it("restores all lines in one undo", async () => {
    const before = open({ lines: [{ id: "old", words: [{ text: "z", start: 0, end: 1 }] }] });
    const { d } = deps({ isDesktop: () => false });
    await alignProject(d);
    undo();
    expect(store.get(currentProjectAtom)!.lines).toEqual(before.lines);
  });

  const other = () =>
    projectSchema.parse({ id: "other", name: "B", mode: "audio", mediaId: "m2", createdAt: 0, updatedAt: 0, stems: { instrumental: "oi", vocals: "ov" } });

  it.each([
    ["another project opened", () => {
      store.set(currentProjectAtom, other());
      store.set(vocalsPcm16kAtom, new Float32Array(8));
    }],
    ["the editor closed, keeping the project in its state", () => showInEditor(null)],
  ])("writes a run that ends after %s into its project's stored record, on its own audio", async (_label, leave) => {
    const p = open();
    await putProject(p);
    const mix = store.get(currentAnalysisAtom)!.pcm16k;
    let release!: () => void;
    const request = vi.fn(
      (_s: Float32Array, t: string) => new Promise<{ text: string; start: number; end: number }[]>((res) =>
        (release = () => res(t.split(/\s/).map((text, k) => ({ text, start: k, end: k + 0.5 }))))),
    );
    const slow = deps({ isDesktop: () => false, request });
    const run = alignProject(slow.d);
    await vi.waitFor(() => expect(request).toHaveBeenCalled());
    leave();
    release();
    await run;
    expect(request.mock.calls[0][0]).toBe(mix);
    expect(store.get(currentProjectAtom)!.lines).toEqual([]);
    const stored = (await getProject("p"))!;
    expect(stored.lines.map(lineText)).toEqual(["កក ខខ", "គគ"]);
    expect(stored.alignSource).toBe("mix");
    expect(slow.notes).toEqual(["ok:Aligned 2 lines|Saved to “A” · On the full mix · 0s"]);
  });

  it("reads its own vocal stem, not the project opened while it waited for the vocals", async () => {
    const p = open({ stems: { instrumental: "i", vocals: "v" } });
    await putProject(p);
    await putMedia("v", new Blob(["vocals of p"]));
    const own = new Float32Array(16000 * 10);
    const decodeVocals = vi.fn(async (_b: Blob) => own);
    const run = deps({ decodeVocals });
    const done = alignProject(run.d);
    await vi.waitFor(() => expect(run.progress).toEqual(["vocals"]));
    store.set(currentProjectAtom, other());
    store.set(vocalsPcm16kAtom, new Float32Array(16000));
    await done;
    expect(await decodeVocals.mock.calls[0][0].text()).toBe("vocals of p");
    expect((run.d.request as ReturnType<typeof vi.fn>).mock.calls[0][0]).toBe(own);
    expect((await getProject("p"))!.alignSource).toBe("vocals");
    expect(await getProject("other")).toBeNull();
  });

  it("claims nothing for a project deleted before its run ended", async () => {
    open();
    let release!: () => void;
    const request = vi.fn(() => new Promise<{ text: string; start: number; end: number }[]>((res) => (release = () => res([{ text: "កក", start: 0, end: 1 }]))));
    const slow = deps({ isDesktop: () => false, request });
    const run = alignProject(slow.d);
    await vi.waitFor(() => expect(request).toHaveBeenCalled());
    store.set(currentProjectAtom, other());
    release();
    await run;
    expect(slow.notes).toEqual([]);
  });

  it("names the lines whose words could not be placed, keeps their earlier timing and re-aligns them", async () => {
    const w = (text: string, start: number, end: number) => ({ text, start, end });
    open({
      lyrics: "កក ខខ\nគគ\nឃឃ",
      lines: [{ id: "old", words: [w("គគ", 7, 8)] }],
    });
    const nulls = null as unknown as number;
    const request = vi.fn(async () => [
      w("កក", 0, 0.5), w("ខខ", 0.5, 1), { text: "គគ", start: nulls, end: nulls }, { text: "ឃឃ", start: nulls, end: nulls },
    ]);
    const run = deps({ isDesktop: () => false, request });
    await alignProject(run.d);
    const lines = store.get(currentProjectAtom)!.lines;
    expect(lines.map(lineText)).toEqual(["កក ខខ", "គគ", "ឃឃ"]);
    expect(lines[1]).toEqual({ id: "old", words: [w("គគ", 7, 8)] });
    expect(lines[2].words).toEqual([w("ឃឃ", 8, 10)]); // spread over the gap after the timed line before it
    expect(run.notes).toEqual([
      "warn:Aligned 1 of 3 lines|The words of lines 2 and 3 could not be placed. Line 2 keeps its earlier timing. " +
        "Line 3 is spread over the gap around it. Use “Re-align this line” on each of them, or set the timing by hand. " +
        "On the full mix · 0s",
    ]);

    const again = deps({ request: vi.fn(async () => [w("ឃឃ", 0.5, 1)]) });
    await realignProjectLine(lines[2], "ឃឃ", again.d);
    expect(store.get(currentProjectAtom)!.lines[2].words).toEqual([w("ឃឃ", 8.5, 9)]);
    expect(again.notes).toEqual([]);
  });

  const tooShort = "audio is too short for the transcript: 4109 frames < 121881 required CTC states";
  const untimed = [{ text: "កក", start: null as unknown as number, end: null as unknown as number }];
  it.each([
    ["the command's error", async () => Promise.reject(new Error(tooShort)), tooShort, tooShort],
    ["a reply without times", async () => untimed, "The words of these lyrics could not be placed", "The words of this line could not be placed"],
  ])("shows %s with advice, whole and for a line, and keeps the lines", async (_label, request, whole, single) => {
    const before = open({ lyrics: "កក", lines: [{ id: "l", words: [{ text: "កក", start: 1, end: 2 }] }] }).lines;
    const all = deps({ isDesktop: () => false, request });
    await alignProject(all.d);
    const one = deps({ request });
    await realignProjectLine(before[0], "កក", one.d);
    expect(store.get(currentProjectAtom)!.lines).toEqual(before);
    const [adviceAll, adviceLine] = [alignmentAdvice(whole, "all"), alignmentAdvice(single, "line")];
    expect(adviceAll && adviceLine && adviceAll !== adviceLine).toBeTruthy();
    expect(all.notes).toEqual([`error:${whole}|${adviceAll}`]);
    expect(one.notes).toEqual([`error:${single}|${adviceLine}`]);
  });
});

describe("realignProjectLine", () => {
  it("searches the whole gap between its neighbours and rewrites the lyrics", async () => {
    const w = (text: string, start: number, end: number) => ({ text, start, end });
    open({
      lines: [
        { id: "a", words: [w("ក", 1, 2)] },
        { id: "b", words: [w("ខ", 3, 4)] },
        { id: "c", words: [] },
      ],
    });
    const request = vi.fn(async (samples: Float32Array) => [{ text: "គ", start: 0, end: samples.length / 16000 }]);
    const { d, notes } = deps({ request });
    await realignProjectLine(store.get(currentProjectAtom)!.lines[1], "គ", d);
    const p = store.get(currentProjectAtom)!;
    expect(p.lines[1].id).toBe("b");
    expect(p.lines[1].words[0].start).toBeCloseTo(2);
    expect(p.lines[1].words[0].end).toBeCloseTo(10);
    expect(p.lyrics).toBe("ក\nគ\n");
    await realignProjectLine(p.lines[1], "Hello", d);
    expect(notes).toEqual([`error:This line has no Khmer words|${alignmentAdvice("This line has no Khmer words", "line")}`]);
    expect(request).toHaveBeenCalledTimes(1);
    await realignProjectLine(p.lines[0], "ក", d);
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
