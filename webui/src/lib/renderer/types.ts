// The records of the lyric renderer: the scene it is given and the rows, hops and placements it
// builds from it.
import type { AudioAnalysis } from "@/lib/analysis";
import type { LyricLine, Style } from "@/lib/schema";

/** A decoded picture: an image element or bitmap, or a canvas. */
export type SceneImage = CanvasImageSource & {
  naturalWidth?: number;
  naturalHeight?: number;
  width: number | SVGAnimatedLength;
  height: number | SVGAnimatedLength;
};

/** Everything a frame shows besides the time. Callers build a new scene for every change. */
export interface Scene {
  width: number;
  height: number;
  style: Style;
  lines: readonly LyricLine[];
  title: string;
  artist: string;
  duration: number;
  analysis: Pick<AudioAnalysis, "strikes"> | null;
  image: SceneImage | null;
  mode: "audio" | "video";
}

/** One word inside a display row. */
export interface Glyph {
  label: string;
  /** Left edge inside the row, px at the lyric font size. */
  x: number;
  w: number;
  start: number;
  end: number;
  roman?: string;
}

export interface RomanGlyph {
  label: string;
  x: number;
  w: number;
  start: number;
  end: number;
}

export interface RomanRow {
  glyphs: RomanGlyph[];
  width: number;
  fit: number;
}

/** One display row of a lyric line after wrapping. */
export interface LayoutRow {
  glyphs: Glyph[];
  width: number;
  start: number;
  end: number;
  /** Scale at which the row fits the widest allowed row. */
  fit: number;
  roman?: RomanRow;
  /** Length of the lead-in cue before the row, seconds; 0 for none. */
  cue: number;
}

/** One hop of the bouncing ball onto a word. */
export interface BallHop {
  row: LayoutRow;
  g: Glyph;
  launch: number;
  dur: number;
  lift: number;
}

/** The 2D transform of a placement: a DOMMatrix in the browser. */
export interface Matrix2D {
  readonly a: number;
  readonly b: number;
  readonly c: number;
  readonly d: number;
  readonly e: number;
  readonly f: number;
}

/** Where a row was drawn in the current frame, for the ball. */
export interface RowPlacement {
  row: LayoutRow;
  m: Matrix2D;
  alpha: number;
  /** 0 left, 0.5 centre, 1 right. */
  anchor: number;
}

export interface Particle {
  x: number;
  y: number;
  vx: number;
  vy: number;
  r: number;
  tone: number;
  tw: number;
}

/** The 2D context the renderer draws on. */
export type Context2D = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

/** Width of a text in the context's current font and letter spacing. */
export type Measure = (ctx: Context2D, text: string) => number;
