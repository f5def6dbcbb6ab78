// The export in Chromium: the codecs it offers, and exports demuxed back.
import { ALL_FORMATS, BlobSource, CanvasSink, EncodedPacketSink, Input } from "mediabunny";
import { describe, expect, it } from "vitest";
import { audioBufferToWav, encodeAacM4a } from "./audio";
import { cancelledMessage, exportVideo, supportedVideoCodecs, type ExportRequest, type ExportSettings } from "./video";
import { analysisOf, projectOf, toneBuffer, videoOnlyFile } from "./videoFixtures";

interface Demuxed {
  width: number;
  height: number;
  frames: number;
  lastTimestamp: number;
  keyTimes: number[];
  videoCodec: string | null;
  audioCodec: string | null;
  audioDuration: number;
}

async function demux(blob: Blob): Promise<Demuxed> {
  const input = new Input({ formats: ALL_FORMATS, source: new BlobSource(blob) });
  try {
    const video = (await input.getPrimaryVideoTrack())!;
    const keyTimes: number[] = [];
    let frames = 0;
    let lastTimestamp = 0;
    for await (const packet of new EncodedPacketSink(video).packets()) {
      frames++;
      lastTimestamp = Math.max(lastTimestamp, packet.timestamp);
      if (packet.type === "key") keyTimes.push(Math.round(packet.timestamp * 1000) / 1000);
    }
    const audio = await input.getPrimaryAudioTrack();
    return {
      width: video.displayWidth,
      height: video.displayHeight,
      frames,
      lastTimestamp,
      keyTimes,
      videoCodec: video.codec,
      audioCodec: audio?.codec ?? null,
      audioDuration: audio ? await audio.computeDuration() : 0,
    };
  } finally {
    input.dispose();
  }
}

/** The mean colour of the frame showing at `t`, over a small copy of it. */
async function meanColour(blob: Blob, t: number): Promise<number[]> {
  const input = new Input({ formats: ALL_FORMATS, source: new BlobSource(blob) });
  try {
    const sink = new CanvasSink((await input.getPrimaryVideoTrack())!, { width: 32, height: 18, fit: "fill" });
    const { canvas } = (await sink.getCanvas(t))!;
    const data = (canvas.getContext("2d") as OffscreenCanvasRenderingContext2D).getImageData(0, 0, 32, 18).data;
    const sum = [0, 0, 0];
    for (let k = 0; k < data.length; k += 4) for (let c = 0; c < 3; c++) sum[c] += data[k + c];
    return sum.map((v) => v / (data.length / 4));
  } finally {
    input.dispose();
  }
}

const settings = (changes: Partial<ExportSettings> = {}): ExportSettings => ({
  aspect: "landscape",
  resolution: 480,
  fps: 30,
  quality: "high",
  container: "mp4",
  codec: "avc",
  ...changes,
});

function request(duration: number, media: Blob, changes: Partial<ExportRequest> = {}): ExportRequest {
  return {
    project: projectOf(duration),
    analysis: analysisOf(duration),
    media,
    mix: null,
    image: null,
    settings: settings(),
    onProgress: () => undefined,
    signal: new AbortController().signal,
    ...changes,
  };
}

const aacSong = encodeAacM4a(toneBuffer(10.01));

describe("codecs on offer", () => {
  it("offers H.264, VP9, AV1 and VP8 for MP4 and the WebM three, never H.265, on Linux Chromium", async () => {
    expect(await supportedVideoCodecs("mp4", 1920, 1080)).toEqual(["avc", "vp9", "av1", "vp8"]);
    expect(await supportedVideoCodecs("webm", 1280, 720)).toEqual(["vp9", "av1", "vp8"]);
    expect(await supportedVideoCodecs("mkv", 854, 480)).toEqual(["vp9", "av1", "vp8"]);
  });

  it("never offers H.264 at an odd size", async () => {
    expect(await supportedVideoCodecs("mp4", 853, 480)).not.toContain("avc");
  });
});

describe("exportVideo", () => {
  it("draws 301 frames for 10.01 s at 30 fps, a key frame every 3 s, and copies AAC audio", async () => {
    const progress: number[] = [];
    const blob = await exportVideo(request(10.01, await aacSong, { onProgress: (p) => progress.push(p) }));
    expect(blob.type).toBe("video/mp4");
    const got = await demux(blob);
    expect([got.width, got.height, got.frames, got.videoCodec]).toEqual([854, 480, 301, "avc"]);
    expect(got.lastTimestamp).toBeCloseTo(10, 5);
    // A key frame at every 3 s mark; the H.264 encoder may add its own at scene changes.
    for (const mark of [0, 3, 6, 9]) expect(got.keyTimes).toContain(mark);
    const gaps = got.keyTimes.map((t, i) => (i ? t - got.keyTimes[i - 1] : 0));
    expect(Math.max(...gaps, 10 - got.keyTimes[got.keyTimes.length - 1])).toBeLessThanOrEqual(3);
    expect(got.audioCodec).toBe("aac");
    expect(got.audioDuration).toBeCloseTo(10.01, 1);
    // After frames 0, 6, 12, ... 300 of 301, then 1 once finalised.
    const expected = Array.from({ length: 51 }, (_v, k) => (6 * k) / 301);
    expect(progress).toEqual([...expected, 1]);
    // The movie header is in front of the media data.
    const head = new TextDecoder().decode(new Uint8Array(await blob.slice(0, 4096).arrayBuffer()));
    expect(head.indexOf("moov")).toBeGreaterThan(-1);
    expect(head.indexOf("moov")).toBeLessThan(Math.max(head.indexOf("mdat"), 4096));
  });

  it("re-encodes the song's AAC as Opus for WebM, with VP9 on the engine's quantizer scale", async () => {
    // A plain scene (no visualizer, no moving effects), so the file's size tells the quantizer scale.
    const plain = projectOf(4);
    const style = {
      ...plain.style,
      visualizer: { ...plain.style.visualizer, kind: "none" as const },
      effects: { ...plain.style.effects, ambience: false, particles: false, shake: false, pulse: false },
    };
    const blob = await exportVideo(
      request(4, await aacSong, { project: { ...plain, style }, settings: settings({ container: "webm", codec: "vp9" }) }),
    );
    expect(blob.type).toBe("video/webm");
    const got = await demux(blob);
    expect([got.frames, got.videoCodec, got.audioCodec]).toEqual([120, "vp9", "opus"]);
    expect(got.keyTimes).toEqual([0, 3]);
    // On this engine's 0-255 scale the high level makes under 0.5 MB here; the old 0-63 numbers
    // (quantizer 28) make about three times as much.
    expect(blob.size).toBeLessThan(600_000);
  });

  it("copies PCM audio into MP4 and encodes a given mix as AAC", async () => {
    const wav = audioBufferToWav(toneBuffer(2, 48000, 1));
    expect((await demux(await exportVideo(request(2, wav)))).audioCodec).toBe("pcm-s16");
    const mixed = await demux(await exportVideo(request(2, wav, { mix: toneBuffer(2, 44100, 2) })));
    expect(mixed.audioCodec).toBe("aac");
    expect(mixed.audioDuration).toBeCloseTo(2, 1);
  });

  it("leaves the audio track out for a file without audio, and draws the film under the lyrics", async () => {
    const film = await videoOnlyFile(2);
    const audioless = await demux(await exportVideo(request(2, film)));
    expect([audioless.frames, audioless.audioCodec]).toEqual([60, null]);
    const project = projectOf(2, { mode: "video" });
    const filmBlob = await exportVideo(request(2, film, { project }));
    const withFilm = await demux(filmBlob);
    expect([withFilm.frames, withFilm.audioCodec]).toEqual([60, null]);
    // The film's bright colours show through the backdrop only in the video-mode export.
    const plain = await meanColour(await exportVideo(request(2, film)), 1);
    const over = await meanColour(filmBlob, 1);
    const distance = Math.hypot(...over.map((v, c) => v - plain[c]));
    expect(distance).toBeGreaterThan(20);
  });

  it("stops within a frame when cancelled and rejects with a quiet abort", async () => {
    const controller = new AbortController();
    const progress: number[] = [];
    const run = exportVideo(
      request(10.01, await aacSong, {
        signal: controller.signal,
        onProgress: (p) => {
          progress.push(p);
          if (progress.length === 3) controller.abort();
        },
      }),
    );
    const error = await run.then(
      () => null,
      (e: unknown) => e as DOMException,
    );
    expect(error?.name).toBe("AbortError");
    expect(error?.message).toBe(cancelledMessage);
    expect(progress).toEqual([0, 6 / 301, 12 / 301]);
  });
});
