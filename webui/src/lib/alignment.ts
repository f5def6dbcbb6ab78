// The alignment flow: typed lyrics to timed lines through the native aligner, on the separated
// vocals when there are any (separating first on the desktop), else on the full mix.
import { mapSegmentsToLines, respaceWords, trimToVoice, type AlignedSegment } from "./segments";
import type { LyricLine, LyricWord, Project } from "./schema";
import {
  aligningTargetAtom, alignProgressAtom, currentAnalysisAtom, currentProjectAtom, editorStore, updateProject,
  vocalsPcm16kAtom, type AlignProgress,
} from "./state";
import { editorAutosaves, getMedia, getProject, putProject } from "./storage";
import { countOf } from "./wording";

export type AlignRequest = (samples: Float32Array, transcript: string) => Promise<AlignedSegment[]>;

/** The lyrics cut into trimmed, non-blank lines. */
export function splitLyricLines(lyrics: string): string[] {
  return lyrics
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line !== "");
}

/** A line's words joined with nothing between them, trimmed: the typed line. */
export function lineText(line: LyricLine): string {
  return line.words
    .map((w) => w.text)
    .join("")
    .trim();
}

export function linesToLyrics(lines: readonly LyricLine[]): string {
  return lines.map(lineText).join("\n");
}

const khmerLetter = /[\u1780-\u17FF]/;

/** Whether the text holds a Khmer character: the aligner times Khmer script only. */
export function hasKhmer(text: string): boolean {
  return khmerLetter.test(text);
}

export const noKhmerMessage = "These lyrics have no Khmer words";
export const noKhmerLineMessage = "This line has no Khmer words";
export const unplacedLyricsMessage = "The words of these lyrics could not be placed";

/** Whether the aligner gave the segment a time; it gives none (null) to words it could not place. */
function isPlaced(seg: AlignedSegment): boolean {
  return Number.isFinite(seg.start) && Number.isFinite(seg.end);
}

/** Whether every word of the line has a time. */
export function isTimed(line: LyricLine): boolean {
  return line.words.length > 0 && line.words.every((w) => Number.isFinite(w.start) && Number.isFinite(w.end));
}

/**
 * The whole lyrics aligned on `samples` (16 kHz mono from the song's start): one line per
 * non-blank lyric line, in order. A line with a word that the aligner could not place has words
 * without finite times; `mergeAlignedLines` decides what such a line keeps.
 */
export async function alignLyricsText(
  samples: Float32Array,
  lyrics: string,
  trim: Float32Array | null,
  request: AlignRequest,
): Promise<LyricLine[]> {
  const lines = splitLyricLines(lyrics);
  if (lines.length === 0) throw new Error("Add some lyrics first");
  let segments = await request(samples, lines.join("\n"));
  if (segments.length === 0) throw new Error("Alignment failed");
  // Unplaced segments carry NaN through the mapping, so that their words are known afterwards.
  segments = segments.map((seg) => (isPlaced(seg) ? seg : { ...seg, start: Number.NaN, end: Number.NaN }));
  if (trim) segments = trimToVoice(segments, trim);
  return mapSegmentsToLines(lines, segments);
}

export interface MergedLines {
  lines: LyricLine[];
  /** Positions (from 0) of the lines whose words could not be placed. */
  failed: number[];
  /** Those of them that kept an earlier line's timing; the others were spread over their gap. */
  kept: number[];
}

/**
 * The new lines, with each line that could not be placed replaced by the earlier line of the same
 * text (its timing and romanization kept), or, without one, spread evenly over the gap between its
 * timed neighbours so that it can be re-aligned on its own.
 */
export function mergeAlignedLines(aligned: readonly LyricLine[], earlier: readonly LyricLine[], duration: number): MergedLines {
  const failed: number[] = [];
  const kept: number[] = [];
  const unused = earlier.filter(isTimed);
  const lines = aligned.map((line, i) => {
    if (isTimed(line)) return line;
    failed.push(i);
    const text = lineText(line);
    const k = unused.findIndex((old) => lineText(old) === text);
    if (k < 0) return line;
    kept.push(i);
    return unused.splice(k, 1)[0];
  });
  for (const i of failed) {
    if (isTimed(lines[i])) continue;
    const before = lines.slice(0, i).findLast(isTimed);
    const after = lines.slice(i + 1).find(isTimed);
    const lo = before ? before.words[before.words.length - 1].end : 0;
    const hi = Math.max(after ? after.words[0].start : duration, lo);
    lines[i] = { ...lines[i], words: respaceWords(lineText(lines[i]), lo, hi) };
  }
  return { lines, failed, kept };
}

/** "line 3", "lines 3 and 7", "lines 2, 5 and 9": positions counted from 1. */
export function lineNumbers(positions: readonly number[]): string {
  const n = positions.map((i) => String(i + 1));
  if (n.length === 1) return `line ${n[0]}`;
  return `lines ${n.slice(0, -1).join(", ")} and ${n[n.length - 1]}`;
}

/** What became of the lines whose words could not be placed, and what the user can do. */
export function unplacedLinesReport({ failed, kept }: MergedLines): string {
  const spread = failed.filter((i) => !kept.includes(i));
  const sentence = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);
  const parts = [`The words of ${lineNumbers(failed)} could not be placed.`];
  if (kept.length > 0) parts.push(`${sentence(lineNumbers(kept))} ${kept.length === 1 ? "keeps its" : "keep their"} earlier timing.`);
  if (spread.length > 0) {
    parts.push(`${sentence(lineNumbers(spread))} ${spread.length === 1 ? "is spread over the gap around it" : "are spread over the gaps around them"}.`);
  }
  parts.push(`Use “Re-align this line” on ${failed.length === 1 ? "it" : "each of them"}, or set the timing by hand.`);
  return parts.join(" ");
}

/** Words a singer can act on, beside each failure of the alignment flow or of the aligner. */
export function alignmentAdvice(message: string, scope: "all" | "line"): string | undefined {
  const song = scope === "all" ? "the song" : "the gap around this line";
  if (/audio is too short for the transcript/.test(message)) {
    return scope === "all"
      ? "The lyrics hold more sounds than the song can fit. Remove lines that are not sung in this song, or check that the right song is attached."
      : "This line holds more sounds than the gap between its neighbours can fit. Move the lines around it apart on the timeline, or shorten this line.";
  }
  if (message === unplacedLyricsMessage || /not finite|non-finite|not a number|\bnan\b/i.test(message)) {
    return scope === "all"
      ? "The voice could not be followed in this audio. Separate the vocals in the Media tab and align again, or time the lines by hand on the timeline."
      : "The voice could not be followed around this line. Try again after separating the vocals, or set its timing by hand on the timeline.";
  }
  if (/no pronounceable words/.test(message)) return "Type the lyrics in Khmer script: words in other scripts, numbers alone and signs cannot be timed.";
  if (/\bno audio\b|empty emission/.test(message)) return `There is no sound in ${song} to align on. Check that the song file plays.`;
  switch (message) {
    case "Add some lyrics first":
      return "Type or paste the lyrics in the Text view, one sung line per row.";
    case noKhmerMessage:
      return "Automatic timing follows Khmer script. Type or paste the lyrics in Khmer, or import a timing file.";
    case noKhmerLineMessage:
      return "Automatic timing follows Khmer script. Type this line in Khmer, or set its timing by hand on the timeline.";
    case "The song is still being analyzed":
      return "Wait until the waveform appears in the timeline, then align again.";
    case "The vocal track did not load":
      return "Remove the stems in the Media tab and separate the vocals again, then align again.";
    case "The vocal track is still loading":
      return "Wait until the vocals have loaded, then try again.";
    case unplacedLineMessage:
      return "The voice could not be followed around this line. Check its text against the singing, or set its timing by hand on the timeline.";
    case "Not enough audio around this line":
      return "Move the lines before and after it apart on the timeline to give it room.";
    case "Alignment failed":
    case "Could not re-align this line":
      return `No words were found in ${song}. Check that these lyrics belong to this song.`;
    case "This needs the Melodara desktop app":
      return "Automatic timing runs in the desktop app. Open this project there to align it.";
    default:
      return undefined;
  }
}

const minimumLineSamples = 1600;

export const unplacedLineMessage = "The words of this line could not be placed";

/** One line aligned again on the audio between `lo` and `hi` seconds. */
export async function realignLine(
  samples: Float32Array,
  text: string,
  lo: number,
  hi: number,
  trim: Float32Array | null,
  request: AlignRequest,
): Promise<LyricWord[]> {
  const a = Math.max(0, Math.floor(lo * 16000));
  const b = Math.min(samples.length, Math.ceil(hi * 16000));
  if (b - a < minimumLineSamples) throw new Error("Not enough audio around this line");
  const reply = await request(samples.subarray(a, b), text);
  if (reply.length === 0) throw new Error("Could not re-align this line");
  if (!reply.every(isPlaced)) throw new Error(unplacedLineMessage);
  let segments = reply.map((s) => ({ ...s, start: s.start + lo, end: s.end + lo }));
  if (trim) segments = trimToVoice(segments, trim);
  const [line] = mapSegmentsToLines([text], segments);
  return line ? line.words : segments.map(({ text: t, start, end }) => ({ text: t, start, end }));
}

const vocalWaitMs = 120_000;

/**
 * The vocal stem's 16 kHz samples, once they are set (at most 120 s from now). With `projectId`,
 * only while that project stays open: null as soon as another one (or none) is opened, since the
 * samples set then are not its own.
 */
export function waitForVocalPcm(timeoutMs = vocalWaitMs, projectId?: string): Promise<Float32Array | null> {
  const isOpen = () => projectId === undefined || editorStore.get(currentProjectAtom)?.id === projectId;
  if (!isOpen()) return Promise.resolve(null);
  const now = editorStore.get(vocalsPcm16kAtom);
  if (now) return Promise.resolve(now);
  return new Promise((resolve, reject) => {
    const finish = () => {
      clearTimeout(timer);
      unsubscribePcm();
      unsubscribeProject();
    };
    const timer = setTimeout(() => {
      finish();
      reject(new Error("The vocal track did not load"));
    }, timeoutMs);
    const unsubscribePcm = editorStore.sub(vocalsPcm16kAtom, () => {
      const pcm = editorStore.get(vocalsPcm16kAtom);
      if (!pcm || !isOpen()) return;
      finish();
      resolve(pcm);
    });
    const unsubscribeProject = editorStore.sub(currentProjectAtom, () => {
      if (isOpen()) return;
      finish();
      resolve(null);
    });
  });
}

export interface Notifier {
  success(text: string, description?: string): void;
  warning(text: string, description?: string): void;
  error(text: string, description?: string): void;
}

export interface AlignmentDeps {
  request: AlignRequest;
  isDesktop: () => boolean;
  /** The quiet separation of the open project; resolves false when it failed or could not start. */
  separateVocals: () => Promise<boolean>;
  notify: Notifier;
  /** Decodes a stored vocal stem to 16 kHz samples, for a run whose project was closed meanwhile. */
  decodeVocals?: (stem: Blob) => Promise<Float32Array>;
  now?: () => number;
}

function messageOf(error: unknown, fallback: string): string {
  return error instanceof Error && error.message ? error.message : fallback;
}

/**
 * Aligns the open project's whole lyrics; only one alignment runs at a time. Everything after the
 * start acts on the project read then: its audio is the song analysed for it, or its own vocal
 * stem, never another project's; when the user has left it meanwhile, the result goes into its
 * stored record.
 */
export async function alignProject(deps: AlignmentDeps): Promise<void> {
  const store = editorStore;
  const p = store.get(currentProjectAtom);
  if (!p || store.get(aligningTargetAtom) !== null) return;
  const now = deps.now ?? Date.now;
  const t0 = now();
  const separating = deps.isDesktop() && p.stems === null;
  store.set(aligningTargetAtom, "all");
  const stage = (name: AlignProgress["stage"]) => store.set(alignProgressAtom, { stage: name, started: t0, separating });
  const isOpen = () => store.get(currentProjectAtom)?.id === p.id && editorAutosaves(p.id);
  // The analysis in the store is the open project's; it is read while that is still `p`.
  const mixOfP = () => (isOpen() ? (store.get(currentAnalysisAtom)?.pcm16k ?? null) : null);
  let mix = mixOfP();
  const duration = store.get(currentAnalysisAtom)?.duration ?? p.duration;
  try {
    if (p.lyrics.trim() === "") throw new Error("Add some lyrics first");
    if (!hasKhmer(p.lyrics)) throw new Error(noKhmerMessage);
    let separationFailed = false;
    if (separating) {
      stage("separate");
      if (!(await deps.separateVocals())) {
        separationFailed = true;
        deps.notify.warning("Aligning on the full mix instead", "Vocal separation failed, so timing may be less precise.");
      }
    }
    let vocals: Float32Array | null = null;
    // After a failed separation the stems may be stored but unloadable: the mix is used at once
    // rather than waiting for vocals that will not come.
    if (!separationFailed) {
      if (isOpen() && store.get(currentProjectAtom)?.stems) {
        stage("vocals");
        vocals = await waitForVocalPcm(vocalWaitMs, p.id);
      }
      if (!vocals && !isOpen() && deps.decodeVocals) {
        const stems = (await getProject(p.id))?.stems;
        const stem = stems ? await getMedia(stems.vocals) : null;
        if (stem) {
          stage("vocals");
          vocals = await deps.decodeVocals(stem);
        }
      }
    }
    stage("align");
    mix ??= mixOfP();
    const audio = vocals ?? mix;
    if (!audio) throw new Error("The song is still being analyzed");
    const aligned = await alignLyricsText(audio, p.lyrics, vocals, deps.request);
    if (!aligned.some(isTimed)) throw new Error(unplacedLyricsMessage);
    const alignSource = vocals ? "vocals" : "mix";
    let result: MergedLines;
    let where = "";
    if (isOpen()) {
      result = mergeAlignedLines(aligned, store.get(currentProjectAtom)!.lines, duration);
      updateProject((q) => ({ ...q, lines: result.lines, alignSource }));
    } else {
      const stored = await getProject(p.id);
      if (!stored) return; // deleted meanwhile: nothing to report as done
      result = mergeAlignedLines(aligned, stored.lines, duration);
      await putProject({ ...stored, lines: result.lines, alignSource, updatedAt: Date.now() });
      where = `Saved to “${stored.name || "Untitled"}” · `;
    }
    const seconds = Math.round((now() - t0) / 1000);
    const source = `${vocals ? "On the separated vocals" : "On the full mix"} · ${seconds}s`;
    const total = result.lines.length;
    const placed = total - result.failed.length;
    if (result.failed.length === 0) {
      deps.notify.success(`Aligned ${countOf(total, "line")}`, `${where}${source}`);
    } else {
      deps.notify.warning(`Aligned ${placed} of ${countOf(total, "line")}`, `${where}${unplacedLinesReport(result)} ${source}`);
    }
  } catch (error) {
    const message = messageOf(error, "Alignment failed");
    deps.notify.error(message, alignmentAdvice(message, "all"));
  } finally {
    store.set(aligningTargetAtom, null);
    store.set(alignProgressAtom, null);
  }
}

/** The audio to align on: the vocal stem's samples, else the song's. */
export function alignmentPcm(): Float32Array | null {
  return editorStore.get(vocalsPcm16kAtom) ?? editorStore.get(currentAnalysisAtom)?.pcm16k ?? null;
}

/** Re-aligns one line to `text` on the gap between its neighbours. */
export async function realignProjectLine(line: LyricLine, text: string, deps: Pick<AlignmentDeps, "request" | "notify">): Promise<void> {
  const store = editorStore;
  const p = store.get(currentProjectAtom);
  const analysis = store.get(currentAnalysisAtom);
  if (!p || !analysis) return;
  const i = p.lines.findIndex((l) => l.id === line.id);
  if (i < 0) return;
  const prev = p.lines[i - 1]?.words;
  const next = p.lines[i + 1]?.words;
  // A neighbour without usable times bounds nothing.
  const prevEnd = prev && prev.length > 0 ? prev[prev.length - 1].end : 0;
  const nextStart = next && next.length > 0 ? next[0].start : analysis.duration;
  const lo = Number.isFinite(prevEnd) ? prevEnd : 0;
  const hi = Number.isFinite(nextStart) ? nextStart : analysis.duration;
  store.set(aligningTargetAtom, line.id);
  try {
    if (!hasKhmer(text)) throw new Error(noKhmerLineMessage);
    const signal = alignmentPcm();
    if (!signal) throw new Error("The vocal track is still loading");
    const words = await realignLine(signal, text, lo, hi, store.get(vocalsPcm16kAtom), deps.request);
    const open = store.get(currentProjectAtom);
    if (!open || open.id !== p.id || !editorAutosaves(p.id) || !open.lines.some((l) => l.id === line.id)) return;
    updateProject((q: Project) => {
      const lines = q.lines.map((l) => (l.id === line.id ? { ...l, words } : l));
      return { ...q, lines, lyrics: linesToLyrics(lines) };
    });
  } catch (error) {
    const message = messageOf(error, "Could not re-align this line");
    deps.notify.error(message, alignmentAdvice(message, "line"));
  } finally {
    store.set(aligningTargetAtom, null);
  }
}
