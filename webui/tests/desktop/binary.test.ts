// The bridge inside the real desktop window: the application binary opens Debian's Chromium
// headless, Playwright attaches to that browser over the DevTools port the binary is told to open,
// and the bridge, loaded into the window's own page, saves a project file through write_project
// and opens it again through read_project. Skipped when no binary with the window shell is built.
import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { decode } from "@msgpack/msgpack";
import { chromium, type Browser, type Page } from "playwright-core";
import { build } from "vite";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { chromiumPath } from "../chromium";

const webui = fileURLToPath(new URL("../..", import.meta.url));
const binary = process.env.MLQ_BINARY || resolve(webui, "../build/src/melodara");
// The window shell's start-up script is compiled into the binary; its global names it.
const hasShell =
  existsSync(binary) && spawnSync("grep", ["-qaF", "__MLQ_SHELL__", binary], { stdio: "ignore" }).status === 0;

function freePort(): Promise<number> {
  return new Promise((done) => {
    const server = createServer();
    server.listen(0, "127.0.0.1", () => {
      const address = server.address();
      const port = typeof address === "object" && address ? address.port : 0;
      server.close(() => done(port));
    });
  });
}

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

// Connects to the window's browser and finds the application's page, within a minute.
async function attach(cdpPort: number, alive: () => boolean): Promise<{ browser: Browser; page: Page }> {
  const deadline = Date.now() + 60_000;
  let browser: Browser | null = null;
  let lastError: unknown = new Error("no browser answered");
  while (Date.now() < deadline && alive()) {
    try {
      browser ??= await chromium.connectOverCDP(`http://127.0.0.1:${cdpPort}`, { timeout: 5_000 });
      const page = browser.contexts()[0]?.pages().find((p) => p.url().startsWith("http://melodara.localhost/"));
      if (page) {
        await page.waitForLoadState("load");
        return { browser, page };
      }
      lastError = new Error("the window never loaded the page");
    } catch (e) {
      lastError = e;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  await browser?.close().catch(() => undefined);
  throw alive() ? lastError : new Error("the application ended");
}

describe.skipIf(!hasShell)("the bridge in the desktop window", () => {
  let root = "";
  let app: ChildProcess;
  let stderr = "";
  let browser: Browser;
  let page: Page;

  beforeAll(async () => {
    root = mkdtempSync(join(tmpdir(), "mlq-desktop-"));
    const runtime = join(root, "run");
    mkdirSync(runtime, { mode: 0o700 });
    const cdpPort = await freePort();
    const bundle = await bundleBridge();
    app = spawn(binary, [], {
      env: {
        ...process.env,
        XDG_RUNTIME_DIR: runtime,
        XDG_DATA_HOME: join(root, "data"),
        HOME: root,
        MLQ_HEADLESS: "1",
        MLQ_TEST_CDP_PORT: String(cdpPort),
        CHROMIUM_PATH: chromiumPath(),
      },
      stdio: ["ignore", "ignore", "pipe"],
    });
    app.stderr?.on("data", (d) => (stderr += d));
    try {
      ({ browser, page } = await attach(cdpPort, () => app.exitCode === null && app.signalCode === null));
    } catch (e) {
      throw new Error(`the desktop window did not come up: ${String(e)}\n${stderr}`);
    }
    await page.addScriptTag({ content: bundle });
  }, 120_000);

  afterAll(async () => {
    await browser?.close().catch(() => undefined);
    if (app && app.exitCode === null && app.signalCode === null) {
      const exited = new Promise((done) => app.once("exit", done));
      app.kill("SIGTERM");
      await Promise.race([exited, new Promise((done) => setTimeout(done, 10_000))]);
    }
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
