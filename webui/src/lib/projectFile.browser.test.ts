// Saving and opening a separated project in Chromium: real IndexedDB, real AAC conversion of the
// stems, the native file commands played by the fake window.
import { decode } from "@msgpack/msgpack";
import { beforeEach, describe, expect, it } from "vitest";
import { installFakeShell } from "./desktop.fake";
import { audioBufferToWav, decodeAudioFile } from "./exporter/audio";

const fake = installFakeShell();
fake.useProjectFiles();
const pf = await import("./projectFile");
const storage = await import("./storage");
const { projectSchema } = await import("./schema");
const { currentProjectAtom, editorStore } = await import("./state");

function toneWav(seconds: number, hz: number): Blob {
  const rate = 44100;
  const buffer = new AudioBuffer({ numberOfChannels: 2, length: seconds * rate, sampleRate: rate });
  for (let c = 0; c < 2; c++) {
    const data = buffer.getChannelData(c);
    for (let k = 0; k < data.length; k++) data[k] = 0.3 * Math.sin((2 * Math.PI * hz * k) / rate);
  }
  return audioBufferToWav(buffer);
}

async function resetDatabase() {
  storage.closeStorage();
  await new Promise<void>((resolve, reject) => {
    const req = indexedDB.deleteDatabase(storage.databaseName);
    req.onsuccess = () => resolve();
    req.onerror = () => reject(req.error);
  });
}

beforeEach(async () => {
  await resetDatabase();
  fake.files.clear();
});

describe("project files in the browser", () => {
  it("converts WAV stems to AAC once, saves, and opens the project back with playable stems", async () => {
    const p = projectSchema.parse({
      id: "p1", name: "Tone", mode: "audio", mediaId: "song", mediaName: "tone.wav",
      stems: { instrumental: "inst", vocals: "voc" }, createdAt: 1, updatedAt: 2,
      lines: [{ id: "l", words: [{ text: "ក", start: 0.25, end: 0.75 }] }],
    });
    await storage.putMedia("song", toneWav(1, 440));
    await storage.putMedia("inst", toneWav(1, 220));
    await storage.putMedia("voc", toneWav(1, 660));
    await storage.putProject(p);
    editorStore.set(currentProjectAtom, p);
    fake.saveAnswer = "/home/u/tone.mlq";

    expect(await pf.saveProjectFile(editorStore)).toBe(true);
    const inst = await storage.getMedia("inst");
    const voc = await storage.getMedia("voc");
    expect([inst!.type, voc!.type]).toEqual(["audio/mp4", "audio/mp4"]);
    const written = decode(fake.files.get("/home/u/tone.mlq")!) as { stems: Record<string, { type: string; data: Uint8Array }> };
    expect(written.stems.instrumental.type).toBe("audio/mp4");
    expect([...written.stems.vocals.data]).toEqual([...new Uint8Array(await voc!.arrayBuffer())]);

    // A stem already in AAC is carried as it is.
    const marker = new Blob([new Uint8Array([1, 2, 3])], { type: "audio/mp4" });
    await storage.putMedia("inst", marker);
    expect(await pf.saveProjectFile(editorStore)).toBe(true);
    const again = decode(fake.files.get("/home/u/tone.mlq")!) as typeof written;
    expect([...again.stems.instrumental.data]).toEqual([1, 2, 3]);
    await storage.putMedia("inst", inst!);
    expect(await pf.saveProjectFile(editorStore)).toBe(true);

    await resetDatabase();
    const id = await pf.openProjectFile("/home/u/tone.mlq");
    expect(id).toBe("p1");
    const read = (await storage.getProject("p1"))!;
    expect(read.lines).toEqual(p.lines);
    expect(read.mediaName).toBe("tone.wav");
    expect(pf.hasUnsavedChanges(read)).toBe(false);
    const vocals = await decodeAudioFile((await storage.getMedia(read.stems!.vocals))!);
    expect(vocals.numberOfChannels).toBe(2);
    expect(Math.abs(vocals.duration - 1)).toBeLessThan(0.1);
    const song = (await storage.getMedia(read.mediaId))!;
    expect(song.type).toBe("audio/wav");
    expect(song.size).toBe(44 + 44100 * 2 * 2);
  });
});
