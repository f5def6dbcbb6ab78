// The browser storage: one IndexedDB database "melodara" with the stores "projects", "media" and
// "templates", opened once per page, and the per-window "mq-auto-align" key of sessionStorage.
// Records are read through their schemas when they come out; what the editor writes is stored as
// it is. Failures reject with the platform's error; this layer adds no wording.
import { del, entries, get, set, type UseStore } from "idb-keyval";
import { projectSchema, templateSchema, type Project, type Template } from "./schema";

export const databaseName = "melodara";
export const storeNames = ["projects", "media", "templates"] as const;
export type StoreName = (typeof storeNames)[number];

/** The sessionStorage key holding the id of a project to align once its song is analysed. */
export const autoAlignKey = "mq-auto-align";

let database: Promise<IDBDatabase> | null = null;

function request<T>(req: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
  });
}

function openDatabase(): Promise<IDBDatabase> {
  if (!database) {
    const req = indexedDB.open(databaseName, 1);
    req.onupgradeneeded = () => {
      for (const name of storeNames) {
        if (!req.result.objectStoreNames.contains(name)) req.result.createObjectStore(name);
      }
    };
    database = request(req).then((db) => {
      // Another window upgrading the database closes this connection; the next call reopens.
      db.onversionchange = () => {
        db.close();
        database = null;
      };
      return db;
    });
    database.catch(() => {
      database = null;
    });
  }
  return database;
}

function storeOf(name: StoreName): UseStore {
  return (mode, callback) =>
    openDatabase().then((db) => callback(db.transaction(name, mode).objectStore(name)));
}

const projects = storeOf("projects");
const media = storeOf("media");
const templates = storeOf("templates");

/** Forgets the open connection (tests use it after deleting the database). */
export function closeStorage(): void {
  const open = database;
  database = null;
  void open?.then((db) => db.close(), () => undefined);
}

/** Every stored project that passes its schema, newest `updatedAt` first (ties in key order). */
export async function listProjects(): Promise<Project[]> {
  const kept: Project[] = [];
  for (const [, value] of await entries(projects)) {
    const read = projectSchema.safeParse(value);
    if (read.success) kept.push(read.data);
  }
  return kept.sort((a, b) => b.updatedAt - a.updatedAt);
}

/** The stored project read strictly: null when absent, the validation error when invalid. */
export async function getProject(id: string): Promise<Project | null> {
  const value = await get(id, projects);
  return value === undefined ? null : projectSchema.parse(value);
}

export function putProject(project: Project): Promise<void> {
  return set(project.id, project, projects);
}

/** Removes the record, then its song, cover image and stems, each step after the last. */
export async function deleteProject(project: Project): Promise<void> {
  await del(project.id, projects);
  await del(project.mediaId, media);
  if (project.imageId) await del(project.imageId, media);
  if (project.stems) {
    await del(project.stems.instrumental, media);
    await del(project.stems.vocals, media);
  }
}

export function putMedia(id: string, blob: Blob): Promise<void> {
  return set(id, blob, media);
}

export async function getMedia(id: string): Promise<Blob | null> {
  const value = await get<Blob>(id, media);
  return value ?? null;
}

export function deleteMedia(id: string): Promise<void> {
  return del(id, media);
}

/** Every stored user template that passes its schema, oldest `createdAt` first. */
export async function listTemplates(): Promise<Template[]> {
  const kept: Template[] = [];
  for (const [, value] of await entries(templates)) {
    const read = templateSchema.safeParse(value);
    if (read.success) kept.push(read.data);
  }
  return kept.sort((a, b) => a.createdAt - b.createdAt);
}

export function putTemplate(template: Template): Promise<void> {
  return set(template.id, template, templates);
}

export function deleteTemplate(id: string): Promise<void> {
  return del(id, templates);
}

/** Every key of one store, in key order (for checks of what a cascade left). */
export async function storedKeys(name: StoreName): Promise<string[]> {
  return (await entries(storeOf(name))).map(([key]) => String(key));
}

/** A write of one project that the editor's autosave is holding back. */
export interface HeldProjectWrite {
  /** Writes the held version at once; resolves when every write of it has finished. */
  flush(): Promise<void>;
  /** The stored record was replaced from elsewhere: the held version is stale and never written. */
  retire(): void;
}

const heldWrites = new Map<string, HeldProjectWrite>();

/** Registers the held write of project `id`; gives the function that takes it back. */
export function holdProjectWrite(id: string, held: HeldProjectWrite): () => void {
  heldWrites.set(id, held);
  return () => {
    if (heldWrites.get(id) === held) heldWrites.delete(id);
  };
}

/**
 * Whether an editor page shows project `id` and writes its changes back. The editor state keeps
 * the last project after its page has closed; a flow that finishes later must then write into the
 * stored record instead.
 */
export function editorAutosaves(id: string): boolean {
  return heldWrites.has(id);
}

/** Writes what the autosave holds of project `id` and waits for it (nothing held: at once). */
export async function flushProjectWrite(id: string): Promise<void> {
  await heldWrites.get(id)?.flush();
}

/** Drops what the autosave holds of project `id`, now that its record was replaced. */
export function retireProjectWrite(id: string): void {
  heldWrites.get(id)?.retire();
}

// Flows that store a blob and then the record naming it hold the media store meanwhile, so that
// a sweep never takes their blob for an orphan. Across windows of the page the holds are shared
// web locks, and so is every open editor, whose undo steps name blobs that no other window can
// see; a sweep runs only when it can take the lock alone.
const mediaLockName = "melodara-media";
let mediaHolds = 0;
let holdsStarted = 0;
let holdWaiters: (() => void)[] = [];

function lockManager(): LockManager | null {
  return typeof navigator !== "undefined" && navigator.locks ? navigator.locks : null;
}

async function counted<T>(work: () => Promise<T>): Promise<T> {
  mediaHolds += 1;
  holdsStarted += 1;
  try {
    return await work();
  } finally {
    mediaHolds -= 1;
    if (mediaHolds === 0) {
      const waiters = holdWaiters;
      holdWaiters = [];
      waiters.forEach((wake) => wake());
    }
  }
}

/** Runs `work`, which stores blobs and then names them, as one hold of the media store. */
export function withMediaHold<T>(work: () => Promise<T>): Promise<T> {
  const locks = lockManager();
  return locks ? (locks.request(mediaLockName, { mode: "shared" }, () => counted(work)) as Promise<T>) : counted(work);
}

/** Keeps every window's sweep away while an editor is open here; gives the release. */
export function holdMediaForEditor(): () => void {
  const locks = lockManager();
  if (!locks) return () => undefined;
  let release!: () => void;
  const held = new Promise<void>((resolve) => (release = resolve));
  void locks.request(mediaLockName, { mode: "shared" }, () => held);
  return release;
}

/** Runs `sweep` while no window holds the media store; null, without running it, while one does. */
export async function whileMediaUnheld<T>(sweep: () => Promise<T>): Promise<T | null> {
  const locks = lockManager();
  if (!locks) return sweep();
  return locks.request(mediaLockName, { mode: "exclusive", ifAvailable: true }, (lock) => (lock ? sweep() : null)) as Promise<T | null>;
}

/** Resolves when no hold of this window is running; gives a mark that `holdsSince` compares with. */
export async function mediaHoldsReleased(): Promise<number> {
  while (mediaHolds > 0) await new Promise<void>((wake) => holdWaiters.push(wake));
  return holdsStarted;
}

/** Whether a hold began after the mark, or is running. */
export function holdsSince(mark: number): boolean {
  return mediaHolds > 0 || holdsStarted !== mark;
}

/** Every value of the "projects" store as it is stored, read or not through its schema. */
export async function storedProjectValues(): Promise<unknown[]> {
  return (await entries(projects)).map(([, value]) => value);
}
