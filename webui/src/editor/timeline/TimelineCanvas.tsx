// The timeline's back layer: ruler ticks and labels, lane separators and the two waveform lanes,
// drawn for the visible window whenever an input changes.
import { useAtomValue } from "jotai";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { currentAnalysisAtom, editorStore, vocalsPcm16kAtom } from "@/lib/state";
import { vocalEnvelope } from "@/lib/timeline";
import { drawTimeline, type TimelineCanvasInput } from "@/lib/timelineCanvas";
import { audioLaneLabelAtom, projectVocalsAtom } from "./atoms";

export interface TimelineCanvasProps {
  left: number;
  width: number;
  height: number;
  zoom: number;
  duration: number;
  hasStems: boolean;
}

/** Sizes the backing store to the device pixels, scales to CSS pixels, clears and draws. */
export function paintTimeline(canvas: HTMLCanvasElement, input: TimelineCanvasInput): void {
  if (input.width <= 0 || input.height <= 0) return;
  const ctx = canvas.getContext("2d");
  if (!ctx) return;
  const r = window.devicePixelRatio || 1;
  const w = Math.round(input.width * r);
  const h = Math.round(input.height * r);
  if (canvas.width !== w) canvas.width = w;
  if (canvas.height !== h) canvas.height = h;
  ctx.setTransform(r, 0, 0, r, 0, 0);
  ctx.clearRect(0, 0, input.width, input.height);
  drawTimeline(ctx, input);
}

export function TimelineCanvas({ left, width, height, zoom, duration, hasStems }: TimelineCanvasProps) {
  const opts = { store: editorStore };
  const analysis = useAtomValue(currentAnalysisAtom, opts);
  const pcm = useAtomValue(vocalsPcm16kAtom, opts);
  const label = useAtomValue(audioLaneLabelAtom, opts);
  const vocalsOn = useAtomValue(projectVocalsAtom, opts).level > 0;
  const envelope = useMemo(() => (pcm ? vocalEnvelope(pcm) : null), [pcm]);
  const ref = useRef<HTMLCanvasElement>(null);
  const peaks = analysis?.peaks ?? null;
  // Labels drawn before the typefaces arrive are drawn again once they have loaded.
  const [fontsLoaded, setFontsLoaded] = useState(0);
  useEffect(() => {
    const fonts = document.fonts;
    const onLoaded = () => setFontsLoaded((n) => n + 1);
    fonts.addEventListener("loadingdone", onLoaded);
    return () => fonts.removeEventListener("loadingdone", onLoaded);
  }, []);

  useLayoutEffect(() => {
    const canvas = ref.current;
    if (!canvas) return;
    paintTimeline(canvas, { left, width, height, zoom, duration, hasStems, peaks, vocals: envelope, vocalsOn, audioLabel: label });
  }, [left, width, height, zoom, duration, hasStems, peaks, envelope, vocalsOn, label, fontsLoaded]);

  return <canvas ref={ref} data-slot="timeline-canvas" className="block" style={{ width, height }} />;
}
