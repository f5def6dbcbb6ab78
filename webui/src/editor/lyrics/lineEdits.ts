// The lyrics tab's rules without views: which of its two views shows, the Align button's state,
// and the three edits of a timed line (retype, delete, mute).
import { lineText, linesToLyrics } from "@/lib/alignment";
import { addMute, isRangeMuted, subtractMute, type TimeRange } from "@/lib/mutes";
import type { LyricLine, MuteRegion } from "@/lib/schema";
import { respaceWords } from "@/lib/segments";
import { editorStore, aligningTargetAtom, updateProject, type AlignProgress } from "@/lib/state";

export type LyricsView = "text" | "timed";

/** The view the tab opens on. */
export function initialLyricsView(hasLines: boolean): LyricsView {
  return hasLines ? "timed" : "text";
}

/** The view after the user asks for `wanted`: "Timed lines" is refused while there are none. */
export function chooseLyricsView(current: LyricsView, wanted: LyricsView, hasLines: boolean): LyricsView {
  return wanted === "timed" && !hasLines ? current : wanted;
}

/** The view after the project's lines change: coming to have lines shows them, losing them moves nothing. */
export function lyricsViewOnLines(current: LyricsView, hadLines: boolean, hasLines: boolean): LyricsView {
  return !hadLines && hasLines ? "timed" : current;
}

/** Lines of a text, cut at line feeds, that hold something besides blanks. */
export function nonBlankLineCount(text: string): number {
  return text.split("\n").filter((line) => line.trim() !== "").length;
}

export interface AlignButtonInputs {
  analysisReady: boolean;
  lyrics: string;
  aligningTarget: string | null;
  alignProgress: AlignProgress | null;
  hasLines: boolean;
}

export interface AlignButtonState {
  disabled: boolean;
  spinning: boolean;
  label: string;
}

const stageLabels: Record<AlignProgress["stage"], string> = {
  separate: "Separating vocals…",
  vocals: "Reading the vocals…",
  align: "Aligning lyrics…",
};

export function alignButtonState(s: AlignButtonInputs): AlignButtonState {
  const label = s.alignProgress
    ? stageLabels[s.alignProgress.stage]
    : s.hasLines
      ? "Re-align all lines"
      : "Align lyrics to the vocals";
  return {
    disabled: !s.analysisReady || nonBlankLineCount(s.lyrics) === 0 || s.aligningTarget !== null,
    spinning: s.aligningTarget === "all",
    label,
  };
}

/** The stretch of vocals a line's mute toggle covers, or null for a line without words. */
export function lineMuteSpan(line: LyricLine): TimeRange | null {
  const words = line.words;
  if (words.length === 0) return null;
  return { start: Math.max(0, words[0].start - 0.05), end: words[words.length - 1].end + 0.1 };
}

export function isLineMuted(line: LyricLine, mutes: readonly MuteRegion[]): boolean {
  const span = lineMuteSpan(line);
  return span !== null && isRangeMuted(mutes, span);
}

export type RealignLine = (line: LyricLine, text: string) => unknown;

/**
 * Retypes a line: its words are spread evenly over its old span (one undo step), then aligned
 * again on their own unless an alignment is running. Gives false when nothing changed.
 */
export function commitLineEdit(line: LyricLine, edit: string, realign: RealignLine): boolean {
  const text = edit.trim();
  if (text === "" || text === lineText(line)) return false;
  const words = line.words;
  const start = words.length > 0 ? words[0].start : 0;
  const end = words.length > 0 ? words[words.length - 1].end : start + 1;
  let changed: LyricLine | null = null;
  updateProject((p) => {
    const i = p.lines.findIndex((l) => l.id === line.id);
    if (i < 0) return p;
    changed = { ...p.lines[i], words: respaceWords(text, start, end) };
    const lines = p.lines.map((l, k) => (k === i ? changed! : l));
    return { ...p, lines, lyrics: linesToLyrics(lines) };
  });
  if (!changed) return false;
  if (editorStore.get(aligningTargetAtom) === null) void realign(changed, text);
  return true;
}

/** Removes a line and rewrites the lyrics from the remaining ones (one undo step). */
export function deleteLine(lineId: string): void {
  updateProject((p) => {
    if (!p.lines.some((l) => l.id === lineId)) return p;
    const lines = p.lines.filter((l) => l.id !== lineId);
    return { ...p, lines, lyrics: linesToLyrics(lines) };
  });
}

/**
 * Mutes the vocals over a line, or unmutes them when the line counts as muted; playback moves to
 * the stems and a silent vocal level comes up to full. A line without words does nothing.
 */
export function toggleLineMute(line: LyricLine): void {
  const span = lineMuteSpan(line);
  if (!span) return;
  updateProject((p) => {
    const mutes = isRangeMuted(p.vocals.mutes, span) ? subtractMute(p.vocals.mutes, span) : addMute(p.vocals.mutes, span);
    return {
      ...p,
      audioTrack: "instrumental",
      vocals: { ...p.vocals, level: p.vocals.level === 0 ? 1 : p.vocals.level, mutes },
    };
  });
}

/** The time shown before a line: minutes and seconds of its first word, and its number. */
export function rowTimeParts(line: LyricLine, index: number, format: (s: number, hundredths: boolean) => string): [string, string] {
  return [format(line.words[0]?.start ?? 0, false), `.${String(index + 1).padStart(2, "0")}`];
}
