import "fake-indexeddb/auto";
import { IDBFactory } from "fake-indexeddb";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { projectSchema, type Project } from "./schema";
import {
  chooseCoverImage, followRecordMedia, loadStems, removeCoverImage, removeStems, separateVocals, type SeparationDeps,
} from "./separation";
import {
  coverImageAtom, currentProjectAtom, editHistoryAtom, editorStore, emptyHistory, mediaBlobAtom, separatingSinceAtom,
  redo, stemsReadyAtom, undo, updateProject, vocalsPcm16kAtom,
} from "./state";
import { stemPlayer } from "./stemPlayer";
import { closeStorage, deleteProject, getMedia, getProject, holdProjectWrite, putMedia, putProject, storedKeys } from "./storage";

const store = editorStore;

// An editor page showing the project, as far as the flows can tell: its autosave holds writes of it.
let leaveEditor = () => undefined as void;
function showInEditor(id: string | null) {
  leaveEditor();
  leaveEditor = id === null ? () => undefined : holdProjectWrite(id, { flush: async () => undefined, retire: () => undefined });
}
const project = (id: string, patch: Record<string, unknown> = {}): Project =>
  projectSchema.parse({ id, name: id.toUpperCase(), mode: "audio", mediaId: `m-${id}`, createdAt: 0, updatedAt: 0, ...patch });

function open(p: Project) {
  showInEditor(p.id);
  store.set(currentProjectAtom, p);
  store.set(editHistoryAtom, emptyHistory);
  store.set(mediaBlobAtom, new Blob(["song"]));
}

function deps(overrides: Partial<SeparationDeps> = {}) {
  const notes: string[] = [];
  const d: SeparationDeps = {
    request: async () => ({ instrumental: new Blob(["inst"]), vocals: new Blob(["voc"]) }),
    notify: { success: (t) => notes.push(`ok:${t}`), error: (t) => notes.push(`error:${t}`) },
    analyse: async () => ({ pcm16k: new Float32Array(8) }),
    ...overrides,
  };
  return { d, notes };
}

beforeEach(() => {
  closeStorage();
  globalThis.indexedDB = new IDBFactory();
  store.set(separatingSinceAtom, null);
  store.set(stemsReadyAtom, false);
  store.set(vocalsPcm16kAtom, null);
});

describe("separateVocals", () => {
  it("runs one separation at a time; a second call returns false without a message", async () => {
    open(project("a"));
    let release!: () => void;
    const { d, notes } = deps({
      request: () => new Promise((res) => (release = () => res({ instrumental: new Blob(["i"]), vocals: new Blob(["v"]) }))),
      // the player cannot decode in Node: leave the instrumental out of loading
    });
    const first = separateVocals(store, d);
    expect(await separateVocals(store, d)).toBe(false);
    release();
    await first.catch(() => undefined);
    expect(notes.filter((n) => n.startsWith("error:") && n.includes("already"))).toEqual([]);
    expect(store.get(separatingSinceAtom)).toBeNull();
  });

  it.each([
    ["another project opened", () => open(project("b"))],
    ["the editor closed, keeping the project in its state", () => showInEditor(null)],
  ])("stores the stems in the record of a project left meanwhile (%s) and names it", async (_label, leave) => {
    const a = project("a");
    await putProject(a);
    open(a);
    let release!: () => void;
    const { d, notes } = deps({
      request: () => new Promise((res) => (release = () => res({ instrumental: new Blob(["i"]), vocals: new Blob(["v"]) }))),
    });
    const run = separateVocals(store, d, { quiet: false });
    await vi.waitFor(() => expect(release).toBeTypeOf("function"));
    const shown = store.get(currentProjectAtom);
    leave();
    const after = store.get(currentProjectAtom);
    release();
    expect(await run).toBe(true);
    const storedA = (await getProject("a"))!;
    expect(storedA.stems).not.toBeNull();
    expect(storedA.audioTrack).toBe("instrumental");
    expect(store.get(currentProjectAtom)).toBe(after);
    expect(after === shown).toBe(_label.startsWith("the editor closed"));
    expect(notes).toEqual(["ok:Separated vocals for “A”"]);
  });

  it("removes the new stems of a project deleted while they were made", async () => {
    const a = project("a");
    await putProject(a);
    open(a);
    let release!: () => void;
    const { d } = deps({
      request: () => new Promise((res) => (release = () => res({ instrumental: new Blob(["i"]), vocals: new Blob(["v"]) }))),
    });
    const run = separateVocals(store, d);
    await vi.waitFor(() => expect(release).toBeTypeOf("function"));
    open(project("b"));
    await deleteProject(a);
    release();
    expect(await run).toBe(true);
    expect(await storedKeys("media")).toEqual([]);
  });

  it("reports the command's failure even when quiet", async () => {
    open(project("a"));
    const { d, notes } = deps({ request: async () => Promise.reject(new Error("Separation cancelled")) });
    expect(await separateVocals(store, d, { quiet: true })).toBe(false);
    expect(notes).toEqual(["error:Separation cancelled"]);
  });
});

describe("loadStems", () => {
  it("gives vocals for alignment but never marks stems ready without the instrumental", async () => {
    const p = project("a", { stems: { instrumental: "gone", vocals: "v1" } });
    open(p);
    await putMedia("v1", new Blob(["voc"]));
    const analyse = vi.fn(async () => ({ pcm16k: new Float32Array(4) }));
    await loadStems(store, p.stems!, analyse);
    expect(store.get(vocalsPcm16kAtom)?.length).toBe(4);
    expect(store.get(stemsReadyAtom)).toBe(false);
  });
  it("analyses the vocals while the player is still decoding the stems, and takes a failure of either", async () => {
    const p = project("a", { stems: { instrumental: "i1", vocals: "v1" } });
    open(p);
    await Promise.all([putMedia("i1", new Blob(["ins"])), putMedia("v1", new Blob(["voc"]))]);
    let finishDecoding!: (failure?: Error) => void;
    const load = vi.spyOn(stemPlayer, "load").mockImplementation(
      () => new Promise<void>((resolve, reject) => (finishDecoding = (failure) => (failure ? reject(failure) : resolve()))),
    );
    let analysed!: () => void;
    const analysing = new Promise<void>((resolve) => (analysed = resolve));
    const analyse = vi.fn(async () => {
      analysed();
      return { pcm16k: new Float32Array(4) };
    });
    try {
      const loading = loadStems(store, p.stems!, analyse);
      await analysing;
      expect(load).toHaveBeenCalledTimes(1);
      expect(store.get(stemsReadyAtom)).toBe(false);
      finishDecoding();
      await loading;
      expect(store.get(vocalsPcm16kAtom)?.length).toBe(4);
      expect(store.get(stemsReadyAtom)).toBe(true);

      store.set(vocalsPcm16kAtom, null);
      const failing = loadStems(store, p.stems!, analyse);
      await vi.waitFor(() => expect(load).toHaveBeenCalledTimes(2));
      finishDecoding(new Error("undecodable"));
      await expect(failing).rejects.toThrow("undecodable");
      // The vocals came all the same: alignment does not wait for playback.
      expect(store.get(vocalsPcm16kAtom)?.length).toBe(4);
    } finally {
      load.mockRestore();
    }
  });
});

describe("cover image", () => {
  it("keeps the old image while an undo step names it, so undo brings back a picture that exists", async () => {
    const p = project("a");
    await putProject(p);
    open(p);
    const decode = async () => ({ width: 1, height: 1 }) as unknown as ImageBitmap;
    expect(await chooseCoverImage(store, new Blob(["first"], { type: "image/png" }), decode)).toBe(true);
    const first = store.get(currentProjectAtom)!.imageId!;
    expect(store.get(currentProjectAtom)!.style.background.useMedia).toBe(true);
    await removeCoverImage(store);
    expect(store.get(coverImageAtom)).toBeNull();
    undo();
    expect(store.get(currentProjectAtom)!.imageId).toBe(first);
    expect(await getMedia(first)).not.toBeNull();
  });

  it("undo and redo bring the cover on show and the stems in play back in step with the record", async () => {
    const p = project("a", { stems: { instrumental: "i1", vocals: "v1" } });
    open(p);
    const decode = async (blob: Blob) => ({ label: await blob.text() }) as unknown as ImageBitmap;
    const loads: string[] = [];
    const stop = followRecordMedia(store, { decodeImage: decode, loadStems: async (stems) => void loads.push(stems.vocals) });
    const shown = () => (store.get(coverImageAtom) as unknown as { label: string } | null)?.label ?? null;
    await chooseCoverImage(store, new Blob(["first"]), decode);
    await chooseCoverImage(store, new Blob(["second"]), decode);
    store.set(vocalsPcm16kAtom, new Float32Array(4));
    await removeStems(store);
    updateProject((q) => ({ ...q, name: "renamed" })); // a change of neither
    expect([shown(), loads]).toEqual(["second", []]);

    const steps: [() => void, string | null, string[], boolean][] = [
      [undo, "second", [], false], // the rename
      [undo, "second", ["v1"], false], // "Remove stems"
      [undo, "first", ["v1"], false],
      [undo, null, ["v1"], false],
      [redo, "first", ["v1"], false],
      [redo, "second", ["v1"], false],
      [redo, "second", ["v1"], true], // "Remove stems" again: nothing in play
    ];
    for (const [step, cover, loaded, unloaded] of steps) {
      step();
      await vi.waitFor(() => expect(shown()).toBe(cover));
      expect(loads).toEqual(loaded);
      if (unloaded) expect([store.get(vocalsPcm16kAtom), store.get(stemsReadyAtom)]).toEqual([null, false]);
    }
    stop();
  });

  it("refuses a file that is not an image and changes nothing", async () => {
    open(project("a"));
    const before = store.get(currentProjectAtom);
    expect(await chooseCoverImage(store, new Blob(["text"]), async () => Promise.reject(new Error("bad")))).toBe(false);
    expect(store.get(currentProjectAtom)).toBe(before);
  });
});
