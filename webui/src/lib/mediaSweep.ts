// Removing media blobs that nothing names any more: replaced stems and covers whose undo steps are
// gone, stems of a project deleted while they were made, a song whose record could not be stored.
import type { Project } from "./schema";
import { currentProjectAtom, editHistoryAtom, type editorStore } from "./state";
import { deleteMedia, holdsSince, mediaHoldsReleased, storedKeys, storedProjectValues, whileMediaUnheld } from "./storage";

type Store = typeof editorStore;

const isId = (value: unknown): value is string => typeof value === "string" && value !== "";

/**
 * The blob ids a project record names. Read from the stored value as it is, so that a record
 * which no longer passes its schema keeps its blobs too.
 */
export function blobIdsOf(value: unknown): string[] {
  if (typeof value !== "object" || value === null) return [];
  const p = value as Record<string, unknown>;
  const ids = [p.mediaId, p.imageId];
  if (typeof p.stems === "object" && p.stems !== null) {
    const stems = p.stems as Record<string, unknown>;
    ids.push(stems.instrumental, stems.vocals);
  }
  return ids.filter(isId);
}

export interface SweepOptions {
  /** Whether the editor's undo steps still count (false once the editor has closed). */
  history?: boolean;
}

/**
 * Deletes every media blob that no stored project, nor the editor's open project or (unless told
 * otherwise) one of its undo steps, names. Waits for flows of this window that are storing blobs,
 * and starts again when one begins during the look; does nothing (null) while another window has
 * an editor open or is storing blobs. Gives the ids deleted.
 */
export function sweepOrphanMedia(store: Store | null, options: SweepOptions = {}): Promise<string[] | null> {
  return whileMediaUnheld(() => sweep(store, options));
}

/**
 * Ids of the blobs that a stored record, the editor's open project or (unless `history` is false)
 * one of its undo steps names.
 */
export async function namedBlobIds(store: Store | null, history = true): Promise<Set<string>> {
  const used = new Set<string>();
  for (const value of await storedProjectValues()) blobIdsOf(value).forEach((id) => used.add(id));
  if (store) {
    const steps = store.get(editHistoryAtom);
    const kept: (Project | null)[] = [store.get(currentProjectAtom)];
    if (history) kept.push(...steps.past, ...steps.future);
    for (const p of kept) blobIdsOf(p).forEach((id) => used.add(id));
  }
  return used;
}

async function sweep(store: Store | null, options: SweepOptions): Promise<string[]> {
  for (;;) {
    const mark = await mediaHoldsReleased();
    const keys = await storedKeys("media");
    const used = await namedBlobIds(store, options.history !== false);
    if (holdsSince(mark)) continue;
    const orphans = keys.filter((id) => !used.has(id));
    for (const id of orphans) await deleteMedia(id).catch(() => undefined);
    return orphans;
  }
}
