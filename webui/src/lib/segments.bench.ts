// Prints the time to map a 10,000-character lyric with 2,000 segments and to trim five minutes of
// 16 kHz audio. Run with `npm run bench`.
import { bench, describe } from "vitest";
import { mapSegmentsToLines, trimToVoice, type AlignedSegment } from "./segments";

const syllables = ["ក", "ខា", "គិ", "ស្តី", "ម៉", "ប្អូ", "ន", "រ"];
const lines: string[] = [];
const segments: AlignedSegment[] = [];
let chars = 0;
let t = 0;
while (chars < 10_000) {
  let line = "";
  for (let w = 0; w < 5 && chars < 10_000; w++) {
    const word = syllables[(chars * 7 + w) % syllables.length] + syllables[(chars + w * 3) % syllables.length];
    line += word + (w % 2 ? " " : "");
    chars += [...word].length;
    segments.push({ text: word, start: t, end: t + 0.3 });
    t += 0.35;
  }
  lines.push(line.trim());
}
const mappedSegments = segments.slice(0, 2000);

const audio = new Float32Array(5 * 60 * 16000);
for (let k = 0; k < audio.length; k++) audio[k] = Math.sin(k / 9) * (Math.floor(k / 16000) % 3 === 0 ? 0.001 : 0.4);
const trimSegments = Array.from({ length: 600 }, (_v, k) => ({ text: "x", start: k * 0.5, end: k * 0.5 + 0.45 }));

describe("segment mapping and voice trim", () => {
  bench("map 10,000 characters onto 2,000 segments (target < 20 ms)", () => {
    mapSegmentsToLines(lines, mappedSegments);
  });
  bench("trim 600 segments over 5 minutes of 16 kHz audio (target < 150 ms)", () => {
    trimToVoice(trimSegments, audio);
  });
});
