import { describe, expect, it } from "vitest";
import { alignCharacters, compactText, mapSegmentsToLines, respaceWords, trimToVoice, voicedFrames, type AlignedSegment } from "./segments";

const seg = (text: string, start: number, end: number): AlignedSegment => ({ text, start, end });
const chars = (s: string) => [...compactText(s)];
const words = (lines: ReturnType<typeof mapSegmentsToLines>) => lines.map((l) => l.words.map((w) => [w.text, w.start, w.end]));

describe("alignCharacters", () => {
  it.each([
    ["identical", ["ab", "cd"], "abcd", [0, 0, 1, 1]],
    ["typed extra characters join the segment where they differ", ["abc", "def"], "abcXYdef", [0, 0, 0, 1, 1, 1, 1, 1]],
    ["aligned extra characters are skipped", ["abcXY", "def"], "abcdef", [0, 0, 0, 1, 1, 1]],
    ["leftover typed characters take the last segment reached", ["ab"], "abzz", [0, 0, 0, 0]],
    ["a substitution pairs the differing characters", ["abcd"], "abxd", [0, 0, 0, 0]],
    ["no segments", [], "ab", [0, 0]],
  ])("%s", (_name, texts, typed, want) => {
    expect(Array.from(alignCharacters(texts, chars(typed)))).toEqual(want);
  });

  it("never decreases", () => {
    const map = alignCharacters(["xyz", "abc", "qqq"], chars("abcxyzqqq"));
    for (let k = 1; k < map.length; k++) expect(map[k]).toBeGreaterThanOrEqual(map[k - 1]);
  });
});

describe("mapSegmentsToLines", () => {
  it("gives one word per segment with exact times, spaces kept on the word before", () => {
    const lines = mapSegmentsToLines(["hello big world"], [seg("hello", 0, 1), seg("big", 1, 2), seg("world", 2, 3)]);
    expect(words(lines)).toEqual([[["hello ", 0, 1], ["big ", 1, 2], ["world", 2, 3]]]);
    expect(lines[0].words[0]).not.toHaveProperty("roman");
  });

  it("cuts a Khmer line typed without spaces into the aligner's words", () => {
    const lines = mapSegmentsToLines(["សួស្តីបងប្អូន"], [seg("សួស្តី", 0, 1), seg("បង", 1, 2), seg("ប្អូន", 2, 3)]);
    expect(words(lines)).toEqual([[["សួស្តី", 0, 1], ["បង", 1, 2], ["ប្អូន", 2, 3]]]);
  });

  it("keeps two typed words that the aligner joined as one word", () => {
    const lines = mapSegmentsToLines(["ab cd"], [seg("abcd", 1, 2)]);
    expect(words(lines)).toEqual([[["ab cd", 1, 2]]]);
  });

  it("shares one segment between lines by character counts", () => {
    const lines = mapSegmentsToLines(["ab", "cd"], [seg("abcd", 0, 4)]);
    expect(words(lines)).toEqual([[["ab", 0, 2]], [["cd", 2, 4]]]);
  });

  it("never starts a word with a dependent vowel sign or a coeng", () => {
    // The aligner splits inside the cluster ស្តី; the typed cluster stays whole.
    const lines = mapSegmentsToLines(["ស្តីក"], [seg("ស", 0, 1), seg("្តីក", 1, 2)]);
    expect(lines[0].words.map((w) => w.text)).toEqual(["ស្តី", "ក"]);
    const first = mapSegmentsToLines(["កា"], [seg("ក", 0, 1), seg("ា", 1, 2)]);
    expect(first[0].words.map((w) => w.text)).toEqual(["កា"]);
  });

  it("skips the repeated word the aligner put for a repetition sign", () => {
    const lines = mapSegmentsToLines(["ល្អៗ ណាស់"], [seg("ល្អ", 0, 1), seg("ល្អ", 1, 2), seg("ណាស់", 2, 3)]);
    const ws = lines[0].words;
    for (let k = 1; k < ws.length; k++) expect(ws[k].start).toBeGreaterThanOrEqual(ws[k - 1].end - 1e-9);
    expect(ws.map((w) => w.text).join("")).toBe("ល្អៗ ណាស់");
  });

  it("keeps words ordered and without overlap for any time-ordered segments (seeded fuzz)", () => {
    let seed = 12345;
    const rand = () => ((seed = (seed * 1103515245 + 12345) >>> 0) / 2 ** 32);
    const alphabet = ["ក", "ខ", "ា", "ិ", "្", "ម", "a", "b", " "];
    for (let round = 0; round < 300; round++) {
      const pick = (n: number) => Array.from({ length: n }, () => alphabet[Math.floor(rand() * alphabet.length)]).join("");
      const lines = Array.from({ length: 1 + Math.floor(rand() * 3) }, () => "ក" + pick(1 + Math.floor(rand() * 10)));
      let t = 0;
      const segments = Array.from({ length: 1 + Math.floor(rand() * 6) }, () => {
        const start = t + rand();
        t = start + rand() * 2;
        return seg(pick(1 + Math.floor(rand() * 6)).replace(/ /g, "") || "ក", start, t);
      });
      const all = mapSegmentsToLines(lines, segments).flatMap((l) => l.words);
      for (let k = 0; k < all.length; k++) {
        expect(all[k].end).toBeGreaterThanOrEqual(all[k].start);
        if (k > 0) expect(all[k].start).toBeGreaterThanOrEqual(all[k - 1].end - 1e-9);
      }
    }
  });
});

function voiceAt(seconds: number, from: number, to: number): Float32Array {
  const samples = new Float32Array(Math.round(seconds * 16000));
  let seed = 7;
  for (let k = 0; k < samples.length; k++) {
    seed = (seed * 1664525 + 1013904223) >>> 0;
    const noise = (seed / 2 ** 32 - 0.5) * 0.002;
    const t = k / 16000;
    samples[k] = noise + (t >= from && t < to ? 0.5 * Math.sin(2 * Math.PI * 220 * t) : 0);
  }
  return samples;
}

describe("voice trim", () => {
  it("pulls a start with 0.2 s of silence to 0.03 s before the voice, and the end likewise", () => {
    const samples = voiceAt(4, 1.2, 2.0);
    const [trimmed] = trimToVoice([seg("x", 1.0, 2.5)], samples);
    expect(trimmed.start).toBeCloseTo(1.17, 1);
    expect(Math.abs(trimmed.start - 1.17)).toBeLessThanOrEqual(0.01 + 1e-9);
    expect(Math.abs(trimmed.end - 2.1)).toBeLessThanOrEqual(0.02);
    expect(trimmed.text).toBe("x");
  });

  it.each([
    ["0.14 s of head silence keeps the start", voiceAt(4, 1.14, 2.0), seg("x", 1.0, 2.0), (s: AlignedSegment) => s.start === 1.0],
    ["no voice inside is unchanged", voiceAt(4, 3.0, 3.5), seg("x", 1.0, 2.0), (s: AlignedSegment, o: AlignedSegment) => s === o],
    ["shorter than 10 ms changes nothing", new Float32Array(100), seg("x", 0, 0.005), (s: AlignedSegment, o: AlignedSegment) => s === o],
  ])("%s", (_name, samples, original, check) => {
    const [trimmed] = trimToVoice([original], samples);
    expect(check(trimmed, original)).toBe(true);
  });

  it("never voices anything in fewer than 160 samples", () => {
    expect(voicedFrames(new Float32Array(159))(0)).toBe(false);
  });
});

describe("respaceWords and compactText", () => {
  it("lays tokens end to end by their lengths", () => {
    const ws = respaceWords("abc d", 1, 2);
    expect(ws.map((w) => w.text)).toEqual(["abc ", "d"]);
    expect(ws[0].end).toBeCloseTo(1 + 4 / 5);
    const [a, b] = respaceWords("abc de", 1, 2);
    expect(a.start).toBe(1);
    expect(a.end).toBeCloseTo(1 + 4 / 6, 12);
    expect(b.end).toBeCloseTo(2, 12);
  });

  it("spreads the 4- and 2-unit tokens of the worked example", () => {
    const [a, b] = respaceWords("abc xy", 1, 2);
    expect(a.end).toBeCloseTo(1.667, 3);
    expect(b.start).toBeCloseTo(1.667, 3);
    expect(b.end).toBeCloseTo(2, 12);
  });

  it("keeps a blank text as one token and removes zero-width characters in compact text", () => {
    expect(respaceWords("   ", 0, 1).map((w) => w.text)).toEqual(["   "]);
    expect(compactText("a\u200b b\u00a0c\ufeff")).toBe("abc");
  });
});
