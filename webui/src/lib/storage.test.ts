import "fake-indexeddb/auto";
import { IDBFactory } from "fake-indexeddb";
import { beforeEach, describe, expect, it } from "vitest";
import { projectSchema, type Project } from "./schema";
import {
  closeStorage, deleteMedia, deleteProject, getMedia, getProject, listProjects, listTemplates, putMedia,
  putProject, putTemplate, storedKeys,
} from "./storage";

function project(id: string, updatedAt: number, patch: Partial<Project> = {}): Project {
  return projectSchema.parse({ id, name: id, mode: "audio", mediaId: `media-${id}`, createdAt: 0, updatedAt, ...patch });
}

beforeEach(() => {
  closeStorage();
  globalThis.indexedDB = new IDBFactory();
});

describe("projects", () => {
  it("round-trips a record exactly", async () => {
    const p = project("a", 5, { lines: [{ id: "l1", words: [{ text: "ក", start: 1, end: 2, roman: "ka" }] }] });
    await putProject(p);
    expect(await getProject("a")).toEqual(p);
    expect(await getProject("missing")).toBeNull();
  });

  it("lists valid records newest first, equal times in key order, and skips invalid ones", async () => {
    await putProject(project("c", 10));
    await putProject(project("b", 20));
    await putProject(project("a", 10));
    const { updatedAt: _u, ...noTime } = project("z", 0);
    await putProject(noTime as Project);
    const badWord = { ...project("y", 30), lines: [{ id: "l", words: [{ text: "x", start: "0", end: 1 }] }] };
    await putProject(badWord as unknown as Project);
    expect((await listProjects()).map((p) => p.id)).toEqual(["b", "a", "c"]);
    await expect(getProject("y")).rejects.toThrow();
    expect(await storedKeys("projects")).toContain("y"); // skipped, never repaired or removed
  });

  it("fills defaults of records stored by older versions when listing", async () => {
    await putProject({ id: "old", name: "Old", mode: "video", mediaId: "m", createdAt: 1, updatedAt: 2 } as Project);
    const [read] = await listProjects();
    expect(read.aspect).toBe("landscape");
    expect(read.style.text.size).toBe(54);
  });

  it.each([
    ["song only", {}, 2],
    ["with cover and stems", { imageId: "img", stems: { instrumental: "inst", vocals: "voc" } }, 5],
  ])("delete cascade: %s", async (_name, patch, removed) => {
    const p = project("p", 1, patch as Partial<Project>);
    await putProject(p);
    await putProject(project("other", 1));
    for (const id of ["media-p", "img", "inst", "voc", "media-other"]) await putMedia(id, new Blob([id]));
    const before = (await storedKeys("projects")).length + (await storedKeys("media")).length;
    await deleteProject(p);
    const after = (await storedKeys("projects")).length + (await storedKeys("media")).length;
    expect(before - after).toBe(removed);
    expect(await getProject("other")).not.toBeNull();
    expect(await getMedia("media-other")).not.toBeNull();
  });
});

describe("media and templates", () => {
  it("stores blobs with their type and deletes quietly", async () => {
    await putMedia("m", new Blob(["RIFF"], { type: "audio/wav" }));
    const blob = await getMedia("m");
    expect(blob?.type).toBe("audio/wav");
    expect(await blob?.text()).toBe("RIFF");
    await deleteMedia("m");
    await deleteMedia("never-there");
    expect(await getMedia("m")).toBeNull();
  });

  it("lists valid templates oldest first and keeps invalid ones stored", async () => {
    await putTemplate({ id: "t2", name: "Two", style: {} as never, builtin: false, createdAt: 20 });
    await putTemplate({ id: "t1", name: "One", style: {} as never, builtin: false, createdAt: 10 });
    await putTemplate({ id: "t0", name: "Bad", style: { text: "big" } as never, builtin: false, createdAt: 0 });
    expect((await listTemplates()).map((t) => t.id)).toEqual(["t1", "t2"]);
    expect(await storedKeys("templates")).toEqual(["t0", "t1", "t2"]);
  });
});
