// Prints where the video export's time goes, as multiples of real time, at 1280 × 720 and
// 1920 × 1080, 30 fps, H.264, for the default template and the heaviest built-in one ("Aurora"):
// - drawing alone: every frame drawn and rasterised (a frame taken from the canvas), no encoder;
// - plain frames: the same encoder with the same settings fed frames drawn in advance (one second
//   of the export's frames replayed over the length), the encoder's own limit, with the muxing
//   (finalize) timed apart;
// - audio: the song's soundtrack encoded alone, as the export does beside the frames;
// - one at a time: drawing and encoding with every frame's hand-over awaited before the next is
//   drawn, without the soundtrack, against the export itself, which encodes the audio beside
//   the frames.
// Targets on 8 cores: 1080p30 ≥ 1.5× real time with the default template and ≥ 1× with the
// heaviest; 720p30 ≥ 3×; with the default template the export takes at most 1.3 times the time of
// the plain frames. Every figure of one line comes from one run, alternated, best of two, so that
// a busy moment of the machine weighs on no side alone.
// Runs in Chromium (`npx vitest bench --run --project browser src/lib/exporter/video.bench.ts`).
import { BufferTarget, CanvasSource, Mp4OutputFormat, Output } from "mediabunny";
import { bench, describe } from "vitest";
import { createAnalysisFrame, sampleAnalysis } from "@/lib/analysis";
import { ensureFontsLoaded, lyricFont, LyricRenderer } from "@/lib/renderer";
import type { Style } from "@/lib/schema";
import { builtinTemplates } from "@/lib/themes";
import { audioBufferToWav, encodeAacM4a } from "./audio";
import { exportQualities, exportSize, exportVideo, keyFrameSeconds, videoQuality } from "./video";
import { analysisOf, projectOf, toneBuffer } from "./videoFixtures";

const seconds = 10;
const fps = 30;
const inBrowser = typeof VideoEncoder !== "undefined" && typeof OffscreenCanvas !== "undefined";

function sceneOf(resolution: number, style: Style) {
  const { width, height } = exportSize("landscape", resolution);
  const project = projectOf(seconds, { style });
  const canvas = new OffscreenCanvas(width, height);
  const ctx = canvas.getContext("2d", { alpha: false })!;
  const renderer = new LyricRenderer(ctx);
  const analysis = analysisOf(seconds);
  renderer.set({ width, height, style, lines: project.lines, title: project.title, artist: project.artist, duration: seconds, analysis, image: null, mode: "audio" });
  return { width, height, canvas, ctx, renderer, analysis, project };
}

function videoOutput(canvas: OffscreenCanvas, width: number, height: number) {
  const output = new Output({ format: new Mp4OutputFormat({ fastStart: "in-memory" }), target: new BufferTarget() });
  const source = new CanvasSource(canvas, {
    codec: "avc",
    quality: videoQuality("avc", width, height, exportQualities.high),
    keyFrameInterval: keyFrameSeconds,
  });
  output.addVideoTrack(source, { frameRate: fps });
  return { output, source };
}

async function timedExport(resolution: number, style: Style): Promise<number> {
  const project = projectOf(seconds, { style });
  const started = performance.now();
  await exportVideo({
    project,
    analysis: analysisOf(seconds),
    media: audioBufferToWav(toneBuffer(seconds)),
    mix: null,
    image: null,
    settings: { aspect: "landscape", resolution, fps, quality: "high", container: "mp4", codec: "avc" },
    onProgress: () => undefined,
    signal: new AbortController().signal,
  });
  return (performance.now() - started) / 1000;
}

/** Seconds for the plain frames, and of them the muxing at the end. */
async function timedPlainFrames(resolution: number, style: Style): Promise<{ total: number; mux: number }> {
  const { width, height, canvas, ctx, renderer, analysis } = sceneOf(resolution, style);
  // One second of frames while the lyrics run, drawn before the clock starts.
  const frame = createAnalysisFrame();
  const drawn: ImageBitmap[] = [];
  for (let k = 0; k < fps; k++) {
    const s = 2 + k / fps;
    renderer.draw(s, sampleAnalysis(analysis, s, frame));
    drawn.push(canvas.transferToImageBitmap());
  }
  const { output, source } = videoOutput(canvas, width, height);
  await output.start();
  const started = performance.now();
  for (let t = 0; t < seconds * fps; t++) {
    ctx.drawImage(drawn[t % fps], 0, 0);
    await source.add(t / fps, 1 / fps);
  }
  source.close();
  const muxing = performance.now();
  await output.finalize();
  const end = performance.now();
  for (const b of drawn) b.close();
  return { total: (end - started) / 1000, mux: (end - muxing) / 1000 };
}

/** Seconds to draw and rasterise every frame with no encoder at all. */
async function timedDrawing(resolution: number, style: Style): Promise<number> {
  const { canvas, renderer, analysis } = sceneOf(resolution, style);
  const frame = createAnalysisFrame();
  const started = performance.now();
  for (let t = 0; t < seconds * fps; t++) {
    renderer.draw(t / fps, sampleAnalysis(analysis, t / fps, frame));
    // Canvas drawing is deferred; taking the frame is what makes it happen.
    new VideoFrame(canvas, { timestamp: t }).close();
  }
  return (performance.now() - started) / 1000;
}

/** Seconds to draw and encode every frame, each hand-over awaited before the next frame. */
async function timedOneAtATime(resolution: number, style: Style): Promise<number> {
  const { width, height, canvas, renderer, analysis } = sceneOf(resolution, style);
  const { output, source } = videoOutput(canvas, width, height);
  await output.start();
  const frame = createAnalysisFrame();
  const started = performance.now();
  for (let t = 0; t < seconds * fps; t++) {
    renderer.draw(t / fps, sampleAnalysis(analysis, t / fps, frame));
    await source.add(t / fps, 1 / fps);
  }
  source.close();
  await output.finalize();
  return (performance.now() - started) / 1000;
}

async function timedAudio(): Promise<number> {
  const tone = toneBuffer(seconds);
  const started = performance.now();
  await encodeAacM4a(tone);
  return (performance.now() - started) / 1000;
}

const speed = (took: number) => `${(seconds / took).toFixed(2)}×`;

const heaviest = builtinTemplates.find((t) => t.id === "builtin:aurora")!;
const cases: [number, string, Style][] = [
  [720, "default template", builtinTemplates[0].style],
  [1080, "default template", builtinTemplates[0].style],
  [1080, `heaviest template (${heaviest.name})`, heaviest.style],
];

describe.skipIf(!inBrowser)("video export speed", () => {
  for (const [resolution, name, style] of cases) {
    bench(
      `export ${resolution}p30 H.264, ${name}`,
      async () => {
        // The editor's preview has loaded the fonts long before an export; so does the bench.
        await ensureFontsLoaded(lyricFont(style, style.text.size));
        const best = { exported: Infinity, plain: Infinity, mux: Infinity, drawing: Infinity, single: Infinity, audio: Infinity };
        for (let round = 0; round < 2; round++) {
          const plain = await timedPlainFrames(resolution, style);
          best.plain = Math.min(best.plain, plain.total);
          best.mux = Math.min(best.mux, plain.mux);
          best.exported = Math.min(best.exported, await timedExport(resolution, style));
          best.drawing = Math.min(best.drawing, await timedDrawing(resolution, style));
          best.single = Math.min(best.single, await timedOneAtATime(resolution, style));
          best.audio = Math.min(best.audio, await timedAudio());
        }
        console.log(
          `${resolution}p30 H.264, ${name}, ${navigator.hardwareConcurrency} cores: export ${speed(best.exported)} real time; ` +
            `drawing alone ${speed(best.drawing)}, plain frames ${speed(best.plain)} (muxing ${(best.mux * 1000).toFixed(0)} ms), ` +
            `audio alone ${speed(best.audio)}; export takes ${(best.exported / best.plain).toFixed(2)}× the plain frames' time; ` +
            `one frame at a time, no audio ${speed(best.single)} (export / that: ${(best.single / best.exported).toFixed(2)}× the speed)`,
        );
      },
      { iterations: 1, warmupIterations: 0, time: 0, warmupTime: 0 },
    );
  }
});
