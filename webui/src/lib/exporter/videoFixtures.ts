// Songs, analyses and projects made on the spot for the export's tests and benchmark.
import { BufferTarget, CanvasSource, Mp4OutputFormat, Output, Quality } from "mediabunny";
import { bandCount, framesPerSecond, type AudioAnalysis } from "@/lib/analysis";
import { defaultStyle, type LyricLine, type Project } from "@/lib/schema";

/** A 440 Hz tone. */
export function toneBuffer(seconds: number, rate = 44100, channels = 2): AudioBuffer {
  const buffer = new AudioBuffer({ numberOfChannels: channels, length: Math.round(seconds * rate), sampleRate: rate });
  for (let c = 0; c < channels; c++) {
    const data = buffer.getChannelData(c);
    for (let k = 0; k < data.length; k++) data[k] = 0.3 * Math.sin((2 * Math.PI * 440 * k) / rate);
  }
  return buffer;
}

/** An analysis of the given length with a steady beat, so that the beat-driven layers move. */
export function analysisOf(duration: number): AudioAnalysis {
  const frames = Math.ceil(duration * framesPerSecond);
  const wave = (k: number) => 0.5 + 0.5 * Math.sin(k / 4);
  const series = () => Float32Array.from({ length: frames }, (_v, k) => wave(k));
  return {
    duration,
    frames,
    bars: Float32Array.from({ length: frames * bandCount }, (_v, k) => wave(k % 97)),
    bass: series(),
    kick: series(),
    shake: series(),
    strikes: new Float32Array(0),
    peaks: series(),
    pcm16k: new Float32Array(0),
  };
}

/** A silent-film MP4: H.264 frames of a moving gradient, no audio track. */
export async function videoOnlyFile(seconds: number, width = 320, height = 180, fps = 30): Promise<Blob> {
  const canvas = new OffscreenCanvas(width, height);
  const ctx = canvas.getContext("2d")!;
  const output = new Output({ format: new Mp4OutputFormat({ fastStart: "in-memory" }), target: new BufferTarget() });
  const source = new CanvasSource(canvas, { codec: "avc", quality: new Quality({ bitrate: 500_000 }) });
  output.addVideoTrack(source, { frameRate: fps });
  await output.start();
  for (let k = 0; k < Math.round(seconds * fps); k++) {
    ctx.fillStyle = `hsl(${(k * 7) % 360} 70% 50%)`;
    ctx.fillRect(0, 0, width, height);
    await source.add(k / fps, 1 / fps);
  }
  source.close();
  await output.finalize();
  return new Blob([output.target.buffer!], { type: "video/mp4" });
}

/** Lines of two-word phrases every two seconds over the length. */
export function linesOver(duration: number): LyricLine[] {
  const lines: LyricLine[] = [];
  for (let t = 0.5, n = 0; t + 1.6 < duration; t += 2, n++) {
    lines.push({
      id: `line-${n}`,
      words: [
        { text: "សួស្តី", start: t, end: t + 0.7 },
        { text: "ពិភពលោក", start: t + 0.8, end: t + 1.5 },
      ],
    });
  }
  return lines;
}

/** A project of the default template with lines over the length. */
export function projectOf(duration: number, changes: Partial<Project> = {}): Project {
  return {
    id: "export-test",
    name: "My Song",
    title: "Song",
    artist: "Artist",
    mode: "audio",
    mediaId: "media",
    mediaName: "song.m4a",
    imageId: null,
    stems: null,
    audioTrack: "original",
    alignSource: "vocals",
    vocals: { level: 1, mutes: [] },
    duration,
    aspect: "landscape",
    lyrics: "",
    lines: linesOver(duration),
    style: defaultStyle(),
    templateId: null,
    thumb: null,
    createdAt: 0,
    updatedAt: 0,
    file: null,
    ...changes,
  };
}
