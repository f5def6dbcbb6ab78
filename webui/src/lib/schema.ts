// The interface's records and the rules through which every record that enters from outside the
// running editor (browser storage, a project file, a constructor) is read. Strict reading
// (`schema.parse`) gives the record or throws a validation error listing each offending field;
// lenient reading (`schema.safeParse`) reports the failure without throwing. A read record comes
// out complete: defaults filled, fallbacks applied, unknown fields dropped, fields in table order.
import { z } from "zod";

export const aspects = ["landscape", "square", "portrait"] as const;
export const textLayouts = ["scroll", "classic", "duet", "single", "reveal", "word"] as const;
export const highlightModes = ["wipe", "fade", "pop", "box", "underline"] as const;
export const visualizerKinds = [
  "ring", "bars", "wave", "orb", "line", "pulse", "dots", "blocks", "halo", "constellation", "ribbon", "rain",
  "horizon", "badge", "none",
] as const;
export const textPositions = ["top", "center", "bottom"] as const;
export const textAligns = ["left", "center", "right"] as const;
export const romanCases = ["none", "lower", "upper", "title", "sentence"] as const;
export const introFills = ["auto", "palette", "solid"] as const;
export const projectModes = ["audio", "video"] as const;
export const audioTracks = ["original", "instrumental"] as const;
export const alignSources = ["vocals", "mix"] as const;

export type Aspect = (typeof aspects)[number];
export type TextLayout = (typeof textLayouts)[number];
export type HighlightMode = (typeof highlightModes)[number];
export type VisualizerKind = (typeof visualizerKinds)[number];
export type TextPosition = (typeof textPositions)[number];
export type TextAlign = (typeof textAligns)[number];
export type RomanCase = (typeof romanCases)[number];
export type IntroFill = (typeof introFills)[number];

/** Width-to-height ratio of each frame shape. */
export const aspectRatios: Record<Aspect, number> = { landscape: 16 / 9, square: 1, portrait: 9 / 16 };

/** A fresh random identifier: the text form of a version 4 UUID. */
export function newId(): string {
  return crypto.randomUUID();
}

export const hexColorSchema = z.string().regex(/^#[0-9a-fA-F]{6}$/, "expected a colour #RRGGBB");
export type HexColor = string;

// A style field: absent or invalid values both take the default.
const num = (min: number, max: number, fallback: number) => z.number().min(min).max(max).catch(fallback);
const anyNum = (fallback: number) => z.number().catch(fallback);
const bool = (fallback: boolean) => z.boolean().catch(fallback);
const str = (fallback: string) => z.string().catch(fallback);
const strOrNull = () => z.string().nullable().catch(null);
const hex = (fallback: string) => hexColorSchema.catch(fallback);
const hexOrNull = () => hexColorSchema.nullable().catch(null);
const oneOf = <T extends readonly [string, ...string[]]>(members: T, fallback: T[number]) =>
  z.enum(members).catch(fallback as never);
// A group: absent reads as an empty group (every field its default); present but not a record fails.
const group = <S extends z.ZodRawShape>(shape: S) => z.object(shape).prefault({} as never);

export const defaultPalette: readonly HexColor[] = Object.freeze(["#24B1B1", "#FFE2AF", "#E37434"]);

const paletteSchema = z
  .array(hexColorSchema)
  .length(3)
  .catch(() => [...defaultPalette]);

const backgroundSchema = group({
  color: hex("#000000"),
  color2: hex("#000000"),
  useMedia: bool(true),
  radial: bool(false),
  mono: bool(false),
  blur: num(0, 80, 40),
  dim: num(0, 1, 0.6),
  videoBlur: num(0, 80, 0),
  videoDim: num(0, 1, 0.3),
});

const visualizerSchema = group({
  kind: oneOf(visualizerKinds, "ring"),
  size: num(0.3, 2, 1),
  intensity: num(0, 2, 1),
  opacity: num(0, 1, 1),
});

const effectsSchema = group({
  ambience: bool(true),
  particles: bool(true),
  lightning: bool(false),
  shake: bool(true),
  pulse: bool(true),
  vignette: bool(false),
  countdown: bool(true),
  intro: bool(true),
  grain: bool(false),
  letterbox: bool(false),
  ball: bool(false),
});

const textSchema = group({
  font: str("Kantumruy Pro"),
  fallback: strOrNull(),
  weight: anyNum(600),
  size: num(16, 160, 54),
  layout: oneOf(textLayouts, "scroll"),
  position: oneOf(textPositions, "center"),
  align: oneOf(textAligns, "center"),
  highlight: oneOf(highlightModes, "wipe"),
  plate: num(0, 1, 0),
  onlyWhileSinging: bool(true),
  roman: bool(false),
  romanScale: num(0.3, 1, 0.55),
  romanIdle: hexOrNull(),
  romanFont: strOrNull(),
  romanWeight: anyNum(700),
  romanItalic: bool(false),
  romanTracking: num(-0.1, 0.5, 0),
  romanCase: oneOf(romanCases, "none"),
  lineHeight: num(1, 3, 1.8),
  idle: hex("#ffffff"),
  idleOpacity: num(0, 1, 0.4),
  sung: hex("#ffffff"),
  gradient: bool(true),
  stroke: num(0, 12, 0),
  strokeColor: hex("#000000"),
  sungStroke: hexOrNull(),
  shadow: num(0, 40, 0),
  glow: num(0, 40, 0),
});

const introSchema = group({
  font: strOrNull(),
  weight: anyNum(700),
  artistWeight: anyNum(500),
  size: num(0.5, 4, 1.9),
  artistSize: num(0.2, 2, 0.75),
  fill: oneOf(introFills, "auto"),
  color: hex("#ffffff"),
  artistColor: hexOrNull(),
  artistOpacity: num(0, 1, 0.6),
  stroke: num(0, 12, 0),
  strokeColor: hexOrNull(),
  shadow: num(0, 40, 0),
  glow: num(0, 40, 0),
  tracking: num(-0.1, 0.5, 0),
  uppercase: bool(false),
  position: oneOf(textPositions, "center"),
  align: oneOf(textAligns, "center"),
});

export const styleSchema = z.object({
  palette: paletteSchema,
  background: backgroundSchema,
  visualizer: visualizerSchema,
  effects: effectsSchema,
  text: textSchema,
  intro: introSchema,
});

export type Style = z.output<typeof styleSchema>;
export type StyleGroup = Exclude<keyof Style, "palette">;

export const lyricWordSchema = z.object({
  text: z.string(),
  start: z.number(),
  end: z.number(),
  roman: z.string().optional(),
});
export type LyricWord = z.output<typeof lyricWordSchema>;

export const lyricLineSchema = z.object({
  id: z.string(),
  words: z.array(lyricWordSchema),
});
export type LyricLine = z.output<typeof lyricLineSchema>;

export const muteRegionSchema = z.object({ start: z.number(), end: z.number() });
export type MuteRegion = z.output<typeof muteRegionSchema>;

export const templateSchema = z.object({
  id: z.string(),
  name: z.string(),
  style: styleSchema,
  builtin: z.boolean().default(false),
  createdAt: z.number().default(0),
});
export type Template = z.output<typeof templateSchema>;

const stemsSchema = z.object({ instrumental: z.string(), vocals: z.string() }).nullable().catch(null);
const fileStampSchema = z.object({ path: z.string(), savedAt: z.number() }).nullable().catch(null);

export const projectSchema = z.object({
  id: z.string(),
  name: z.string(),
  title: z.string().default(""),
  artist: z.string().default(""),
  mode: z.enum(projectModes),
  mediaId: z.string(),
  mediaName: z.string().default(""),
  imageId: z.string().nullable().default(null),
  stems: stemsSchema,
  audioTrack: z.enum(audioTracks).catch("original"),
  alignSource: z.enum(alignSources).catch("vocals"),
  vocals: group({
    level: num(0, 1, 0),
    mutes: z.array(muteRegionSchema).catch(() => []),
  }),
  duration: z.number().default(0),
  aspect: z.enum(aspects).default("landscape"),
  lyrics: z.string().default(""),
  lines: z.array(lyricLineSchema).default(() => []),
  style: styleSchema.prefault({} as never),
  templateId: z.string().nullable().default(null),
  // A picture of the project made here as a data URL; any other value (an address, which an
  // image element would fetch) reads as none.
  thumb: z
    .string()
    .nullable()
    .catch(null)
    .default(null)
    .transform((v) => (v !== null && /^data:image\//i.test(v) ? v : null)),
  createdAt: z.number(),
  updatedAt: z.number(),
  file: fileStampSchema,
});
export type Project = z.output<typeof projectSchema>;
export type ProjectStems = NonNullable<Project["stems"]>;
export type ProjectFileStamp = NonNullable<Project["file"]>;

/** The complete default style. */
export function defaultStyle(): Style {
  return styleSchema.parse({});
}
