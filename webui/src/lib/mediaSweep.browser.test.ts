import { beforeEach, describe, expect, it } from "vitest";
import { sweepOrphanMedia } from "./mediaSweep";
import { closeStorage, holdMediaForEditor, putMedia, storedKeys, withMediaHold } from "./storage";

beforeEach(async () => {
  closeStorage();
  await new Promise((resolve) => {
    const req = indexedDB.deleteDatabase("melodara");
    req.onsuccess = req.onerror = req.onblocked = resolve;
  });
});

describe("sweepOrphanMedia across windows", () => {
  it("leaves the store alone while an editor is open or a flow is storing blobs, and sweeps once none is", async () => {
    await putMedia("orphan", new Blob(["x"]));
    // Another window's editor: its undo steps may name blobs that this window cannot see.
    const release = holdMediaForEditor();
    expect(await sweepOrphanMedia(null)).toBeNull();
    release();

    let finish!: () => void;
    let stored = false;
    const flow = withMediaHold(async () => {
      await putMedia("being-named", new Blob(["y"]));
      stored = true;
      await new Promise<void>((resolve) => (finish = resolve));
    });
    await expect.poll(() => stored).toBe(true);
    expect(await sweepOrphanMedia(null)).toBeNull();
    expect(await storedKeys("media")).toEqual(["being-named", "orphan"]);
    finish();
    await flow;
    expect((await sweepOrphanMedia(null))?.sort()).toEqual(["being-named", "orphan"]);
  });
});
