// The real desktop window for tests: the application binary opens Debian's Chromium headless with
// a profile of the test's own, and Playwright attaches over the DevTools port the binary is told to
// open (tests only).
import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { existsSync, mkdirSync } from "node:fs";
import { createServer } from "node:net";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium, type Browser, type Page } from "playwright-core";
import { chromiumPath } from "../chromium";

export const webui = fileURLToPath(new URL("../..", import.meta.url));
export const binary = process.env.MLQ_BINARY || resolve(webui, "../build/src/melodara");
// The window shell's start-up script is compiled into the binary; its global names it.
export const hasShell =
  existsSync(binary) && spawnSync("grep", ["-qaF", "__MLQ_SHELL__", binary], { stdio: "ignore" }).status === 0;

export function freePort(): Promise<number> {
  return new Promise((done) => {
    const server = createServer();
    server.listen(0, "127.0.0.1", () => {
      const address = server.address();
      const port = typeof address === "object" && address ? address.port : 0;
      server.close(() => done(port));
    });
  });
}

/** The environment of an application whose profile, runtime folder and home lie under `root`. */
export function windowEnvironment(root: string): NodeJS.ProcessEnv {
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

export interface DesktopWindow {
  app: ChildProcess;
  browser: Browser;
  page: Page;
  exited: Promise<number | null>;
  stderr: () => string;
}

/** Starts the application under `root` and finds its page, within a minute. */
export async function openWindow(root: string, args: string[] = []): Promise<DesktopWindow> {
  const cdpPort = await freePort();
  const app = spawn(binary, args, {
    env: { ...windowEnvironment(root), MLQ_TEST_CDP_PORT: String(cdpPort) },
    stdio: ["ignore", "ignore", "pipe"],
  });
  let stderr = "";
  app.stderr?.on("data", (d) => (stderr += d));
  let spawnError: Error | null = null;
  // A binary that cannot be started gives an error and no exit.
  const exited = new Promise<number | null>((done) => {
    app.once("exit", (code) => done(code));
    app.once("error", (e) => {
      spawnError = e;
      done(null);
    });
  });
  const alive = () => spawnError === null && app.exitCode === null && app.signalCode === null;
  const deadline = Date.now() + 60_000;
  let browser: Browser | null = null;
  let lastError: unknown = new Error("no browser answered");
  while (Date.now() < deadline && alive()) {
    try {
      browser ??= await chromium.connectOverCDP(`http://127.0.0.1:${cdpPort}`, { timeout: 5_000 });
      const page = browser.contexts()[0]?.pages().find((p) => p.url().startsWith("http://melodara.localhost/"));
      if (page) {
        await page.waitForLoadState("load");
        return { app, browser, page, exited, stderr: () => stderr };
      }
      lastError = new Error("the window never loaded the page");
    } catch (e) {
      lastError = e;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  await browser?.close().catch(() => undefined);
  app.kill("SIGTERM");
  throw new Error(`the desktop window did not come up: ${String(spawnError ?? lastError)}\n${stderr}`);
}

/** Lets go of the browser and ends the application if it still runs (within 10 s). */
export async function closeWindow(window: DesktopWindow): Promise<void> {
  await window.browser.close().catch(() => undefined);
  if (window.app.exitCode === null && window.app.signalCode === null) {
    window.app.kill("SIGTERM");
    await Promise.race([window.exited, new Promise((done) => setTimeout(done, 10_000))]);
  }
}
