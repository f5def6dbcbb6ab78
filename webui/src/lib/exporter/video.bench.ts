// Prints the video export's speed as a multiple of real time at 1280 × 720 and 1920 × 1080,
// 30 fps, H.264, default template, next to a raw encode measured in the same run: the same
// canvas-capturing encoder fed with one second of the export's frames drawn in advance, replayed
// over the same length, so that only the drawing of the frames is left out.
// Targets: export ≥ 85 % of the raw encode speed; ≥ 1× real time at 1080p30 on 8 cores.
// Runs in Chromium (`npm run bench`); elsewhere it is skipped.
import { BufferTarget, CanvasSource, Mp4OutputFormat, Output } from "mediabunny";
import { bench, describe } from "vitest";
import { createAnalysisFrame, sampleAnalysis } from "@/lib/analysis";
import { ensureFontsLoaded, lyricFont, LyricRenderer } from "@/lib/renderer";
import { audioBufferToWav } from "./audio";
import { exportQualities, exportSize, exportVideo, keyFrameSeconds, videoQuality } from "./video";
import { analysisOf, projectOf, toneBuffer } from "./videoFixtures";

const seconds = 10;
const fps = 30;
const inBrowser = typeof VideoEncoder !== "undefined" && typeof OffscreenCanvas !== "undefined";

async function timedExport(resolution: number): Promise<number> {
  const project = projectOf(seconds);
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

async function timedRawEncode(resolution: number): Promise<number> {
  const { width, height } = exportSize("landscape", resolution);
  const project = projectOf(seconds);
  // The editor's preview has loaded the fonts long before an export; so does the bench.
  await ensureFontsLoaded(lyricFont(project.style, project.style.text.size));
  const analysis = analysisOf(seconds);
  const canvas = new OffscreenCanvas(width, height);
  const ctx = canvas.getContext("2d", { alpha: false })!;
  const renderer = new LyricRenderer(ctx);
  renderer.set({ width, height, style: project.style, lines: project.lines, title: project.title, artist: project.artist, duration: seconds, analysis, image: null, mode: "audio" });
  // One second of frames while the lyrics run, drawn before the clock starts.
  const frame = createAnalysisFrame();
  const drawn: ImageBitmap[] = [];
  for (let k = 0; k < fps; k++) {
    const s = 2 + k / fps;
    renderer.draw(s, sampleAnalysis(analysis, s, frame));
    drawn.push(canvas.transferToImageBitmap());
  }
  const output = new Output({ format: new Mp4OutputFormat({ fastStart: "in-memory" }), target: new BufferTarget() });
  const source = new CanvasSource(canvas, {
    codec: "avc",
    quality: videoQuality("avc", width, height, exportQualities.high),
    keyFrameInterval: keyFrameSeconds,
  });
  output.addVideoTrack(source, { frameRate: fps });
  await output.start();
  const started = performance.now();
  for (let t = 0; t < seconds * fps; t++) {
    ctx.drawImage(drawn[t % fps], 0, 0);
    await source.add(t / fps, 1 / fps);
  }
  source.close();
  await output.finalize();
  const took = (performance.now() - started) / 1000;
  for (const b of drawn) b.close();
  return took;
}

/** Seconds to draw and capture every frame of the song with no encoder at all. */
async function timedDrawing(resolution: number): Promise<number> {
  const { width, height } = exportSize("landscape", resolution);
  const project = projectOf(seconds);
  const analysis = analysisOf(seconds);
  const canvas = new OffscreenCanvas(width, height);
  const renderer = new LyricRenderer(canvas.getContext("2d", { alpha: false })!);
  renderer.set({ width, height, style: project.style, lines: project.lines, title: project.title, artist: project.artist, duration: seconds, analysis, image: null, mode: "audio" });
  const frame = createAnalysisFrame();
  const started = performance.now();
  for (let t = 0; t < seconds * fps; t++) {
    renderer.draw(t / fps, sampleAnalysis(analysis, t / fps, frame));
    // Canvas drawing is deferred; taking the frame is what makes it happen.
    new VideoFrame(canvas, { timestamp: t }).close();
  }
  return (performance.now() - started) / 1000;
}

const speed = (took: number) => `${(seconds / took).toFixed(2)}×`;

describe.skipIf(!inBrowser)("video export speed", () => {
  for (const resolution of [720, 1080]) {
    bench(
      `export ${resolution}p30 H.264, default template (target ≥ 85 % of raw encode${resolution === 1080 ? ", ≥ 1× real time on 8 cores" : ""})`,
      async () => {
        // Two alternating rounds, the better of each kept, so that a busy moment of the machine
        // weighs on neither side alone.
        let raw = Infinity;
        let exported = Infinity;
        for (let round = 0; round < 2; round++) {
          raw = Math.min(raw, await timedRawEncode(resolution));
          exported = Math.min(exported, await timedExport(resolution));
        }
        const drawing = await timedDrawing(resolution);
        console.log(
          `${resolution}p30 H.264 on ${navigator.hardwareConcurrency} cores: export ${speed(exported)} real time, ` +
            `raw encode ${speed(raw)}, export at ${((100 * raw) / exported).toFixed(0)} % of raw; ` +
            `drawing the frames alone ${speed(drawing)}`,
        );
      },
      { iterations: 1, warmupIterations: 0, time: 0, warmupTime: 0 },
    );
  }
});
