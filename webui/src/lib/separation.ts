// The vocal separation flow: split the song into stems through the desktop application, store
// them, switch the project to them; load stems for playback and alignment; remove them; and the
// project's cover image. Blobs are deleted only once nothing refers to them any more, so that an
// undo step never brings back the id of a blob that is gone.
import type { SeparationResult } from "./desktop";
import { runSamples16k } from "./runAnalysis";
import { newId, projectSchema, type Project } from "./schema";
import {
  coverImageAtom, currentProjectAtom, editHistoryAtom, editorStore, mediaBlobAtom, separatingSinceAtom,
  separationProgressAtom, stemsReadyAtom, updateProject, vocalsPcm16kAtom, type SeparateProgress,
} from "./state";
import { stemPlayer } from "./stemPlayer";
import { deleteMedia, getMedia, getProject, putMedia, putProject, storedKeys } from "./storage";

export interface SeparationDeps {
  request(media: Blob, onProgress: (p: SeparateProgress) => void): Promise<SeparationResult>;
  notify: { success(text: string): void; error(text: string): void };
  analyse?: (media: Blob) => Promise<{ pcm16k: Float32Array }>;
}

type Store = typeof editorStore;

function blobIdsOf(p: Project): string[] {
  const ids = [p.mediaId];
  if (p.imageId) ids.push(p.imageId);
  if (p.stems) ids.push(p.stems.instrumental, p.stems.vocals);
  return ids;
}

/** Ids of blobs that a stored record, the open project or one of its undo steps still names. */
async function referencedBlobIds(store: Store): Promise<Set<string>> {
  const ids = new Set<string>();
  const open = store.get(currentProjectAtom);
  const history = store.get(editHistoryAtom);
  for (const p of [open, ...history.past, ...history.future]) if (p) blobIdsOf(p).forEach((id) => ids.add(id));
  for (const key of await storedKeys("projects")) {
    const read = projectSchema.safeParse(await getProjectRaw(key));
    if (read.success) blobIdsOf(read.data).forEach((id) => ids.add(id));
  }
  return ids;
}

async function getProjectRaw(id: string): Promise<unknown> {
  try {
    return await getProject(id);
  } catch {
    return undefined;
  }
}

/** Deletes the blobs that nothing refers to any more. */
export async function deleteUnusedBlobs(store: Store, ids: readonly string[]): Promise<void> {
  const used = await referencedBlobIds(store);
  for (const id of ids) if (!used.has(id)) await deleteMedia(id);
}

/** Decodes a project's stems for playback and its vocals for alignment; a missing blob is none. */
export async function loadStems(
  store: Store,
  stems: { instrumental: string; vocals: string },
  analyse: (media: Blob) => Promise<{ pcm16k: Float32Array }> = runSamples16k,
): Promise<void> {
  const [instrumental, vocals] = await Promise.all([getMedia(stems.instrumental), getMedia(stems.vocals)]);
  store.set(stemsReadyAtom, false);
  const stillOpen = () => store.get(currentProjectAtom)?.stems?.vocals === stems.vocals;
  // The player's decoding and the vocals' analysis (in its worker) need nothing of each other.
  const playing = (async () => {
    if (!instrumental || !vocals) return;
    await stemPlayer.load(instrumental, vocals);
    if (stillOpen()) store.set(stemsReadyAtom, true);
  })();
  const analysing = (async () => {
    if (!vocals) return;
    const { pcm16k } = await analyse(vocals);
    if (stillOpen()) store.set(vocalsPcm16kAtom, pcm16k);
  })();
  const [played, analysed] = await Promise.allSettled([playing, analysing]);
  if (played.status === "rejected") throw played.reason;
  if (analysed.status === "rejected") throw analysed.reason;
}

/** Separates the open project's song; resolves true when the stems were made and stored. */
export async function separateVocals(store: Store, deps: SeparationDeps, options: { quiet?: boolean } = {}): Promise<boolean> {
  const p = store.get(currentProjectAtom);
  const media = store.get(mediaBlobAtom);
  if (!p || !media || store.get(separatingSinceAtom) !== null) return false;
  store.set(separatingSinceAtom, Date.now());
  try {
    const { instrumental, vocals } = await deps.request(media, (progress) => store.set(separationProgressAtom, progress));
    const stems = { instrumental: newId(), vocals: newId() };
    await Promise.all([putMedia(stems.instrumental, instrumental), putMedia(stems.vocals, vocals)]);
    if (store.get(currentProjectAtom)?.id === p.id) {
      updateProject((q) => ({ ...q, stems, audioTrack: "instrumental" }));
      if (p.stems) await deleteUnusedBlobs(store, [p.stems.instrumental, p.stems.vocals]);
      await loadStems(store, stems, deps.analyse);
    } else {
      const stored = await getProject(p.id);
      if (stored) await putProject({ ...stored, stems, audioTrack: "instrumental" });
      if (p.stems) await deleteUnusedBlobs(store, [p.stems.instrumental, p.stems.vocals]);
    }
    if (!options.quiet) deps.notify.success(`Separated vocals for “${p.name}”`);
    return true;
  } catch (error) {
    deps.notify.error(error instanceof Error && error.message ? error.message : "Separation failed");
    return false;
  } finally {
    store.set(separatingSinceAtom, null);
    store.set(separationProgressAtom, null);
  }
}

export async function removeStems(store: Store): Promise<void> {
  const stems = store.get(currentProjectAtom)?.stems;
  if (!stems) return;
  updateProject((q) => ({ ...q, stems: null, audioTrack: "original" }));
  store.set(vocalsPcm16kAtom, null);
  store.set(stemsReadyAtom, false);
  stemPlayer.unload();
  await deleteUnusedBlobs(store, [stems.instrumental, stems.vocals]);
}

export type ImageDecoder = (file: Blob) => Promise<HTMLImageElement | ImageBitmap>;

/** Takes a chosen file as the cover image; resolves false when it is not a readable image. */
export async function chooseCoverImage(store: Store, file: Blob, decode: ImageDecoder): Promise<boolean> {
  let image: HTMLImageElement | ImageBitmap;
  try {
    image = await decode(file);
  } catch {
    return false;
  }
  const previous = store.get(currentProjectAtom)?.imageId ?? null;
  const id = newId();
  await putMedia(id, file);
  store.set(coverImageAtom, image);
  updateProject((q) => ({ ...q, imageId: id, style: { ...q.style, background: { ...q.style.background, useMedia: true } } }));
  if (previous) await deleteUnusedBlobs(store, [previous]);
  return true;
}

export async function removeCoverImage(store: Store): Promise<void> {
  const previous = store.get(currentProjectAtom)?.imageId ?? null;
  store.set(coverImageAtom, null);
  updateProject((q) => (q.imageId === null ? q : { ...q, imageId: null }));
  if (previous) await deleteUnusedBlobs(store, [previous]);
}

