// The live rendering of the lyric video at the playback position. The canvas keeps one renderer
// for as long as it exists; frames are drawn only when the playback clock calls.
import { useAtomValue } from "jotai";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { playbackClock } from "@/lib/clock";
import { ensureFontsLoaded, LyricRenderer } from "@/lib/renderer";
import {
  activeLineIdAtom,
  coverImageAtom,
  currentAnalysisAtom,
  currentDurationAtom,
  currentLinesAtom,
  currentProjectAtom,
  currentStyleAtom,
  editorStore,
  patchProject,
} from "@/lib/state";
import { fontsFor, PreviewDriver } from "./previewDriver";
import { canvasPixels, thumbnailWidth } from "./previewRules";

const opts = { store: editorStore };

/** Draws the canvas scaled into a 480 px wide JPEG and stores it as the project's thumbnail. */
export function storeThumbnail(canvas: HTMLCanvasElement): void {
  const thumb = document.createElement("canvas");
  thumb.width = thumbnailWidth;
  thumb.height = Math.round((thumbnailWidth * canvas.height) / canvas.width);
  const ctx = thumb.getContext("2d");
  if (!ctx) return;
  ctx.drawImage(canvas, 0, 0, thumb.width, thumb.height);
  let url: string;
  try {
    url = thumb.toDataURL("image/jpeg", 0.75);
  } catch {
    // A canvas that cannot be read keeps the previous thumbnail.
    return;
  }
  patchProject((p) => (p.thumb === url ? p : { ...p, thumb: url }));
}

export function PreviewCanvas({ width, height }: { width: number; height: number }) {
  const project = useAtomValue(currentProjectAtom, opts);
  const style = useAtomValue(currentStyleAtom, opts);
  const lines = useAtomValue(currentLinesAtom, opts);
  const duration = useAtomValue(currentDurationAtom, opts);
  const analysis = useAtomValue(currentAnalysisAtom, opts);
  const image = useAtomValue(coverImageAtom, opts);
  const title = project?.title ?? "";
  const artist = project?.artist ?? "";
  const mode = project?.mode ?? "audio";

  const pixels = canvasPixels(width, height, typeof window === "undefined" ? 1 : window.devicePixelRatio);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const [driver, setDriver] = useState<PreviewDriver | null>(null);

  useLayoutEffect(() => {
    const canvas = canvasRef.current;
    const ctx = canvas?.getContext("2d", { alpha: false });
    if (!canvas || !ctx) return;
    const next = new PreviewDriver(new LyricRenderer(ctx), {
      clock: playbackClock,
      now: () => performance.now(),
      thumbnail: () => storeThumbnail(canvas),
      activeLine: {
        get: () => editorStore.get(activeLineIdAtom),
        set: (id) => editorStore.set(activeLineIdAtom, id),
      },
    });
    setDriver(next);
    const stop = next.start();
    return () => {
      stop();
      setDriver(null);
    };
  }, []);

  useLayoutEffect(() => {
    if (!driver || !style) return;
    driver.setScene({ width: pixels.width, height: pixels.height, style, lines, title, artist, duration, analysis, image, mode });
  }, [driver, pixels.width, pixels.height, style, lines, title, artist, duration, analysis, image, mode]);

  useEffect(() => {
    if (!driver || !style) return;
    let current = true;
    Promise.all(fontsFor(style).map(([font, sample]) => ensureFontsLoaded(font, sample))).then(() => {
      if (current) driver.relayout();
    });
    return () => {
      current = false;
    };
  }, [driver, style]);

  return (
    <canvas
      ref={canvasRef}
      data-slot="preview-canvas"
      width={pixels.width}
      height={pixels.height}
      style={{ width, height }}
      className="block cursor-pointer bg-black shadow-lg"
      onClick={() => playbackClock.toggle()}
    />
  );
}
