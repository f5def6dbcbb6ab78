import "fake-indexeddb/auto";
import { IDBFactory } from "fake-indexeddb";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { projectSchema, type Project } from "./schema";
import { chooseCoverImage, loadStems, removeCoverImage, separateVocals, type SeparationDeps } from "./separation";
import {
  coverImageAtom, currentProjectAtom, editHistoryAtom, editorStore, emptyHistory, mediaBlobAtom, separatingSinceAtom,
  stemsReadyAtom, undo, vocalsPcm16kAtom,
} from "./state";
import { stemPlayer } from "./stemPlayer";
import { closeStorage, getMedia, getProject, putMedia, putProject } from "./storage";

const store = editorStore;
const project = (id: string, patch: Record<string, unknown> = {}): Project =>
  projectSchema.parse({ id, name: id.toUpperCase(), mode: "audio", mediaId: `m-${id}`, createdAt: 0, updatedAt: 0, ...patch });

function open(p: Project) {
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

  it("stores the stems in the record of a project closed meanwhile and names it", async () => {
    const a = project("a");
    await putProject(a);
    open(a);
    let release!: () => void;
    const { d, notes } = deps({
      request: () => new Promise((res) => (release = () => res({ instrumental: new Blob(["i"]), vocals: new Blob(["v"]) }))),
    });
    const run = separateVocals(store, d, { quiet: false });
    const b = project("b");
    open(b);
    release();
    expect(await run).toBe(true);
    const storedA = (await getProject("a"))!;
    expect(storedA.stems).not.toBeNull();
    expect(storedA.audioTrack).toBe("instrumental");
    expect(store.get(currentProjectAtom)).toBe(b);
    expect(notes).toEqual(["ok:Separated vocals for “A”"]);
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

  it("refuses a file that is not an image and changes nothing", async () => {
    open(project("a"));
    const before = store.get(currentProjectAtom);
    expect(await chooseCoverImage(store, new Blob(["text"]), async () => Promise.reject(new Error("bad")))).toBe(false);
    expect(store.get(currentProjectAtom)).toBe(before);
  });
});
