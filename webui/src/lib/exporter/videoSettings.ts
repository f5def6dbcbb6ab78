// The export constants and rules that need no media platform: sizes, codec strings, the rate
// control of each quality level, the audio bitrates and the engine checks. Tested in Node.
import { aspectRatios, type Aspect } from "@/lib/schema";

export const exportResolutions = [480, 720, 1080, 1440, 2160] as const;
export const exportFrameRates = [24, 30, 60] as const;
export type ExportResolution = (typeof exportResolutions)[number];
export type ExportFrameRate = (typeof exportFrameRates)[number];

/** Each level's place on the encoder layer's quality scale, 0 (very low) to 1 (very high). */
export const exportQualities = { low: 0.25, medium: 0.5, high: 0.75, max: 1 } as const;
export type ExportQuality = keyof typeof exportQualities;

export type ExportContainer = "mp4" | "webm";
export type VideoCodecId = "avc" | "hevc" | "vp9" | "av1" | "vp8" | "prores";

export const codecLabels: Record<string, string> = {
  avc: "H.264",
  hevc: "H.265 / HEVC",
  vp9: "VP9",
  av1: "AV1",
  vp8: "VP8",
};

export interface ExportSettings {
  aspect: Aspect;
  resolution: number;
  fps: number;
  quality: ExportQuality;
  container: ExportContainer;
  codec: VideoCodecId;
}

export const keyFrameSeconds = 3;
export const audioSliceSeconds = 10;
/** Frames between two progress reports (and yields to the page's event loop). */
export const progressEvery = 6;

export const containerVideoCodecs: Record<ExportContainer, readonly VideoCodecId[]> = {
  mp4: ["avc", "hevc", "vp9", "av1", "vp8", "prores"],
  webm: ["vp9", "av1", "vp8"],
};

export type AudioCodecId =
  | "aac" | "opus" | "mp3" | "vorbis" | "flac" | "ac3" | "eac3" | "dts"
  | "pcm-s16" | "pcm-s16be" | "pcm-s24" | "pcm-s24be" | "pcm-s32" | "pcm-s32be"
  | "pcm-f32" | "pcm-f32be" | "pcm-f64" | "pcm-f64be";

export const containerAudioCodecs: Record<ExportContainer, readonly AudioCodecId[]> = {
  mp4: [
    "aac", "opus", "mp3", "vorbis", "flac", "ac3", "eac3", "dts",
    "pcm-s16", "pcm-s16be", "pcm-s24", "pcm-s24be", "pcm-s32", "pcm-s32be", "pcm-f32", "pcm-f32be", "pcm-f64", "pcm-f64be",
  ],
  webm: ["opus", "vorbis"],
};

export const containerMimeTypes: Record<ExportContainer, string> = { mp4: "video/mp4", webm: "video/webm" };

/** Any container name other than "mp4" means WebM. */
export function containerOf(name: string): ExportContainer {
  return name === "mp4" ? "mp4" : "webm";
}

/** The even integer nearest to x (halves upward). */
export function roundEven(x: number): number {
  return 2 * Math.round(x / 2);
}

/** Width and height of an export whose short side is `side`. */
export function exportSize(aspect: Aspect, side: number): { width: number; height: number } {
  const r = aspectRatios[aspect];
  return r >= 1 ? { width: roundEven(side * r), height: side } : { width: side, height: roundEven(side / r) };
}

/** A WebKit engine that is not Chromium. */
export function isSafariAgent(userAgent: string): boolean {
  return userAgent.includes("AppleWebKit") && !/Chrome|Chromium|Edg\//.test(userAgent);
}

export const isSafari: boolean = typeof navigator !== "undefined" && isSafariAgent(navigator.userAgent);

/** The Chromium major version a user-agent string names, or null for other engines. */
export function chromiumVersion(userAgent: string): number | null {
  const m = /\bChrom(?:e|ium)\/(\d+)/.exec(userAgent);
  return m ? Number(m[1]) : null;
}

/** The full H.264 codec text: Baseline profile and the level the size and rate need. */
export function avcCodecString(width: number, height: number, fps: number): string {
  const p = width * height;
  const fast = fps > 30;
  const level = p > 2_088_960 ? (fast ? 0x34 : 0x33) : p > 921_600 ? (fast ? 0x2a : 0x28) : fast ? 0x20 : 0x1f;
  return `avc1.4200${level.toString(16).padStart(2, "0")}`;
}

interface QuantizerRange {
  worst: number;
  best: number;
}

/**
 * The quantizer span of a codec on the engine at hand. VP9's quantizer was on the 0-63 scale in
 * Chromium before 145; later engines (and other engines) take it on 0-255 like AV1. Giving the
 * old numbers to a new engine would encode close to lossless and make huge files.
 */
export function quantizerRange(codec: VideoCodecId, userAgent: string): QuantizerRange | null {
  switch (codec) {
    case "avc":
    case "hevc":
      return { worst: 41, best: 16 };
    case "vp9": {
      const v = chromiumVersion(userAgent);
      return v !== null && v < 145 ? { worst: 52, best: 20 } : { worst: 208, best: 80 };
    }
    case "av1":
      return { worst: 208, best: 80 };
    default:
      return null;
  }
}

const codecFactors: Record<VideoCodecId, number> = { avc: 1, hevc: 0.6, vp9: 0.6, av1: 0.4, vp8: 1.2, prores: 220 / 3 };

const bitrateFactor = (q: number) => 0.3 * Math.exp(2.5538 * q);

/** Variable bitrate of a level, bit/s, rounded up to a multiple of 1,000. */
export function videoBitrate(codec: VideoCodecId, width: number, height: number, q: number): number {
  const base = 3_000_000 * Math.pow((width * height) / 2_073_600, 0.95);
  return Math.ceil((base * codecFactors[codec] * bitrateFactor(q)) / 1000) * 1000;
}

export interface RateControl {
  /** Constant quantizer, tried first; null when the codec has none. */
  quantizer: number | null;
  /** Variable bitrate, used where the encoder refuses the quantizer, and always for VP8. */
  bitrate: number;
}

export function videoRateControl(
  codec: VideoCodecId,
  width: number,
  height: number,
  q: number,
  userAgent: string,
): RateControl {
  const range = quantizerRange(codec, userAgent);
  return {
    quantizer: range ? Math.round(range.worst + (range.best - range.worst) * q) : null,
    bitrate: videoBitrate(codec, width, height, q),
  };
}

const aacRates = [96_000, 128_000, 160_000, 192_000];

/** Bitrate of audio encoded for an export (the high level), or null for PCM and FLAC. */
export function audioBitrate(codec: AudioCodecId, q: number = exportQualities.high): number | null {
  const factor = bitrateFactor(q);
  if (codec === "aac") {
    const target = 128_000 * factor;
    return aacRates.reduce((a, b) => (Math.abs(b - target) < Math.abs(a - target) ? b : a));
  }
  if (codec === "opus" || codec === "vorbis") return Math.max(6000, Math.round((64_000 * factor) / 1000) * 1000);
  if (codec === "flac" || codec.startsWith("pcm-")) return null;
  return Math.round((128_000 * factor) / 1000) * 1000;
}
