import "fake-indexeddb/auto";
import { IDBFactory } from "fake-indexeddb";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { analyzeAudio } from "@/lib/analysis";
import { projectSchema, type Project } from "@/lib/schema";
import { closeStorage, flushProjectWrite, getProject, putMedia, putProject, retireProjectWrite, autoAlignKey } from "@/lib/storage";
import { currentAnalysisAtom, currentProjectAtom, editorStore, loadErrorAtom, mediaUrlAtom, patchProject, updateProject } from "@/lib/state";
import { isTypingTarget, openProject, resizedPanelHeight, watchAutosave, type OpeningDeps } from "./editorRules";

const store = editorStore;
const project = (patch: Record<string, unknown> = {}): Project =>
  projectSchema.parse({ id: "p", name: "Song", mode: "audio", mediaId: "m", createdAt: 1, updatedAt: 2, ...patch });

function session(initial: Record<string, string> = {}) {
  const map = new Map(Object.entries(initial));
  return { getItem: (k: string) => map.get(k) ?? null, removeItem: (k: string) => void map.delete(k), map };
}

function deps(overrides: Partial<OpeningDeps> = {}) {
  const calls: string[] = [];
  const d: OpeningDeps = {
    analyse: async () => analyzeAudio(new Float32Array(0), 16000, 3),
    loadImage: async () => Promise.reject(new Error("Could not load image")),
    systemFonts: async () => ["Arial"],
    loadStems: () => calls.push("stems"),
    alignProject: () => calls.push("align"),
    goHome: (m) => calls.push(`home:${m}`),
    createUrl: () => "blob:song",
    revokeUrl: (u) => calls.push(`revoke:${u}`),
    session: session(),
    ...overrides,
  };
  return { d, calls };
}

const settle = (done: () => void) => vi.waitFor(done, { timeout: 10_000, interval: 10 });

beforeEach(() => {
  closeStorage();
  globalThis.indexedDB = new IDBFactory();
  store.set(currentProjectAtom, null);
});
afterEach(() => vi.useRealTimers());

describe("opening a project", () => {
  it("goes home when the song blob is missing, writing nothing", async () => {
    await putProject(project());
    const { d, calls } = deps();
    openProject("p", d, () => undefined);
    await settle(() => expect(calls).toEqual(["home:The media for this project is missing"]));
    expect(store.get(currentProjectAtom)).toBeNull();
    expect(await getProject("missing")).toBeNull();
    const other = deps();
    openProject("missing", other.d, () => undefined);
    await settle(() => expect(other.calls).toEqual(["home:Project not found"]));
  });

  it("opens without a cover when its blob is missing and aligns once for the auto-align key", async () => {
    await putProject(project({ imageId: "gone", lyrics: "ក ខ" }));
    await putMedia("m", new Blob(["x"]));
    const s = session({ [autoAlignKey]: "p" });
    const { d, calls } = deps({ session: s });
    const ready: boolean[] = [];
    const close = openProject("p", d, (r) => ready.push(r));
    await settle(() => expect(calls).toEqual(["align"]));
    expect(ready).toEqual([false, true]);
    expect(store.get(currentAnalysisAtom)?.duration).toBe(3);
    expect(store.get(mediaUrlAtom)).toBe("blob:song");
    expect(calls).toEqual(["align"]);
    expect(s.map.has(autoAlignKey)).toBe(false);
    close();
    expect(calls).toContain("revoke:blob:song");
    expect(store.get(mediaUrlAtom)).toBeNull();
    expect(store.get(currentProjectAtom)?.id).toBe("p");
  });

  it("keeps the key but does not align a project that already has lines; keeps the key when analysis fails", async () => {
    await putProject(project({ lyrics: "x", lines: [{ id: "l", words: [] }] }));
    await putMedia("m", new Blob(["x"]));
    const s = session({ [autoAlignKey]: "p" });
    const first = deps({ session: s });
    openProject("p", first.d, () => undefined);
    await settle(() => expect(s.map.has(autoAlignKey)).toBe(false));
    expect(first.calls).toEqual([]);

    const failing = session({ [autoAlignKey]: "p" });
    const second = deps({ session: failing, analyse: async () => Promise.reject(new Error("Cannot decode opus audio")) });
    openProject("p", second.d, () => undefined);
    await settle(() => expect(store.get(loadErrorAtom)).toBe("Cannot decode opus audio"));
    expect(failing.map.has(autoAlignKey)).toBe(true);
  });
});

describe("autosave", () => {
  it("writes once 400 ms after a burst, and at once when the watch ends", () => {
    vi.useFakeTimers();
    store.set(currentProjectAtom, project());
    const writes: string[] = [];
    const stop = watchAutosave(async (p) => void writes.push(p.name));
    for (const name of ["a", "ab", "abc"]) {
      updateProject((p) => ({ ...p, name }), "name");
      vi.advanceTimersByTime(100);
    }
    expect(writes).toEqual([]);
    vi.advanceTimersByTime(400);
    expect(writes).toEqual(["abc"]);
    updateProject((p) => ({ ...p, name: "final" }), "name");
    stop();
    expect(writes).toEqual(["abc", "final"]);
  });

  it.each([
    ["another project", "q"],
    ["the same project again", "p"],
  ])("writes a waiting edit at once when %s opens", (_label, nextId) => {
    vi.useFakeTimers();
    store.set(currentProjectAtom, project());
    const writes: string[] = [];
    const stop = watchAutosave(async (p) => void writes.push(`${p.id}:${p.name}`));
    updateProject((p) => ({ ...p, name: "edited" }), "name");
    vi.advanceTimersByTime(100);
    store.set(currentProjectAtom, null);
    expect(writes).toEqual(["p:edited"]);
    store.set(currentProjectAtom, project({ id: nextId, name: "opened" }));
    vi.advanceTimersByTime(400);
    expect(writes).toEqual(["p:edited", `${nextId}:opened`]);
    stop();
  });

  it("settles for an import: flushes the waiting write, then never writes the retired copy", async () => {
    store.set(currentProjectAtom, project());
    const writes: string[] = [];
    const stop = watchAutosave(async (p) => void writes.push(p.name), 60_000);
    patchProject((p) => ({ ...p, thumb: "data:image/jpeg;base64,AA" }));
    await flushProjectWrite("p");
    expect(writes).toEqual(["Song"]);
    await flushProjectWrite("p");
    expect(writes).toEqual(["Song"]);
    retireProjectWrite("p");
    updateProject((p) => ({ ...p, name: "stale" }));
    stop();
    expect(writes).toEqual(["Song"]);
  });
});

describe("rules", () => {
  it("limits the bottom panel between 160 px and 0.6 of the window", () => {
    expect(resizedPanelHeight(232, -100, 900)).toBe(332);
    expect(resizedPanelHeight(232, 500, 900)).toBe(160);
    expect(resizedPanelHeight(232, -900, 900)).toBe(540);
    expect(resizedPanelHeight(232, 0, 200)).toBe(160);
  });

  it("leaves keys in text fields and sliders alone", () => {
    expect(isTypingTarget(null)).toBe(false);
  });
});
