// The home page inside the real desktop window: a project created there is still listed after the
// application has been closed and started again (the window keeps its storage between runs), and
// the window's title follows the open project.
// Skipped when no binary with the window shell is built.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { encode } from "@msgpack/msgpack";
import { afterAll, describe, expect, it } from "vitest";
import { wav } from "../wav";
import { binary, closeWindow, hasShell, openWindow, windowEnvironment, type DesktopWindow } from "./window";

const root = hasShell ? mkdtempSync(join(tmpdir(), "mlq-home-")) : "";
const runs: DesktopWindow[] = [];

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

/** The keys of the projects in the page's storage. */
function storedProjects(page: DesktopWindow["page"]): Promise<string[]> {
  return page.evaluate(
    () =>
      new Promise<string[]>((done, fail) => {
        const req = indexedDB.open("melodara");
        req.onsuccess = () => {
          try {
            const all = req.result.transaction("projects").objectStore("projects").getAllKeys();
            all.onsuccess = () => {
              req.result.close();
              done(all.result.map(String));
            };
            all.onerror = () => fail(all.error);
          } catch (e) {
            req.result.close();
            fail(e);
          }
        };
        req.onerror = () => fail(req.error);
      }),
  );
}

async function start(args: string[] = []): Promise<DesktopWindow> {
  const run = await openWindow(root, args);
  runs.push(run);
  return run;
}

describe.skipIf(!hasShell)("the home page in the desktop window", () => {
  afterAll(async () => {
    for (const run of runs) await closeWindow(run);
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
    // The project is in the window's storage before the window closes.
    await expect.poll(() => storedProjects(page)).toEqual([id]);

    // Closing the window ends the application.
    await page.close();
    expect(await first.exited, first.stderr()).toBe(0);
    await first.browser.close().catch(() => undefined);

    const second = await start();
    await second.page.goto("http://melodara.localhost/");
    await second.page.getByRole("button", { name: "Open ចម្រៀង song" }).waitFor({ timeout: 20_000 });
    const listed = await storedProjects(second.page);
    expect(listed).toEqual([id]);
    expect(await second.page.title()).toBe("Melodara");
    await second.page.close();
    expect(await second.exited, second.stderr()).toBe(0);
  }, 120_000);

  it("opens every project file handed over, at start and by a second launch, and names the rest", async () => {
    const alpha = writeProjectFile("alpha.mlq", "file-alpha", "Alpha");
    const beta = writeProjectFile("beta.MLQ", "file-beta", "Beta");
    const gamma = writeProjectFile("gamma.mlq", "file-gamma", "Gamma");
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
    expect(await keys()).toContain("file-alpha");

    // A second launch from another folder hands its paths, relative ones taken against that
    // folder, to the running window and ends; the window names what was not a project file.
    const second = spawn(binary, ["gamma.mlq", "cover.png", "alpha.mlq"], {
      cwd: root,
      env: windowEnvironment(root),
      stdio: "ignore",
    });
    expect(await new Promise((done) => second.once("exit", done))).toBe(0);
    await page.waitForURL(/\/project\/file-alpha$/, { timeout: 20_000 });
    await expect.poll(() => page.title(), { timeout: 10_000 }).toBe("Alpha — Melodara");
    await page.getByText('"cover.png" is not a project file: Melodara projects end in .mlq').waitFor({ timeout: 10_000 });
    expect(await keys()).toEqual(expect.arrayContaining(["file-alpha", "file-beta", "file-gamma"]));
    expect(gamma).toBe(join(root, "gamma.mlq"));
  }, 120_000);
});
