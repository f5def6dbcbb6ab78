import { beforeEach, describe, expect, it, vi } from "vitest";
import { closeStorage, getMedia, getProject, storedKeys } from "@/lib/storage";
import { defaultStyle, karaokeBoxTemplate } from "@/lib/themes";
import { textFile, wavFile, webmFile } from "../testing/mediaFixtures";
import { createProject, nameWithoutExtension, probeMedia } from "./media";

async function freshDatabase() {
  closeStorage();
  await new Promise((resolve) => {
    const req = indexedDB.deleteDatabase("melodara");
    req.onsuccess = req.onerror = req.onblocked = resolve;
  });
}

beforeEach(freshDatabase);

describe("probeMedia", () => {
  it("tells songs from videos and measures them", async () => {
    const song = await probeMedia(wavFile("a.wav", 0.5));
    expect(song.mode).toBe("audio");
    expect(song.duration).toBeCloseTo(0.5, 3);
    const clip = await probeMedia(await webmFile("clip.webm", true));
    expect(clip.mode).toBe("video");
    expect(clip.duration).toBeGreaterThan(0.9);
  });

  it("refuses a video without sound and a file that is no media", async () => {
    await expect(probeMedia(await webmFile("silent.webm", false))).rejects.toThrow("This file has no audio track");
    await expect(probeMedia(textFile("notes.mp3"))).rejects.toThrow(
      "Input has an unsupported or unrecognizable format.",
    );
  });
});

describe("createProject", () => {
  it("stores the file and a song project with the default look", async () => {
    const file = wavFile("song.final.wav");
    const p = await createProject(await probeMedia(file), "line one\nline two");
    expect(p).toMatchObject({
      name: "song.final", mediaName: "song.final.wav", mode: "audio", lyrics: "line one\nline two",
      templateId: "builtin:blue-story", lines: [], file: null,
    });
    expect(p.style).toEqual(defaultStyle);
    expect(p.createdAt).toBe(p.updatedAt);
    expect(p.id).not.toBe(p.mediaId);
    expect(await getProject(p.id)).toEqual(p);
    const stored = await getMedia(p.mediaId);
    expect(stored?.size).toBe(file.size);
  });

  it("removes the stored song again when the record cannot be stored", async () => {
    const probe = await probeMedia(wavFile("song.wav"));
    const put = IDBObjectStore.prototype.put;
    const spy = vi.spyOn(IDBObjectStore.prototype, "put").mockImplementation(function (this: IDBObjectStore, ...args) {
      if (this.name === "projects") throw new DOMException("The quota has been exceeded", "QuotaExceededError");
      return put.apply(this, args);
    });
    try {
      await expect(createProject(probe, "")).rejects.toThrow("quota");
    } finally {
      spy.mockRestore();
    }
    expect(await storedKeys("media")).toEqual([]);
  });

  it("gives a video project the karaoke look", async () => {
    const p = await createProject(await probeMedia(await webmFile("clip.webm", true)), "");
    expect(p.mode).toBe("video");
    expect(p.templateId).toBe(karaokeBoxTemplate.id);
    expect(p.style).toEqual(karaokeBoxTemplate.style);
  });
});

describe("nameWithoutExtension", () => {
  it.each([
    ["song.final.mp3", "song.final"],
    ["song", "song"],
    [".mp3", ""],
    ["a.b.", "a.b"],
  ])("%s gives %s", (name, want) => {
    expect(nameWithoutExtension(name)).toBe(want);
  });
});
