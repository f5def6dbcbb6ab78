// Import of timing files: JSON of timed words (an object with a `words` list, an array, or one item
// per line), grouped into lines by punctuation, pauses and length.
import { compactText } from "./segments";
import { newId, type LyricLine, type LyricWord } from "./schema";

const closingMark = /[។!?]\s*$/u;
const maxPause = 0.8;
const maxLineChars = 42;

/** Words in time order grouped into lines. */
export function groupWordsIntoLines(words: readonly LyricWord[]): LyricLine[] {
  const lines: LyricLine[] = [];
  let current: LyricWord[] = [];
  let count = 0;
  for (const word of words) {
    const last = current[current.length - 1];
    if (last && (closingMark.test(last.text) || word.start - last.end > maxPause || count > maxLineChars)) {
      lines.push({ id: newId(), words: current });
      current = [];
      count = 0;
    }
    current.push(word);
    count += compactText(word.text).length;
  }
  if (current.length > 0) lines.push({ id: newId(), words: current });
  return lines;
}

function describe(index: number): string {
  return `word ${index + 1}`;
}

function timeOf(item: Record<string, unknown>, actual: string, plain: string): unknown {
  const a = item[actual];
  return a === undefined || a === null ? item[plain] : a;
}

/** The lines of a timing file, or an error naming what is wrong with it. */
export function parseTimingFile(text: string): LyricLine[] {
  const trimmed = text.trim();
  let items: unknown;
  if (trimmed.startsWith("{") && !trimmed.includes("\n{")) {
    const parsed: unknown = JSON.parse(trimmed);
    const words = (parsed as { words?: unknown } | null)?.words;
    if (!Array.isArray(words)) throw new Error("The file has no words list");
    items = words;
  } else if (trimmed.startsWith("[")) {
    items = JSON.parse(trimmed);
    if (!Array.isArray(items)) throw new Error("The file is not a list of words");
  } else {
    items = trimmed.split("\n").map((piece) => JSON.parse(piece) as unknown);
  }
  const words: LyricWord[] = [];
  (items as unknown[]).forEach((raw, index) => {
    if (typeof raw !== "object" || raw === null || typeof (raw as { text?: unknown }).text !== "string") {
      throw new Error(`${describe(index)} has no text`);
    }
    const item = raw as Record<string, unknown>;
    const wordText = item.text as string;
    // A blank word is dropped whatever its times; a kept word must have finite times, so the
    // file is refused rather than a broken word stored.
    if (wordText.trim() === "") return;
    const start = timeOf(item, "actual_start", "start");
    const end = timeOf(item, "actual_end", "end");
    if (typeof start !== "number" || !Number.isFinite(start) || typeof end !== "number" || !Number.isFinite(end)) {
      throw new Error(`${describe(index)} ("${wordText}") has no valid start and end times`);
    }
    words.push({ text: wordText, start, end });
  });
  const sorted = words.map((w, k) => ({ w, k })).sort((a, b) => a.w.start - b.w.start || a.k - b.k).map(({ w }) => w);
  if (sorted.length === 0) throw new Error("No words found in file");
  return groupWordsIntoLines(sorted);
}
