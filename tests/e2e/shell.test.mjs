// End-to-end tests of the window shell: the real binary starts Debian's Chromium headless with
// its own DevTools pipe; Playwright attaches to that very browser (MLQ_TEST_CDP_PORT) and drives
// the page the shell loaded, so the cookie hand-over, the channel and the event stream are the
// ones a user's window gets. The application itself (melodara) serves its own interface and
// commands; a job that emits events on demand, and echoes of raw bodies and headers, come from
// the shell harness (the same shell around stand-in commands).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";

const here = path.dirname(new URL(import.meta.url).pathname);
const appBinary = process.env.MLQ_BINARY || path.resolve(here, "../../build/src/melodara");
const harnessBinary = process.env.MLQ_SHELL_HARNESS || path.resolve(here, "../../build/src/mlq_shell_harness");
const chromiumPath = process.env.CHROMIUM_PATH || "/usr/bin/chromium";

const root = fs.mkdtempSync(path.join(os.tmpdir(), "mlq-e2e-"));
const runtimeDir = path.join(root, "run");
fs.mkdirSync(runtimeDir, { mode: 0o700 });
const baseEnv = {
  ...process.env,
  XDG_RUNTIME_DIR: runtimeDir,
  XDG_DATA_HOME: path.join(root, "data"),
  HOME: root,
  MLQ_HEADLESS: "1",
  CHROMIUM_PATH: chromiumPath,
};

function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

const children = [];

function run(args, env = baseEnv, binary = appBinary) {
  const child = spawn(binary, args, { env, stdio: ["ignore", "pipe", "pipe"] });
  children.push(child);
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  child.stdout.on("data", () => {});
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal, stderr })));
  return { child, exited, stderr: () => stderr };
}

// Attaches Playwright to the window of the application started with this DevTools port, once
// its page has loaded; tries until `signal` (the test's own, which its timeout aborts) ends it.
async function attach(cdpPort, signal) {
  let browser = null;
  while (!signal.aborted) {
    try {
      browser ??= await chromium.connectOverCDP(`http://127.0.0.1:${cdpPort}`, { timeout: 5000 });
      const page = browser.contexts()[0]?.pages().find((p) => p.url().startsWith("http://melodara.localhost/"));
      if (page) {
        await page.waitForLoadState("load");
        return { browser, page };
      }
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  await browser?.close().catch(() => {});
  throw new Error("the window never loaded the page");
}

// The browser processes that use this run's profile: their ids and command lines.
function browserEntries() {
  const found = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    let cmdline;
    try {
      cmdline = fs.readFileSync(`/proc/${entry}/cmdline`, "utf8").split("\0");
    } catch {
      continue;
    }
    if (cmdline.some((a) => a.startsWith("--user-data-dir=") && a.includes(root))) found.push({ pid: entry, cmdline });
  }
  return found;
}

// Command lines of the browser processes that use this run's profile.
function browserProcesses() {
  return browserEntries().map((e) => e.cmdline);
}

// Settles once every process named has ended: a process descriptor becomes readable when its
// process exits, whoever its parent is. `signal` (the test's own) ends the wait.
function exitOf(pids, signal) {
  const wait = [
    "import os, select, sys",
    "fds = []",
    "for p in sys.argv[1:]:",
    "    try: fds.append(os.pidfd_open(int(p)))",
    "    except ProcessLookupError: pass",
    "for fd in fds: select.select([fd], [], [])",
  ].join("\n");
  const child = spawn("/usr/bin/python3", ["-c", wait, ...pids], { stdio: "ignore", signal });
  return new Promise((resolve) => {
    child.on("exit", resolve);
    child.on("error", resolve);
  });
}

// The channel's port, read from the browser's command line (the host mapping).
function channelPort() {
  for (const cmdline of browserProcesses()) {
    const rule = cmdline.find((a) => a.startsWith("--host-resolver-rules="));
    if (rule) return Number(rule.match(/127\.0\.0\.1:(\d+)/)[1]);
  }
  throw new Error("no browser found");
}

function raw(port, { method = "GET", path: p = "/", headers = {}, body = "" }) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: "127.0.0.1", port, method, path: p, headers, setHost: false }, (res) => {
      let data = "";
      res.on("data", (d) => (data += d));
      res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, body: data }));
    });
    req.on("error", reject);
    req.end(body);
  });
}

// The interface takes the project paths of the command line and of a second launch itself, at
// start and on every "mlq-opened"; webui/tests/desktop/home.test.ts follows them through it.
let app, browser, page, port, cookie;

before(async () => {
  const cdpPort = await freePort();
  app = run(["a.mlq", "notes.txt", "B.MLQ"], { ...baseEnv, MLQ_TEST_CDP_PORT: String(cdpPort) });
  ({ browser, page } = await attach(cdpPort, AbortSignal.timeout(120000)));
  port = channelPort();
  cookie = (await page.context().cookies()).find((c) => c.name === "mlq_session");
});

after(async () => {
  for (const child of children) if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
  await browser?.close().catch(() => {});
  fs.rmSync(root, { recursive: true, force: true });
});

test("the page loads from the asset table with the shell flag, in a secure context", { timeout: 60000 }, async () => {
  assert.equal(page.url(), "http://melodara.localhost/");
  const state = await page.evaluate(() => ({
    desktop: window.__MLQ_DESKTOP__,
    label: window.__MLQ_SHELL__.label,
    secure: window.isSecureContext,
    root: document.getElementById("root") !== null,
    title: document.title,
    cookie: document.cookie,
  }));
  assert.deepEqual(state, { desktop: true, label: "main", secure: true, root: true, title: "Melodara", cookie: "" });
  const served = await page.evaluate(async () => {
    const deep = await fetch("/project/42");
    const icon = await fetch("/favicon.png");
    return { deep: await deep.text(), icon: icon.headers.get("content-type"), cors: deep.headers.get("access-control-allow-origin") };
  });
  assert.match(served.deep, /__MLQ_DESKTOP__/);
  assert.match(served.deep, /id="root"/);
  assert.equal(served.icon, "image/png");
  assert.equal(served.cors, null);
  assert.ok(cookie, "the session cookie is set");
  assert.equal(cookie.httpOnly, true);
  assert.equal(cookie.sameSite, "Strict");
  assert.equal(cookie.value.length, 64);
});

test("commands of the application answer with their own error texts", { timeout: 60000 }, async () => {
  const out = await page.evaluate(async () => {
    const shell = window.__MLQ_SHELL__;
    const texts = [];
    const calls = [
      () => shell.invoke("write_project", new Uint8Array([1])),
      () => shell.invoke("write_project", new Uint8Array([1]), { "x-path": encodeURIComponent("ចម្រៀង.txt") }),
      () => shell.invoke("read_project", { path: "notes.txt" }),
      () => shell.invoke("align", { words: [] }),
      () => shell.invoke("Opened_files"),
    ];
    for (const call of calls) await call().then((v) => texts.push(["resolved", v]), (e) => texts.push(e));
    return { texts, cancel: await shell.invoke("cancel_separate") };
  });
  assert.deepEqual(out.texts, [
    "missing path",
    "Melodara projects end in .mlq",
    "Melodara projects end in .mlq",
    "expected a binary body",
    "command Opened_files not found",
  ]);
  assert.equal(out.cancel, null);
});

test("raw bodies, long headers and events emitted by a job cross the channel", { timeout: 60000 }, async (t) => {
  const cdpPort = await freePort();
  const harness = run([], { ...baseEnv, MLQ_TEST_CDP_PORT: String(cdpPort) }, harnessBinary);
  const h = await attach(cdpPort, t.signal);
  try {
    const out = await h.page.evaluate(async () => {
      const shell = window.__MLQ_SHELL__;
      const big = new Uint8Array([9, 1, 2, 3, 4, 9]);
      const reversed = new Uint8Array(await shell.invoke("reverse", big.subarray(1, 5)));
      const lyrics = "ខ្ញុំស្រលាញ់អ្នក\nលា ".repeat(30000);
      const echo = await shell.invoke("echo", new Float32Array([1, 2]), { "x-text": encodeURIComponent(lyrics) });
      const error = await shell.invoke("reverse", {}).catch((e) => e);

      // A handler whose promise settles once it has seen a job's three events.
      const collect = async (into) => {
        let seenAll;
        const done = new Promise((resolve) => (seenAll = resolve));
        const release = await shell.listen("separate-progress", (e) => {
          into.push(e.payload);
          if (into.length === 3) seenAll();
        });
        return { done, release };
      };
      const payloads = [];
      const first = await collect(payloads);
      const reply = await shell.invoke("emit_progress");
      await first.done;
      await first.release();
      // Released: a later job's events reach no handler. Once a handler still listening has
      // seen all of that job's events, the released one would have seen them too.
      const before = payloads.length;
      const second = await collect([]);
      await shell.invoke("emit_progress");
      await second.done;
      await second.release();
      return {
        reversed: Array.from(reversed),
        raw: echo.raw,
        same: decodeURIComponent(echo.headers["x-text"]) === lyrics,
        size: echo.headers["x-text"].length,
        error,
        reply,
        payloads,
        late: payloads.length - before,
      };
    });
    assert.deepEqual(out.reversed, [4, 3, 2, 1]);
    assert.equal(out.raw, 8);
    assert.equal(out.same, true);
    assert.ok(out.size > 4 * 1024 * 1024, `header of ${out.size} bytes`);
    assert.equal(out.error, "expected a binary body");
    assert.deepEqual(out.reply, { sent: 3 });
    assert.deepEqual(out.payloads, [1 / 3, 2 / 3, 1].map((progress) => ({ stage: "separating", progress })));
    assert.equal(out.late, 0);
  } finally {
    await h.page.close().catch(() => {});
    assert.equal((await harness.exited).code, 0);
    await h.browser.close().catch(() => {});
  }
});

test("requests without the cookie, from a foreign host or origin get 403 and no body", { timeout: 60000 }, async () => {
  const session = `mlq_session=${cookie.value}`;
  const ok = await raw(port, { headers: { Host: "melodara.localhost", Cookie: session } });
  assert.equal(ok.status, 200);
  const cases = [
    { what: "no cookie", headers: { Host: "melodara.localhost" } },
    { what: "forged cookie", headers: { Host: "melodara.localhost", Cookie: "mlq_session=" + "0".repeat(64) } },
    { what: "foreign host", headers: { Host: "attacker.example", Cookie: session } },
    { what: "loopback host", headers: { Host: `127.0.0.1:${port}`, Cookie: session } },
    { what: "foreign origin", headers: { Host: "melodara.localhost", Origin: "http://attacker.example", Cookie: session } },
  ];
  for (const c of cases) {
    for (const [method, p] of [["GET", "/"], ["POST", "/.mlq/invoke/opened_files"], ["GET", "/.mlq/events"]]) {
      const r = await raw(port, { method, path: p, headers: { ...c.headers, "Content-Type": "application/json" }, body: method === "POST" ? "{}" : "" });
      assert.equal(r.status, 403, `${c.what} ${p}`);
      assert.equal(r.body, "", `${c.what} ${p}`);
      assert.ok(!Object.keys(r.headers).some((h) => h.startsWith("access-control-")), c.what);
    }
  }
  // In the page too: a fetch that leaves the cookie out is refused.
  const status = await page.evaluate(async () => (await fetch("/.mlq/invoke/opened_files", { method: "POST", credentials: "omit" })).status);
  assert.equal(status, 403);
});

test("closing the window ends the application with status 0", { timeout: 60000 }, async () => {
  await page.evaluate(() => new Promise((resolve, reject) => {
    const req = indexedDB.open("e2e", 1);
    req.onupgradeneeded = () => req.result.createObjectStore("kv");
    req.onsuccess = () => {
      const tx = req.result.transaction("kv", "readwrite");
      tx.objectStore("kv").put("kept", "project");
      tx.oncomplete = () => resolve();
      tx.onerror = () => reject(tx.error);
    };
  }));
  await page.close();
  const { code } = await app.exited;
  assert.equal(code, 0, app.stderr());
  await browser.close().catch(() => {});
  browser = null;
});

test("the next start has the same origin and finds the stored projects", { timeout: 60000 }, async (t) => {
  const cdpPort = await freePort();
  const again = run([], { ...baseEnv, MLQ_TEST_CDP_PORT: String(cdpPort) });
  const next = await attach(cdpPort, t.signal);
  const value = await next.page.evaluate(() => new Promise((resolve, reject) => {
    const req = indexedDB.open("e2e", 1);
    req.onupgradeneeded = () => reject(new Error("the stored database is gone"));
    req.onsuccess = () => {
      const get = req.result.transaction("kv").objectStore("kv").get("project");
      get.onsuccess = () => resolve(get.result);
      get.onerror = () => reject(get.error);
    };
    req.onerror = () => reject(req.error);
  }));
  assert.equal(value, "kept");
  assert.equal(channelPort() !== port, true);
  again.child.kill("SIGTERM");
  assert.equal((await again.exited).code, 0);
  await next.browser.close().catch(() => {});
});

test("the window dies with the application", { timeout: 60000 }, async (t) => {
  const cdpPort = await freePort();
  const doomed = run([], { ...baseEnv, MLQ_TEST_CDP_PORT: String(cdpPort) });
  const d = await attach(cdpPort, t.signal);
  await d.browser.close().catch(() => {});
  const browsers = () => browserProcesses().length;
  assert.ok(browsers() > 0);
  doomed.child.kill("SIGKILL");
  await doomed.exited;
  // Waits for the exit of each one seen; the test's timeout ends the wait on any that stays behind.
  for (let left = browserEntries(); left.length > 0 && !t.signal.aborted; left = browserEntries()) {
    await exitOf(left.map((e) => e.pid), t.signal);
  }
  assert.equal(browsers(), 0, "browser processes left behind");
});

test("without a display the start says so and fails", { timeout: 60000 }, async () => {
  const env = { ...baseEnv, XDG_RUNTIME_DIR: path.join(root, "run2") };
  fs.mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 });
  delete env.MLQ_HEADLESS;
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const { code, stderr } = await run([], env).exited;
  assert.notEqual(code, 0);
  assert.match(stderr, /no display found/);
});
