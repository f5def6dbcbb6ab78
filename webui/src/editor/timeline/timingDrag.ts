// The drag starter of the lyric lane: a press on a line's title strip, a word chip or a chip's edge
// handle arms a drag that begins after 3 px, shows its result live and becomes one undo step at
// the release; a press that never moves seeks to the pressed word instead.
import type React from "react";
import { playbackClock } from "@/lib/clock";
import { currentProjectAtom, editorStore, patchProject, pushHistory, selectedLineIdAtom, timelineZoomAtom } from "@/lib/state";
import { dragTiming, passesThreshold, withLineWords, type TimingDragMode } from "@/lib/timelineEdit";

/** Sets the document's cursor for the length of a drag; returns the restorer. */
export function holdCursor(cursor: string): () => void {
  const style = document.documentElement.style;
  const before = style.cursor;
  style.cursor = cursor;
  return () => {
    style.cursor = before;
  };
}

export function startTimingDrag(event: React.PointerEvent<Element>, lineId: string, wordIndex: number, mode: TimingDragMode): void {
  if (event.button !== 0) return;
  event.stopPropagation();
  const snapshot = editorStore.get(currentProjectAtom);
  if (!snapshot) return;
  const lineIndex = snapshot.lines.findIndex((l) => l.id === lineId);
  if (lineIndex < 0) return;
  const zoom = editorStore.get(timelineZoomAtom);
  const target = event.currentTarget;
  const pointerId = event.pointerId;
  const pressX = event.clientX;
  target.setPointerCapture?.(pointerId);
  editorStore.set(selectedLineIdAtom, lineId);

  let begun = false;
  let restoreCursor: (() => void) | null = null;

  const onMove = (e: PointerEvent) => {
    if (e.pointerId !== pointerId) return;
    const dx = e.clientX - pressX;
    if (!begun) {
      if (!passesThreshold(dx)) return;
      begun = true;
      restoreCursor = holdCursor(mode === "start" || mode === "end" ? "ew-resize" : "grabbing");
    }
    const words = dragTiming(snapshot.lines, lineIndex, wordIndex, mode, dx / zoom);
    patchProject((p) => ({ ...withLineWords(p, lineId, words), updatedAt: Date.now() }));
  };
  const onEnd = (e: PointerEvent) => {
    if (e.pointerId !== pointerId) return;
    target.removeEventListener("pointermove", onMove as EventListener);
    target.removeEventListener("pointerup", onEnd as EventListener);
    target.removeEventListener("pointercancel", onEnd as EventListener);
    restoreCursor?.();
    if (begun) {
      pushHistory(snapshot);
      return;
    }
    const line = snapshot.lines[lineIndex];
    const word = line.words[mode === "line" ? 0 : wordIndex];
    if (word) playbackClock.seek(word.start);
  };
  target.addEventListener("pointermove", onMove as EventListener);
  target.addEventListener("pointerup", onEnd as EventListener);
  target.addEventListener("pointercancel", onEnd as EventListener);
}
