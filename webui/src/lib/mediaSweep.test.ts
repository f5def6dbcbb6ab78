import "fake-indexeddb/auto";
import { IDBFactory } from "fake-indexeddb";
import { beforeEach, describe, expect, it } from "vitest";
import { sweepOrphanMedia } from "./mediaSweep";
import { projectSchema, type Project } from "./schema";
import { currentProjectAtom, editHistoryAtom, editorStore, emptyHistory } from "./state";
import { closeStorage, putMedia, putProject, storedKeys, withMediaHold } from "./storage";

const store = editorStore;
const project = (id: string, patch: Record<string, unknown> = {}): Project =>
  projectSchema.parse({ id, name: id, mode: "audio", mediaId: `song-${id}`, createdAt: 0, updatedAt: 0, ...patch });

beforeEach(() => {
  closeStorage();
  globalThis.indexedDB = new IDBFactory();
  store.set(currentProjectAtom, null);
  store.set(editHistoryAtom, emptyHistory);
});

/** A store with two stored projects (one no longer valid), an open one with undo steps, and orphans. */
async function arrange() {
  const stored = project("a", { imageId: "cover-a", stems: { instrumental: "inst-a", vocals: "voc-a" } });
  await putProject(stored);
  await putProject({ id: "broken", mediaId: "song-broken", stems: { instrumental: "inst-broken", vocals: 3 } } as unknown as Project);
  const open = project("a", { imageId: "cover-new", stems: null });
  store.set(currentProjectAtom, open);
  store.set(editHistoryAtom, { ...emptyHistory, past: [project("a", { imageId: "cover-undo" })], future: [project("a", { stems: { instrumental: "inst-redo", vocals: "voc-redo" } })] });
  const ids = [
    "song-a", "cover-a", "inst-a", "voc-a", "song-broken", "inst-broken", "cover-new", "cover-undo", "inst-redo", "voc-redo",
    "old-stem-1", "old-stem-2", "old-cover",
  ];
  for (const id of ids) await putMedia(id, new Blob([id]));
}

describe("sweepOrphanMedia", () => {
  it.each([
    ["with the editor's undo steps", true, ["old-cover", "old-stem-1", "old-stem-2"]],
    ["once the editor has closed", false, ["cover-undo", "inst-redo", "old-cover", "old-stem-1", "old-stem-2", "voc-redo"]],
  ])("deletes exactly the blobs nothing names, %s", async (_label, history, gone) => {
    await arrange();
    const before = await storedKeys("media");
    expect((await sweepOrphanMedia(store, { history }))?.sort()).toEqual(gone);
    expect(await storedKeys("media")).toEqual(before.filter((id) => !gone.includes(id)));
  });

  it("waits for a flow that has stored its blob but not yet its record", async () => {
    let finish!: () => void;
    const flow = withMediaHold(async () => {
      await putMedia("song-new", new Blob(["new"]));
      await new Promise<void>((resolve) => (finish = resolve));
      await putProject(project("new"));
    });
    await putMedia("left-over", new Blob(["x"]));
    const sweep = sweepOrphanMedia(null);
    await expect.poll(() => typeof finish).toBe("function");
    finish();
    await flow;
    expect(await sweep).toEqual(["left-over"]);
    expect(await storedKeys("media")).toEqual(["song-new"]);
  });
});
