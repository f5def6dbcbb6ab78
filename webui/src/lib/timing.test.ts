import { describe, expect, it } from "vitest";
import { groupWordsIntoLines, parseTimingFile } from "./timing";

const items = [
  { text: "ខ្ញុំ", start: 0.5, end: 0.9 },
  { text: "ស្រលាញ់", actual_start: 1.0, start: 9, actual_end: 1.4, end: 9 },
  { text: "អូន។", start: 1.5, end: 2.0 },
  { text: "love", start: 2.1, end: 2.5, extra: true },
];
const shape = (lines: ReturnType<typeof parseTimingFile>) => lines.map((l) => l.words.map((w) => [w.text, w.start, w.end]));

describe("parseTimingFile", () => {
  it("reads the three layouts to equal lines", () => {
    const object = shape(parseTimingFile(JSON.stringify({ words: items })));
    expect(shape(parseTimingFile(JSON.stringify(items)))).toEqual(object);
    expect(shape(parseTimingFile(items.map((i) => JSON.stringify(i)).join("\n")))).toEqual(object);
    expect(shape(parseTimingFile(items.map((i) => JSON.stringify(i)).join("\r\n") + "\r\n"))).toEqual(object);
    expect(object).toEqual([
      [["ខ្ញុំ", 0.5, 0.9], ["ស្រលាញ់", 1.0, 1.4], ["អូន។", 1.5, 2.0]],
      [["love", 2.1, 2.5]],
    ]);
  });

  it("keeps a zero actual start, sorts stably and drops blank words, with or without times", () => {
    const lines = parseTimingFile(
      JSON.stringify([
        { text: "b", start: 2, end: 3 },
        { text: "a", actual_start: 0, start: 1.5, end: 1 },
        { text: "  ", start: 0.1, end: 0.2 },
        { text: "c", start: 2, end: 2.5 },
        { text: "" },
        { text: " ", start: null, end: "x" },
      ]),
    );
    expect(lines.flatMap((l) => l.words.map((w) => [w.text, w.start]))).toEqual([["a", 0], ["b", 2], ["c", 2]]);
  });

  it.each([
    ["one JSON-lines item is read as an object without words", JSON.stringify(items[0]), "The file has no words list"],
    ["no words left", JSON.stringify([{ text: " ", start: 0, end: 1 }]), "No words found in file"],
    ["an item without text", JSON.stringify([{ start: 0, end: 1 }]), "word 1 has no text"],
    ["a start that is not a number", JSON.stringify([{ text: "a", start: 0, end: 1 }, { text: "b", start: "1", end: 2 }]),
      'word 2 ("b") has no valid start and end times'],
    ["not JSON", "[{", /JSON|Unexpected|Expected/],
  ])("fails: %s", (_name, text, message) => {
    expect(() => parseTimingFile(text)).toThrow(message);
  });
});

describe("groupWordsIntoLines", () => {
  const w = (text: string, start: number, end: number) => ({ text, start, end });
  it.each([
    ["a full stop closes the line", [w("ក។ ", 0, 1), w("ខ", 1, 2)], 2],
    ["a pause of 0.8 s does not", [w("a", 0, 1), w("b", 1.8, 2)], 1],
    ["a pause of 0.81 s does", [w("a", 0, 1), w("b", 1.81, 2)], 2],
    ["overlapping words stay together", [w("a", 0, 2), w("b", 1, 3)], 1],
    ["the word that passes 42 characters stays", [w("x".repeat(40), 0, 1), w("yyy", 1, 2), w("z", 2, 3)], 2],
  ])("%s", (_name, words, lineCount) => expect(groupWordsIntoLines(words)).toHaveLength(lineCount));
});
