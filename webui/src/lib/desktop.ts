// The one module that talks to the native half and to the desktop window around the page: the
// native commands and events, system fonts, the file dialogs, revealing a file and the window
// title. Outside the desktop window the native operations fail with `desktopMessage` (the font
// look-ups and the opened-files watch quietly give nothing instead). Every failure is a rejected
// promise carrying an Error whose message is the native text unchanged; nothing is shown here.
import type { AlignedSegment } from "./segments";
import { fontCovers, khmerSample } from "./fontCoverage";
import type { SeparateProgress } from "./state";

export type { AlignedSegment } from "./segments";
export type { SeparateProgress } from "./state";

export const desktopMessage = "This needs the Melodara desktop app";

// ---------------------------------------------------------------------------------------------
// Transport: the page interface that the window shell's start-up script installs. Only this block
// knows its shape; everything below goes through `transport()`, whose methods are the bridge's own.

/** Bytes sent as a raw request body instead of JSON arguments. */
export type RawBody = ArrayBuffer | ArrayBufferView;
/** JSON arguments of a command. */
export type CommandArgs = Record<string, unknown>;
export type RequestHeaders = Record<string, string>;

/** What the window shell's start-up script puts on the page, as far as the bridge uses it. */
interface ShellPageInterface {
  label: string;
  invoke(name: string, body?: CommandArgs | RawBody, headers?: RequestHeaders): Promise<unknown>;
  listen(event: string, handler: (event: { event: string; id: number; payload: unknown }) => void): Promise<() => Promise<void>>;
  dialog: {
    open(options: object): Promise<string | string[] | null>;
    save(options: object): Promise<string | null>;
  };
  opener: { reveal_item_in_dir(paths: string[]): Promise<unknown> };
  window: { set_title(label: string, value: string): Promise<unknown> };
}

interface ShellGlobals {
  __MLQ_DESKTOP__?: unknown;
  __MLQ_SHELL__?: ShellPageInterface;
}

/** The shell services as the bridge uses them. Failures reject with whatever the shell gives. */
interface Transport {
  invoke(name: string, body: CommandArgs | Uint8Array | undefined, headers?: RequestHeaders): Promise<unknown>;
  listen(event: string, handler: (payload: unknown, id: number) => void): Promise<() => Promise<void>>;
  openDialog(options: object): Promise<string | string[] | null>;
  saveDialog(options: object): Promise<string | null>;
  reveal(paths: string[]): Promise<unknown>;
  setTitle(title: string): Promise<unknown>;
}

const globals = globalThis as ShellGlobals;

/** The shell's flag that the page runs inside the desktop window. */
const shellFlag = globals.__MLQ_DESKTOP__ === true;

function transport(): Transport {
  const shell = globals.__MLQ_SHELL__;
  if (!shell) throw new Error(desktopMessage);
  return {
    invoke: (name, body, headers) => shell.invoke(name, body, headers),
    listen: (event, handler) => shell.listen(event, (e) => handler(e.payload, e.id)),
    openDialog: (options) => shell.dialog.open(options),
    saveDialog: (options) => shell.dialog.save(options),
    reveal: (paths) => shell.opener.reveal_item_in_dir(paths),
    setTitle: (title) => shell.window.set_title(shell.label, title),
  };
}

// ---------------------------------------------------------------------------------------------

/** True when the page runs inside the desktop window; fixed when the bridge is loaded. */
export const isDesktop: boolean = shellFlag;

/** The caption of the reveal button on the system a user-agent string names. */
export function revealLabelFor(userAgent: string): string {
  if (userAgent.includes("Windows")) return "Show in Explorer";
  if (userAgent.includes("Mac")) return "Show in Finder";
  return "Show in folder";
}

/** Caption of the button that shows a saved file in the file manager. */
export const revealLabel: string = revealLabelFor(typeof navigator === "undefined" ? "" : navigator.userAgent);

function asError(value: unknown): Error {
  return value instanceof Error ? value : new Error(String(value));
}

/** Fails with `desktopMessage` outside the desktop window; does nothing inside it. */
export async function requireDesktop(): Promise<void> {
  if (!isDesktop) throw new Error(desktopMessage);
}

/** A byte view over exactly the given range (a typed array's own elements, not its whole buffer). */
function byteView(body: RawBody): Uint8Array<ArrayBuffer> {
  return body instanceof ArrayBuffer
    ? new Uint8Array(body)
    : new Uint8Array(body.buffer as ArrayBuffer, body.byteOffset, body.byteLength);
}

function isRawBody(body: unknown): body is RawBody {
  return body instanceof ArrayBuffer || ArrayBuffer.isView(body);
}

/**
 * Invokes a native command with JSON arguments or a raw body and optional request headers. The
 * result is as the shell gives it: parsed JSON, or an ArrayBuffer for a raw reply. Every failure
 * rejects with an Error whose message is the failure's text.
 */
export async function invokeCommand<T = unknown>(
  name: string,
  args?: CommandArgs | RawBody,
  headers?: RequestHeaders,
): Promise<T> {
  try {
    const body = args !== undefined && isRawBody(args) ? byteView(args) : args;
    return (await transport().invoke(name, body, headers)) as T;
  } catch (e) {
    throw asError(e);
  }
}

// Lone surrogates have no UTF-8 form; they travel as U+FFFD, as the native side would read them.
const loneSurrogate = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

/** A header value: the text's UTF-8 bytes percent-encoded, always visible ASCII. */
export function encodeHeaderValue(text: string): string {
  return encodeURIComponent(text.replace(loneSurrogate, "\uFFFD"));
}

/** The bytes of a raw reply, or null when the reply is not raw. */
function replyBytes(reply: unknown): Uint8Array<ArrayBuffer> | null {
  if (reply instanceof ArrayBuffer) return new Uint8Array(reply);
  if (ArrayBuffer.isView(reply)) return byteView(reply);
  return null;
}

/** A raw reply as an ArrayBuffer of its own. */
function replyBuffer(reply: unknown): ArrayBuffer {
  if (reply instanceof ArrayBuffer) return reply;
  const bytes = replyBytes(reply);
  if (!bytes) throw new Error("The desktop app answered without data");
  return bytes.slice().buffer;
}

// ---------------------------------------------------------------------------------------------
// Events

/**
 * Subscribes `handler` to one native event; resolves, once the shell has confirmed the
 * registration, to the release operation. Releasing drops the handler at once and asks the shell
 * to forget the registration.
 */
export async function listenEvent(
  event: string,
  handler: (payload: unknown, id: number) => void,
): Promise<() => Promise<void>> {
  try {
    const release = await transport().listen(event, handler);
    return async () => {
      try {
        await release();
      } catch (e) {
        throw asError(e);
      }
    };
  } catch (e) {
    throw asError(e);
  }
}

// ---------------------------------------------------------------------------------------------
// Native commands

/** Aligns the transcript (lines separated by line feeds) to mono 16 kHz samples. */
export async function requestAlignment(samples: Float32Array, transcript: string): Promise<AlignedSegment[]> {
  await requireDesktop();
  return invokeCommand<AlignedSegment[]>("align", samples, { "x-text": encodeHeaderValue(transcript) });
}

/** Romanizes each word; the answer has the same length and order. */
export async function requestRomanization(words: string[]): Promise<string[]> {
  await requireDesktop();
  return invokeCommand<string[]>("romanize", { words });
}

export interface SeparationResult {
  instrumental: Blob;
  vocals: Blob;
}

export const separationReplyMessage = "The desktop app sent an incomplete separation";

/**
 * Splits a separation reply: a little-endian 32-bit length N, N bytes of the instrumental WAV, then
 * the vocal WAV to the end. A reply too short for its own length field is refused.
 */
export function splitSeparationReply(reply: unknown): SeparationResult {
  const bytes = replyBytes(reply);
  if (!bytes || bytes.byteLength < 4) throw new Error(separationReplyMessage);
  const n = new DataView(bytes.buffer, bytes.byteOffset, 4).getUint32(0, true);
  if (n > bytes.byteLength - 4) throw new Error(separationReplyMessage);
  return {
    instrumental: new Blob([bytes.subarray(4, 4 + n)], { type: "audio/wav" }),
    vocals: new Blob([bytes.subarray(4 + n)], { type: "audio/wav" }),
  };
}

/**
 * Separates the song into its instrumental and vocal stems. With a progress callback, listens to
 * "separate-progress" from before the command is sent until it ends, however it ends.
 */
export async function requestSeparation(
  media: Blob,
  onProgress?: (progress: SeparateProgress) => void,
): Promise<SeparationResult> {
  await requireDesktop();
  const release = onProgress
    ? await listenEvent("separate-progress", (payload) => onProgress(payload as SeparateProgress))
    : null;
  try {
    const body = new Uint8Array(await media.arrayBuffer());
    return splitSeparationReply(await invokeCommand<unknown>("separate", body));
  } finally {
    if (release) void release().catch(() => undefined);
  }
}

/** The whole project file at `path`. */
export async function readProjectFile(path: string): Promise<ArrayBuffer> {
  await requireDesktop();
  return replyBuffer(await invokeCommand<unknown>("read_project", { path }));
}

/** Writes the project file's bytes to `path` (through a sibling ".mlq.part" moved over it). */
export async function writeProjectFile(path: string, bytes: RawBody): Promise<void> {
  await requireDesktop();
  await invokeCommand("write_project", bytes, { "x-path": encodeHeaderValue(path) });
}

/** Saves the file into the Downloads folder under a free name; gives the full path written. */
export async function saveToDownloads(name: string, blob: Blob): Promise<string> {
  await requireDesktop();
  const body = new Uint8Array(await blob.arrayBuffer());
  return invokeCommand<string>("save_download", body, { "x-name": encodeHeaderValue(name) });
}

/** The arguments of a hand-over that were not project files, as "mlq-opened" names them. */
export function refusedArguments(payload: unknown): string[] {
  if (typeof payload !== "object" || payload === null) return [];
  const refused = (payload as { refused?: unknown }).refused;
  return Array.isArray(refused) ? refused.map(String) : [];
}

/**
 * Delivers the project paths handed to the application: once at once, and again on every
 * "mlq-opened"; `refused` hears the arguments of a hand-over that were not project files. Gives
 * the release operation. Outside the desktop window nothing is delivered.
 */
export function watchOpenedFiles(
  callback: (paths: string[]) => void,
  refused?: (names: string[]) => void,
): () => void {
  if (!isDesktop) return () => undefined;
  const fetchPaths = () => {
    invokeCommand<unknown>("opened_files").then(
      (paths) => {
        if (Array.isArray(paths) && paths.length > 0) callback(paths.map(String));
      },
      () => undefined,
    );
  };
  fetchPaths();
  const subscription = listenEvent("mlq-opened", (payload) => {
    const names = refusedArguments(payload);
    if (names.length > 0) refused?.(names);
    fetchPaths();
  });
  subscription.catch(() => undefined);
  return () => {
    void subscription.then((release) => release()).catch(() => undefined);
  };
}

// ---------------------------------------------------------------------------------------------
// System fonts

export interface SystemFontFace {
  id: number;
  weight: number;
  italic: boolean;
}

/** Family names installed on the system; empty outside the desktop window. */
export async function listSystemFonts(): Promise<string[]> {
  if (!isDesktop) return [];
  return invokeCommand<string[]>("system_fonts");
}

const familyCache = new Map<string, Promise<void>>();
const previewCache = new Map<string, Promise<FontPreview | null>>();

function fontFaces(family: string): Promise<SystemFontFace[]> {
  return invokeCommand<SystemFontFace[]>("font_faces", { family });
}

async function fontData(id: number): Promise<ArrayBuffer> {
  return replyBuffer(await invokeCommand<unknown>("font_data", { id }));
}

/** Loads a face into the document's font set; false when the browser cannot read the bytes. */
async function addFace(family: string, data: ArrayBuffer, descriptors?: FontFaceDescriptors): Promise<boolean> {
  let face: FontFace;
  try {
    face = new FontFace(family, data, descriptors);
    await face.load();
  } catch {
    return false;
  }
  document.fonts.add(face);
  return true;
}

async function registerFamily(family: string): Promise<void> {
  const faces = await fontFaces(family);
  await Promise.all(
    faces.map(async (face) => {
      const data = await fontData(face.id);
      await addFace(family, data, { weight: String(face.weight), style: face.italic ? "italic" : "normal" });
    }),
  );
}

/**
 * Registers every installed face of a system family under the family's own name, so that canvas
 * and page text can use it. Concurrent and later requests share one registration, failed or not.
 */
export function loadSystemFontFamily(family: string): Promise<void> {
  if (!isDesktop) return Promise.resolve();
  let entry = familyCache.get(family);
  if (!entry) {
    entry = registerFamily(family);
    familyCache.set(family, entry);
  }
  return entry;
}

/** The face shown for a family in lists: upright when there is one, weight nearest 400, first on ties. */
export function previewFace(faces: readonly SystemFontFace[]): SystemFontFace | null {
  const upright = faces.filter((f) => !f.italic);
  const candidates = upright.length > 0 ? upright : faces;
  let best: SystemFontFace | null = null;
  for (const face of candidates) {
    if (!best || Math.abs(face.weight - 400) < Math.abs(best.weight - 400)) best = face;
  }
  return best;
}

export const previewFamilyPrefix = "mlq-preview-";

/** A family's preview face: its family name, and whether the face draws the Khmer sample itself. */
export interface FontPreview {
  family: string;
  khmer: boolean;
}

async function lookUpPreview(family: string): Promise<FontPreview | null> {
  try {
    const face = previewFace(await fontFaces(family));
    if (!face) return null;
    const name = previewFamilyPrefix + family;
    const data = await fontData(face.id);
    // Read before the browser takes the bytes; a file whose map cannot be read counts as without Khmer.
    const khmer = (await fontCovers(data, khmerSample)) === true;
    return (await addFace(name, data)) ? { family: name, khmer } : null;
  } catch {
    return null;
  }
}

/**
 * Registers one face of a system family under a family of its own ("mlq-preview-" + name) and
 * gives that name with the face's Khmer coverage, or null when the family cannot be shown.
 */
export function loadFontPreviewFace(family: string): Promise<FontPreview | null> {
  if (!isDesktop) return Promise.resolve(null);
  let entry = previewCache.get(family);
  if (!entry) {
    entry = lookUpPreview(family);
    previewCache.set(family, entry);
  }
  return entry;
}

/** The preview family name of a system family (see `loadFontPreviewFace`), or null. */
export function loadFontPreview(family: string): Promise<string | null> {
  return loadFontPreviewFace(family).then((preview) => preview?.family ?? null);
}

// ---------------------------------------------------------------------------------------------
// Window services

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  multiple?: boolean;
  directory?: boolean;
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

/** The native open dialog: the chosen path (a list when `multiple`), or null when cancelled. */
export async function showOpenDialog(options: OpenDialogOptions): Promise<string | string[] | null> {
  try {
    return await transport().openDialog(Object.freeze({ ...options }));
  } catch (e) {
    throw asError(e);
  }
}

/** The native save dialog: the chosen path, or null when cancelled. */
export async function showSaveDialog(options: SaveDialogOptions): Promise<string | null> {
  try {
    return await transport().saveDialog(Object.freeze({ ...options }));
  } catch (e) {
    throw asError(e);
  }
}

/** Opens the file manager with the item (or items) selected. */
export async function revealInFolder(paths: string | readonly string[]): Promise<void> {
  try {
    await transport().reveal(typeof paths === "string" ? [paths] : [...paths]);
  } catch (e) {
    throw asError(e);
  }
}

/** Sets the title of the desktop window the page runs in. */
export async function setWindowTitle(title: string): Promise<void> {
  try {
    await transport().setTitle(title);
  } catch (e) {
    throw asError(e);
  }
}
