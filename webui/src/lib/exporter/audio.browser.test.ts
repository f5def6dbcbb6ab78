import { ALL_FORMATS, BlobSource, Input } from "mediabunny";
import { describe, expect, it } from "vitest";
import { runAnalysis, runSamples16k } from "../runAnalysis";
import { audioBufferToWav, decodeAudioFile, encodeAacM4a } from "./audio";

function toneBuffer(seconds: number, rate: number, channels = 2): AudioBuffer {
  const buffer = new AudioBuffer({ numberOfChannels: channels, length: Math.round(seconds * rate), sampleRate: rate });
  for (let c = 0; c < channels; c++) {
    const data = buffer.getChannelData(c);
    for (let k = 0; k < data.length; k++) data[k] = 0.3 * Math.sin((2 * Math.PI * 440 * k) / rate);
  }
  return buffer;
}

describe("audio files in the browser", () => {
  it("encodes 25 s of AAC in three slices and demuxes back to the same length", async () => {
    const progress: number[] = [];
    const started = performance.now();
    const blob = await encodeAacM4a(toneBuffer(25, 44100), (p) => progress.push(p));
    const seconds = (performance.now() - started) / 1000;
    console.log(`AAC encoding speed: ${(25 / seconds).toFixed(1)}× real time (target ≥ 5×)`);
    expect(blob.type).toBe("audio/mp4");
    expect(progress.map((p) => Math.round(p * 100) / 100)).toEqual([0, 0.4, 0.8]);
    const input = new Input({ formats: ALL_FORMATS, source: new BlobSource(blob) });
    const track = await input.getPrimaryAudioTrack();
    expect(track?.codec).toBe("aac");
    expect(track?.numberOfChannels).toBe(2);
    expect(Math.abs((await input.computeDuration()) - 25)).toBeLessThan(0.1);
    input.dispose();
  });

  it("decodes a WAV it wrote back to the same samples", async () => {
    const source = toneBuffer(1, 48000, 2);
    const decoded = await decodeAudioFile(audioBufferToWav(source));
    expect([decoded.numberOfChannels, decoded.sampleRate, decoded.length]).toEqual([2, 48000, 48000]);
    expect(decoded.getChannelData(1)[1234]).toBeCloseTo(source.getChannelData(1)[1234], 3);
  });

  it("refuses a file without an audio track", async () => {
    await expect(decodeAudioFile(new Blob(["not media"]))).rejects.toThrow();
  });

  it("analyses a song in a worker with its buffers transferred", async () => {
    const analysis = await runAnalysis(audioBufferToWav(toneBuffer(2, 32000, 2)));
    expect(analysis.duration).toBeCloseTo(2, 2);
    expect(analysis.frames).toBe(61);
    expect(analysis.bars).toBeInstanceOf(Float32Array);
    expect(analysis.pcm16k.length).toBe(32000);
    expect(analysis.peaks.length).toBe(200);
  });

  it("gives a song's 16 kHz samples alone, the same as its analysis gives", async () => {
    // Two channels of different tones, so that the mono mix shows.
    const song = toneBuffer(2, 44100, 2);
    const right = song.getChannelData(1);
    for (let k = 0; k < right.length; k++) right[k] = 0.2 * Math.sin((2 * Math.PI * 97 * k) / 44100);
    const wav = audioBufferToWav(song);
    const [alone, analysis] = await Promise.all([runSamples16k(wav), runAnalysis(wav)]);
    expect(Object.keys(alone)).toEqual(["pcm16k"]);
    expect(alone.pcm16k).toEqual(analysis.pcm16k);
    expect(alone.pcm16k.length).toBe(32000);
  });

  it("passes the worker's failure text through", async () => {
    await expect(runAnalysis(new Blob([new Uint8Array(64)]))).rejects.toThrow(/./);
    await expect(runSamples16k(new Blob([new Uint8Array(64)]))).rejects.toThrow(/./);
  });
});
