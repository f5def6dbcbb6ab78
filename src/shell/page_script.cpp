// The start-up script that our window's page runs before any of its own scripts.
#include "shell/channel.hpp"

namespace mlq::shell {

namespace {

// Gives the page a promise-based bridge to the native shell. Calls go through post, which turns a
// failed fetch or refused request into a rejection with plain text. The first listen opens the
// event stream; its "ready" message supplies the stream id that register waits for. If a
// registration fails, register retries only when the stream has changed meanwhile; otherwise the
// caller sees the error. After a reconnect, listeners bound to the old stream register again under
// new ids. A window label set by the host must exist before this runs, or "main" is used. The
// script text must never contain the raw string's closing delimiter.
constexpr char kScript[] = R"JS(/*
 * Melodara window shell, the page's side. Runs first in every document of our own window.
 *
 * Globals it sets (the interface's desktop bridge reads these, nothing else):
 *
 *   window.__MLQ_DESKTOP__ === true   the page runs inside the desktop window (the bridge's
 *                                     isDesktop). Absent in an ordinary browser.
 *   window.__MLQ_SHELL__              the shell's page interface, frozen:
 *
 *   .label: string
 *       The label of the window the page runs in ("main").
 *
 *   .invoke(name, body?, headers?) -> Promise<any>
 *       Calls a native command. `body` is either a plain JSON-able object (sent as JSON, {} when
 *       omitted) or raw bytes: an ArrayBuffer or any ArrayBuffer view (a typed array sends exactly
 *       its own byteOffset..byteOffset+byteLength range, in the machine's byte order). Blobs must
 *       be read into an ArrayBuffer first. `headers` is a record of request headers, e.g.
 *       {"x-text": encodeURIComponent(text)}; values must be visible ASCII.
 *       Resolves with the parsed value of a JSON reply, or with an ArrayBuffer of a raw reply.
 *       Rejects with the error text, a string (the command's own text, or the shell's text for
 *       an unknown command or a broken channel).
 *
 *   .listen(event, handler) -> Promise<() => Promise<void>>
 *       Registers handler for the named event and resolves, once the event stream is open and
 *       the shell has confirmed the registration, to the release function; an event emitted
 *       after the promise resolves is not missed. handler receives {event, id, payload}.
 *   .unlisten(event, id) -> Promise<void>
 *       Drops the registration whose id listen reported (the release function does the same).
 *
 *   .dialog.open(options) -> Promise<string | string[] | null>
 *       Native file-open dialog. options: {multiple?, directory?, title?, defaultPath?,
 *       filters?: [{name, extensions: ["mlq"]}]}. Resolves to the chosen path (a list when
 *       multiple), or null when the user cancels.
 *   .dialog.save(options) -> Promise<string | null>
 *       Native save dialog. options: {title?, defaultPath?, filters?}.
 *   .opener.reveal_item_in_dir(paths) -> Promise<null>
 *       Opens the file manager with the item(s) selected; paths: a list of strings.
 *   .window.set_title(label, value) -> Promise<null>
 *       Sets the title of the window with that label (only "main" exists).
 *
 * No other service is granted. Zoom shortcuts (Ctrl + + - 0, Ctrl + wheel) are turned off, the
 * window is kept at least 1100 x 700, and files dropped where the page does not take them are
 * not opened as pages.
 */
(function () {
  "use strict";
  if (window.__MLQ_SHELL__) return;
  const label = typeof window.__MLQ_WINDOW_LABEL__ === "string" ? window.__MLQ_WINDOW_LABEL__ : "main";
  const MIN_WIDTH = 1100, MIN_HEIGHT = 700;

  function text(e) {
    return typeof e === "string" ? e : String((e && e.message) || e);
  }

  async function post(path, body, headers) {
    let res;
    try {
      res = await fetch(path, { method: "POST", body, headers, credentials: "same-origin", cache: "no-store" });
    } catch (e) {
      throw "the native channel is unavailable: " + text(e);
    }
    const type = res.headers.get("content-type") || "";
    if (res.ok) {
      if (type.startsWith("application/json")) return res.json();
      return res.arrayBuffer();
    }
    const message = await res.text().catch(() => "");
    throw message || "the shell refused the request (" + res.status + ")";
  }

  function postJson(path, value) {
    return post(path, JSON.stringify(value === undefined ? {} : value), { "content-type": "application/json" });
  }

  function invoke(name, body, headers) {
    const h = {};
    if (headers) for (const k of Object.keys(headers)) h[k.toLowerCase()] = String(headers[k]);
    let payload;
    if (body instanceof ArrayBuffer) {
      payload = body;
      h["content-type"] = "application/octet-stream";
    } else if (ArrayBuffer.isView(body)) {
      payload = new Uint8Array(body.buffer, body.byteOffset, body.byteLength);
      h["content-type"] = "application/octet-stream";
    } else {
      payload = JSON.stringify(body === undefined || body === null ? {} : body);
      h["content-type"] = "application/json";
    }
    return post("/.mlq/invoke/" + encodeURIComponent(String(name)), payload, h);
  }

  // The event stream: one per document, reopened by the browser after a drop; listeners are
  // registered again on each new stream.
  const listeners = new Map(); // local id -> {event, handler, remote}
  let nextLocal = 1;
  let stream = null;
  let readyWaiters = [];
  let source = null;

  function whenReady() {
    if (stream !== null) return Promise.resolve(stream);
    return new Promise((resolve) => readyWaiters.push(resolve));
  }

  async function register(entry) {
    for (;;) {
      const s = await whenReady();
      try {
        entry.remote = await postJson("/.mlq/listen", { stream: s, event: entry.event });
        entry.stream = s;
        return;
      } catch (e) {
        if (stream === s) throw e; // not a stream change: a real failure
      }
    }
  }

  function openStream() {
    source = new EventSource("/.mlq/events");
    source.addEventListener("ready", (e) => {
      const s = JSON.parse(e.data).stream;
      stream = s;
      // Listeners of an earlier stream register again; those still registering wait below.
      for (const entry of listeners.values())
        if (entry.stream !== null && entry.stream !== s) {
          entry.stream = null;
          register(entry).catch(() => {});
        }
      const waiters = readyWaiters;
      readyWaiters = [];
      for (const w of waiters) w(s);
    });
    source.onmessage = (e) => {
      let message;
      try {
        message = JSON.parse(e.data);
      } catch {
        return;
      }
      for (const entry of Array.from(listeners.values())) {
        if (entry.event === message.event) {
          try {
            entry.handler({ event: message.event, id: message.id, payload: message.payload });
          } catch (err) {
            setTimeout(() => { throw err; });
          }
        }
      }
    };
    source.onerror = () => {
      stream = null;
    };
  }

  async function listen(event, handler) {
    if (typeof handler !== "function") throw "listen needs a handler";
    if (!source) openStream();
    const local = nextLocal++;
    const entry = { event: String(event), handler, remote: null, stream: null };
    listeners.set(local, entry);
    try {
      await register(entry);
    } catch (e) {
      listeners.delete(local);
      throw e;
    }
    return () => release(local);
  }

  async function release(local) {
    const entry = listeners.get(local);
    if (!entry) return;
    listeners.delete(local);
    if (entry.stream !== null && entry.stream === stream)
      await postJson("/.mlq/unlisten", { stream: entry.stream, id: entry.remote }).catch(() => {});
  }

  async function unlisten(event, id) {
    for (const [local, entry] of listeners) if (entry.event === event && entry.remote === id) return release(local);
  }

  function service(name, args) {
    return postJson("/.mlq/shell/" + name, args);
  }

  async function setTitle(windowLabel, value) {
    if (windowLabel !== label) throw "window not found: " + windowLabel;
    document.title = String(value);
    return null;
  }

  const shell = Object.freeze({
    label,
    invoke,
    listen,
    unlisten,
    dialog: Object.freeze({
      open: (options) => service("dialog.open", { options: options || {} }),
      save: (options) => service("dialog.save", { options: options || {} }),
    }),
    opener: Object.freeze({
      reveal_item_in_dir: (paths) => service("opener.reveal_item_in_dir", { paths: Array.isArray(paths) ? paths : [paths] }),
    }),
    window: Object.freeze({ set_title: setTitle }),
  });
  Object.defineProperty(window, "__MLQ_SHELL__", { value: shell, enumerable: false });
  Object.defineProperty(window, "__MLQ_DESKTOP__", { value: true, enumerable: false });

  // Zoom stays at 100 %: the interface is laid out for it.
  window.addEventListener("keydown", (e) => {
    if (!(e.ctrlKey || e.metaKey)) return;
    if (["+", "=", "-", "_", "0"].includes(e.key) || ["NumpadAdd", "NumpadSubtract", "Numpad0"].includes(e.code))
      e.preventDefault();
  }, true);
  window.addEventListener("wheel", (e) => { if (e.ctrlKey) e.preventDefault(); }, { passive: false, capture: true });

  // Files dropped where the page does not take them must not replace the page.
  window.addEventListener("dragover", (e) => { if (!e.defaultPrevented) e.preventDefault(); });
  window.addEventListener("drop", (e) => { if (!e.defaultPrevented) e.preventDefault(); });

  // The window's size is about its inside: the shell learns the frame from the first report
  // (to open at the intended inner size) and grows the window back when it is made smaller
  // than the smallest useful size.
  function reportSize(force) {
    const w = window.innerWidth, h = window.innerHeight;
    if (!force && w >= MIN_WIDTH && h >= MIN_HEIGHT) return;
    service("window.resized", { inner: [w, h], outer: [window.outerWidth, window.outerHeight] }).catch(() => {});
  }
  let resizeTimer = 0;
  window.addEventListener("resize", () => {
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(() => reportSize(false), 150);
  });
  window.addEventListener("load", () => reportSize(true), { once: true });
})();
)JS";

}  // namespace

// Returns a view of the script without copying it; the array has static storage, so the view stays
// valid for the whole run. sizeof counts the terminating zero of the literal, and the minus one
// leaves it out, so no stray NUL reaches the page's script. This works only while kScript is an
// array: as a pointer, sizeof would give 8 on a 64-bit machine and the view would hold just 7
// characters.
std::string_view page_script() { return std::string_view(kScript, sizeof kScript - 1); }

}  // namespace mlq::shell
