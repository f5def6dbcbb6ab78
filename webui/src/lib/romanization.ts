// Fills the lyric words' romanizations through the native romanizer, with a cache that lives as
// long as the page, and spreads a hand-typed line romanization over the line's Khmer words.
import type { LyricLine, LyricWord } from "./schema";

export type RomanizeRequest = (words: string[]) => Promise<string[]>;

const khmer = /[\u1780-\u17FF]/;
const latin = /[A-Za-z\u00C0-\u024F]/;

export function needsRomanization(word: LyricWord): boolean {
  if (word.roman === undefined) return true;
  if (khmer.test(word.roman)) return true;
  return word.roman === "" && latin.test(word.text);
}

/** Trimmed word text → romanization, shared by all projects while the interface stays loaded. */
export const romanCache = new Map<string, string>();

export function wordsNeedingRomanization(lines: readonly LyricLine[]): string[] {
  return lines.flatMap((line) => line.words.filter(needsRomanization).map((w) => w.text));
}

export function lineRomanText(line: LyricLine): string {
  return line.words
    .map((w) => w.roman?.trim() ?? "")
    .filter((r) => r !== "")
    .join(" ");
}

export type RomanLookup = (text: string) => string | undefined;

/** Romanizes every distinct word not yet cached in one request; gives a lookup over the cache. */
export async function romanizeWords(texts: readonly string[], request: RomanizeRequest): Promise<RomanLookup> {
  const wanted: string[] = [];
  const seen = new Set<string>();
  for (const text of texts) {
    const t = text.trim();
    if (t === "" || seen.has(t) || romanCache.has(t)) continue;
    seen.add(t);
    wanted.push(t);
  }
  if (wanted.length > 0) {
    const answers = await request(wanted);
    wanted.forEach((t, k) => romanCache.set(t, answers[k] ?? ""));
  }
  return (text) => {
    const t = text.trim();
    return t === "" ? "" : romanCache.get(t);
  };
}

export type LinesChange = (lines: LyricLine[]) => LyricLine[];

/**
 * Whether a pass has something to do for the word: it needs romanization and its answer is not
 * known yet, or is known and not yet in the word. A word whose answer it already carries is
 * settled even when it still "needs" one (a Latin word answered "", a sign answered with itself):
 * asking again would give the same answer.
 */
function isUnsettled(word: LyricWord): boolean {
  if (!needsRomanization(word)) return false;
  const t = word.text.trim();
  if (t === "") return word.roman !== "";
  return !romanCache.has(t) || romanCache.get(t) !== word.roman;
}

/** Whether any word of the lines is unsettled (see `isUnsettled`). */
export function hasUnsettledWords(lines: readonly LyricLine[]): boolean {
  return lines.some((line) => line.words.some(isUnsettled));
}

/**
 * Romanizes what the lines need; the change applies the answers to the lines current later. Only
 * lines with a word whose romanization changes are copied; with none, the very same list is given
 * back, so that applying it changes nothing.
 */
export async function romanizeLines(lines: readonly LyricLine[], request: RomanizeRequest): Promise<LinesChange> {
  const lookup = await romanizeWords(wordsNeedingRomanization(lines), request);
  const answer = (w: LyricWord) => (needsRomanization(w) ? lookup(w.text) : undefined);
  const changes = (w: LyricWord) => {
    const roman = answer(w);
    return roman !== undefined && roman !== w.roman;
  };
  return (current) => {
    if (!current.some((line) => line.words.some(changes))) return current;
    return current.map((line) =>
      line.words.some(changes) ? { ...line, words: line.words.map((w) => (changes(w) ? { ...w, roman: answer(w) } : w)) } : line,
    );
  };
}

/** The line with the typed romanization spread over its Khmer words (all words when it has none). */
export function distributeRomanization(line: LyricLine, typed: string): LyricLine {
  if (line.words.length === 0) return line;
  const tokens = typed.trim().split(/\s+/).filter((t) => t !== "");
  let targets = line.words.flatMap((w, k) => (khmer.test(w.text) ? [k] : []));
  if (targets.length === 0) targets = line.words.map((_w, k) => k);
  const romans = line.words.map(() => "");
  const n = tokens.length;
  const t = targets.length;
  tokens.forEach((token, k) => {
    const at = n === t ? targets[k] : targets[Math.min(t - 1, Math.floor((k * t) / n))];
    romans[at] = romans[at] === "" ? token : `${romans[at]}-${token}`;
  });
  return { ...line, words: line.words.map((w, k) => ({ ...w, roman: romans[k] })) };
}

export interface AutoRomanizeDeps {
  /** The open project's id, lines and whether romanized rows are shown; null without a project. */
  read(): { id: string; lines: LyricLine[]; romanOn: boolean } | null;
  /** Applies a change to the open project's current lines without an undo step. */
  patchLines(change: LinesChange): void;
  /** Calls back on every change of the open project; returns the unsubscribe. */
  subscribe(onChange: () => void): () => void;
  request: RomanizeRequest;
  notifyFailure(message: string): void;
  delayMs?: number;
}

/**
 * The editor's automatic romanization: a pass when the watch starts and 400 ms after the last of
 * a burst of changes; one request in flight at a time; after a failure nothing is sent until
 * romanized rows are turned off or another project is opened. A pass whose words are all settled
 * does nothing, so applying a result is followed by one quiet pass and then none. Returns the
 * function that stops watching.
 */
export function autoRomanize(deps: AutoRomanizeDeps): () => void {
  let running = false;
  let failed = false;
  let failedFor: string | null = null;
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const delay = deps.delayMs ?? 400;

  const pass = () => {
    timer = undefined;
    const state = deps.read();
    if (!state) return;
    if (!state.romanOn || state.id !== failedFor) failed = false;
    if (running || failed || !state.romanOn) return;
    if (!hasUnsettledWords(state.lines)) return;
    running = true;
    const id = state.id;
    romanizeLines(state.lines, deps.request).then(
      (change) => {
        running = false;
        if (!stopped) deps.patchLines(change);
      },
      (error: unknown) => {
        running = false;
        failed = true;
        failedFor = id;
        if (!stopped) deps.notifyFailure(error instanceof Error ? error.message : String(error));
      },
    );
  };

  const unsubscribe = deps.subscribe(() => {
    if (timer !== undefined) clearTimeout(timer);
    timer = setTimeout(pass, delay);
  });
  pass();
  return () => {
    stopped = true;
    unsubscribe();
    if (timer !== undefined) clearTimeout(timer);
  };
}
