// The level meter of the zoom column: the analysed mix at the playhead, redrawn on every animation
// frame straight from the clock and the analysis, without re-rendering.
import { useEffect, useRef } from "react";
import { playbackClock } from "@/lib/clock";
import { currentAnalysisAtom, editorStore } from "@/lib/state";
import { drawLevelMeter, initialMeter, instantLevel, stepMeter } from "@/lib/timelineMeter";

export function LevelMeter() {
  const ref = useRef<HTMLCanvasElement>(null);

  useEffect(() => {
    let state = initialMeter();
    let previous = performance.now() / 1000;
    let frame = 0;
    const tick = () => {
      frame = requestAnimationFrame(tick);
      const canvas = ref.current;
      if (!canvas || canvas.clientWidth === 0 || canvas.clientHeight === 0) return;
      const now = performance.now() / 1000;
      const dt = now - previous;
      previous = now;
      const pcm = editorStore.get(currentAnalysisAtom)?.pcm16k;
      state = stepMeter(state, instantLevel(pcm, playbackClock.time(), playbackClock.paused), now, dt);
      const ctx = canvas.getContext("2d");
      if (!ctx) return;
      const r = window.devicePixelRatio || 1;
      const W = canvas.clientWidth;
      const H = canvas.clientHeight;
      const w = Math.round(W * r);
      const h = Math.round(H * r);
      if (canvas.width !== w) canvas.width = w;
      if (canvas.height !== h) canvas.height = h;
      ctx.setTransform(r, 0, 0, r, 0, 0);
      ctx.clearRect(0, 0, W, H);
      drawLevelMeter(ctx, W, H, state);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, []);

  return <canvas ref={ref} data-slot="level-meter" className="block h-full w-full" />;
}
