// Prints the timeline's figures in Chromium: the redraw time of a 1920 px view over a 10-minute
// song (target < 2 ms at the highest zoom) and the React renders per clock tick (target: none).
// Figures only; nothing here is a timed assertion. Run alone with
//   npx vitest run --project browser src/editor/timeline/timeline.perf.browser.test.tsx
import { Profiler } from "react";
import { afterAll, describe, expect, it } from "vitest";
import { render } from "vitest-browser-react";
import { TooltipProvider } from "@/app/ui/tooltip";
import type { AudioAnalysis } from "@/lib/analysis";
import { playbackClock } from "@/lib/clock";
import { projectSchema } from "@/lib/schema";
import { currentAnalysisAtom, currentProjectAtom, editorStore, timelineZoomAtom, vocalsPcm16kAtom } from "@/lib/state";
import { maxTimelineZoom, minTimelineZoom, vocalEnvelope } from "@/lib/timeline";
import { Timeline, TrackHeaders, ZoomMeterColumn } from ".";
import { paintTimeline } from "./TimelineCanvas";

const duration = 600;
const figures: string[] = [];
afterAll(() => console.log(`\nTimeline figures\n${figures.map((f) => `  ${f}`).join("\n")}\n`));

function noise(n: number, seed: number): Float32Array {
  const out = new Float32Array(n);
  let s = seed >>> 0;
  for (let i = 0; i < n; i++) {
    s = (s * 1664525 + 1013904223) >>> 0;
    out[i] = (s / 2 ** 32) * 2 - 1;
  }
  return out;
}

function percentile(sorted: number[], p: number): number {
  return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
}

describe("timeline figures", () => {
  it("redraws a 1920 px view over a 10-minute song", () => {
    const pcm = noise(duration * 16000, 7);
    const t0 = performance.now();
    const vocals = vocalEnvelope(pcm);
    figures.push(`vocal envelope of 10 min at 16 kHz (once per stem): ${(performance.now() - t0).toFixed(1)} ms`);
    const peaks = noise(duration * 100, 3).map(Math.abs);
    const canvas = document.createElement("canvas");
    canvas.style.width = "1920px";
    document.body.append(canvas);
    for (const zoom of [maxTimelineZoom, 80, minTimelineZoom]) {
      const times: number[] = [];
      const span = Math.max(1, duration * zoom - 1920);
      const runs = 300;
      const start = performance.now();
      for (let k = 0; k < runs; k++) {
        const a = performance.now();
        paintTimeline(canvas, {
          left: ((k * 7919) % runs) / runs * span, width: 1920, height: 196, zoom, duration, hasStems: true,
          peaks, vocals, vocalsOn: true, audioLabel: "song.mp3",
        });
        times.push(performance.now() - a);
      }
      const mean = (performance.now() - start) / runs;
      times.sort((x, y) => x - y);
      figures.push(
        `redraw (script time) at ${zoom} px/s: mean ${mean.toFixed(3)} ms, median ${percentile(times, 0.5).toFixed(3)} ms, ` +
          `p95 ${percentile(times, 0.95).toFixed(3)} ms${zoom === maxTimelineZoom ? " (target < 2 ms)" : ""}`,
      );
    }
    canvas.remove();
    expect(figures.length).toBeGreaterThan(0);
  });

  it("counts React renders per clock tick while playing", async () => {
    const lines = Array.from({ length: 120 }, (_v, i) => ({
      id: `l${i}`,
      words: Array.from({ length: 6 }, (_w, j) => ({ text: `w${j}`, start: i * 5 + j * 0.7, end: i * 5 + j * 0.7 + 0.6 })),
    }));
    editorStore.set(currentProjectAtom, projectSchema.parse({
      id: "p", name: "Song", mode: "audio", mediaId: "m", createdAt: 0, updatedAt: 0, duration, lines,
      stems: { instrumental: "i", vocals: "v" }, vocals: { level: 1, mutes: [{ start: 3, end: 4 }] },
    }));
    editorStore.set(currentAnalysisAtom, { duration, peaks: noise(duration * 100, 5).map(Math.abs), pcm16k: noise(duration * 16000, 9) } as unknown as AudioAnalysis);
    editorStore.set(vocalsPcm16kAtom, noise(duration * 16000, 11));
    editorStore.set(timelineZoomAtom, 80);
    const source = Object.assign(new EventTarget(), {
      currentTime: 0, duration, paused: false, readyState: 4, loop: false, muted: false,
      play: () => Promise.resolve(), pause: () => undefined,
    });
    playbackClock.attach(source);
    let renders = 0;
    const count = () => void renders++;
    await render(
      <TooltipProvider>
        <Profiler id="bottom-panel" onRender={count}>
          <div style={{ display: "flex", width: 2492, height: 220 }}>
            <div style={{ width: 300 }}><TrackHeaders /></div>
            <div style={{ flex: 1, minWidth: 0 }}><Timeline /></div>
            <div style={{ width: 272 }}><ZoomMeterColumn /></div>
          </div>
        </Profiler>
      </TooltipProvider>,
    );
    const frame = () => new Promise<void>((r) => requestAnimationFrame(() => r()));
    for (let i = 0; i < 10; i++) await frame();

    const ticks = 60;
    renders = 0;
    for (let i = 0; i < ticks; i++) {
      source.currentTime += 1 / 60;
      await frame();
    }
    figures.push(`React renders over ${ticks} clock ticks inside the view: ${renders} (${(renders / ticks).toFixed(2)} per tick, target 0)`);

    renders = 0;
    let jumps = 0;
    const scroller = document.querySelector<HTMLElement>("[data-slot=timeline]")!;
    let left = scroller.scrollLeft;
    for (let i = 0; i < 200; i++) {
      source.currentTime += 0.5;
      await frame();
      if (scroller.scrollLeft !== left) jumps++;
      left = scroller.scrollLeft;
    }
    figures.push(`React renders over 200 ticks with ${jumps} follow jumps: ${renders} (the view re-renders once per jump)`);
    playbackClock.detach(source);
    expect(ticks).toBe(60);
  });
});
