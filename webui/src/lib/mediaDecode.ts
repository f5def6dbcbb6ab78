// Decoding the audio of a media file with the media toolkit, for the analysis worker and the
// audio export.
import { ALL_FORMATS, AudioBufferSink, AudioSampleSink, BlobSource, Input } from "mediabunny";

export interface DecodedMono {
  pcm: Float32Array;
  sampleRate: number;
  duration: number;
}

function openInput(blob: Blob): Input {
  return new Input({ formats: ALL_FORMATS, source: new BlobSource(blob) });
}

/** The primary audio track decoded to mono (the mean of its first two channels). */
export async function decodeMonoPcm(blob: Blob): Promise<DecodedMono> {
  const input = openInput(blob);
  try {
    const track = await input.getPrimaryAudioTrack();
    if (!track) throw new Error("This file has no audio track");
    if (!(await track.canDecode())) throw new Error(`Cannot decode ${track.codec ?? "unknown"} audio`);
    const duration = await input.computeDuration();
    let sampleRate = track.sampleRate;
    const blocks: Float32Array[] = [];
    let total = 0;
    for await (const sample of new AudioSampleSink(track).samples()) {
      try {
        const channels = Math.min(2, sample.numberOfChannels);
        const frames = sample.numberOfFrames;
        const mono = new Float32Array(frames);
        const plane = new Float32Array(frames);
        for (let c = 0; c < channels; c++) {
          sample.copyTo(plane, { planeIndex: c, format: "f32-planar" });
          for (let k = 0; k < frames; k++) mono[k] += plane[k] / channels;
        }
        sampleRate = sample.sampleRate;
        blocks.push(mono);
        total += frames;
      } finally {
        sample.close();
      }
    }
    const pcm = new Float32Array(total);
    let at = 0;
    for (const block of blocks) {
      pcm.set(block, at);
      at += block.length;
    }
    return { pcm, sampleRate, duration: duration > 0 ? duration : total / sampleRate };
  } finally {
    input.dispose();
  }
}

/** The primary audio track decoded into one AudioBuffer at the first block's channels and rate. */
export async function decodeAudioFile(blob: Blob): Promise<AudioBuffer> {
  const input = openInput(blob);
  try {
    const track = await input.getPrimaryAudioTrack();
    if (!track) throw new Error("This file has no audio track");
    const buffers: AudioBuffer[] = [];
    for await (const wrapped of new AudioBufferSink(track).buffers()) buffers.push(wrapped.buffer);
    if (buffers.length === 0) throw new Error("No audio could be decoded");
    const first = buffers[0];
    const length = buffers.reduce((n, b) => n + b.length, 0);
    const out = new AudioBuffer({ numberOfChannels: first.numberOfChannels, length, sampleRate: first.sampleRate });
    let offset = 0;
    for (const b of buffers) {
      for (let c = 0; c < out.numberOfChannels; c++) {
        out.copyToChannel(b.getChannelData(Math.min(c, b.numberOfChannels - 1)), c, offset);
      }
      offset += b.length;
    }
    return out;
  } finally {
    input.dispose();
  }
}
