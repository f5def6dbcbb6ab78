// The vocal lane: draw a muted region by dragging, move or resize one by its body or edges, remove
// one with its button or Delete; a click on the empty lane seeks.
import { useAtomValue } from "jotai";
import { X } from "lucide-react";
import { memo, useEffect, useState } from "react";
import type React from "react";
import { normalizeMutes } from "@/lib/mutes";
import type { MuteRegion } from "@/lib/schema";
import { currentProjectAtom, editorStore, patchProject, pushHistory, updateProject } from "@/lib/state";
import { black, muteTooltip, mutedStripes, vocalsLaneHeight, white } from "@/lib/timeline";
import {
  dragRegion, drawRegion, passesThreshold, regionLabelMinWidth, removeRegion, withRegion, type RegionDragMode,
} from "@/lib/timelineEdit";
import { projectVocalsAtom } from "./atoms";

export interface MuteLaneProps {
  zoom: number;
  top: number;
  seekTo: (clientX: number) => void;
  scroller: HTMLElement | null;
}

const inset = 4;

/** Whether a key press comes from a place where the user types. */
function fromTextField(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement || target.isContentEditable;
}

function listen(target: Element, pointerId: number, onMove: (e: PointerEvent) => void, onEnd: (e: PointerEvent, cancelled: boolean) => void) {
  const move = (e: Event) => {
    if ((e as PointerEvent).pointerId === pointerId) onMove(e as PointerEvent);
  };
  const end = (e: Event) => {
    if ((e as PointerEvent).pointerId !== pointerId) return;
    target.removeEventListener("pointermove", move);
    target.removeEventListener("pointerup", end);
    target.removeEventListener("pointercancel", end);
    onEnd(e as PointerEvent, e.type === "pointercancel");
  };
  target.addEventListener("pointermove", move);
  target.addEventListener("pointerup", end);
  target.addEventListener("pointercancel", end);
}

export const MuteLane = memo(function MuteLane({ zoom, top, seekTo, scroller }: MuteLaneProps) {
  const { mutes } = useAtomValue(projectVocalsAtom, { store: editorStore });
  const [preview, setPreview] = useState<MuteRegion | null>(null);
  const [selected, setSelected] = useState<number | null>(null);
  const selection = selected !== null && selected < mutes.length ? selected : null;

  const timeAt = (clientX: number) => {
    if (!scroller) return 0;
    return Math.max(0, (clientX - scroller.getBoundingClientRect().left + scroller.scrollLeft) / zoom);
  };

  const remove = (index: number) => {
    updateProject((p) => removeRegion(p, index));
    setSelected(null);
  };

  useEffect(() => {
    if (selection === null) return;
    const onKey = (e: KeyboardEvent) => {
      if (fromTextField(e.target)) return;
      if (e.key === "Delete" || e.key === "Backspace") {
        e.preventDefault();
        updateProject((p) => removeRegion(p, selection));
        setSelected(null);
      } else if (e.key === "Escape") {
        setSelected(null);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [selection]);

  const onLanePress = (e: React.PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    const lane = e.currentTarget;
    const t0 = timeAt(e.clientX);
    lane.setPointerCapture?.(e.pointerId);
    setSelected(null);
    listen(
      lane,
      e.pointerId,
      (m) => {
        const t = timeAt(m.clientX);
        setPreview({ start: Math.min(t0, t), end: Math.max(t0, t) });
      },
      (u, cancelled) => {
        setPreview(null);
        // A cancelled stroke has no trustworthy end: it neither draws nor seeks.
        if (cancelled) return;
        const t1 = timeAt(u.clientX);
        const project = editorStore.get(currentProjectAtom);
        if (!project || drawRegion(project, t0, t1) === null) {
          seekTo(u.clientX);
          return;
        }
        updateProject((p) => drawRegion(p, t0, t1) ?? p);
      },
    );
  };

  const onRegionPress = (e: React.PointerEvent<HTMLElement>, index: number, mode: RegionDragMode) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    setSelected(index);
    const snapshot = editorStore.get(currentProjectAtom);
    const region = snapshot?.vocals.mutes[index];
    if (!snapshot || !region) return;
    const target = e.currentTarget;
    const pressX = e.clientX;
    target.setPointerCapture?.(e.pointerId);
    let begun = false;
    listen(
      target,
      e.pointerId,
      (m) => {
        const dx = m.clientX - pressX;
        if (!begun && !passesThreshold(dx)) return;
        begun = true;
        const next = dragRegion(region, mode, dx / zoom);
        patchProject((p) => ({ ...withRegion(p, snapshot.vocals.mutes, index, next), updatedAt: Date.now() }));
      },
      () => {
        // A cancel ends the drag like a release, so the list is normal again and the drag can be undone.
        if (!begun) return;
        patchProject((p) => ({ ...p, vocals: { ...p.vocals, mutes: normalizeMutes(p.vocals.mutes) }, updatedAt: Date.now() }));
        pushHistory(snapshot);
      },
    );
  };

  return (
    <div
      data-slot="mute-lane"
      className="absolute left-0 z-10 w-full cursor-crosshair"
      style={{ top, height: vocalsLaneHeight }}
      onPointerDown={onLanePress}
    >
      {mutes.map((region, i) => {
        const width = Math.max(4, (region.end - region.start) * zoom);
        return (
          <div
            key={i}
            data-slot="mute-region"
            data-selected={selection === i || undefined}
            title={muteTooltip(region)}
            className="group absolute cursor-grab rounded-[4px] active:cursor-grabbing"
            style={{
              top: inset,
              bottom: inset,
              left: region.start * zoom,
              width,
              background: mutedStripes,
              borderLeft: `1px solid ${white(0.4)}`,
              borderRight: `1px solid ${white(0.4)}`,
              boxShadow: selection === i ? `inset 0 0 0 1.5px ${white(1)}` : undefined,
            }}
            onPointerDown={(ev) => onRegionPress(ev, i, "move")}
          >
            {width > regionLabelMinWidth ? (
              <span className="pointer-events-none absolute top-1 left-1.5 text-[10px] font-strong" style={{ color: white(0.85) }}>
                Muted
              </span>
            ) : null}
            <RegionHandle side="left" onPointerDown={(ev) => onRegionPress(ev, i, "start")} />
            <RegionHandle side="right" onPointerDown={(ev) => onRegionPress(ev, i, "end")} />
            <button
              type="button"
              aria-label="Remove muted region"
              className="group/remove absolute top-0.5 right-1 z-10 hidden size-4 items-center justify-center rounded-sm group-hover:flex"
              style={{ background: black(0.6), color: white(1) }}
              onPointerDown={(ev) => ev.stopPropagation()}
              onClick={(ev) => {
                ev.stopPropagation();
                remove(i);
              }}
            >
              <X className="size-3 opacity-80 group-hover/remove:opacity-100" strokeWidth={2.5} />
            </button>
          </div>
        );
      })}
      {preview ? (
        <div
          data-slot="mute-preview"
          className="pointer-events-none absolute rounded-[4px]"
          style={{
            top: inset,
            bottom: inset,
            left: preview.start * zoom,
            width: (preview.end - preview.start) * zoom,
            background: mutedStripes,
            border: `1px dashed ${white(0.6)}`,
          }}
        />
      ) : null}
    </div>
  );
});

function RegionHandle({ side, onPointerDown }: { side: "left" | "right"; onPointerDown: (e: React.PointerEvent<HTMLElement>) => void }) {
  return (
    <div
      data-slot={`mute-${side === "left" ? "start" : "end"}-handle`}
      className="absolute top-0 bottom-0 z-[1] w-2 cursor-ew-resize opacity-0 hover:opacity-100"
      style={{ [side]: 0, background: white(0.4) }}
      onPointerDown={onPointerDown}
    />
  );
}
