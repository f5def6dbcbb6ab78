import "fake-indexeddb/auto";
import { IDBFactory } from "fake-indexeddb";
import { decode, encode } from "@msgpack/msgpack";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell } from "./desktop.fake";
import type { Project } from "./schema";

// Storage as it is, with a log of its writes and switches to make them fail.
const control = vi.hoisted(() => ({ log: [] as string[], failPutProject: false, failPutMediaAt: -1 }));
vi.mock("./storage", async (importOriginal) => {
  const real = await importOriginal<typeof import("./storage")>();
  return {
    ...real,
    putProject: async (p: Project) => {
      control.log.push(`putProject ${p.id}`);
      if (control.failPutProject) throw new Error("The quota has been exceeded");
      return real.putProject(p);
    },
    putMedia: async (id: string, blob: Blob) => {
      const n = control.log.filter((l) => l.startsWith("putMedia")).length;
      control.log.push(`putMedia ${id}`);
      if (n === control.failPutMediaAt) throw new Error("The quota has been exceeded");
      return real.putMedia(id, blob);
    },
    deleteMedia: async (id: string) => {
      control.log.push(`deleteMedia ${id}`);
      return real.deleteMedia(id);
    },
  };
});

// Stem conversion without a media toolkit: counts the encodings and gives a small AAC stand-in.
const encoder = vi.hoisted(() => ({ encoded: 0, release: null as null | Promise<void> }));
vi.mock("./exporter/audio", () => ({
  decodeAudioFile: async () => ({}),
  encodeAacM4a: async () => {
    encoder.encoded++;
    await encoder.release;
    return new Blob([new Uint8Array([0xaa])], { type: "audio/mp4" });
  },
}));

const fake = installFakeShell();
fake.useProjectFiles();
const pf = await import("./projectFile");
const storage = await import("./storage");
const { projectSchema } = await import("./schema");
const { currentProjectAtom, editHistoryAtom, editorStore, emptyHistory, updateProject } = await import("./state");

const now = 1_765_432_100_123;
const utf8 = (text: string) => [...new TextEncoder().encode(text)];
const str = (text: string) => {
  const bytes = utf8(text);
  if (bytes.length >= 32) throw new Error("fixstr only");
  return [0xa0 + bytes.length, ...bytes];
};
const u64 = (n: number) => {
  const v = new DataView(new ArrayBuffer(8));
  v.setBigUint64(0, BigInt(n));
  return [...new Uint8Array(v.buffer)];
};
const f64 = (x: number) => {
  const v = new DataView(new ArrayBuffer(8));
  v.setFloat64(0, x);
  return [0xcb, ...new Uint8Array(v.buffer)];
};

function indexOfBytes(haystack: Uint8Array, needle: number[]): number {
  outer: for (let i = 0; i + needle.length <= haystack.length; i++) {
    for (let j = 0; j < needle.length; j++) if (haystack[i + j] !== needle[j]) continue outer;
    return i;
  }
  return -1;
}

function project(patch: Partial<Project> = {}): Project {
  return projectSchema.parse({
    id: "p1", name: "Song", mode: "audio", mediaId: "m1", createdAt: 1000, updatedAt: 2000, ...patch,
  });
}

const blob = (bytes: number[], type = "") => new Blob([new Uint8Array(bytes)], { type });
const bytesOf = async (b: Blob | null) => (b ? [...new Uint8Array(await b.arrayBuffer())] : null);
const mediaKeys = () => storage.storedKeys("media");
const getStored = (id: string) => storage.getProject(id);

/** A project with a song, a cover and AAC stems, all stored. */
async function storeFullProject(patch: Partial<Project> = {}): Promise<Project> {
  const p = project({ mediaName: "song.mp3", imageId: "img1", stems: { instrumental: "s1", vocals: "s2" }, ...patch });
  await storage.putMedia(p.mediaId, blob([1, 2, 3], "audio/mpeg"));
  await storage.putMedia("img1", blob([4, 5], "image/png"));
  await storage.putMedia("s1", blob([6], "audio/mp4"));
  await storage.putMedia("s2", blob([7, 8], "audio/mp4"));
  await storage.putProject(p);
  return p;
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(now);
  storage.closeStorage();
  globalThis.indexedDB = new IDBFactory();
  control.log.length = 0;
  control.failPutProject = false;
  control.failPutMediaAt = -1;
  fake.files.clear();
  fake.calls.length = 0;
  fake.openDialogs.length = 0;
  fake.saveDialogs.length = 0;
  fake.useProjectFiles();
  editorStore.set(currentProjectAtom, null);
  editorStore.set(editHistoryAtom, emptyHistory);
});
afterEach(() => {
  vi.useRealTimers();
});

describe("the envelope's bytes", () => {
  it("writes its keys in order, nil for no cover and no stems, and no name for a nameless song", async () => {
    await storage.putMedia("m1", blob([1, 2, 3]));
    const bytes = await pf.encodeProjectFile(project());
    const head = [0x87, ...str("format"), ...str("melodara"), ...str("version"), 0x01, ...str("savedAt"), 0xcf, ...u64(now)];
    expect([...bytes.subarray(0, head.length)]).toEqual(head);
    expect([...bytes.subarray(head.length, head.length + 8)]).toEqual(str("project"));
    const tail = [
      ...str("media"), 0x82, ...str("type"), ...str("application/octet-stream"), ...str("data"), 0xc4, 3, 1, 2, 3,
      ...str("image"), 0xc0, ...str("stems"), 0xc0,
    ];
    expect([...bytes.subarray(bytes.length - tail.length)]).toEqual(tail);
    const file = decode(bytes) as Record<string, Record<string, unknown>>;
    expect(Object.keys(file.project)).toEqual([
      "id", "name", "title", "artist", "mode", "mediaName", "audioTrack", "alignSource", "vocals", "duration", "aspect",
      "lyrics", "lines", "style", "templateId", "thumb", "createdAt", "updatedAt",
    ]);
    expect(file.project.templateId).toBeNull();
  });

  it("carries the song's name, the cover and both stems", async () => {
    const p = await storeFullProject();
    const file = decode(await pf.encodeProjectFile(p)) as Record<string, Record<string, unknown>>;
    expect(Object.keys(file.media)).toEqual(["name", "type", "data"]);
    expect(file.media).toEqual({ name: "song.mp3", type: "audio/mpeg", data: new Uint8Array([1, 2, 3]) });
    expect(file.image).toEqual({ type: "image/png", data: new Uint8Array([4, 5]) });
    expect(Object.keys(file.stems)).toEqual(["instrumental", "vocals"]);
    expect(file.stems).toEqual({
      instrumental: { type: "audio/mp4", data: new Uint8Array([6]) },
      vocals: { type: "audio/mp4", data: new Uint8Array([7, 8]) },
    });
  });

  const numbers: [number, number[]][] = [
    [0, [0x00]],
    [12, [0x0c]],
    [127, [0x7f]],
    [128, [0xcc, 0x80]],
    [255, [0xcc, 0xff]],
    [256, [0xcd, 0x01, 0x00]],
    [65536, [0xce, 0x00, 0x01, 0x00, 0x00]],
    [2 ** 32, [0xcf, 0, 0, 0, 1, 0, 0, 0, 0]],
    [2 ** 53 - 1, [0xcf, 0x00, 0x1f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff]],
    [-1, [0xff]],
    [-32, [0xe0]],
    [-33, [0xd0, 0xdf]],
    [-129, [0xd1, 0xff, 0x7f]],
    [-32769, [0xd2, 0xff, 0xff, 0x7f, 0xff]],
    [-(2 ** 31) - 1, [0xd3, 0xff, 0xff, 0xff, 0xff, 0x7f, 0xff, 0xff, 0xff]],
    [0.8, f64(0.8)],
    [12.5, f64(12.5)],
    [2 ** 53, f64(2 ** 53)],
  ];

  it("writes whole numbers in their smallest integer form and every other number as a float 64", async () => {
    await storage.putMedia("m1", blob([1]));
    const words = numbers.map(([value]) => ({ text: "w", start: value, end: value }));
    const bytes = await pf.encodeProjectFile(project({ lines: [{ id: "l", words }], vocals: { level: 0.8, mutes: [] } }));
    for (const [value, form] of numbers) {
      const word = [...str("start"), ...form, ...str("end"), ...form];
      expect(indexOfBytes(bytes, word), `${value}`).toBeGreaterThan(0);
    }
    expect(indexOfBytes(bytes, [...str("level"), ...f64(0.8)])).toBeGreaterThan(0);
  });

  it("writes strings and binary data in their smallest forms", async () => {
    await storage.putMedia("m1", blob([1]));
    await storage.putMedia("img", blob(new Array(256).fill(9), "image/png"));
    const lines = [31, 32, 256].map((n) => ({ id: "x".repeat(n), words: [] }));
    const bytes = await pf.encodeProjectFile(project({ lines, imageId: "img" }));
    const x = (n: number) => new Array(n).fill(0x78);
    expect(indexOfBytes(bytes, [...str("id"), 0xbf, ...x(31), ...str("words"), 0x90])).toBeGreaterThan(0);
    expect(indexOfBytes(bytes, [...str("id"), 0xd9, 32, ...x(32)])).toBeGreaterThan(0);
    expect(indexOfBytes(bytes, [...str("id"), 0xda, 0x01, 0x00, ...x(256)])).toBeGreaterThan(0);
    expect(indexOfBytes(bytes, [...str("data"), 0xc5, 0x01, 0x00, 9, 9])).toBeGreaterThan(0);
  });

  it("leaves out a romanization that is present but undefined, so the file opens again", async () => {
    await storage.putMedia("m1", blob([1]));
    const parsed = project();
    const p: Project = {
      ...parsed,
      lines: [{ id: "l", words: [{ text: "ក", start: 1, end: 2, roman: undefined }, { text: "x", start: 2, end: 3, roman: "" }] }],
    };
    const bytes = await pf.encodeProjectFile(p);
    const words = (decode(bytes) as { project: Project }).project.lines[0].words;
    expect(Object.keys(words[0])).toEqual(["text", "start", "end"]);
    expect(words[1]).toEqual({ text: "x", start: 2, end: 3, roman: "" });
    const { project: read } = await pf.importProjectFile(bytes, "/a.mlq");
    expect(read.lines[0].words).toEqual([{ text: "ក", start: 1, end: 2 }, { text: "x", start: 2, end: 3, roman: "" }]);
  });

  it.each([
    ["no song", async () => undefined, { stems: null }, pf.missingSongMessage],
    ["a stem without its blob", async () => storage.putMedia("m1", blob([1])), { stems: { instrumental: "gone", vocals: "gone2" } }, pf.missingStemMessage],
  ])("fails for %s", async (_label, arrange, patch, message) => {
    await arrange();
    await expect(pf.encodeProjectFile(project(patch as Partial<Project>))).rejects.toThrow(new Error(message));
  });

  it("a cover whose blob is gone is written as nil", async () => {
    await storage.putMedia("m1", blob([1]));
    const file = decode(await pf.encodeProjectFile(project({ imageId: "gone" }))) as Record<string, unknown>;
    expect(file.image).toBeNull();
  });
});

/** A file's envelope as a value, to be changed and encoded by the tests. */
function envelope(patch: Record<string, unknown> = {}, projectPatch: Record<string, unknown> = {}) {
  return {
    format: "melodara",
    version: 1,
    savedAt: 5,
    project: { id: "p1", name: "From file", mode: "video", createdAt: 10, updatedAt: 20, ...projectPatch },
    media: { name: "clip.mp4", type: "video/mp4", data: new Uint8Array([1, 2]) },
    image: null,
    stems: { instrumental: { type: "audio/mp4", data: new Uint8Array([3]) }, vocals: { type: "audio/mp4", data: new Uint8Array([4]) } },
    ...patch,
  };
}

describe("import", () => {
  const valid = encode(envelope());
  it.each([
    ["bytes that are no MessagePack", new Uint8Array([0xc1]), pf.notAProjectMessage],
    ["no bytes", new Uint8Array(), pf.notAProjectMessage],
    ["a valid file followed by one more byte", new Uint8Array([...valid, 0x00]), pf.notAProjectMessage],
    ["a cut-off file", valid.subarray(0, valid.length - 1), pf.notAProjectMessage],
    ["a MessagePack string", encode("melodara"), pf.notAProjectMessage],
    ["a map of another format", encode(envelope({ format: "Melodara" })), pf.notAProjectMessage],
    ["a newer version", encode(envelope({ version: 2 })), pf.newerVersionMessage],
    ["a song without data", encode(envelope({ media: { type: "audio/mpeg" } })), "This project file is damaged. Its song is missing or unreadable."],
    ["stems without the vocals", encode(envelope({ stems: { instrumental: { type: "a", data: new Uint8Array() } } })),
      "This project file is damaged. Its vocal stem is missing or unreadable."],
    ["stems that are text", encode(envelope({ stems: "stems" })), "This project file is damaged. Its stems are unreadable."],
    ["a cover that is text", encode(envelope({ image: "cover.png" })), "This project file is damaged. Its cover image is missing or unreadable."],
    ["a project failing its schema", encode(envelope({}, { mode: "karaoke" })), "This project file is damaged. The project has no valid mode."],
    ["a word without a start", encode(envelope({}, { lines: [{ id: "a", words: [] }, { id: "b", words: [{ text: "ក", start: 0, end: 1 }, { text: "ខ", end: 2 }] }] })),
      "This project file is damaged. Word 2 of line 2 has no valid start time."],
  ])("refuses %s and stores nothing", async (_label, bytes, message) => {
    await expect(pf.importProjectFile(bytes, "/a.mlq")).rejects.toThrow(new Error(message));
    expect(await mediaKeys()).toEqual([]);
    expect(await storage.storedKeys("projects")).toEqual([]);
  });

  it("reads a file without a version; the project takes fresh blob ids, the path and the moment of opening", async () => {
    const { version: _v, ...unversioned } = envelope({}, { mediaId: "m-from-file", stems: { instrumental: "a", vocals: "b" } });
    const { project: read } = await pf.importProjectFile(encode(unversioned), "/home/u/clip.mlq");
    expect(read.id).toBe("p1");
    expect(read.file).toEqual({ path: "/home/u/clip.mlq", savedAt: now });
    expect(read.mediaId).not.toBe("m-from-file");
    expect(read.imageId).toBeNull();
    expect(await getStored("p1")).toEqual(read);
    expect(await bytesOf(await storage.getMedia(read.mediaId))).toEqual([1, 2]);
    expect((await storage.getMedia(read.mediaId))!.type).toBe("video/mp4");
    expect(await bytesOf(await storage.getMedia(read.stems!.instrumental))).toEqual([3]);
    expect(await bytesOf(await storage.getMedia(read.stems!.vocals))).toEqual([4]);
    expect((await mediaKeys()).sort()).toEqual([read.mediaId, read.stems!.instrumental, read.stems!.vocals].sort());
  });

  it("opens with no unsaved-changes mark even when the file's project changed later than now", async () => {
    const { project: read } = await pf.importProjectFile(encode(envelope({}, { updatedAt: now + 60_000 })), "/a.mlq");
    expect(read.updatedAt).toBe(now);
    expect(pf.hasUnsavedChanges(read)).toBe(false);
  });

  it("replaces a stored project of the same id, storing the new record before deleting the old blobs", async () => {
    const old = await storeFullProject({ updatedAt: 20 });
    control.log.length = 0;
    const { project: read } = await pf.importProjectFile(encode(envelope()), "/a.mlq");
    expect(await getStored("p1")).toEqual(read);
    expect(read.name).toBe("From file");
    const keys = await mediaKeys();
    for (const id of [old.mediaId, "img1", "s1", "s2"]) expect(keys).not.toContain(id);
    expect(keys).toHaveLength(3);
    const putAt = control.log.indexOf("putProject p1");
    expect(control.log.slice(putAt + 1)).toEqual(["deleteMedia m1", "deleteMedia img1", "deleteMedia s1", "deleteMedia s2"]);
  });

  it("keeps a stored project changed after the file was written, and opens it with the file beside it as a copy", async () => {
    const kept = await storeFullProject({ updatedAt: 21 });
    const before = await mediaKeys();
    fake.files.set("/old.mlq", encode(envelope()));
    const notices: unknown[] = [];
    expect(await pf.openProjectFile("/old.mlq", (n) => notices.push(n))).toBe("p1");
    expect(await getStored("p1")).toEqual(kept);
    const copies = (await storage.listProjects()).filter((p) => p.id !== "p1");
    expect(copies.map((p) => [p.name, p.file?.path])).toEqual([["From file (from file)", "/old.mlq"]]);
    const keys = await mediaKeys();
    for (const id of [...before, copies[0].mediaId, copies[0].stems!.vocals]) expect(keys).toContain(id);
    expect(notices).toEqual([
      {
        text: "Opened “Song” as you last left it",
        description: "It has changes that this file lacks, so the file was added beside it as “From file (from file)”.",
      },
    ]);
  });

  it("makes the write that the editor holds for that project first, and retires the editor's copy it replaced", async () => {
    const calls: string[] = [];
    const release = storage.holdProjectWrite("p1", {
      flush: async () => {
        calls.push("flush");
        await storeFullProject({ updatedAt: 20, thumb: "data:image/jpeg;base64,AA" });
      },
      retire: () => void calls.push("retire"),
    });
    try {
      const { project: read, newer } = await pf.importProjectFile(encode(envelope()), "/a.mlq");
      expect(newer).toBeNull();
      expect(read.id).toBe("p1");
      expect(calls).toEqual(["flush", "retire"]);
      const putAt = control.log.indexOf("putProject p1", control.log.indexOf("putProject p1") + 1);
      expect(control.log.slice(putAt + 1)).toEqual(["deleteMedia m1", "deleteMedia img1", "deleteMedia s1", "deleteMedia s2"]);
    } finally {
      release();
    }
  });

  it("leaves the stored project and its blobs as they were, and no new blobs, when the record cannot be stored", async () => {
    const old = await storeFullProject();
    const before = await mediaKeys();
    control.failPutProject = true;
    await expect(pf.importProjectFile(encode(envelope()), "/a.mlq")).rejects.toThrow("quota");
    expect(await mediaKeys()).toEqual(before);
    expect(await getStored("p1")).toEqual(old);
  });

  it("removes the blobs it stored when a later blob cannot be stored", async () => {
    control.failPutMediaAt = 2; // the vocal stem
    await expect(pf.importProjectFile(encode(envelope()), "/a.mlq")).rejects.toThrow("quota");
    expect(await mediaKeys()).toEqual([]);
    expect(await storage.storedKeys("projects")).toEqual([]);
  });

  it("stops when the stored project of the same id fails its schema", async () => {
    await storage.putProject({ id: "p1", name: 5 } as unknown as Project);
    await expect(pf.importProjectFile(encode(envelope()), "/a.mlq")).rejects.toThrow();
    expect(await mediaKeys()).toEqual([]);
  });
});

describe("save and open", () => {
  const filters = [{ name: "Melodara Project", extensions: ["mlq"] }];

  function open(p: Project) {
    editorStore.set(currentProjectAtom, p);
  }

  it("gives false without an open project", async () => {
    expect(await pf.saveProjectFile(editorStore)).toBe(false);
    expect(fake.saveDialogs).toEqual([]);
  });

  it("saves a project with song, cover and stems and opens it back", async () => {
    const p = await storeFullProject({ name: "", lines: [{ id: "l1", words: [{ text: "ក", start: 12, end: 12.4, roman: "ka" }] }] });
    open(p);
    fake.saveAnswer = "/home/u/Songs/Untitled";
    expect(await pf.saveProjectFile(editorStore)).toBe(true);
    expect(fake.saveDialogs).toEqual([{ defaultPath: "Untitled.mlq", filters }]);
    expect([...fake.files.keys()]).toEqual(["/home/u/Songs/Untitled.mlq"]);
    const saved = editorStore.get(currentProjectAtom)!;
    expect(saved.file).toEqual({ path: "/home/u/Songs/Untitled.mlq", savedAt: now });
    expect(saved.updatedAt).toBe(p.updatedAt);
    expect(editorStore.get(editHistoryAtom)).toBe(emptyHistory);
    expect(pf.hasUnsavedChanges(saved)).toBe(false);

    // Another machine: an empty store.
    storage.closeStorage();
    globalThis.indexedDB = new IDBFactory();
    vi.setSystemTime(now + 1000);
    fake.openAnswer = "/home/u/Songs/Untitled.mlq";
    expect(await pf.openProjectFile()).toBe("p1");
    expect(fake.openDialogs).toEqual([{ multiple: false, directory: false, filters }]);
    const read = (await getStored("p1"))!;
    const { mediaId, imageId, stems, file, ...rest } = read;
    const { mediaId: _m, imageId: _i, stems: _s, file: _f, ...expected } = p;
    expect(rest).toEqual(expected);
    expect(file).toEqual({ path: "/home/u/Songs/Untitled.mlq", savedAt: now + 1000 });
    expect(await bytesOf(await storage.getMedia(mediaId))).toEqual([1, 2, 3]);
    expect(await bytesOf(await storage.getMedia(imageId!))).toEqual([4, 5]);
    expect(await bytesOf(await storage.getMedia(stems!.instrumental))).toEqual([6]);
    expect(await bytesOf(await storage.getMedia(stems!.vocals))).toEqual([7, 8]);
  });

  it.each([
    ["/a/Song.MLQ", "/a/Song.MLQ"],
    ["/a/Song", "/a/Song.mlq"],
    ["/a/Song.mlq.bak", "/a/Song.mlq.bak.mlq"],
  ])("a chosen path %s is written as %s", async (chosen, written) => {
    open(await storeFullProject());
    fake.saveAnswer = chosen;
    await pf.saveProjectFile(editorStore);
    expect([...fake.files.keys()]).toEqual([written]);
    expect(fake.saveDialogs[0]).toEqual({ defaultPath: "Song.mlq", filters });
  });

  it("writes a project's own file without asking; save-as asks, and a cancelled dialog writes nothing", async () => {
    open(await storeFullProject({ file: { path: "/x/own.mlq", savedAt: 1 } }));
    expect(await pf.saveProjectFile(editorStore)).toBe(true);
    expect(fake.saveDialogs).toHaveLength(0);
    expect([...fake.files.keys()]).toEqual(["/x/own.mlq"]);
    fake.saveAnswer = null;
    expect(await pf.saveProjectFile(editorStore, true)).toBe(false);
    expect(fake.saveDialogs).toHaveLength(1);
    expect(fake.files.size).toBe(1);
    fake.openAnswer = null;
    expect(await pf.openProjectFile()).toBeNull();
  });

  it("passes a failed write's text on and stamps nothing", async () => {
    const p = await storeFullProject({ file: { path: "/x/own.mlq", savedAt: 1 } });
    open(p);
    fake.handlers.write_project = () => {
      throw "Permission denied (os error 13)";
    };
    await expect(pf.saveProjectFile(editorStore)).rejects.toThrow(new Error("Permission denied (os error 13)"));
    expect(editorStore.get(currentProjectAtom)).toBe(p);
  });

  it("passes a failed read's text on", async () => {
    await expect(pf.openProjectFile("/x/song.txt")).rejects.toThrow(new Error("Melodara projects end in .mlq"));
  });

  it("runs one save at a time, saying when the file starts being written", async () => {
    open(await storeFullProject());
    fake.saveAnswer = "/x/one.mlq";
    let finish!: () => void;
    const written = new Promise<void>((resolve) => (finish = resolve));
    fake.handlers.write_project = async () => {
      await written;
      return null;
    };
    const steps: string[] = [];
    const first = pf.saveProjectFile(editorStore, false, { onWriting: () => steps.push(`writing after ${fake.saveDialogs.length} dialog`) });
    expect(editorStore.get(pf.projectSavingAtom)).toBe(true);
    await vi.waitFor(() => expect(fake.callsOf("write_project")).toHaveLength(1));
    // A second save (a second click or Ctrl+S) while the first runs does nothing.
    expect(await pf.saveProjectFile(editorStore, true)).toBe(false);
    expect(fake.saveDialogs).toHaveLength(1);
    finish();
    expect(await first).toBe(true);
    expect(steps).toEqual(["writing after 1 dialog"]);
    expect(editorStore.get(pf.projectSavingAtom)).toBe(false);

    // A cancelled dialog and a failed write end the save too.
    fake.saveAnswer = null;
    expect(await pf.saveProjectFile(editorStore, true)).toBe(false);
    expect(editorStore.get(pf.projectSavingAtom)).toBe(false);
    fake.handlers.write_project = () => {
      throw "No space left on device (os error 28)";
    };
    await expect(pf.saveProjectFile(editorStore)).rejects.toThrow("No space left");
    expect(editorStore.get(pf.projectSavingAtom)).toBe(false);
  });

  it("encodes a WAV stem once, however many saves and exports ask for it at the same time or later", async () => {
    encoder.encoded = 0;
    let release!: () => void;
    encoder.release = new Promise<void>((resolve) => (release = resolve));
    await storage.putMedia("w1", blob([1, 2], "audio/wav"));
    const asks = [pf.stemAsAac("w1"), pf.stemAsAac("w1")];
    release();
    const [a, b] = await Promise.all(asks);
    expect(a).toBe(b);
    expect(await pf.stemAsAac("w1")).toEqual(expect.objectContaining({ type: "audio/mp4" }));
    expect(encoder.encoded).toBe(1);
    expect(await bytesOf(await storage.getMedia("w1"))).toEqual([0xaa]);
    encoder.release = null;
  });

  it("keeps edits made during the save unsaved and stamps only the project that was saved", async () => {
    const p = await storeFullProject({ file: { path: "/x/own.mlq", savedAt: 1 } });
    open(p);
    let finish!: () => void;
    const written = new Promise<void>((resolve) => (finish = resolve));
    fake.handlers.write_project = async () => {
      await written;
      return null;
    };
    const saving = pf.saveProjectFile(editorStore);
    await vi.waitFor(() => expect(fake.callsOf("write_project")).toHaveLength(1), { timeout: 10_000 });
    vi.setSystemTime(now + 5);
    updateProject((q) => ({ ...q, title: "edited while saving" }));
    vi.setSystemTime(now + 10);
    finish();
    expect(await saving).toBe(true);
    const after = editorStore.get(currentProjectAtom)!;
    expect(after.title).toBe("edited while saving");
    expect(after.file?.path).toBe("/x/own.mlq");
    expect(pf.hasUnsavedChanges(after)).toBe(true);

    // Another project opened while the first was being written keeps its own stamp.
    const other = project({ id: "p2", file: null });
    const again = pf.saveProjectFile(editorStore);
    open(other);
    expect(await again).toBe(true);
    expect(editorStore.get(currentProjectAtom)).toBe(other);
  });

  it.each([
    ["never saved", null, 5, true],
    ["changed after the save", { path: "/a.mlq", savedAt: 4 }, 5, true],
    ["saved at its last change", { path: "/a.mlq", savedAt: 5 }, 5, false],
    ["saved after its last change", { path: "/a.mlq", savedAt: 6 }, 5, false],
  ])("unsaved changes: %s", (_label, file, updatedAt, unsaved) => {
    expect(pf.hasUnsavedChanges(project({ file, updatedAt }))).toBe(unsaved);
  });
});
