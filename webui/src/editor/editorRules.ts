// The editor page's rules that need no view: the keyboard shortcuts, the autosave watch, the
// bottom panel's resize limits and the project opening sequence.
import { playbackClock } from "@/lib/clock";
import { getMedia, getProject, holdProjectWrite, listTemplates, putProject, autoAlignKey } from "@/lib/storage";
import type { Project, Template } from "@/lib/schema";
import {
  coverImageAtom, currentAnalysisAtom, currentProjectAtom, editHistoryAtom, editorStore, emptyHistory, loadErrorAtom,
  mediaBlobAtom, mediaUrlAtom, redo, selectedLineIdAtom, stemsReadyAtom, systemFontFamiliesAtom, undo,
  userTemplatesAtom, vocalsPcm16kAtom,
} from "@/lib/state";
import { stemPlayer } from "@/lib/stemPlayer";
import type { AudioAnalysis } from "@/lib/analysis";

/** Whether a key's target is a place where keys belong to the text or control under them. */
export function isTypingTarget(target: EventTarget | null): boolean {
  if (typeof Element === "undefined" || !(target instanceof Element)) return false;
  return target.closest("input, textarea, select, [contenteditable=''], [contenteditable='true'], [role=slider]") !== null;
}

/** Handles one key-down of the editor; returns whether it acted. */
export function handleEditorKey(e: KeyboardEvent): boolean {
  if (isTypingTarget(e.target)) return false;
  const mod = e.ctrlKey || e.metaKey;
  const key = e.key.toLowerCase();
  if (mod && key === "z") {
    e.preventDefault();
    if (e.shiftKey) redo();
    else undo();
    return true;
  }
  if (mod && key === "y") {
    e.preventDefault();
    redo();
    return true;
  }
  if (e.code === "Space") {
    e.preventDefault();
    playbackClock.toggle();
    return true;
  }
  if (e.key === "ArrowLeft" || e.key === "ArrowRight") {
    if (e.target instanceof Element && e.target.closest("[role=tablist], [role=radiogroup], [role=group]")) return false;
    e.preventDefault();
    const step = (e.shiftKey ? 5 : 1) * (e.key === "ArrowLeft" ? -1 : 1);
    playbackClock.seek(playbackClock.time() + step);
    return true;
  }
  if (e.key === "Home") {
    e.preventDefault();
    playbackClock.seek(0);
    return true;
  }
  return false;
}

export const bottomPanelInitial = 232;
export const bottomPanelMin = 160;

/** The bottom panel's height while dragging: never below 160 px nor above 0.6 of the window. */
export function resizedPanelHeight(startHeight: number, travelDown: number, windowHeight: number): number {
  return Math.max(bottomPanelMin, Math.min(startHeight - travelDown, windowHeight * 0.6));
}

/**
 * Writes the open project 400 ms after the last of a burst of changes. A write still waiting when
 * another project (or none) is opened, or when the watch ends, is made at once: no edit is dropped.
 * An import that replaces the open project's record settles the waiting write first and then
 * retires the editor's copy, which is never written again. Returns the function that ends it,
 * which resolves once the last write has finished.
 */
export function watchAutosave(write: (p: Project) => Promise<void> = putProject, delayMs = 400): () => Promise<void> {
  let seen = editorStore.get(currentProjectAtom);
  let waiting: Project | null = null;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let retired: string | null = null;
  let release: (() => void) | null = null;
  let heldId: string | null = null;
  const inFlight = new Set<Promise<void>>();

  const start = (p: Project) => {
    if (p.id === retired) return;
    const done = write(p).catch(() => undefined);
    inFlight.add(done);
    void done.then(() => inFlight.delete(done));
  };
  const cancel = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
    waiting = null;
  };
  const flush = async () => {
    const p = waiting;
    cancel();
    if (p) start(p);
    await Promise.all([...inFlight]);
  };
  const hold = (id: string | null) => {
    if (id === heldId) return;
    release?.();
    release = null;
    heldId = id;
    if (id !== null) {
      release = holdProjectWrite(id, {
        flush,
        retire: () => {
          cancel();
          retired = id;
        },
      });
    }
  };
  hold(seen?.id ?? null);

  const unsubscribe = editorStore.sub(currentProjectAtom, () => {
    const p = editorStore.get(currentProjectAtom);
    if (p === seen) return;
    seen = p;
    if (waiting && waiting.id !== p?.id) void flush();
    else cancel();
    if (p?.id !== retired) retired = null;
    hold(p?.id ?? null);
    if (!p) return;
    waiting = p;
    timer = setTimeout(() => void flush(), delayMs);
  });
  return () => {
    unsubscribe();
    cancel();
    const p = editorStore.get(currentProjectAtom);
    if (p) start(p);
    hold(null);
    return Promise.all([...inFlight]).then(() => undefined);
  };
}

export interface OpeningDeps {
  analyse(media: Blob): Promise<AudioAnalysis>;
  loadImage(blob: Blob): Promise<HTMLImageElement | ImageBitmap>;
  systemFonts(): Promise<string[]>;
  loadStems(project: Project): void;
  alignProject(): void;
  goHome(message: string): void;
  createUrl(blob: Blob): string;
  revokeUrl(url: string): void;
  session?: Pick<Storage, "getItem" | "removeItem">;
}

/** Opens the stored project `id` into the editor state; returns the closing function. */
export function openProject(id: string, deps: OpeningDeps, onReady: (ready: boolean) => void): () => void {
  const store = editorStore;
  let live = true;
  let url: string | null = null;
  store.set(currentProjectAtom, null);
  store.set(currentAnalysisAtom, null);
  store.set(loadErrorAtom, null);
  store.set(coverImageAtom, null);
  store.set(vocalsPcm16kAtom, null);
  store.set(stemsReadyAtom, false);
  stemPlayer.unload();
  store.set(selectedLineIdAtom, null);
  store.set(editHistoryAtom, emptyHistory);
  onReady(false);

  void (async () => {
    const p = await getProject(id);
    if (!live) return;
    if (!p) return deps.goHome("Project not found");
    const [media, image, templates] = await Promise.all([
      getMedia(p.mediaId),
      p.imageId ? getMedia(p.imageId) : Promise.resolve(null),
      listTemplates(),
    ]);
    if (!live) return;
    if (!media) return deps.goHome("The media for this project is missing");
    const cover = image ? await deps.loadImage(image).catch(() => null) : null;
    if (!live) return;
    const fonts = await deps.systemFonts().catch(() => [] as string[]);
    if (!live) return;
    url = deps.createUrl(media);
    store.set(currentProjectAtom, p);
    store.set(coverImageAtom, cover);
    store.set(mediaBlobAtom, media);
    store.set(mediaUrlAtom, url);
    store.set(userTemplatesAtom, templates as Template[]);
    store.set(systemFontFamiliesAtom, fonts);
    onReady(true);
    if (p.stems) deps.loadStems(p);
    try {
      const analysis = await deps.analyse(media);
      if (!live) return;
      store.set(currentAnalysisAtom, analysis);
      const session = deps.session ?? sessionStorage;
      if (session.getItem(autoAlignKey) === p.id) {
        session.removeItem(autoAlignKey);
        if (p.lyrics.trim() !== "" && p.lines.length === 0) deps.alignProject();
      }
    } catch (error) {
      if (live) store.set(loadErrorAtom, error instanceof Error ? error.message : String(error));
    }
  })().catch(() => {
    // An invalid stored record stops the opening; the page keeps its loading indicator.
  });

  return () => {
    live = false;
    if (url) deps.revokeUrl(url);
    store.set(mediaUrlAtom, null);
    store.set(mediaBlobAtom, null);
  };
}

/** Decodes an image blob into an element whose source is an object URL of it. */
export function loadImage(blob: Blob): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error("Could not load image"));
    img.src = URL.createObjectURL(blob);
  });
}
