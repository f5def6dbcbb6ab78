// Project files (.mlq): one MessagePack map that carries a project record with the bytes of its
// song, cover image and stems (the stems as AAC), written and read here and moved to and from
// disk by the desktop app. Opening a file replaces a stored project with the same id.
import { decode, encode } from "@msgpack/msgpack";
import { readProjectFile, showOpenDialog, showSaveDialog, writeProjectFile, type DialogFilter } from "./desktop";
import { newId, projectSchema, type Project } from "./schema";
import { currentProjectAtom, editorStore } from "./state";
import { deleteMedia, getMedia, getProject, putMedia, putProject } from "./storage";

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

/** The stem as AAC in MP4, converting it in the store the first time. */
export async function stemAsAac(id: string): Promise<Blob> {
  const stem = await getMedia(id);
  if (!stem) throw new Error(missingStemMessage);
  if (stem.type === "audio/mp4") return stem;
  // The decoder and encoder (the media container library) are fetched on first use, not with
  // the page: the interface's first screen does not need them.
  const { decodeAudioFile, encodeAacM4a } = await import("./exporter/audio");
  const aac = await encodeAacM4a(await decodeAudioFile(stem));
  await putMedia(id, aac);
  return aac;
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

function readBlob(entry: unknown): Blob {
  if (!isMap(entry) || typeof entry.type !== "string" || !(entry.data instanceof Uint8Array)) {
    throw new Error(damagedFileMessage);
  }
  return new Blob([entry.data as Uint8Array<ArrayBuffer>], { type: entry.type });
}

/**
 * Reads a project file and stores it, replacing a stored project with the same id and its blobs.
 * Nothing is stored unless the whole file is readable, and a stored project keeps its blobs until
 * the imported record has taken its place.
 */
export async function importProjectFile(bytes: ArrayBuffer | Uint8Array, path: string): Promise<Project> {
  let file: unknown;
  try {
    file = decode(bytes);
  } catch {
    throw new Error(notAProjectMessage);
  }
  if (!isMap(file) || file.format !== projectFormatTag) throw new Error(notAProjectMessage);
  if (typeof file.version === "number" && file.version > projectFileVersion) throw new Error(newerVersionMessage);

  const media = readBlob(file.media);
  const image = file.image == null ? null : readBlob(file.image);
  let stems: { instrumental: Blob; vocals: Blob } | null = null;
  if (file.stems != null) {
    if (!isMap(file.stems)) throw new Error(damagedFileMessage);
    stems = { instrumental: readBlob(file.stems.instrumental), vocals: readBlob(file.stems.vocals) };
  }

  const ids = {
    media: newId(),
    image: image ? newId() : null,
    stems: stems ? { instrumental: newId(), vocals: newId() } : null,
  };
  const savedAt = Date.now();
  const fromFile = isMap(file.project) ? file.project : {};
  const read = projectSchema.parse({
    ...fromFile,
    mediaId: ids.media,
    imageId: ids.image,
    stems: ids.stems,
    file: { path, savedAt },
  });
  const previous = await getProject(read.id);
  const project: Project = { ...read, updatedAt: Math.min(read.updatedAt, savedAt) };

  const stored: string[] = [];
  try {
    const put = async (id: string, blob: Blob) => {
      await putMedia(id, blob);
      stored.push(id);
    };
    await put(ids.media, media);
    if (ids.image && image) await put(ids.image, image);
    if (ids.stems && stems) {
      await put(ids.stems.instrumental, stems.instrumental);
      await put(ids.stems.vocals, stems.vocals);
    }
    await putProject(project);
  } catch (e) {
    for (const id of stored) await deleteMedia(id).catch(() => undefined);
    throw e;
  }

  if (previous) {
    // The new record is in place; what is left of the old one is only unreferenced media.
    const old = [previous.mediaId, previous.imageId, previous.stems?.instrumental, previous.stems?.vocals];
    for (const id of old) if (id) await deleteMedia(id).catch(() => undefined);
  }
  return project;
}

const projectExtension = /\.mlq$/i;

/**
 * Writes the open project to its file, asking for a path when it has none or when `saveAs` is
 * set. True when written; false without a project or when the user cancels the dialog.
 */
export async function saveProjectFile(store: EditorStore = editorStore, saveAs = false): Promise<boolean> {
  const p = store.get(currentProjectAtom);
  if (!p) return false;
  // Edits made from here on are not in the file, so they must count as unsaved.
  const readAt = Date.now();
  let path = saveAs ? null : (p.file?.path ?? null);
  if (!path) {
    const chosen = await showSaveDialog({ defaultPath: `${p.name || "Untitled"}.mlq`, filters: [...projectFileFilters] });
    if (!chosen) return false;
    path = projectExtension.test(chosen) ? chosen : `${chosen}.mlq`;
  }
  await writeProjectFile(path, await encodeProjectFile(p));
  const stamp = { path, savedAt: Math.max(readAt, p.updatedAt) };
  // The user may have opened another project meanwhile; the stamp belongs to this one only.
  store.set(currentProjectAtom, (current) => (current && current.id === p.id ? { ...current, file: stamp } : current));
  return true;
}

/** Opens a project file (asking for it when no path is given); the imported project's id, or null. */
export async function openProjectFile(path?: string): Promise<string | null> {
  if (path === undefined) {
    const chosen = await showOpenDialog({ multiple: false, directory: false, filters: [...projectFileFilters] });
    const first = Array.isArray(chosen) ? chosen[0] : chosen;
    if (!first) return null;
    path = first;
  }
  const bytes = await readProjectFile(path);
  return (await importProjectFile(bytes, path)).id;
}

/** True when the project was never written to a file or has changed since. */
export function hasUnsavedChanges(p: Project): boolean {
  return !p.file || p.updatedAt > p.file.savedAt;
}
