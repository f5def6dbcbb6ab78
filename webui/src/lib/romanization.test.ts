import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { LyricLine, LyricWord } from "./schema";
import {
  autoRomanize, distributeRomanization, lineRomanText, needsRomanization, romanCache, romanizeLines, romanizeWords,
  type LinesChange,
} from "./romanization";

const w = (text: string, roman?: string): LyricWord => (roman === undefined ? { text, start: 0, end: 1 } : { text, start: 0, end: 1, roman });
const line = (id: string, ...words: LyricWord[]): LyricLine => ({ id, words });

beforeEach(() => romanCache.clear());

describe("needsRomanization", () => {
  it.each([
    [w("ក"), true],
    [w("ក", ""), false],
    [w("ក", "ka"), false],
    [w("ក", "កា"), true],
    [w("love", ""), true],
    [w("café", ""), true],
    [w("123", ""), false],
  ])("%j → %s", (word, want) => expect(needsRomanization(word)).toBe(want));
});

describe("romanizeWords and romanizeLines", () => {
  it("sends each distinct trimmed word once per page and pads a short answer", async () => {
    const request = vi.fn(async (words: string[]) => words.slice(0, 1).map((x) => x.toUpperCase()));
    const lookup = await romanizeWords([" a ", "a", "", "b", "  "], request);
    expect(request).toHaveBeenCalledWith(["a", "b"]);
    expect([lookup("a"), lookup("b"), lookup(" "), lookup("c")]).toEqual(["A", "", "", undefined]);
    await romanizeWords(["a", "b"], request);
    expect(request).toHaveBeenCalledTimes(1);
  });

  it("a failure stores nothing", async () => {
    await expect(romanizeWords(["a"], async () => Promise.reject(new Error("down")))).rejects.toThrow("down");
    expect(romanCache.size).toBe(0);
  });

  it("applies answers to the lines current later and leaves untouched lines as they were", async () => {
    const done = line("l0", w("x", "ex"));
    const lines = [done, line("l1", w("ក"), w("ខ", "kh"))];
    const change = await romanizeLines(lines, async (words) => words.map((x) => `r(${x})`));
    const edited = [done, line("l1", w("ក"), w("ខ", "kh"), w("គ"))]; // a word typed meanwhile
    const after = change(edited);
    expect(after[0]).toBe(done);
    expect(after[1].words.map((x) => x.roman)).toEqual(["r(ក)", "kh", undefined]);
  });
});

describe("distributeRomanization", () => {
  const khmerLine = (n: number) => line("l", ...Array.from({ length: n }, (_v, k) => w("កខគ"[k])));
  it.each([
    ["four tokens over two Khmer words", khmerLine(2), "a b c d", ["a-b", "c-d"]],
    ["one token over three Khmer words", khmerLine(3), "a", ["a", "", ""]],
    ["as many tokens as words", khmerLine(3), " a  b c ", ["a", "b", "c"]],
    ["Latin words in a Khmer line get empty", line("l", w("ក"), w("love")), "ka", ["ka", ""]],
    ["no Khmer words: spread over all", line("l", w("hi"), w("there")), "a b", ["a", "b"]],
    ["cleared text empties every word", khmerLine(2), "  ", ["", ""]],
  ])("%s", (_name, l, typed, want) => {
    expect(distributeRomanization(l, typed).words.map((x) => x.roman)).toEqual(want);
  });

  it("leaves a line without words unchanged and shows the line text joined", () => {
    const empty = line("l");
    expect(distributeRomanization(empty, "a")).toBe(empty);
    expect(lineRomanText(line("l", w("a", " x "), w("b"), w("c", ""), w("d", "y")))).toBe("x y");
  });
});

describe("autoRomanize", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  type Request = (words: string[]) => Promise<string[]>;
  function harness(initial: LyricLine[], romanOn = true, prepare?: (request: ReturnType<typeof vi.fn<Request>>) => void) {
    const state = { id: "p", lines: initial, romanOn, patches: 0 };
    const listeners = new Set<() => void>();
    const request = vi.fn<Request>(async (words: string[]) => words.map((x) => `r${x}`));
    prepare?.(request);
    const failures: string[] = [];
    const change = () => listeners.forEach((f) => f());
    const stop = autoRomanize({
      read: () => state,
      // As the editor's patch: a change that gives back the same lines changes nothing.
      patchLines: (c: LinesChange) => {
        const next = c(state.lines);
        if (next === state.lines) return;
        state.lines = next;
        state.patches += 1;
        change();
      },
      subscribe: (f) => (listeners.add(f), () => listeners.delete(f)),
      request,
      notifyFailure: (m) => failures.push(m),
    });
    return { state, request, failures, change, stop };
  }

  it("makes no request while romanized rows are off", async () => {
    const h = harness([line("l", w("ក"), w("ខ"))], false);
    h.change();
    await vi.advanceTimersByTimeAsync(1000);
    expect(h.request).not.toHaveBeenCalled();
  });

  it("debounces a burst into one pass 400 ms after the last change", async () => {
    const h = harness([line("l", w("ក", "k"))]);
    await vi.advanceTimersByTimeAsync(0);
    h.state.lines = [line("l", w("ក", "k"), w("ខ"))];
    for (let i = 0; i < 5; i++) {
      h.change();
      await vi.advanceTimersByTimeAsync(200);
    }
    expect(h.request).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(200);
    expect(h.request).toHaveBeenCalledTimes(1);
    expect(h.state.lines[0].words[1].roman).toBe("rខ");
    await vi.advanceTimersByTimeAsync(1000); // the pass after the applied result finds nothing
    expect(h.request).toHaveBeenCalledTimes(1);
  });

  it("pauses after a failure until romanized rows are turned off and on", async () => {
    const h = harness([line("l", w("ក"))], true, (r) => r.mockRejectedValueOnce(new Error("romanizer unavailable")));
    await vi.advanceTimersByTimeAsync(0);
    expect(h.failures).toEqual(["romanizer unavailable"]);
    h.change();
    await vi.advanceTimersByTimeAsync(500);
    expect(h.request).toHaveBeenCalledTimes(1);
    h.state.romanOn = false;
    h.change();
    await vi.advanceTimersByTimeAsync(500);
    h.state.romanOn = true;
    h.change();
    await vi.advanceTimersByTimeAsync(500);
    expect(h.request).toHaveBeenCalledTimes(2);
    expect(h.state.lines[0].words[0].roman).toBe("rក");
  });

  it("settles words that still need romanization after their answer: one request, one patch, then quiet", async () => {
    const untouched = line("l0", w("ក", "ka"));
    const h = harness([untouched, line("l1", w("ខ"), w("love")), line("l2", w("×"))], true, (r) =>
      r.mockImplementation(async (words) => words.slice(0, 1).map(() => "kha")), // a short answer list
    );
    for (let i = 0; i < 10; i++) await vi.advanceTimersByTimeAsync(400);
    expect(h.request).toHaveBeenCalledTimes(1);
    expect(h.request).toHaveBeenCalledWith(["ខ", "love", "×"]);
    expect(h.state.patches).toBe(1);
    expect(h.state.lines[0]).toBe(untouched);
    expect(h.state.lines.slice(1).map((l) => l.words.map((x) => x.roman))).toEqual([["kha", ""], [""]]);
    h.state.lines = [...h.state.lines, line("l3", w("love"))]; // a known word in a new line: applied without asking
    h.change();
    for (let i = 0; i < 10; i++) await vi.advanceTimersByTimeAsync(400);
    expect(h.request).toHaveBeenCalledTimes(1);
    expect(h.state.patches).toBe(2);
    expect(h.state.lines[3].words[0].roman).toBe("");
    h.stop();
  });

  it("lifts the pause after a failure when another project is opened", async () => {
    const h = harness([line("l", w("ក"))], true, (r) => r.mockRejectedValueOnce(new Error("romanizer unavailable")));
    await vi.advanceTimersByTimeAsync(0);
    expect(h.failures).toEqual(["romanizer unavailable"]);
    h.state.id = "q";
    h.state.lines = [line("m", w("ខ"))];
    h.change();
    await vi.advanceTimersByTimeAsync(500);
    expect(h.request).toHaveBeenCalledTimes(2);
    expect(h.state.lines[0].words[0].roman).toBe("rខ");
    h.stop();
  });

  it("romanizes a word added while a request is in flight in the next pass", async () => {
    let release!: () => void;
    const h = harness([line("l", w("ក"))], true, (r) =>
      r.mockImplementationOnce((words) => new Promise((res) => (release = () => res(words.map(() => "k"))))),
    );
    await vi.advanceTimersByTimeAsync(0);
    h.state.lines = [line("l", w("ក"), w("ខ"))];
    h.change();
    await vi.advanceTimersByTimeAsync(500); // pass while running does nothing
    release();
    await vi.advanceTimersByTimeAsync(500);
    expect(h.request).toHaveBeenCalledTimes(2);
    expect(h.state.lines[0].words.map((x) => x.roman)).toEqual(["k", "rខ"]);
    h.stop();
  });
});
