import { describe, expect, it } from "vitest";
import { audioBufferToWav, type PcmSource } from "./audio";

const pcm = (channels: Float32Array[], sampleRate: number): PcmSource => ({
  numberOfChannels: channels.length,
  length: channels[0].length,
  sampleRate,
  getChannelData: (c) => channels[c],
});

describe("audioBufferToWav", () => {
  it("writes the 44-byte header of a mono second at 44.1 kHz", async () => {
    const blob = audioBufferToWav(pcm([new Float32Array(44100)], 44100));
    expect(blob.type).toBe("audio/wav");
    expect(blob.size).toBe(88244);
    const view = new DataView(await blob.arrayBuffer());
    const text = (at: number, n: number) => String.fromCharCode(...new Uint8Array(view.buffer, at, n));
    expect([text(0, 4), text(8, 8), text(36, 4)]).toEqual(["RIFF", "WAVEfmt ", "data"]);
    expect([view.getUint32(4, true), view.getUint32(16, true), view.getUint16(20, true), view.getUint16(22, true)]).toEqual([88236, 16, 1, 1]);
    expect([view.getUint32(24, true), view.getUint32(28, true), view.getUint16(32, true), view.getUint16(34, true), view.getUint32(40, true)]).toEqual([
      44100, 88200, 2, 16, 88200,
    ]);
  });

  it("interleaves channels and converts samples with clamping and truncation", async () => {
    const left = Float32Array.from([1, -1, 0.5, -0.5, 1.5, Number.NaN]);
    const right = Float32Array.from([0, 0.25, -2, 0, 0, 0]);
    const bytes = new DataView(await audioBufferToWav(pcm([left, right], 48000)).arrayBuffer());
    const samples = Array.from({ length: 12 }, (_v, k) => bytes.getInt16(44 + 2 * k, true));
    expect(samples).toEqual([32767, 0, -32767, 8191, 16383, -32767, -16383, 0, 32767, 0, 0, 0]);
  });
});
