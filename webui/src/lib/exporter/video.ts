// The video export: every frame of the song drawn by the lyric renderer on an off-screen canvas,
// encoded by the platform's video encoder, with the song's audio (a stem mixdown, the song's own
// packets copied, or the song re-encoded), muxed in memory into MP4 (movie header first) or WebM.
import {
  ALL_FORMATS,
  AudioBufferSink,
  AudioBufferSource,
  BlobSource,
  BufferTarget,
  CanvasSink,
  CanvasSource,
  canEncodeAudio,
  canEncodeVideo,
  EncodedAudioPacketSource,
  EncodedPacketSink,
  Input,
  type InputAudioTrack,
  Mp4OutputFormat,
  Output,
  Quality,
  WebMOutputFormat,
} from "mediabunny";
import { createAnalysisFrame, sampleAnalysis, type AudioAnalysis } from "@/lib/analysis";
import { ensureFontsLoaded, introFont, lyricFont, LyricRenderer, romanFont } from "@/lib/renderer";
import type { SceneImage } from "@/lib/renderer";
import type { Project } from "@/lib/schema";
import { ensureAacEncoder } from "./audio";
import {
  audioBitrate,
  audioSliceSeconds,
  avcCodecString,
  containerAudioCodecs,
  containerMimeTypes,
  containerOf,
  containerVideoCodecs,
  exportQualities,
  exportSize,
  isSafari,
  keyFrameSeconds,
  progressEvery,
  videoRateControl,
  type AudioCodecId,
  type ExportContainer,
  type ExportSettings,
  type VideoCodecId,
} from "./videoSettings";

export * from "./videoSettings";

export const noAudioEncoderMessage = "No audio encoder available for this format";
export const cancelledMessage = "Export cancelled";

const userAgent = typeof navigator === "undefined" ? "" : navigator.userAgent;

/** MP4 with its movie header in front (built in memory), or WebM for any other name. */
export function createOutputFormat(container: string): Mp4OutputFormat | WebMOutputFormat {
  return containerOf(container) === "mp4" ? new Mp4OutputFormat({ fastStart: "in-memory" }) : new WebMOutputFormat();
}

/** The encoder quality of a level for a codec at a size: a quantizer first, a bitrate as fallback. */
export function videoQuality(codec: VideoCodecId, width: number, height: number, q: number, agent = userAgent): Quality {
  const rate = videoRateControl(codec, width, height, q, agent);
  return rate.quantizer === null
    ? new Quality({ bitrate: rate.bitrate })
    : new Quality({ quantizer: rate.quantizer, bitrate: rate.bitrate });
}

const probes = new Map<string, Promise<boolean>>();

function canEncodeAt(codec: VideoCodecId, width: number, height: number): Promise<boolean> {
  const key = `${codec}|${width}|${height}`;
  let answer = probes.get(key);
  if (!answer) {
    answer =
      (codec === "avc" || codec === "hevc") && (width % 2 || height % 2)
        ? Promise.resolve(false)
        : canEncodeVideo(codec, { width, height, quality: videoQuality(codec, width, height, exportQualities.medium) }).catch(() => false);
    probes.set(key, answer);
  }
  return answer;
}

/** The container's video codecs, in its order, that the platform can encode at this size. */
export async function supportedVideoCodecs(container: string, width: number, height: number): Promise<VideoCodecId[]> {
  const list = containerVideoCodecs[containerOf(container)].filter((c) => !(c === "hevc" && isSafari));
  const ok = await Promise.all(list.map((c) => canEncodeAt(c, width, height)));
  return list.filter((_c, i) => ok[i]);
}

/** The first audio codec of the container's list that the platform encodes at this layout. */
export async function firstAudioCodec(
  container: ExportContainer,
  numberOfChannels: number,
  sampleRate: number,
): Promise<AudioCodecId | null> {
  if (container === "mp4") await ensureAacEncoder();
  for (const codec of containerAudioCodecs[container]) {
    const bitrate = audioBitrate(codec);
    const quality = bitrate === null ? undefined : new Quality({ bitrate });
    if (await canEncodeAudio(codec, { numberOfChannels, sampleRate, quality }).catch(() => false)) return codec;
  }
  return null;
}

function audioQuality(codec: AudioCodecId): Quality | undefined {
  const bitrate = audioBitrate(codec);
  return bitrate === null ? undefined : new Quality({ bitrate });
}

function abortError(): DOMException {
  return new DOMException(cancelledMessage, "AbortError");
}

export interface ExportRequest {
  project: Pick<Project, "style" | "lines" | "title" | "artist" | "mode">;
  analysis: AudioAnalysis;
  media: Blob;
  mix: AudioBuffer | null;
  image: SceneImage | null;
  settings: ExportSettings;
  onProgress(fraction: number): void;
  signal: AbortSignal;
}

type Feeder = () => Promise<void>;

/** Adds the soundtrack to the output and gives the routine that feeds it, or null for none. */
async function addSoundtrack(
  output: Output,
  container: ExportContainer,
  mix: AudioBuffer | null,
  track: InputAudioTrack | null,
  signal: AbortSignal,
): Promise<Feeder | null> {
  if (mix) {
    const codec = await firstAudioCodec(container, mix.numberOfChannels, mix.sampleRate);
    if (!codec) throw new Error(noAudioEncoderMessage);
    const source = new AudioBufferSource({ codec, quality: audioQuality(codec) });
    output.addAudioTrack(source);
    return async () => {
      const slice = audioSliceSeconds * mix.sampleRate;
      for (let at = 0; at < mix.length; at += slice) {
        if (signal.aborted) break;
        const frames = Math.min(slice, mix.length - at);
        const part = new AudioBuffer({ numberOfChannels: mix.numberOfChannels, length: frames, sampleRate: mix.sampleRate });
        for (let c = 0; c < mix.numberOfChannels; c++) part.copyToChannel(mix.getChannelData(c).subarray(at, at + frames), c);
        await source.add(part);
      }
      source.close();
    };
  }
  if (!track) return null;
  const codec = track.codec;
  const config = codec ? await track.getDecoderConfig() : null;
  if (codec && config && (containerAudioCodecs[container] as readonly string[]).includes(codec)) {
    const source = new EncodedAudioPacketSource(codec);
    output.addAudioTrack(source);
    return async () => {
      let first = true;
      for await (const packet of new EncodedPacketSink(track).packets()) {
        if (signal.aborted) break;
        await source.add(packet, first ? { decoderConfig: config } : undefined);
        first = false;
      }
      source.close();
    };
  }
  const encodeAs = await firstAudioCodec(container, track.numberOfChannels, track.sampleRate);
  if (!encodeAs) throw new Error(noAudioEncoderMessage);
  const source = new AudioBufferSource({ codec: encodeAs, quality: audioQuality(encodeAs) });
  output.addAudioTrack(source);
  return async () => {
    for await (const wrapped of new AudioBufferSink(track).buffers()) {
      if (signal.aborted) break;
      await source.add(wrapped.buffer);
    }
    source.close();
  };
}

const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/** Renders, encodes and muxes the whole video; rejects with an AbortError when cancelled. */
export async function exportVideo(request: ExportRequest): Promise<Blob> {
  const { project, analysis, media, mix, image, settings, onProgress, signal } = request;
  const { width, height } = exportSize(settings.aspect, settings.resolution);
  const fps = settings.fps;
  const duration = analysis.duration;
  const container = containerOf(settings.container);
  const style = project.style;

  const input = new Input({ formats: ALL_FORMATS, source: new BlobSource(media) });
  let output: Output<Mp4OutputFormat | WebMOutputFormat, BufferTarget> | null = null;
  try {
    const audioTrack = mix ? null : await input.getPrimaryAudioTrack();
    const videoTrack = project.mode === "video" && style.background.useMedia ? await input.getPrimaryVideoTrack() : null;

    output = new Output({ format: createOutputFormat(container), target: new BufferTarget() });
    const canvas = new OffscreenCanvas(width, height);
    const ctx = canvas.getContext("2d", { alpha: false });
    if (!ctx) throw new Error("This browser cannot draw the video frames");
    const renderer = new LyricRenderer(ctx);

    await ensureFontsLoaded(lyricFont(style, style.text.size));
    if (style.text.roman) await ensureFontsLoaded(romanFont(style, style.text.size), "Aa");
    if (style.intro.font) await ensureFontsLoaded(introFont(style, style.text.size));
    renderer.set({
      width,
      height,
      style,
      lines: project.lines,
      title: project.title,
      artist: project.artist,
      duration,
      analysis,
      image,
      mode: project.mode,
    });

    const codec = settings.codec;
    const video = new CanvasSource(canvas, {
      codec,
      quality: videoQuality(codec, width, height, exportQualities[settings.quality]),
      keyFrameInterval: keyFrameSeconds,
      ...(isSafari && codec === "avc" ? { fullCodecString: avcCodecString(width, height, fps) } : {}),
    });
    output.addVideoTrack(video, { frameRate: fps });
    const feedAudio = await addSoundtrack(output, container, mix, audioTrack, signal);
    await output.start();

    const total = Math.ceil(duration * fps);
    const frame = createAnalysisFrame();
    const feedVideo = async () => {
      const reader = videoTrack
        ? new CanvasSink(videoTrack, { width, height, fit: "cover", poolSize: 3 }).canvasesAtTimestamps(
            (function* () {
              for (let k = 0; k < total; k++) yield k / fps;
            })(),
          )
        : null;
      try {
        let lastKey = -1;
        for (let t = 0; t < total; t++) {
          if (signal.aborted) break;
          const s = t / fps;
          const shown = reader ? (await reader.next()).value ?? null : null;
          sampleAnalysis(analysis, s, frame);
          renderer.draw(s, frame, shown ? shown.canvas : null);
          const key = Math.floor(s / keyFrameSeconds);
          // `add` settles as soon as the encoder's queue has room: drawing the next frames
          // already overlaps the encoding of these.
          await video.add(s, 1 / fps, key !== lastKey ? { keyFrame: true } : undefined);
          lastKey = key;
          if (t % progressEvery === 0) {
            onProgress(t / total);
            await nextTask();
          }
        }
      } finally {
        await reader?.return(undefined);
      }
      video.close();
    };

    await Promise.all([feedVideo(), feedAudio?.()]);
    if (signal.aborted) {
      await output.cancel();
      throw abortError();
    }
    await output.finalize();
  } catch (e) {
    if (output && output.state !== "canceled" && output.state !== "finalized") await output.cancel().catch(() => undefined);
    throw e;
  } finally {
    input.dispose();
  }
  onProgress(1);
  return new Blob([output.target.buffer!], { type: containerMimeTypes[container] });
}
