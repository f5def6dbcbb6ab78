// The home page inside the real desktop window: a project created there is still listed after the
// application has been closed and started again (the window keeps its storage between runs), and
// the window's title follows the open project.
// Skipped when no binary with the window shell is built.
import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { encode } from "@msgpack/msgpack";
import { chromium, type Browser, type Page } from "playwright-core";
import { afterAll, describe, expect, it } from "vitest";
import { chromiumPath } from "../chromium";

const webui = fileURLToPath(new URL("../..", import.meta.url));
const binary = process.env.MLQ_BINARY || resolve(webui, "../build/src/melodara");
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

function wav(seconds: number, sampleRate = 8000): Buffer {
  const frames = Math.round(seconds * sampleRate);
  const b = Buffer.alloc(44 + frames * 2);
  b.write("RIFF", 0, "ascii");
  b.writeUInt32LE(36 + frames * 2, 4);
  b.write("WAVEfmt ", 8, "ascii");
  b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20);
  b.writeUInt16LE(1, 22);
  b.writeUInt32LE(sampleRate, 24);
  b.writeUInt32LE(sampleRate * 2, 28);
  b.writeUInt16LE(2, 32);
  b.writeUInt16LE(16, 34);
  b.write("data", 36, "ascii");
  b.writeUInt32LE(frames * 2, 40);
  for (let i = 0; i < frames; i++) b.writeInt16LE(Math.round(3000 * Math.sin(i / 4)), 44 + i * 2);
  return b;
}

interface Run {
  app: ChildProcess;
  browser: Browser;
  page: Page;
  exited: Promise<number | null>;
  stderr: () => string;
}

const root = hasShell ? mkdtempSync(join(tmpdir(), "mlq-home-")) : "";
const runs: Run[] = [];

function environment(): NodeJS.ProcessEnv {
  const runtime = join(root, "run");
  mkdirSync(runtime, { recursive: true, mode: 0o700 });
  return {
    ...process.env,
    XDG_RUNTIME_DIR: runtime,
    XDG_DATA_HOME: join(root, "data"),
    HOME: root,
    MLQ_HEADLESS: "1",
    CHROMIUM_PATH: chromiumPath(),
  };
}

/** A project file as the interface writes it, holding a one-second song. */
function writeProjectFile(name: string, id: string, projectName: string): string {
  const path = join(root, name);
  const envelope = {
    format: "melodara",
    version: 1,
    savedAt: 2_000,
    project: { id, name: projectName, mode: "audio", mediaName: "song.wav", duration: 1, createdAt: 1_000, updatedAt: 1_500 },
    media: { name: "song.wav", type: "audio/wav", data: wav(1) },
    image: null,
    stems: null,
  };
  writeFileSync(path, encode(envelope));
  return path;
}

// Starts the application with this test's profile and finds its page, within a minute.
async function start(args: string[] = []): Promise<Run> {
  const cdpPort = await freePort();
  const app = spawn(binary, args, {
    env: { ...environment(), MLQ_TEST_CDP_PORT: String(cdpPort) },
    stdio: ["ignore", "ignore", "pipe"],
  });
  let stderr = "";
  app.stderr?.on("data", (d) => (stderr += d));
  const exited = new Promise<number | null>((done) => app.once("exit", (code) => done(code)));
  const alive = () => app.exitCode === null && app.signalCode === null;
  const deadline = Date.now() + 60_000;
  let browser: Browser | null = null;
  let lastError: unknown = new Error("no browser answered");
  while (Date.now() < deadline && alive()) {
    try {
      browser ??= await chromium.connectOverCDP(`http://127.0.0.1:${cdpPort}`, { timeout: 5_000 });
      const page = browser.contexts()[0]?.pages().find((p) => p.url().startsWith("http://melodara.localhost/"));
      if (page) {
        await page.waitForLoadState("load");
        const run = { app, browser, page, exited, stderr: () => stderr };
        runs.push(run);
        return run;
      }
      lastError = new Error("the window never loaded the page");
    } catch (e) {
      lastError = e;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  await browser?.close().catch(() => undefined);
  app.kill("SIGTERM");
  throw new Error(`the desktop window did not come up: ${String(lastError)}\n${stderr}`);
}

describe.skipIf(!hasShell)("the home page in the desktop window", () => {
  afterAll(async () => {
    for (const run of runs) {
      await run.browser.close().catch(() => undefined);
      if (run.app.exitCode === null && run.app.signalCode === null) {
        run.app.kill("SIGTERM");
        await Promise.race([run.exited, new Promise((done) => setTimeout(done, 10_000))]);
      }
    }
    if (root) rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  });

  it("lists a project created there after the application restarts", async () => {
    const first = await start();
    const page = first.page;
    await page.getByRole("heading", { name: "What are we singing today?" }).waitFor();
    await page.locator("input[type=file]").setInputFiles({ name: "ចម្រៀង song.wav", mimeType: "audio/wav", buffer: wav(1) });
    await page.getByText("Audio · 0:01").waitFor();
    await page.getByRole("textbox", { name: "Lyrics" }).fill("ខ្ញុំស្រលាញ់អ្នក");
    await page.getByRole("button", { name: "Create project" }).click();
    await page.waitForURL(/\/project\/[\w-]+$/);
    const id = decodeURIComponent(new URL(page.url()).pathname.split("/").pop()!);
    // The window's title names the open project, marked unsaved: it was never saved to a file.
    await expect.poll(() => page.title(), { timeout: 10_000 }).toBe("• ចម្រៀង song — Melodara");
    // The editor writes the project back shortly after opening it; leave it time to.
    await page.waitForTimeout(1000);

    // Closing the window ends the application.
    await page.close();
    expect(await first.exited, first.stderr()).toBe(0);
    await first.browser.close().catch(() => undefined);

    const second = await start();
    await second.page.goto("http://melodara.localhost/");
    await second.page.getByRole("button", { name: "Open ចម្រៀង song" }).waitFor({ timeout: 20_000 });
    const listed = await second.page.evaluate(
      () =>
        new Promise<string[]>((done, fail) => {
          const req = indexedDB.open("melodara");
          req.onsuccess = () => {
            const all = req.result.transaction("projects").objectStore("projects").getAllKeys();
            all.onsuccess = () => done(all.result.map(String));
            all.onerror = () => fail(all.error);
          };
          req.onerror = () => fail(req.error);
        }),
    );
    expect(listed).toEqual([id]);
    expect(await second.page.title()).toBe("Melodara");
    await second.page.close();
    expect(await second.exited, second.stderr()).toBe(0);
  }, 120_000);

  it("opens only the last project file handed over, at start and by a second launch", async () => {
    const alpha = writeProjectFile("alpha.mlq", "file-alpha", "Alpha");
    const beta = writeProjectFile("beta.MLQ", "file-beta", "Beta");
    const run = await start([alpha, join(root, "notes.txt"), beta]);
    const { page } = run;
    await page.waitForURL(/\/project\/file-beta$/, { timeout: 20_000 });
    // Imported just now from its file: no unsaved-changes mark.
    await expect.poll(() => page.title(), { timeout: 10_000 }).toBe("Beta — Melodara");
    const keys = () =>
      page.evaluate(
        () =>
          new Promise<string[]>((done, fail) => {
            const req = indexedDB.open("melodara");
            req.onsuccess = () => {
              const all = req.result.transaction("projects").objectStore("projects").getAllKeys();
              all.onsuccess = () => done(all.result.map(String));
              all.onerror = () => fail(all.error);
            };
            req.onerror = () => fail(req.error);
          }),
      );
    expect(await keys()).not.toContain("file-alpha");

    // A second launch hands its paths to the running window and ends.
    const second = spawn(binary, [beta, alpha], { env: environment(), stdio: "ignore" });
    expect(await new Promise((done) => second.once("exit", done))).toBe(0);
    await page.waitForURL(/\/project\/file-alpha$/, { timeout: 20_000 });
    await expect.poll(() => page.title(), { timeout: 10_000 }).toBe("Alpha — Melodara");
    expect(await keys()).toContain("file-alpha");
  }, 120_000);
});
