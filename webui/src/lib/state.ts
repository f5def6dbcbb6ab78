// The editor's shared state: one store for the page, holding the open project and everything the
// editor's views and flows share, plus the operations through which the project changes.
// Records are never modified in place; a change makes a new record that shares every unchanged
// part, so readers, the autosave and the undo history detect changes by identity.
import { atom, createStore } from "jotai";
import type { AudioAnalysis } from "./analysis";
import type { Project, Style, StyleGroup, Template } from "./schema";

/** Progress of a separation, as the native side reports it. */
export interface SeparateProgress {
  stage: string;
  progress: number;
}

/** Progress of a whole-lyrics alignment run. */
export interface AlignProgress {
  stage: "separate" | "vocals" | "align";
  /** Wall-clock start of the run, milliseconds. */
  started: number;
  /** Whether the run began by separating the vocals. */
  separating: boolean;
}

export interface EditHistory {
  past: Project[];
  future: Project[];
  key: string | null;
  at: number;
}

export const emptyHistory: EditHistory = Object.freeze({ past: [], future: [], key: null, at: 0 }) as EditHistory;

/** Most snapshots that undo can go back through. */
export const historyLimit = 100;
/** Changes with one history key closer together than this make one undo step. */
export const coalesceMs = 1200;

export const editorStore = createStore();

export const currentProjectAtom = atom<Project | null>(null);
export const currentAnalysisAtom = atom<AudioAnalysis | null>(null);
export const loadErrorAtom = atom<string | null>(null);
export const mediaBlobAtom = atom<Blob | null>(null);
export const mediaUrlAtom = atom<string | null>(null);
export const coverImageAtom = atom<ImageBitmap | HTMLImageElement | null>(null);
export const userTemplatesAtom = atom<Template[]>([]);
export const systemFontFamiliesAtom = atom<string[]>([]);
export const isPlayingAtom = atom(false);
export const timelineZoomAtom = atom(80);
export const selectedLineIdAtom = atom<string | null>(null);
export const activeLineIdAtom = atom<string | null>(null);
export const aligningTargetAtom = atom<null | "all" | string>(null);
export const alignProgressAtom = atom<AlignProgress | null>(null);
export const stemsReadyAtom = atom(false);
export const vocalsPcm16kAtom = atom<Float32Array | null>(null);
export const separatingSinceAtom = atom<number | null>(null);
export const separationProgressAtom = atom<SeparateProgress | null>(null);
export const isMutedAtom = atom(false);
export const editHistoryAtom = atom<EditHistory>(emptyHistory);

const noLines: Project["lines"] = Object.freeze([]) as unknown as Project["lines"];

export const currentStyleAtom = atom((get) => get(currentProjectAtom)?.style);
export const currentLinesAtom = atom((get) => get(currentProjectAtom)?.lines ?? noLines);
export const currentDurationAtom = atom(
  (get) => get(currentAnalysisAtom)?.duration ?? get(currentProjectAtom)?.duration ?? 0,
);

function withSnapshot(past: Project[], snapshot: Project): Project[] {
  return [...past.slice(-(historyLimit - 1)), snapshot];
}

/**
 * Applies `change` to the open project as one undo step (or as part of the running step when
 * `key` repeats within 1200 ms) and stamps `updatedAt`. A change that returns the same record
 * records nothing.
 */
export function updateProject(change: (project: Project) => Project, key: string | null = null): void {
  const store = editorStore;
  const p = store.get(currentProjectAtom);
  if (!p) return;
  const q = change(p);
  if (q === p) return;
  const h = store.get(editHistoryAtom);
  const now = Date.now();
  const continues = key !== null && key === h.key && now - h.at < coalesceMs;
  store.set(editHistoryAtom, {
    past: continues ? h.past : withSnapshot(h.past, p),
    future: [],
    key,
    at: now,
  });
  store.set(currentProjectAtom, { ...q, updatedAt: now });
}

/** Records `snapshot` as the undo target without changing the open project. */
export function pushHistory(snapshot: Project): void {
  const h = editorStore.get(editHistoryAtom);
  editorStore.set(editHistoryAtom, { past: withSnapshot(h.past, snapshot), future: [], key: null, at: 0 });
}

/** Applies `change` without recording it and without stamping `updatedAt`. */
export function patchProject(change: (project: Project) => Project): void {
  const p = editorStore.get(currentProjectAtom);
  if (!p) return;
  editorStore.set(currentProjectAtom, change(p));
}

export function undo(): void {
  const p = editorStore.get(currentProjectAtom);
  const h = editorStore.get(editHistoryAtom);
  const s = h.past[h.past.length - 1];
  if (!p || !s) return;
  editorStore.set(editHistoryAtom, { past: h.past.slice(0, -1), future: [p, ...h.future], key: null, at: 0 });
  editorStore.set(currentProjectAtom, s);
}

export function redo(): void {
  const p = editorStore.get(currentProjectAtom);
  const h = editorStore.get(editHistoryAtom);
  const s = h.future[0];
  if (!p || !s) return;
  editorStore.set(editHistoryAtom, { past: [...h.past, p], future: h.future.slice(1), key: null, at: 0 });
  editorStore.set(currentProjectAtom, s);
}

/**
 * Sets one style field as a hand edit: one undo step keyed by the field, `templateId` cleared.
 * Setting the value the field already holds changes nothing.
 */
export function setStyle<G extends StyleGroup, F extends keyof Style[G]>(group: G, field: F, value: Style[G][F]): void {
  updateProject((p) => {
    if (p.style[group][field] === value) return p;
    return { ...p, templateId: null, style: { ...p.style, [group]: { ...p.style[group], [field]: value } } };
  }, `style.${group}.${String(field)}`);
}

/** The value of one style field of the open project, or undefined without one. */
export function styleValue<G extends StyleGroup, F extends keyof Style[G]>(
  style: Style | undefined,
  group: G,
  field: F,
): Style[G][F] | undefined {
  return style?.[group][field];
}
