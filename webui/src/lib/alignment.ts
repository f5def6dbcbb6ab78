// The alignment flow: typed lyrics to timed lines through the native aligner, on the separated
// vocals when there are any (separating first on the desktop), else on the full mix.
import { mapSegmentsToLines, trimToVoice, type AlignedSegment } from "./segments";
import type { LyricLine, LyricWord, Project } from "./schema";
import {
  aligningTargetAtom, alignProgressAtom, currentAnalysisAtom, currentProjectAtom, editorStore, updateProject,
  vocalsPcm16kAtom, type AlignProgress,
} from "./state";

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

/** The whole lyrics aligned on `samples` (16 kHz mono from the song's start). */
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
  if (trim) segments = trimToVoice(segments, trim);
  return mapSegmentsToLines(lines, segments);
}

const minimumLineSamples = 1600;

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
  let segments = (await request(samples.subarray(a, b), text)).map((s) => ({ ...s, start: s.start + lo, end: s.end + lo }));
  if (segments.length === 0) throw new Error("Could not re-align this line");
  if (trim) segments = trimToVoice(segments, trim);
  const [line] = mapSegmentsToLines([text], segments);
  return line ? line.words : segments.map(({ text: t, start, end }) => ({ text: t, start, end }));
}

const vocalWaitMs = 120_000;

/** The vocal stem's 16 kHz samples, once they are set (at most 120 s from now). */
export function waitForVocalPcm(timeoutMs = vocalWaitMs): Promise<Float32Array> {
  const now = editorStore.get(vocalsPcm16kAtom);
  if (now) return Promise.resolve(now);
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      unsubscribe();
      reject(new Error("The vocal track did not load"));
    }, timeoutMs);
    const unsubscribe = editorStore.sub(vocalsPcm16kAtom, () => {
      const pcm = editorStore.get(vocalsPcm16kAtom);
      if (!pcm) return;
      clearTimeout(timer);
      unsubscribe();
      resolve(pcm);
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
  now?: () => number;
}

function messageOf(error: unknown, fallback: string): string {
  return error instanceof Error && error.message ? error.message : fallback;
}

/** Aligns the open project's whole lyrics; only one alignment runs at a time. */
export async function alignProject(deps: AlignmentDeps): Promise<void> {
  const store = editorStore;
  const p = store.get(currentProjectAtom);
  if (!p || store.get(aligningTargetAtom) !== null) return;
  const now = deps.now ?? Date.now;
  const t0 = now();
  const separating = deps.isDesktop() && p.stems === null;
  store.set(aligningTargetAtom, "all");
  const stage = (name: AlignProgress["stage"]) => store.set(alignProgressAtom, { stage: name, started: t0, separating });
  const stillOpen = () => store.get(currentProjectAtom)?.id === p.id;
  try {
    if (p.lyrics.trim() === "") throw new Error("Add some lyrics first");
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
    if (!separationFailed && stillOpen() && store.get(currentProjectAtom)?.stems) {
      stage("vocals");
      vocals = await waitForVocalPcm();
    }
    stage("align");
    const audio = vocals ?? store.get(currentAnalysisAtom)?.pcm16k ?? null;
    if (!audio) throw new Error("The song is still being analyzed");
    const lines = await alignLyricsText(audio, p.lyrics, vocals, deps.request);
    if (!stillOpen()) return;
    updateProject((q) => ({ ...q, lines, alignSource: vocals ? "vocals" : "mix" }));
    const seconds = Math.round((now() - t0) / 1000);
    deps.notify.success(
      `Aligned ${lines.length} lines`,
      `${vocals ? "On the separated vocals" : "On the full mix"} · ${seconds}s`,
    );
  } catch (error) {
    deps.notify.error(messageOf(error, "Alignment failed"));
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
  const lo = prev && prev.length > 0 ? prev[prev.length - 1].end : 0;
  const hi = next && next.length > 0 ? next[0].start : analysis.duration;
  store.set(aligningTargetAtom, line.id);
  try {
    const signal = alignmentPcm();
    if (!signal) throw new Error("The vocal track is still loading");
    const words = await realignLine(signal, text, lo, hi, store.get(vocalsPcm16kAtom), deps.request);
    const open = store.get(currentProjectAtom);
    if (!open || open.id !== p.id || !open.lines.some((l) => l.id === line.id)) return;
    updateProject((q: Project) => {
      const lines = q.lines.map((l) => (l.id === line.id ? { ...l, words } : l));
      return { ...q, lines, lyrics: linesToLyrics(lines) };
    });
  } catch (error) {
    deps.notify.error(messageOf(error, "Could not re-align this line"));
  } finally {
    store.set(aligningTargetAtom, null);
  }
}
