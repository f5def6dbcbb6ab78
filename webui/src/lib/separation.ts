// The vocal separation flow: split the song into stems through the desktop application, store
// them, switch the project to them; load stems for playback and alignment; remove them; and the
// project's cover image. Blobs are deleted only once nothing refers to them any more, so that an
// undo step never brings back the id of a blob that is gone.
import type { SeparationResult } from "./desktop";
import { runSamples16k } from "./runAnalysis";
import { namedBlobIds } from "./mediaSweep";
import { newId, type Project } from "./schema";
import {
  coverImageAtom, currentProjectAtom, editorStore, mediaBlobAtom, separatingSinceAtom,
  separationProgressAtom, stemsReadyAtom, updateProject, vocalsPcm16kAtom, type SeparateProgress,
} from "./state";
import { stemPlayer } from "./stemPlayer";
import { deleteMedia, editorAutosaves, getMedia, getProject, putMedia, putProject, withMediaHold } from "./storage";

export interface SeparationDeps {
  request(media: Blob, onProgress: (p: SeparateProgress) => void): Promise<SeparationResult>;
  notify: { success(text: string): void; error(text: string): void };
  analyse?: (media: Blob) => Promise<{ pcm16k: Float32Array }>;
}

type Store = typeof editorStore;

/** Deletes the blobs that nothing refers to any more. */
export async function deleteUnusedBlobs(store: Store, ids: readonly string[]): Promise<void> {
  const used = await namedBlobIds(store);
  for (const id of ids) if (!used.has(id)) await deleteMedia(id);
}

type Stems = { instrumental: string; vocals: string };

// The vocal stem id of the stems loaded (or loading) into the player and the alignment's samples;
// null when none are. Lets undo and redo tell whether the record's stems are the ones in play.
let stemsInPlay: string | null = null;

/** Empties the stem player and the vocal samples. */
export function unloadStems(store: Store): void {
  stemsInPlay = null;
  store.set(vocalsPcm16kAtom, null);
  store.set(stemsReadyAtom, false);
  stemPlayer.unload();
}

/** Decodes a project's stems for playback and its vocals for alignment; a missing blob is none. */
export async function loadStems(
  store: Store,
  stems: Stems,
  analyse: (media: Blob) => Promise<{ pcm16k: Float32Array }> = runSamples16k,
): Promise<void> {
  stemsInPlay = stems.vocals;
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
    const open = await withMediaHold(async () => {
      await Promise.all([putMedia(stems.instrumental, instrumental), putMedia(stems.vocals, vocals)]);
      // The editor state keeps the last project after its page has closed: only an editor that
      // still shows the project takes the stems; otherwise they go into the stored record.
      if (store.get(currentProjectAtom)?.id === p.id && editorAutosaves(p.id)) {
        stemsInPlay = stems.vocals; // loaded just below, not by the undo follower
        updateProject((q) => ({ ...q, stems, audioTrack: "instrumental" }));
        return true;
      }
      const stored = await getProject(p.id);
      if (stored) await putProject({ ...stored, stems, audioTrack: "instrumental" });
      // The project was deleted meanwhile: nothing will ever name these stems.
      else for (const id of [stems.instrumental, stems.vocals]) await deleteMedia(id);
      return false;
    });
    if (p.stems) await deleteUnusedBlobs(store, [p.stems.instrumental, p.stems.vocals]);
    if (open) await loadStems(store, stems, deps.analyse);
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
  unloadStems(store);
  updateProject((q) => ({ ...q, stems: null, audioTrack: "original" }));
  await deleteUnusedBlobs(store, [stems.instrumental, stems.vocals]);
}

export type ImageDecoder = (file: Blob) => Promise<HTMLImageElement | ImageBitmap>;

// The blob id of each decoded cover shown, so that undo and redo can tell whether the cover on
// show is the one that the record names.
const coverIds = new WeakMap<object, string>();

/** Shows a decoded cover image as the one of blob `id`. */
export function showCover(store: Store, image: HTMLImageElement | ImageBitmap | null, id: string | null): void {
  if (image && id) coverIds.set(image, id);
  store.set(coverImageAtom, image);
}

function coverOnShow(store: Store): string | null | undefined {
  const image = store.get(coverImageAtom);
  return image ? coverIds.get(image) : null;
}

export interface MediaFollowDeps {
  decodeImage: ImageDecoder;
  loadStems?: (stems: Stems) => Promise<void>;
}

/**
 * Keeps the cover on show and the stems in play in step with the open record when a change that
 * loaded nothing itself (undo and redo) gives the record another cover or other stems. Returns the
 * function that stops following.
 */
export function followRecordMedia(store: Store, deps: MediaFollowDeps): () => void {
  const load = deps.loadStems ?? ((stems: Stems) => loadStems(store, stems));
  let before = store.get(currentProjectAtom);
  return store.sub(currentProjectAtom, () => {
    const p = store.get(currentProjectAtom);
    const last = before;
    before = p;
    // An opening loads its own media.
    if (!p || !last || p.id !== last.id) return;
    const imageId = p.imageId;
    if (imageId !== last.imageId && coverOnShow(store) !== imageId) {
      if (!imageId) showCover(store, null, null);
      else {
        void (async () => {
          const blob = await getMedia(imageId);
          const image = blob ? await deps.decodeImage(blob).catch(() => null) : null;
          if (store.get(currentProjectAtom)?.imageId === imageId) showCover(store, image, imageId);
        })();
      }
    }
    const vocals = p.stems?.vocals ?? null;
    if (vocals !== (last.stems?.vocals ?? null) && vocals !== stemsInPlay) {
      if (p.stems) {
        stemsInPlay = vocals;
        void load(p.stems).catch(() => undefined);
      } else unloadStems(store);
    }
  });
}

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
  await withMediaHold(async () => {
    await putMedia(id, file);
    showCover(store, image, id);
    updateProject((q) => ({ ...q, imageId: id, style: { ...q.style, background: { ...q.style.background, useMedia: true } } }));
  });
  if (previous) await deleteUnusedBlobs(store, [previous]);
  return true;
}

export async function removeCoverImage(store: Store): Promise<void> {
  const previous = store.get(currentProjectAtom)?.imageId ?? null;
  showCover(store, null, null);
  updateProject((q) => (q.imageId === null ? q : { ...q, imageId: null }));
  if (previous) await deleteUnusedBlobs(store, [previous]);
}

