// The bridge inside the real desktop window: the application binary opens Debian's Chromium
// headless, Playwright attaches to that browser over the DevTools port the binary is told to open,
// and the bridge, loaded into the window's own page, saves a project file through write_project
// and opens it again through read_project. Skipped when no binary with the window shell is built.
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { decode } from "@msgpack/msgpack";
import type { Page } from "playwright-core";
import { build } from "vite";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { closeWindow, hasShell, openWindow, webui, type DesktopWindow } from "./window";

async function bundleBridge(): Promise<string> {
  const outDir = mkdtempSync(join(tmpdir(), "mlq-bridge-"));
  try {
    await build({
      configFile: false,
      root: webui,
      logLevel: "error",
      resolve: { alias: { "@": join(webui, "src") } },
      build: {
        outDir,
        emptyOutDir: true,
        minify: false,
        lib: { entry: join(webui, "tests/desktop/entry.ts"), formats: ["iife"], name: "mlqBridgeBundle", fileName: () => "bridge.js" },
      },
    });
    return readFileSync(join(outDir, "bridge.js"), "utf8");
  } finally {
    rmSync(outDir, { recursive: true, force: true });
  }
}

describe.skipIf(!hasShell)("the bridge in the desktop window", () => {
  let root = "";
  let window: DesktopWindow | null = null;
  let page: Page;

  beforeAll(async () => {
    root = mkdtempSync(join(tmpdir(), "mlq-desktop-"));
    const bundle = await bundleBridge();
    window = await openWindow(root);
    page = window.page;
    await page.addScriptTag({ content: bundle });
  }, 120_000);

  afterAll(async () => {
    if (window) await closeWindow(window);
    if (root) rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  });

  it("saves a project file through write_project and opens it through read_project", async () => {
    // A path with Khmer letters, a blank and "%" travels in the percent-encoded header.
    const path = join(root, "ស្រលាញ់ 100% song.mlq");
    const out = await page.evaluate(async (path) => {
      const { desktop, projectFile, schema, state, storage } = (globalThis as any).mlqBridge;
      const song = new Uint8Array(300_000).map((_v, i) => (i * 7) & 0xff);
      await storage.putMedia("song-1", new Blob([song], { type: "audio/mpeg" }));
      await storage.putMedia("inst-1", new Blob([new Uint8Array([1, 2, 3])], { type: "audio/mp4" }));
      await storage.putMedia("voc-1", new Blob([new Uint8Array([4, 5])], { type: "audio/mp4" }));
      const p = schema.projectSchema.parse({
        id: "desktop-test", name: "ស្រលាញ់", mode: "audio", mediaId: "song-1", mediaName: "song.mp3",
        stems: { instrumental: "inst-1", vocals: "voc-1" }, createdAt: 1, updatedAt: 2,
        file: { path, savedAt: 1 },
        lines: [{ id: "l1", words: [{ text: "ស្រលាញ់", start: 1.5, end: 2, roman: "srolanh" }] }],
      });
      state.editorStore.set(state.currentProjectAtom, p);
      const saved = await projectFile.saveProjectFile(state.editorStore);
      const stamped = state.editorStore.get(state.currentProjectAtom).file;

      // Opened on a machine that has never seen it.
      await storage.deleteProject(p);
      const id = await projectFile.openProjectFile(path);
      const read = await storage.getProject(id);
      const media = await storage.getMedia(read.mediaId);
      const sameSong = new Uint8Array(await media.arrayBuffer()).every((b: number, i: number) => b === song[i]);
      const vocals = [...new Uint8Array(await (await storage.getMedia(read.stems.vocals)).arrayBuffer())];
      const refused = await projectFile.openProjectFile(path.replace(/\.mlq$/, ".txt")).catch((e: Error) => e.message);
      return {
        isDesktop: desktop.isDesktop, saved, stamped, id, lines: read.lines, file: read.file,
        mediaSize: media.size, mediaType: media.type, sameSong, vocals, refused,
      };
    }, path);

    expect(out.isDesktop).toBe(true);
    expect(out.saved).toBe(true);
    expect(out.stamped.path).toBe(path);
    expect(out.id).toBe("desktop-test");
    expect(out.lines).toEqual([{ id: "l1", words: [{ text: "ស្រលាញ់", start: 1.5, end: 2, roman: "srolanh" }] }]);
    expect(out.file.path).toBe(path);
    expect([out.mediaSize, out.mediaType, out.sameSong]).toEqual([300_000, "audio/mpeg", true]);
    expect(out.vocals).toEqual([4, 5]);
    expect(out.refused).toBe("Melodara projects end in .mlq");

    // On disk: the envelope under the exact name, and no temporary file left beside it.
    const onDisk = decode(readFileSync(path)) as { format: string; project: { name: string }; media: { name: string } };
    expect([onDisk.format, onDisk.project.name, onDisk.media.name]).toEqual(["melodara", "ស្រលាញ់", "song.mp3"]);
    expect(readdirSync(root).filter((f) => f.endsWith(".part"))).toEqual([]);
  }, 60_000);
});
