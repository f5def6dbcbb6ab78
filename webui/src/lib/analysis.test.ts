import { describe, expect, it } from "vitest";
import { analyzeAudio, createAnalysisFrame, resampleTo16k, sampleAnalysis } from "./analysis";

const tone = (seconds: number, rate: number, f: (t: number) => number) =>
  Float32Array.from({ length: Math.round(seconds * rate) }, (_v, k) => f(k / rate));

describe("analyzeAudio", () => {
  it("gives zeros, no strikes and zero peaks for silence", () => {
    const a = analyzeAudio(new Float32Array(44100), 44100, 1);
    expect(a.frames).toBe(31);
    expect(a.bars.length).toBe(31 * 64);
    expect(Math.max(...a.bars, ...a.bass, ...a.kick, ...a.shake)).toBe(0);
    expect(a.strikes.length).toBe(0);
    expect(a.peaks.length).toBe(100);
    expect(Math.max(...a.peaks)).toBe(0);
  });

  it("gives one frame of zeros for empty audio of no length", () => {
    const a = analyzeAudio(new Float32Array(0), 44100, 0);
    expect([a.frames, a.peaks.length, a.pcm16k.length]).toEqual([1, 0, 0]);
  });

  it("lights the band of a tone and normalises the loudest peak window to 1", () => {
    const a = analyzeAudio(tone(1, 44100, (t) => 0.5 * Math.sin(2 * Math.PI * 1000 * t)), 44100, 1);
    const frame = a.bars.subarray(15 * 64, 16 * 64);
    const loudest = frame.indexOf(Math.max(...frame));
    // 1 kHz sits in band floor(64 * log(1000/40) / log(300)) = 36.
    expect(loudest).toBe(36);
    expect(Math.max(...a.peaks)).toBeCloseTo(1, 5);
  });

  it("decays bars with the release factor past the end of the samples", () => {
    const a = analyzeAudio(tone(0.5, 44100, (t) => Math.sin(2 * Math.PI * 100 * t)), 44100, 2);
    const band = (n: number) => Math.max(...a.bars.subarray(n * 64, n * 64 + 64));
    expect(band(40)).toBeLessThan(band(20));
    expect(band(40)).toBeGreaterThan(0);
    expect(a.peaks[150]).toBe(0);
  });

  it("strikes on bass hits at least 0.2 s apart", () => {
    // A low thump every 0.5 s.
    const a = analyzeAudio(tone(4, 22050, (t) => ((t % 0.5) < 0.06 ? Math.sin(2 * Math.PI * 60 * t) : 0)), 22050, 4);
    expect(a.strikes.length).toBeGreaterThan(2);
    for (let k = 1; k < a.strikes.length; k++) expect(a.strikes[k] - a.strikes[k - 1]).toBeGreaterThanOrEqual(0.2 - 1e-6);
    for (const s of a.strikes) expect(Math.abs(s * 30 - Math.round(s * 30))).toBeLessThan(1e-3);
    expect(Math.max(...a.kick)).toBeGreaterThan(0);
  });
});

describe("resampleTo16k", () => {
  it.each([
    [16000, [1, 2, 3, 4], [1, 2, 3, 4]],
    [8000, [1, 2], [1, 1, 2, 2]],
    [32000, [1, 3, 5, 7], [2, 6]],
  ])("%s Hz", (rate, input, want) => expect(Array.from(resampleTo16k(Float32Array.from(input), rate))).toEqual(want));
});

describe("sampleAnalysis", () => {
  const analysis = analyzeAudio(tone(1, 16000, (t) => Math.sin(2 * Math.PI * 300 * t) * t), 16000, 1);
  it("interpolates between frames and clamps at the ends", () => {
    const frame = createAnalysisFrame();
    sampleAnalysis(analysis, 1 / 60, frame);
    expect(frame.bars[20]).toBeCloseTo((analysis.bars[20] + analysis.bars[64 + 20]) / 2, 6);
    expect(frame.bass).toBeCloseTo((analysis.bass[0] + analysis.bass[1]) / 2, 6);
    sampleAnalysis(analysis, -1, frame);
    expect(frame.bars[20]).toBeCloseTo(analysis.bars[20]);
    sampleAnalysis(analysis, 99, frame);
    expect(frame.bass).toBeCloseTo(analysis.bass[analysis.frames - 1]);
  });

  it("zeroes a frame without an analysis and reuses the same frame", () => {
    const frame = createAnalysisFrame();
    sampleAnalysis(analysis, 0.5, frame);
    expect(sampleAnalysis(null, 0.5, frame)).toBe(frame);
    expect([Math.max(...frame.bars), frame.bass, frame.kick, frame.shake]).toEqual([0, 0, 0, 0]);
  });
});
