// The preview pane's rules without views: the box that fits the stage, the canvas density, the
// active line, the header's labels and the alignment overlay's steps.
import type { SeparateProgress, AlignProgress } from "@/lib/state";
import { aspectRatios, type Aspect, type LyricLine } from "@/lib/schema";

// The box's sides come from divisions by ratios such as 16/9 that are not exact in binary; without
// a nudge a 333 x 187 stage would floor 186.99999999999997 to a box one pixel short.
const floorEpsilon = 1e-6;

/** The largest box of the aspect that fits a stage of the given layout size, in whole pixels. */
export function previewBox(stageWidth: number, stageHeight: number, aspect: Aspect): { width: number; height: number } {
  const r = aspectRatios[aspect];
  const w = Math.max(0, Math.min(stageWidth, stageHeight * r));
  return { width: Math.floor(w + floorEpsilon), height: Math.floor(w / r + floorEpsilon) };
}

/** Most canvas pixels per layout pixel. */
export const maxDensity = 1.5;
/** Longest canvas side, pixels. */
export const maxCanvasSide = 1920;

/** The canvas's pixel size for a box of layout size width x height on a display of the given ratio. */
export function canvasPixels(width: number, height: number, devicePixelRatio: number | undefined): { width: number; height: number; density: number } {
  const ratio = devicePixelRatio && devicePixelRatio > 0 ? devicePixelRatio : 1;
  const density = Math.min(ratio, maxDensity, maxCanvasSide / Math.max(width, height, 1));
  return { width: Math.round(width * density), height: Math.round(height * density), density };
}

/** How early a line becomes active before its first word, seconds. */
export const activeLead = 0.05;

/**
 * The line being sung at t, or the last one sung before it: the last line in order whose first
 * word starts by t + 0.05 s. Lines without words are passed over; the walk ends at the first line
 * that starts later. Null before the first line.
 */
export function activeLineAt(lines: readonly LyricLine[], t: number): string | null {
  let id: string | null = null;
  for (const line of lines) {
    const first = line.words[0];
    if (!first) continue;
    if (first.start > t + activeLead) break;
    id = line.id;
  }
  return id;
}

export const aspectLabels: Record<Aspect, string> = {
  landscape: "1920×1080",
  square: "1080×1080",
  portrait: "1080×1920",
};

/** The header's template name: the built-in template's name, else "Custom template" or "Custom". */
export function templateLabel(templateId: string | null | undefined, builtins: readonly { id: string; name: string }[]): string {
  const builtin = templateId ? builtins.find((t) => t.id === templateId) : undefined;
  if (builtin) return builtin.name;
  return templateId ? "Custom template" : "Custom";
}

export const alignmentSteps = [
  { stage: "separate", title: "Separate vocals" },
  { stage: "vocals", title: "Read vocals" },
  { stage: "align", title: "Align lyrics" },
] as const;

export type StepState = "done" | "active" | "next";

/** The steps the overlay lists for a run, each with its state. */
export function stepStates(progress: AlignProgress): { stage: AlignProgress["stage"]; title: string; state: StepState }[] {
  const steps = progress.separating ? alignmentSteps : alignmentSteps.slice(1);
  const at = steps.findIndex((s) => s.stage === progress.stage);
  return steps.map((s, i) => ({ stage: s.stage, title: s.title, state: i < at ? "done" : i === at ? "active" : "next" }));
}

/** How far the separation has come, 0 to 1, from its last reported progress. */
export function separationFraction(progress: SeparateProgress | null): number {
  if (!progress) return 0;
  if (progress.stage === "separate") return Math.min(1, Math.max(0, progress.progress));
  if (progress.stage === "encode") return 1;
  return 0;
}

/** Width of the separation bar's fill, percent: never below 2 so that the bar shows it has begun. */
export function separationBarPercent(fraction: number): number {
  return Math.max(2, fraction * 100);
}

/** Width of a thumbnail, pixels. */
export const thumbnailWidth = 480;
/** Least time between two thumbnails, ms. */
export const thumbnailInterval = 15_000;
/** The first thumbnail comes this long after the canvas appears, ms. */
export const thumbnailFirstAfter = 3_000;
