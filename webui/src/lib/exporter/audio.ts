// Audio files made without native help: 16-bit PCM WAV, and AAC in an MP4 (.m4a).
import { AudioBufferSource, BufferTarget, canEncodeAudio, Mp4OutputFormat, Output, QUALITY_HIGH } from "mediabunny";

export { decodeAudioFile } from "../mediaDecode";

export interface PcmSource {
  numberOfChannels: number;
  length: number;
  sampleRate: number;
  getChannelData(channel: number): Float32Array;
}

/** The buffer as a 16-bit PCM WAV file (44-byte header, channels and rate unchanged). */
export function audioBufferToWav(buffer: PcmSource): Blob {
  const channels = buffer.numberOfChannels;
  const frames = buffer.length;
  const rate = buffer.sampleRate;
  const dataBytes = frames * channels * 2;
  const out = new ArrayBuffer(44 + dataBytes);
  const view = new DataView(out);
  const ascii = (at: number, text: string) => {
    for (let i = 0; i < text.length; i++) view.setUint8(at + i, text.charCodeAt(i));
  };
  ascii(0, "RIFF");
  view.setUint32(4, 36 + dataBytes, true);
  ascii(8, "WAVEfmt ");
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, channels, true);
  view.setUint32(24, rate, true);
  view.setUint32(28, rate * channels * 2, true);
  view.setUint16(32, channels * 2, true);
  view.setUint16(34, 16, true);
  ascii(36, "data");
  view.setUint32(40, dataBytes, true);
  const planes = Array.from({ length: channels }, (_v, c) => buffer.getChannelData(c));
  const samples = new Int16Array(out, 44);
  // Clamp to [-1, 1], scale and drop the fraction toward zero; NaN becomes 0.
  const toInt16 = (x: number) => (x >= 1 ? 32767 : x <= -1 ? -32767 : x === x ? (x * 32767) | 0 : 0);
  for (let c = 0; c < channels; c++) {
    const plane = planes[c];
    for (let f = 0, at = c; f < frames; f++, at += channels) samples[at] = toInt16(plane[f]);
  }
  return new Blob([out], { type: "audio/wav" });
}

let aacEncoderChecked: Promise<void> | null = null;

/** Registers the bundled AAC encoder when the platform has none (Linux Chromium lacks one). */
export function ensureAacEncoder(): Promise<void> {
  aacEncoderChecked ??= (async () => {
    if (await canEncodeAudio("aac", { numberOfChannels: 2, sampleRate: 44100 })) return;
    const { registerAacEncoder } = await import("@mediabunny/aac-encoder");
    registerAacEncoder();
  })();
  return aacEncoderChecked;
}

const sliceSeconds = 10;

/** The buffer as AAC in an MP4 file, fed in 10-second slices with progress after each. */
export async function encodeAacM4a(buffer: AudioBuffer, onProgress?: (fraction: number) => void): Promise<Blob> {
  await ensureAacEncoder();
  const output = new Output({ format: new Mp4OutputFormat({ fastStart: "in-memory" }), target: new BufferTarget() });
  const source = new AudioBufferSource({ codec: "aac", bitrate: QUALITY_HIGH });
  output.addAudioTrack(source);
  await output.start();
  const slice = sliceSeconds * buffer.sampleRate;
  for (let n = 0; n < buffer.length; n += slice) {
    const frames = Math.min(slice, buffer.length - n);
    const part = new AudioBuffer({ numberOfChannels: buffer.numberOfChannels, length: frames, sampleRate: buffer.sampleRate });
    for (let c = 0; c < buffer.numberOfChannels; c++) part.copyToChannel(buffer.getChannelData(c).subarray(n, n + frames), c);
    await source.add(part);
    onProgress?.(n / buffer.length);
  }
  source.close();
  await output.finalize();
  return new Blob([output.target.buffer!], { type: "audio/mp4" });
}
