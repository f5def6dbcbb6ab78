// Project files (.mlq): one MessagePack map that carries a project record with the bytes of its
// song, cover image and stems (the stems as AAC), written and read here and moved to and from
// disk by the desktop app. Opening a file replaces a stored project with the same id unless the
// stored one has changes the file lacks.
import { decode, encode } from "@msgpack/msgpack";
import { atom } from "jotai";
import { readProjectFile, showOpenDialog, showSaveDialog, writeProjectFile, type DialogFilter } from "./desktop";
import { newId, projectSchema, type Project } from "./schema";
import { describeValidationError } from "./schemaIssues";
import { currentProjectAtom, editorStore } from "./state";
import { deleteMedia, flushProjectWrite, getMedia, getProject, putMedia, putProject, retireProjectWrite, withMediaHold } from "./storage";

export const projectFormatTag = "melodara";
export const projectFileVersion = 1;
export const projectFileFilters: readonly DialogFilter[] = Object.freeze([
  Object.freeze({ name: "Melodara Project", extensions: ["mlq"] }),
]) as readonly DialogFilter[];

export const notAProjectMessage = "This is not a Melodara project";
export const newerVersionMessage = "This project was saved by a newer Melodara; please update";
export const damagedFileMessage = "This project file is damaged";
export const missingSongMessage = "The song for this project is missing";
export const missingStemMessage = "A stem is missing; separate the vocals again";

/** A blob as the file carries it. */
export interface StoredBlob {
  name?: string;
  type: string;
  data: Uint8Array;
}

export interface ProjectFile {
  format: string;
  version: number;
  savedAt: number;
  project: Omit<Project, "mediaId" | "imageId" | "stems" | "file">;
  media: StoredBlob;
  image: StoredBlob | null;
  stems: { instrumental: StoredBlob; vocals: StoredBlob } | null;
}

/** The record's fields that the file carries, in the order it writes them. */
const fileFields = [
  "id", "name", "title", "artist", "mode", "mediaName", "audioTrack", "alignSource", "vocals", "duration", "aspect",
  "lyrics", "lines", "style", "templateId", "thumb", "createdAt", "updatedAt",
] as const satisfies readonly (keyof Project)[];

type EditorStore = typeof editorStore;

export async function toStoredBlob(blob: Blob, name?: string): Promise<StoredBlob> {
  const data = new Uint8Array(await blob.arrayBuffer());
  const type = blob.type || "application/octet-stream";
  return name ? { name, type, data } : { type, data };
}

/** Conversions under way, by stem id: callers that meet one share its result. */
const converting = new Map<string, Promise<Blob>>();

/**
 * The stem as AAC in MP4, converting it in the store the first time. A stem is encoded once:
 * later calls read the converted bytes from the store, and calls during a conversion wait for it.
 */
export function stemAsAac(id: string): Promise<Blob> {
  const running = converting.get(id);
  if (running) return running;
  const conversion = (async () => {
    const stem = await getMedia(id);
    if (!stem) throw new Error(missingStemMessage);
    if (stem.type === "audio/mp4") return stem;
    const { decodeAudioFile, encodeAacM4a } = await import("./exporter/audio");
    const aac = await encodeAacM4a(await decodeAudioFile(stem));
    await putMedia(id, aac);
    return aac;
  })().finally(() => converting.delete(id));
  converting.set(id, conversion);
  return conversion;
}

/** The project file's bytes. Fields present without a value (undefined) are left out like absent ones. */
export async function encodeProjectFile(p: Project): Promise<Uint8Array<ArrayBuffer>> {
  const record: Record<string, unknown> = {};
  for (const field of fileFields) if (field in p) record[field] = p[field];
  const song = await getMedia(p.mediaId);
  if (!song) throw new Error(missingSongMessage);
  const cover = p.imageId ? await getMedia(p.imageId) : null;
  const envelope: ProjectFile = {
    format: projectFormatTag,
    version: projectFileVersion,
    savedAt: Date.now(),
    project: record as ProjectFile["project"],
    media: await toStoredBlob(song, p.mediaName),
    image: cover ? await toStoredBlob(cover) : null,
    stems: null,
  };
  if (p.stems) {
    const instrumental = await toStoredBlob(await stemAsAac(p.stems.instrumental));
    const vocals = await toStoredBlob(await stemAsAac(p.stems.vocals));
    envelope.stems = { instrumental, vocals };
  }
  // Sized up front so that a large song is not copied into ever larger buffers while encoding.
  const blobs = [envelope.media, envelope.image, envelope.stems?.instrumental, envelope.stems?.vocals];
  const size =
    blobs.reduce((n, b) => n + (b ? b.data.byteLength + 64 : 0), 0) +
    new TextEncoder().encode(JSON.stringify(record)).byteLength +
    4096;
  return encode(envelope, { ignoreUndefined: true, initialBufferSize: size });
}

function isMap(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value) && !ArrayBuffer.isView(value);
}

/** The failure of a damaged file, saying what is wrong and where. */
function damaged(what: string): Error {
  return new Error(`${damagedFileMessage}. ${what}.`);
}

function readBlob(entry: unknown, what: string): Blob {
  if (!isMap(entry) || typeof entry.type !== "string" || !(entry.data instanceof Uint8Array)) {
    throw damaged(`Its ${what} is missing or unreadable`);
  }
  return new Blob([entry.data as Uint8Array<ArrayBuffer>], { type: entry.type });
}

/** What an import stored, and the stored project it left in place when that one was newer. */
export interface FileImport {
  /** The record made from the file. */
  project: Project;
  /** A stored project of the file's id with changes the file lacks; the file then came in as a copy. */
  newer: Project | null;
}

/** The name of a file's project imported beside a newer stored version of itself. */
export function copyName(name: string): string {
  return `${name || "Untitled"} (from file)`;
}

/**
 * Reads a project file and stores it. A stored project with the same id is replaced with its
 * blobs when the file holds everything it has; when the stored one changed after the file was
 * written, it stays, and the file comes in beside it as a copy under a fresh id. Nothing is stored
 * unless the whole file is readable, and a stored project keeps its blobs until the imported
 * record has taken its place. A write that the editor's autosave holds for that id is made first,
 * so that the comparison sees the last edit and no late write brings back the replaced record.
 */
export async function importProjectFile(bytes: ArrayBuffer | Uint8Array, path: string): Promise<FileImport> {
  let file: unknown;
  try {
    file = decode(bytes);
  } catch {
    throw new Error(notAProjectMessage);
  }
  if (!isMap(file) || file.format !== projectFormatTag) throw new Error(notAProjectMessage);
  if (typeof file.version === "number" && file.version > projectFileVersion) throw new Error(newerVersionMessage);

  const media = readBlob(file.media, "song");
  const image = file.image == null ? null : readBlob(file.image, "cover image");
  let stems: { instrumental: Blob; vocals: Blob } | null = null;
  if (file.stems != null) {
    if (!isMap(file.stems)) throw damaged("Its stems are unreadable");
    stems = { instrumental: readBlob(file.stems.instrumental, "instrumental stem"), vocals: readBlob(file.stems.vocals, "vocal stem") };
  }

  const ids = {
    media: newId(),
    image: image ? newId() : null,
    stems: stems ? { instrumental: newId(), vocals: newId() } : null,
  };
  const savedAt = Date.now();
  const fromFile = isMap(file.project) ? file.project : {};
  const parsed = projectSchema.safeParse({
    ...fromFile,
    mediaId: ids.media,
    imageId: ids.image,
    stems: ids.stems,
    file: { path, savedAt },
  });
  if (!parsed.success) throw damaged(describeValidationError(parsed.error) ?? "Its project is unreadable");
  const read = parsed.data;
  await flushProjectWrite(read.id);
  const stored = await getProject(read.id);
  // Only changes stamp `updatedAt`, so a stored record stamped later than the file's has edits
  // that the file lacks.
  const newer = stored && stored.updatedAt > read.updatedAt ? stored : null;
  const previous = newer ? null : stored;
  const project: Project = {
    ...read,
    ...(newer ? { id: newId(), name: copyName(read.name) } : {}),
    updatedAt: Math.min(read.updatedAt, savedAt),
  };

  const written: string[] = [];
  await withMediaHold(async () => {
    try {
      const put = async (id: string, blob: Blob) => {
        await putMedia(id, blob);
        written.push(id);
      };
      await put(ids.media, media);
      if (ids.image && image) await put(ids.image, image);
      if (ids.stems && stems) {
        await put(ids.stems.instrumental, stems.instrumental);
        await put(ids.stems.vocals, stems.vocals);
      }
      await putProject(project);
    } catch (e) {
      for (const id of written) await deleteMedia(id).catch(() => undefined);
      throw e;
    }
  });

  if (previous) {
    // An editor still showing the replaced record must not write it back.
    retireProjectWrite(previous.id);
    // The new record is in place; what is left of the old one is only unreferenced media.
    const old = [previous.mediaId, previous.imageId, previous.stems?.instrumental, previous.stems?.vocals];
    for (const id of old) if (id) await deleteMedia(id).catch(() => undefined);
  }
  return { project, newer };
}

const projectExtension = /\.mlq$/i;

/** True while a save runs, from its dialog to the end of the write; one save runs at a time. */
export const projectSavingAtom = atom(false);

export interface SaveNotices {
  /** Called once the path is known, as the file's bytes start being made and written. */
  onWriting?: () => void;
}

/**
 * Writes the open project to its file, asking for a path when it has none or when `saveAs` is
 * set. True when written; false without a project, when the user cancels the dialog, or while
 * another save runs.
 */
export async function saveProjectFile(store: EditorStore = editorStore, saveAs = false, notices: SaveNotices = {}): Promise<boolean> {
  const p = store.get(currentProjectAtom);
  if (!p || store.get(projectSavingAtom)) return false;
  store.set(projectSavingAtom, true);
  try {
    // Edits made from here on are not in the file, so they must count as unsaved.
    const readAt = Date.now();
    let path = saveAs ? null : (p.file?.path ?? null);
    if (!path) {
      const chosen = await showSaveDialog({ defaultPath: `${p.name || "Untitled"}.mlq`, filters: [...projectFileFilters] });
      if (!chosen) return false;
      path = projectExtension.test(chosen) ? chosen : `${chosen}.mlq`;
    }
    notices.onWriting?.();
    await writeProjectFile(path, await encodeProjectFile(p));
    const stamp = { path, savedAt: Math.max(readAt, p.updatedAt) };
    // The user may have opened another project meanwhile; the stamp belongs to this one only.
    store.set(currentProjectAtom, (current) => (current && current.id === p.id ? { ...current, file: stamp } : current));
    return true;
  } finally {
    store.set(projectSavingAtom, false);
  }
}

/** Said when opening a file left a newer stored version of its project in place. */
export interface ImportNotice {
  text: string;
  description: string;
}

export function keptNewerNotice(result: FileImport & { newer: Project }): ImportNotice {
  return {
    text: `Opened “${result.newer.name || "Untitled"}” as you last left it`,
    description: `It has changes that this file lacks, so the file was added beside it as “${result.project.name}”.`,
  };
}

/**
 * Opens a project file (asking for it when no path is given). Gives the id of the project to show
 * (a newer stored version of the file's project rather than the file's copy, with a notice that
 * says so), or null.
 */
export async function openProjectFile(path?: string, notify?: (notice: ImportNotice) => void): Promise<string | null> {
  if (path === undefined) {
    const chosen = await showOpenDialog({ multiple: false, directory: false, filters: [...projectFileFilters] });
    const first = Array.isArray(chosen) ? chosen[0] : chosen;
    if (!first) return null;
    path = first;
  }
  const bytes = await readProjectFile(path);
  const result = await importProjectFile(bytes, path);
  if (!result.newer) return result.project.id;
  notify?.(keptNewerNotice({ ...result, newer: result.newer }));
  return result.newer.id;
}

/** True when the project was never written to a file or has changed since. */
export function hasUnsavedChanges(p: Project): boolean {
  return !p.file || p.updatedAt > p.file.savedAt;
}
