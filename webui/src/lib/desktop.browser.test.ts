// The bridge inside the desktop window, against a scripted fake of the window's page interface.
import { beforeEach, describe, expect, it } from "vitest";
import moulUrl from "@fontsource/moul/files/moul-khmer-400-normal.woff2?url";
import { installFakeShell, requestHeader, type FakeCall } from "./desktop.fake";

const fake = installFakeShell();
const desktop = await import("./desktop");
const fontBytes = await (await fetch(moulUrl)).arrayBuffer();

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

function separationReply(first: Uint8Array, second: Uint8Array, n = first.length): ArrayBuffer {
  const out = new Uint8Array(4 + first.length + second.length);
  new DataView(out.buffer).setUint32(0, n, true);
  out.set(first, 4);
  out.set(second, 4 + first.length);
  return out.buffer;
}

const bytesOf = async (blob: Blob) => [...new Uint8Array(await blob.arrayBuffer())];

beforeEach(() => {
  fake.calls.length = 0;
  for (const name of Object.keys(fake.handlers)) delete fake.handlers[name];
});

describe("commands", () => {
  it("knows it runs inside the desktop window", () => {
    expect(desktop.isDesktop).toBe(true);
  });

  it("turns every rejection into an error carrying the native text", async () => {
    fake.handlers.system_fonts = () => {
      throw "cannot scan fonts";
    };
    const own = new Error("already an error");
    fake.handlers.romanize = () => {
      throw own;
    };
    await expect(desktop.invokeCommand("system_fonts")).rejects.toThrow(new Error("cannot scan fonts"));
    await expect(desktop.requestRomanization(["ក"])).rejects.toBe(own);
    await expect(desktop.invokeCommand("no_such_command")).rejects.toBeInstanceOf(Error);
  });

  const texts = [
    ["Khmer lines with blanks", "ស្រលាញ់ បង\nខ្ញុំ  ចាំ\n"],
    ["percent signs", "100% %41 %zz %"],
    ["tab, plus and quotes", "a\tb + 'c' \"d\""],
    ["a Windows path", "C:\\Users\\ស្រី\\Songs\\My Song (live).mlq"],
    ["an emoji", "🎤 karaoke"],
    ["the empty text", ""],
  ];

  it.each(texts)("sends %s in headers that the native rule decodes back", async (_label, text) => {
    fake.handlers.align = () => [];
    fake.handlers.write_project = () => null;
    fake.handlers.save_download = () => "/home/user/Downloads/x";
    await desktop.requestAlignment(new Float32Array(4), text);
    await desktop.writeProjectFile(text, new Uint8Array([1]));
    await desktop.saveToDownloads(text, new Blob(["x"]));
    const sent: [FakeCall, string][] = [
      [fake.callsOf("align")[0], "x-text"],
      [fake.callsOf("write_project")[0], "x-path"],
      [fake.callsOf("save_download")[0], "x-name"],
    ];
    for (const [call, header] of sent) {
      expect(call.headers[header]).toMatch(/^[\x21-\x7e]*$/);
      expect(requestHeader(call, header)).toBe(text);
    }
    expect(fake.callsOf("align")[0].headers["x-text"]).toContain(text.includes("\n") ? "%0A" : "");
  });

  it("sends a lone surrogate as the replacement character instead of failing", async () => {
    fake.handlers.align = () => [];
    await desktop.requestAlignment(new Float32Array(1), "a\uD800b");
    expect(requestHeader(fake.calls[0], "x-text")).toBe("a\uFFFDb");
  });

  it("sends only the bytes of a sub-range of a sample buffer", async () => {
    const segments = [{ text: "ក", start: 0.5, end: 1 }];
    fake.handlers.align = () => segments;
    const all = Float32Array.from({ length: 64 }, (_v, i) => i + 0.25);
    expect(await desktop.requestAlignment(all.subarray(10, 13), "ក")).toEqual(segments);
    const raw = fake.calls[0].raw!;
    expect(raw.byteLength).toBe(12);
    expect([...new Float32Array(raw.buffer)]).toEqual([10.25, 11.25, 12.25]);
    // Little-endian on the wire, as the native side reads it.
    expect(new DataView(raw.buffer).getFloat32(0, true)).toBe(10.25);
  });

  it("sends JSON arguments and blob bodies as each command expects", async () => {
    fake.handlers.romanize = (call) => (call.args!.words as string[]).map((w) => w.toUpperCase());
    fake.handlers.save_download = () => "/home/user/Downloads/song (2).wav";
    fake.handlers.read_project = () => new Uint8Array([7, 8, 9]).buffer;
    expect(await desktop.requestRomanization(["a", "b"])).toEqual(["A", "B"]);
    expect(await desktop.saveToDownloads("song.wav", new Blob([new Uint8Array([1, 2, 3])]))).toBe(
      "/home/user/Downloads/song (2).wav",
    );
    expect([...new Uint8Array(await desktop.readProjectFile("/p/a.mlq"))]).toEqual([7, 8, 9]);
    const [romanize, save, read] = fake.calls;
    expect(romanize.args).toEqual({ words: ["a", "b"] });
    expect(romanize.raw).toBeNull();
    expect([...save.raw!]).toEqual([1, 2, 3]);
    expect(read.args).toEqual({ path: "/p/a.mlq" });
  });
});

describe("separation", () => {
  const instrumental = new Uint8Array([0x52, 0x49, 0x46, 0x46, 1, 2]);
  const vocals = new Uint8Array([0x52, 0x49, 0x46, 0x46, 3]);

  it("reports progress while it runs, splits the reply and then lets go of the event", async () => {
    const seen: unknown[] = [];
    fake.handlers.separate = async () => {
      // Sent the moment the command starts: the subscription is confirmed before it.
      fake.emit("separate-progress", { stage: "decode", progress: 0 });
      await tick();
      fake.emit("separate-progress", { stage: "separate", progress: 1 });
      return separationReply(instrumental, vocals);
    };
    const media = new Blob([new Uint8Array([9, 8, 7])], { type: "video/mp4" });
    const result = await desktop.requestSeparation(media, (p) => seen.push(p));
    expect(seen).toEqual([
      { stage: "decode", progress: 0 },
      { stage: "separate", progress: 1 },
    ]);
    expect([...fake.callsOf("separate")[0].raw!]).toEqual([9, 8, 7]);
    expect(result.instrumental.type).toBe("audio/wav");
    expect(result.vocals.type).toBe("audio/wav");
    expect(await bytesOf(result.instrumental)).toEqual([...instrumental]);
    expect(await bytesOf(result.vocals)).toEqual([...vocals]);
    expect(fake.listenerCount("separate-progress")).toBe(0);
    fake.emit("separate-progress", { stage: "encode", progress: 1 });
    expect(seen).toHaveLength(2);
  });

  it("does not subscribe without a progress callback", async () => {
    let listening = -1;
    fake.handlers.separate = () => {
      listening = fake.listenerCount("separate-progress");
      return separationReply(instrumental, new Uint8Array());
    };
    const result = await desktop.requestSeparation(new Blob(["m"]));
    expect(listening).toBe(0);
    expect(result.vocals.size).toBe(0);
  });

  it.each([
    ["a length past the end", separationReply(instrumental, vocals, instrumental.length + vocals.length + 1)],
    ["a length far past the end", separationReply(instrumental, vocals, 0xffffffff)],
    ["fewer than four bytes", new Uint8Array([1, 0, 0]).buffer],
    ["no bytes at all", new ArrayBuffer(0)],
    ["a JSON answer", null],
  ])("refuses a reply with %s and still lets go of the event", async (_label, reply) => {
    fake.handlers.separate = () => reply;
    const seen: unknown[] = [];
    await expect(desktop.requestSeparation(new Blob(["m"]), (p) => seen.push(p))).rejects.toThrow(
      desktop.separationReplyMessage,
    );
    expect(fake.listenerCount("separate-progress")).toBe(0);
  });

  it("a reply whose length takes every byte gives an empty vocal stem", () => {
    const result = desktop.splitSeparationReply(separationReply(instrumental, new Uint8Array()));
    expect(result.instrumental.size).toBe(instrumental.length);
    expect(result.vocals.size).toBe(0);
  });

  it("a failed separation passes its text on and releases its subscription", async () => {
    fake.handlers.separate = async () => {
      fake.emit("separate-progress", { stage: "decode", progress: 0 });
      throw "Separation cancelled";
    };
    const seen: unknown[] = [];
    await expect(desktop.requestSeparation(new Blob(["m"]), (p) => seen.push(p))).rejects.toThrow(
      new Error("Separation cancelled"),
    );
    expect(fake.listenerCount("separate-progress")).toBe(0);
    fake.emit("separate-progress", { stage: "separate", progress: 0.5 });
    expect(seen).toEqual([{ stage: "decode", progress: 0 }]);
  });
});

describe("opened files", () => {
  it("fetches at once and on every hand-over, delivering each non-empty list whole", async () => {
    const queue: string[][] = [["/a/first.mlq"], [], ["/b/one.mlq", "/b/two.MLQ"]];
    fake.handlers.opened_files = () => queue.shift() ?? [];
    const delivered: string[][] = [];
    const release = desktop.watchOpenedFiles((paths) => delivered.push(paths));
    await expect.poll(() => delivered).toEqual([["/a/first.mlq"]]);
    await expect.poll(() => fake.callsOf("opened_files").length).toBe(1);
    expect(fake.listenerCount("mlq-opened")).toBe(1);
    fake.emit("mlq-opened", null); // finds the list empty
    await expect.poll(() => fake.callsOf("opened_files").length).toBe(2);
    fake.emit("mlq-opened", null);
    await expect.poll(() => delivered).toEqual([["/a/first.mlq"], ["/b/one.mlq", "/b/two.MLQ"]]);
    release();
    await expect.poll(() => fake.listenerCount("mlq-opened")).toBe(0);
  });

  it("names the arguments of a hand-over that were not project files", async () => {
    fake.handlers.opened_files = () => ["/a.mlq"];
    const refused: string[][] = [];
    const release = desktop.watchOpenedFiles(() => undefined, (names) => refused.push(names));
    await tick();
    for (const payload of [null, { refused: ["notes.txt", "x.png"] }, { refused: [] }, { refused: "odd" }, 5]) {
      fake.emit("mlq-opened", payload);
      await tick();
    }
    expect(refused).toEqual([["notes.txt", "x.png"]]);
    expect(fake.callsOf("opened_files")).toHaveLength(6); // every event still fetches the list
    release();
  });

  it("ignores failed fetches and can be released before the subscription is confirmed", async () => {
    fake.handlers.opened_files = () => {
      throw "channel closed";
    };
    const delivered: string[][] = [];
    const release = desktop.watchOpenedFiles((paths) => delivered.push(paths));
    expect(fake.listenerCount("mlq-opened")).toBe(1); // asked for, not confirmed yet
    release();
    await expect.poll(() => fake.listenerCount("mlq-opened")).toBe(0);
    await expect.poll(() => fake.callsOf("opened_files").length).toBe(1);
    expect(delivered).toEqual([]);
  });
});

describe("system fonts", () => {
  const facesFor: Record<string, { id: number; weight: number; italic: boolean }[]> = {
    "Family Two": [
      { id: 1, weight: 400, italic: false },
      { id: 2, weight: 700, italic: true },
      { id: 3, weight: 900, italic: false },
    ],
    "All Italic": [
      { id: 10, weight: 100, italic: true },
      { id: 11, weight: 450, italic: true },
      { id: 12, weight: 800, italic: true },
    ],
    "Ties": [
      { id: 20, weight: 300, italic: false },
      { id: 21, weight: 500, italic: false },
    ],
    "Mixed": [
      { id: 30, weight: 400, italic: true },
      { id: 31, weight: 100, italic: false },
    ],
    "Nothing": [],
    "Unreadable": [{ id: 3, weight: 400, italic: false }],
  };

  beforeEach(() => {
    fake.handlers.font_faces = (call) => {
      const family = call.args!.family as string;
      if (family === "Broken") throw "cannot scan fonts";
      return facesFor[family] ?? [];
    };
    // Face 3 holds bytes that are no font.
    fake.handlers.font_data = (call) => (call.args!.id === 3 ? new Uint8Array([1, 2, 3]).buffer : fontBytes.slice(0));
    fake.handlers.system_fonts = () => ["Family Two", "Mixed"];
  });

  const registered = (family: string) =>
    [...document.fonts].filter((f) => f.family.replace(/"/g, "") === family).map((f) => `${f.weight} ${f.style}`);

  it("lists the families", async () => {
    expect(await desktop.listSystemFonts()).toEqual(["Family Two", "Mixed"]);
  });

  it("registers every readable face under the family's name, once for concurrent requests", async () => {
    const [a, b] = [desktop.loadSystemFontFamily("Family Two"), desktop.loadSystemFontFamily("Family Two")];
    expect(a).toBe(b);
    await a;
    await desktop.loadSystemFontFamily("Family Two");
    expect(fake.callsOf("font_faces")).toHaveLength(1);
    expect(fake.callsOf("font_data").map((c) => c.args!.id)).toEqual([1, 2, 3]);
    expect(registered("Family Two").sort()).toEqual(["400 normal", "700 italic"]);
  });

  it("keeps a failed registration for the rest of the page's life", async () => {
    await expect(desktop.loadSystemFontFamily("Broken")).rejects.toThrow("cannot scan fonts");
    await expect(desktop.loadSystemFontFamily("Broken")).rejects.toThrow("cannot scan fonts");
    expect(fake.callsOf("font_faces")).toHaveLength(1);
  });

  it.each([
    ["the upright face nearest 400", "Family Two", 1],
    ["the italic face nearest 400 when all are italic", "All Italic", 11],
    ["the first listed of two equally near", "Ties", 20],
    ["an upright face over a nearer italic one", "Mixed", 31],
  ])("previews with %s", async (_label, family, id) => {
    const name = await desktop.loadFontPreview(family);
    expect(name).toBe(`mlq-preview-${family}`);
    expect(fake.callsOf("font_data").map((c) => c.args!.id)).toEqual([id]);
    expect(registered(`mlq-preview-${family}`)).toEqual(["normal normal"]);
  });

  it("gives null for a family without faces, a failed look-up or unreadable bytes, and remembers it", async () => {
    const results = await Promise.all(["Nothing", "Broken", "Unreadable", "Nothing"].map(desktop.loadFontPreview));
    expect(results).toEqual([null, null, null, null]);
    expect(await desktop.loadFontPreview("Unreadable")).toBeNull();
    expect(fake.callsOf("font_faces")).toHaveLength(3);
  });
});

describe("window services", () => {
  it("passes dialog options frozen and unchanged and gives the answer", async () => {
    const filters = [{ name: "Melodara Project", extensions: ["mlq"] }];
    fake.openAnswer = "/home/user/song.mlq";
    expect(await desktop.showOpenDialog({ multiple: false, directory: false, filters })).toBe("/home/user/song.mlq");
    fake.saveAnswer = null;
    expect(await desktop.showSaveDialog({ defaultPath: "Untitled.mlq", filters })).toBeNull();
    expect(fake.openDialogs[0]).toEqual({ multiple: false, directory: false, filters });
    expect(Object.isFrozen(fake.openDialogs[0])).toBe(true);
    expect(fake.saveDialogs[0]).toEqual({ defaultPath: "Untitled.mlq", filters });
  });

  it("reveals one path as a one-element list, and a list as it is", async () => {
    await desktop.revealInFolder("/home/user/Downloads/a.mp4");
    await desktop.revealInFolder(["/x", "/y"]);
    expect(fake.revealed).toEqual([["/home/user/Downloads/a.mp4"], ["/x", "/y"]]);
  });

  it("sets the title of the window the page runs in", async () => {
    await desktop.setWindowTitle("• Song — Melodara");
    expect(fake.titles).toEqual([["main", "• Song — Melodara"]]);
  });
});
