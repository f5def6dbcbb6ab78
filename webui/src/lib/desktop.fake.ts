// A scripted stand-in for the desktop window's page interface, for tests: the same globals and
// methods the window's start-up script provides, with commands answered by handlers the test
// supplies. Bodies and headers are checked and decoded the way the native side does it, so a
// test sees what the native half would see. Install it before the bridge is first loaded.

export interface FakeCall {
  name: string;
  /** A copy of the raw body's bytes, or null when JSON arguments were sent. */
  raw: Uint8Array<ArrayBuffer> | null;
  /** The JSON arguments after a trip through JSON, or null for a raw body. */
  args: Record<string, unknown> | null;
  /** Header values as sent (names in lower case). */
  headers: Record<string, string>;
}

/** Answers a command: a JSON value, an ArrayBuffer for a raw reply; a thrown string is the error text. */
export type FakeHandler = (call: FakeCall) => unknown;

interface Listener {
  event: string;
  handler: (e: { event: string; id: number; payload: unknown }) => void;
}

/** The native header rule: only TAB and visible ASCII, else the header counts as missing. */
export function requestHeader(call: FakeCall, name: string): string | undefined {
  const value = call.headers[name.toLowerCase()];
  if (value === undefined) return undefined;
  for (let i = 0; i < value.length; i++) {
    const c = value.charCodeAt(i);
    if (c !== 0x09 && (c < 0x20 || c > 0x7e)) return undefined;
  }
  return decodeHeaderValue(value);
}

const hex = (c: number) => (c >= 0x30 && c <= 0x39) || (c >= 0x41 && c <= 0x46) || (c >= 0x61 && c <= 0x66);

/** "%" and two hex digits become that byte, every other byte is copied; read as UTF-8 with U+FFFD. */
export function decodeHeaderValue(value: string): string {
  const out: number[] = [];
  for (let i = 0; i < value.length; i++) {
    const c = value.charCodeAt(i);
    if (c === 0x25 && i + 2 < value.length && hex(value.charCodeAt(i + 1)) && hex(value.charCodeAt(i + 2))) {
      out.push(parseInt(value.slice(i + 1, i + 3), 16));
      i += 2;
    } else {
      out.push(c & 0xff);
    }
  }
  return new TextDecoder("utf-8", { fatal: false }).decode(new Uint8Array(out));
}

export class FakeShell {
  readonly label = "main";
  readonly calls: FakeCall[] = [];
  readonly handlers: Record<string, FakeHandler> = {};
  readonly openDialogs: object[] = [];
  readonly saveDialogs: object[] = [];
  readonly revealed: string[][] = [];
  readonly titles: [string, string][] = [];
  /** What the next dialogs answer (null: the user cancels). */
  openAnswer: string | string[] | null = null;
  saveAnswer: string | null = null;
  /** Files of the fake file system that `useProjectFiles` serves. */
  readonly files = new Map<string, Uint8Array<ArrayBuffer>>();

  private readonly listeners = new Map<number, Listener>();
  private nextListener = 1;
  private nextEvent = 1;

  /** Delivers an event to every handler registered for it. */
  emit(event: string, payload: unknown): void {
    const id = this.nextEvent++;
    for (const l of [...this.listeners.values()]) if (l.event === event) l.handler({ event, id, payload });
  }

  listenerCount(event: string): number {
    return [...this.listeners.values()].filter((l) => l.event === event).length;
  }

  callsOf(name: string): FakeCall[] {
    return this.calls.filter((c) => c.name === name);
  }

  /** Serves read_project and write_project from `files` with the native checks and texts. */
  useProjectFiles(): void {
    const isProjectPath = (path: string) => /\.mlq$/i.test(path);
    this.handlers.write_project = (call) => {
      if (!call.raw) throw "expected a binary body";
      const path = requestHeader(call, "x-path");
      if (path === undefined) throw "missing path";
      if (!isProjectPath(path)) throw "Melodara projects end in .mlq";
      this.files.set(path, call.raw);
      return null;
    };
    this.handlers.read_project = (call) => {
      const path = call.args?.path;
      if (typeof path !== "string") throw "invalid args `path` for command `read_project`";
      if (!isProjectPath(path)) throw "Melodara projects end in .mlq";
      const bytes = this.files.get(path);
      if (!bytes) throw "No such file or directory (os error 2)";
      return bytes.slice().buffer;
    };
  }

  /** The object the start-up script would install. */
  pageInterface() {
    const invoke = async (name: string, body?: unknown, headers?: Record<string, string>) => {
      const h: Record<string, string> = {};
      for (const [k, v] of Object.entries(headers ?? {})) h[k.toLowerCase()] = String(v);
      let raw: Uint8Array<ArrayBuffer> | null = null;
      let args: Record<string, unknown> | null = null;
      if (body instanceof ArrayBuffer) raw = new Uint8Array(body.slice(0));
      else if (ArrayBuffer.isView(body)) raw = new Uint8Array(body.buffer, body.byteOffset, body.byteLength).slice();
      else args = JSON.parse(JSON.stringify(body ?? {}));
      const call: FakeCall = { name, raw, args, headers: h };
      this.calls.push(call);
      await Promise.resolve();
      const handler = this.handlers[name];
      if (!handler) throw `command ${name} not found`;
      const reply = await handler(call);
      return reply === undefined ? null : reply;
    };
    const listen = async (event: string, handler: Listener["handler"]) => {
      if (typeof handler !== "function") throw "listen needs a handler";
      const id = this.nextListener++;
      this.listeners.set(id, { event, handler });
      await new Promise((resolve) => setTimeout(resolve, 0));
      return async () => {
        this.listeners.delete(id);
        await Promise.resolve();
      };
    };
    return Object.freeze({
      label: this.label,
      invoke,
      listen,
      unlisten: async (_event: string, id: number) => void this.listeners.delete(id),
      dialog: Object.freeze({
        open: async (options: object) => {
          this.openDialogs.push(options);
          return this.openAnswer;
        },
        save: async (options: object) => {
          this.saveDialogs.push(options);
          return this.saveAnswer;
        },
      }),
      opener: Object.freeze({
        reveal_item_in_dir: async (paths: string[]) => {
          this.revealed.push(paths);
          return null;
        },
      }),
      window: Object.freeze({
        set_title: async (label: string, value: string) => {
          if (label !== this.label) throw `window not found: ${label}`;
          this.titles.push([label, value]);
          return null;
        },
      }),
    });
  }
}

/** Puts a fake shell on the page the way the window's start-up script does. */
export function installFakeShell(): FakeShell {
  const fake = new FakeShell();
  const g = globalThis as Record<string, unknown>;
  g.__MLQ_SHELL__ = fake.pageInterface();
  g.__MLQ_DESKTOP__ = true;
  return fake;
}
