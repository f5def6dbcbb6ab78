// The scrolling, zoomable lane area: the ruler, the lyric lane with its line blocks, the vocal lane,
// the audio lane, the canvas behind them and the playhead, which follows playback.
import { useAtomValue } from "jotai";
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { flushSync } from "react-dom";
import type React from "react";
import { formatTime, playbackClock } from "@/lib/clock";
import {
  currentDurationAtom, currentLinesAtom, editorStore, isPlayingAtom, selectedLineIdAtom, timelineZoomAtom,
} from "@/lib/state";
import {
  audioLaneHeight, audioLaneTop, clampZoom, contentWidth, followScroll, lyricsLaneHeight, lyricsLaneTop, rulerHeight,
  timeAtClientX, vocalsLaneTop, wheelZoom,
} from "@/lib/timeline";
import { projectHasStemsAtom } from "./atoms";
import { LineBlock } from "./LineBlock";
import { MuteLane } from "./MuteLane";
import { TimelineCanvas } from "./TimelineCanvas";
import { startTimingDrag } from "./timingDrag";
import { registerTimelineScroller, setTimelineZoom, zoomEvent } from "./zoom";

interface ViewRecord {
  left: number;
  width: number;
  height: number;
}

export function Timeline() {
  const opts = { store: editorStore };
  const zoom = useAtomValue(timelineZoomAtom, opts);
  const lines = useAtomValue(currentLinesAtom, opts);
  const duration = useAtomValue(currentDurationAtom, opts);
  const selectedLineId = useAtomValue(selectedLineIdAtom, opts);
  const hasStems = useAtomValue(projectHasStemsAtom, opts);
  const isPlaying = useAtomValue(isPlayingAtom, opts);
  const [scroller, setScroller] = useState<HTMLDivElement | null>(null);
  const [view, setView] = useState<ViewRecord>({ left: 0, width: 0, height: 0 });
  const playhead = useRef<HTMLDivElement>(null);
  const playheadLabel = useRef<HTMLSpanElement>(null);
  const zoomRef = useRef(zoom);
  zoomRef.current = zoom;

  useLayoutEffect(() => {
    if (!scroller) return;
    const unregister = registerTimelineScroller(scroller);
    const observer = new ResizeObserver(() => {
      setView({ left: scroller.scrollLeft, width: scroller.clientWidth, height: scroller.clientHeight });
    });
    observer.observe(scroller);
    const onZoom = (e: Event) => {
      const detail = (e as CustomEvent<number>).detail;
      flushSync(() => editorStore.set(timelineZoomAtom, detail));
    };
    scroller.addEventListener(zoomEvent, onZoom);
    const onScroll = () => setView((v) => (v.left === scroller.scrollLeft ? v : { ...v, left: scroller.scrollLeft }));
    scroller.addEventListener("scroll", onScroll, { passive: true });
    const onWheel = (e: WheelEvent) => {
      if (e.ctrlKey || e.metaKey) {
        e.preventDefault();
        const current = Number(scroller.dataset.zoom) || zoomRef.current;
        setTimelineZoom(clampZoom(wheelZoom(current, e.deltaY)), e.clientX - scroller.getBoundingClientRect().left);
      } else if (Math.abs(e.deltaY) > Math.abs(e.deltaX)) {
        e.preventDefault();
        scroller.scrollLeft += e.deltaY;
      }
    };
    scroller.addEventListener("wheel", onWheel, { passive: false });
    return () => {
      unregister();
      observer.disconnect();
      scroller.removeEventListener(zoomEvent, onZoom);
      scroller.removeEventListener("scroll", onScroll);
      scroller.removeEventListener("wheel", onWheel);
    };
  }, [scroller]);

  useEffect(() => {
    if (!scroller) return;
    return playbackClock.subscribe((t) => {
      const x = t * zoom;
      if (playhead.current) playhead.current.style.transform = `translateX(${x}px)`;
      if (playheadLabel.current) playheadLabel.current.textContent = formatTime(t);
      if (playbackClock.paused) return;
      const next = followScroll(x, scroller.scrollLeft, scroller.clientWidth);
      if (next !== null) scroller.scrollLeft = next;
    });
  }, [scroller, zoom]);

  const seekTo = useCallback(
    (clientX: number) => {
      if (!scroller) return;
      playbackClock.seek(timeAtClientX(clientX, scroller.getBoundingClientRect().left, scroller.scrollLeft, zoomRef.current));
    },
    [scroller],
  );

  const onRulerDown = (e: React.PointerEvent<HTMLDivElement>) => {
    e.currentTarget.setPointerCapture?.(e.pointerId);
    seekTo(e.clientX);
  };
  const onRulerMove = (e: React.PointerEvent<HTMLDivElement>) => {
    if (e.buttons === 1) seekTo(e.clientX);
  };
  const onLanePress = (e: React.PointerEvent<HTMLDivElement>) => seekTo(e.clientX);

  const audioTop = audioLaneTop(hasStems);
  const width = contentWidth(view.width, duration, zoom);

  return (
    <div
      ref={setScroller}
      data-slot="timeline"
      data-zoom={zoom}
      className="relative h-full w-full overflow-x-auto overflow-y-hidden overscroll-x-none bg-background select-none"
    >
      <div data-slot="timeline-content" className="relative h-full" style={{ width }}>
        <div className="pointer-events-none sticky left-0 top-0 h-full" style={{ width: view.width }}>
          <TimelineCanvas left={view.left} width={view.width} height={view.height} zoom={zoom} duration={duration} hasStems={hasStems} />
        </div>
        <div
          data-slot="timeline-ruler"
          className="absolute left-0 top-0 z-10 w-full cursor-text"
          style={{ height: rulerHeight }}
          onPointerDown={onRulerDown}
          onPointerMove={onRulerMove}
        />
        <div
          data-slot="lyrics-lane"
          className="absolute left-0 z-10 w-full"
          style={{ top: lyricsLaneTop, height: lyricsLaneHeight }}
          onPointerDown={onLanePress}
        >
          {lines.map((line) => (
            <LineBlock key={line.id} line={line} zoom={zoom} selected={line.id === selectedLineId} onDrag={startTimingDrag} />
          ))}
        </div>
        {hasStems ? <MuteLane zoom={zoom} top={vocalsLaneTop} seekTo={seekTo} scroller={scroller} /> : null}
        <div
          data-slot="audio-lane"
          className="absolute left-0 z-10 w-full"
          style={{ top: audioTop, height: audioLaneHeight }}
          onPointerDown={onLanePress}
        />
        <div
          ref={playhead}
          data-slot="playhead"
          className="pointer-events-none absolute left-0 top-0 z-20 h-full w-px bg-primary"
          style={{ transform: "translateX(0px)" }}
        >
          <div
            className="absolute right-full bottom-0 w-16 transition-opacity duration-200"
            style={{ top: rulerHeight, opacity: isPlaying ? 1 : 0, background: "linear-gradient(to left, color-mix(in srgb, var(--primary) 20%, transparent), transparent)" }}
          />
          <span
            ref={playheadLabel}
            data-slot="playhead-time"
            className="absolute top-2 left-0 -translate-x-1/2 rounded-full bg-primary px-1.5 font-mono text-[10px] leading-[19px] text-primary-foreground tabular-nums ring-2 ring-background"
          >
            0:00.00
          </span>
        </div>
      </div>
    </div>
  );
}
