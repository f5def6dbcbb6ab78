// The built-in templates: ready-made looks for a lyric video. Each is written as the few settings
// that differ from the style defaults and read through the style schema once, when the module
// loads, so every record carries a complete style. They are constant data, never stored.
import { styleSchema, type HexColor, type Style, type Template } from "./schema";

export const templateCategories = ["visualizer", "minimal", "cinematic", "social", "video"] as const;
export type TemplateCategory = (typeof templateCategories)[number];

/** A built-in record: a template with the gallery's category and its one-line description. */
export type BuiltinTemplate = Template & { category: TemplateCategory; blurb: string };

/** The settings of a template that differ from the defaults, group by group. */
export interface StyleSettings {
  palette?: HexColor[];
  background?: Partial<Style["background"]>;
  visualizer?: Partial<Style["visualizer"]>;
  effects?: Partial<Style["effects"]>;
  text?: Partial<Style["text"]>;
  intro?: Partial<Style["intro"]>;
}

/** The scene effects most templates start from before switching single flags back on. */
export const effectsOff: Readonly<Partial<Style["effects"]>> = Object.freeze({
  ambience: false,
  particles: false,
  shake: false,
  pulse: false,
  lightning: false,
});

function deepFreeze<T>(value: T): T {
  if (value && typeof value === "object") {
    for (const inner of Object.values(value)) deepFreeze(inner);
    Object.freeze(value);
  }
  return value;
}

export function builtinTemplate(
  key: string,
  name: string,
  category: TemplateCategory,
  blurb: string,
  settings: StyleSettings,
): BuiltinTemplate {
  return deepFreeze({
    id: `builtin:${key}`,
    name,
    category,
    blurb,
    builtin: true,
    createdAt: 0,
    style: styleSchema.parse(settings),
  });
}

const t = builtinTemplate;
const off = effectsOff;

export const builtinTemplates: readonly BuiltinTemplate[] = Object.freeze([
  t("blue-story", "Blue Story", "visualizer", "Spectrum ring, drifting dust", {}),
  t("night-sky", "Night Sky", "visualizer", "Stars that connect on every beat", {
    palette: ["#7AA2FF", "#FFFFFF", "#F3D9A4"],
    background: { color: "#0d1430", color2: "#02030a", radial: true },
    visualizer: { kind: "constellation" },
    text: {
      font: "Noto Serif Khmer", weight: 500, size: 58, layout: "reveal", gradient: false, sung: "#F7F3EA",
      idleOpacity: 0.3, glow: 10,
    },
    effects: { ...off, grain: true },
  }),
  t("apsara", "Apsara Silk", "visualizer", "Saffron ribbons, temple serif", {
    palette: ["#B45309", "#FCD9A8", "#9F1239"],
    background: { color: "#1c0d08", color2: "#060203", radial: true },
    visualizer: { kind: "ribbon", size: 1.1 },
    text: { font: "Moul", weight: 400, size: 42, lineHeight: 2.2, highlight: "fade" },
    effects: { ...off, vignette: true, grain: true },
  }),
  t("monsoon", "Monsoon", "visualizer", "Rain streaks that glow with the mix", {
    palette: ["#475569", "#E2E8F0", "#38BDF8"],
    background: { color: "#0c141d", color2: "#04070a" },
    visualizer: { kind: "rain" },
    text: {
      layout: "single", position: "bottom", align: "left", size: 62, weight: 500, highlight: "underline",
      gradient: false, sung: "#F1F5F9", idleOpacity: 0.32,
    },
    effects: { ...off, vignette: true, grain: true },
  }),
  t("retro-horizon", "Horizon", "visualizer", "Sliced sun over an endless grid", {
    palette: ["#22D3EE", "#FDE68A", "#F472B6"],
    background: { color: "#12022b", color2: "#07010f" },
    visualizer: { kind: "horizon" },
    text: { layout: "single", position: "top", font: "Koulen", weight: 400, size: 70, highlight: "pop", lineHeight: 1.5 },
    effects: { ...off, grain: true, pulse: true },
  }),
  t("sun-temple", "Sun Temple", "visualizer", "Golden sunburst, carved type", {
    palette: ["#7C4A1E", "#F6DFB0", "#D4A04F"],
    background: { color: "#1a1006", color2: "#040201", radial: true },
    visualizer: { kind: "halo" },
    text: {
      font: "Moul", weight: 400, size: 40, lineHeight: 2.3, layout: "single", position: "bottom", highlight: "fade",
    },
    effects: { ...off, vignette: true, grain: true, pulse: true },
  }),
  t("vinyl", "Vinyl", "visualizer", "Spinning dot matrix, warm cream", {
    palette: ["#C08552", "#F7EFE2", "#E8D5B5"],
    background: { color: "#1b1510", color2: "#080604", radial: true },
    visualizer: { kind: "dots", size: 0.95 },
    text: { font: "Battambang", weight: 700, size: 50, layout: "duet", position: "bottom", highlight: "fade" },
    effects: { ...off, grain: true },
  }),
  t("night-market", "Night Market", "visualizer", "LED meters and bold Koulen", {
    palette: ["#34D399", "#FDE68A", "#F87171"],
    background: { color: "#0b0b0b", color2: "#0b0b0b" },
    visualizer: { kind: "blocks" },
    text: {
      font: "Koulen", weight: 400, size: 66, layout: "classic", position: "top", highlight: "box", gradient: false,
      sung: "#FDE68A", idleOpacity: 0.85, lineHeight: 1.6,
    },
    effects: { ...off, pulse: true },
  }),
  t("heartbeat", "Heartbeat", "visualizer", "One word at a time, rings that breathe", {
    palette: ["#FB7185", "#FFE4E6", "#E11D48"],
    background: { color: "#1f060c", color2: "#050102", radial: true },
    visualizer: { kind: "pulse", size: 1.2 },
    text: { layout: "word", weight: 700, size: 56, gradient: false, sung: "#FFF1F2", glow: 18 },
    effects: { ...off, pulse: true },
  }),
  t("aurora", "Aurora", "visualizer", "Soft living orb, glowing lyric", {
    palette: ["#10B981", "#D1FAE5", "#60A5FA"],
    background: { color: "#04181c", color2: "#010405", radial: true },
    visualizer: { kind: "orb", size: 0.9, opacity: 0.8 },
    text: { layout: "single", position: "bottom", weight: 500, size: 60, glow: 8, highlight: "fade" },
    effects: { shake: false, grain: true },
  }),
  t("sunset-wave", "Sunset", "visualizer", "Molten waveform, poster type", {
    palette: ["#FF7A45", "#FFE0B5", "#D9467A"],
    background: { color: "#1a0a07", color2: "#060206" },
    visualizer: { kind: "wave", size: 1.1 },
    text: { layout: "single", font: "Koulen", weight: 400, size: 76, lineHeight: 1.5, highlight: "pop" },
    effects: { particles: false, shake: false },
  }),
  t("thunder", "Thunder", "visualizer", "Electric ring, lightning on the drop", {
    palette: ["#5B8DEF", "#DCE8FF", "#9B7BFF"],
    background: { color: "#04060d" },
    effects: { lightning: true, vignette: true },
  }),
  t("mono", "Mono", "minimal", "Swiss, black and white, flush left", {
    palette: ["#FFFFFF", "#FFFFFF", "#FFFFFF"],
    visualizer: { kind: "none" },
    text: {
      layout: "single", align: "left", weight: 700, size: 78, lineHeight: 1.4, gradient: false, sung: "#FFFFFF",
      idleOpacity: 0.16, highlight: "fade",
    },
    effects: { ...off, grain: true, countdown: false },
  }),
  t("paper", "Paper", "minimal", "Ink on cream, editorial serif", {
    palette: ["#1B1A17", "#6B5D4D", "#B3452C"],
    background: { color: "#EFE8DC", color2: "#E6DDCD", dim: 0.8 },
    visualizer: { kind: "line", size: 0.9 },
    text: {
      font: "Noto Serif Khmer", align: "left", idle: "#1B1A17", idleOpacity: 0.28, gradient: false, sung: "#1B1A17",
      highlight: "underline",
    },
    effects: { ...off, grain: true },
  }),
  t("typewriter", "Typewriter", "minimal", "Words appear as they're sung", {
    palette: ["#A1A1AA", "#FAFAFA", "#D4D4D8"],
    background: { color: "#111113", color2: "#0a0a0b" },
    visualizer: { kind: "line", opacity: 0.45, size: 0.7 },
    text: { layout: "reveal", align: "left", weight: 500, size: 60, gradient: false, sung: "#FAFAFA" },
    effects: { ...off, grain: true },
  }),
  t("focus", "Focus", "minimal", "One giant word, nothing else", {
    palette: ["#FFFFFF", "#FFFFFF", "#FFFFFF"],
    background: { color: "#0a0a0a", color2: "#0a0a0a" },
    visualizer: { kind: "none" },
    text: { layout: "word", weight: 700, size: 64, gradient: false, sung: "#FFFFFF", idleOpacity: 0.3 },
    effects: { ...off, pulse: true },
  }),
  t("cinema", "Cinema", "cinematic", "Scope bars, serif subtitles", {
    palette: ["#F5E6C8", "#F5E6C8", "#D6B98C"],
    background: { blur: 6, dim: 0.35, videoDim: 0.2 },
    visualizer: { kind: "none" },
    text: {
      layout: "classic", position: "bottom", font: "Noto Serif Khmer", weight: 500, size: 44, lineHeight: 1.7,
      gradient: false, sung: "#F5E6C8", idleOpacity: 0.7, shadow: 14, highlight: "fade",
    },
    effects: { ...off, letterbox: true, vignette: true, grain: true, countdown: false },
  }),
  t("noir", "Noir", "cinematic", "Grainy black and white drama", {
    palette: ["#9CA3AF", "#FFFFFF", "#D1D5DB"],
    background: { color: "#050505", color2: "#050505", blur: 10, dim: 0.55, videoDim: 0.4, mono: true },
    visualizer: { kind: "pulse", opacity: 0.35 },
    text: {
      layout: "single", font: "Battambang", weight: 700, size: 58, gradient: false, sung: "#FFFFFF",
      idleOpacity: 0.22, highlight: "fade",
    },
    effects: { ...off, letterbox: true, vignette: true, grain: true },
  }),
  t("velvet", "Velvet", "cinematic", "Wine and blush duet", {
    palette: ["#7A1F3D", "#F4C7D1", "#C2185B"],
    background: { color: "#1a060e", color2: "#050103", radial: true },
    visualizer: { kind: "bars", size: 0.55, opacity: 0.5 },
    text: { layout: "duet", font: "Noto Serif Khmer", size: 52, highlight: "fade" },
    effects: { ...off, vignette: true, grain: true },
  }),
  t("pop", "Pop", "social", "Big bouncy words for Reels & TikTok", {
    palette: ["#FFE14D", "#FFE14D", "#FFB800"],
    background: { color: "#111827", color2: "#030712", videoDim: 0.15, dim: 0.4 },
    visualizer: { kind: "none" },
    text: {
      layout: "word", font: "Koulen", weight: 400, size: 72, gradient: false, sung: "#FFE14D", idle: "#FFFFFF",
      idleOpacity: 1, stroke: 6, shadow: 10,
    },
    effects: { ...off, intro: false, pulse: true },
  }),
  t("bold-captions", "Bold Captions", "social", "Highlighter box, chunky type", {
    palette: ["#FFD84D", "#FFD84D", "#FFD84D"],
    background: { videoDim: 0.1, dim: 0.45 },
    visualizer: { kind: "none" },
    text: {
      layout: "single", position: "bottom", font: "Koulen", weight: 400, size: 66, gradient: false, sung: "#FFD84D",
      idleOpacity: 1, stroke: 5, highlight: "box",
    },
    effects: { ...off, intro: false },
  }),
  t("karaoke-box", "Karaoke Box", "video", "Classic staggered karaoke", {
    palette: ["#38BDF8", "#FFFFFF", "#0EA5E9"],
    background: { videoDim: 0.15, dim: 0.5 },
    visualizer: { kind: "none" },
    text: {
      layout: "duet", position: "bottom", weight: 700, size: 60, lineHeight: 1.6, gradient: false, sung: "#38BDF8",
      idleOpacity: 1, stroke: 5, shadow: 12,
    },
    effects: { ...off, intro: false },
  }),
  t("vcd-classic", "VCD Classic", "video", "Old-school Khmer VCD karaoke", {
    palette: ["#233ACD", "#FFFFFF", "#233ACD"],
    background: { videoDim: 0, dim: 0.35 },
    visualizer: { kind: "none" },
    text: {
      layout: "classic", position: "bottom", font: "Battambang", weight: 700, size: 74, lineHeight: 1.55,
      gradient: false, sung: "#233ACD", idle: "#FFFFFF", idleOpacity: 1, stroke: 3.5, strokeColor: "#0B0B2A",
      sungStroke: "#FFFFFF", shadow: 6,
    },
    effects: { ...off, intro: false },
  }),
  t("vcd-romanized", "VCD Romanized", "video", "VCD karaoke with a romanized line", {
    palette: ["#233ACD", "#FFFFFF", "#233ACD"],
    background: { videoDim: 0, dim: 0.35 },
    visualizer: { kind: "none" },
    text: {
      layout: "classic", position: "bottom", font: "Battambang", weight: 700, size: 66, lineHeight: 1.45,
      gradient: false, sung: "#233ACD", idle: "#FFFFFF", idleOpacity: 1, stroke: 3.5, strokeColor: "#0B0B2A",
      sungStroke: "#FFFFFF", shadow: 6, roman: true, romanScale: 0.5, romanIdle: "#FFE14D",
    },
    effects: { ...off, intro: false },
  }),
  t("sing-along", "Sing-along", "video", "Follow the bouncing ball", {
    palette: ["#FFFFFF", "#FFFFFF", "#FFFFFF"],
    background: { blur: 0, dim: 0.3, videoDim: 0.25 },
    visualizer: { kind: "badge" },
    text: {
      layout: "single", position: "top", align: "left", weight: 700, size: 70, lineHeight: 2, gradient: false,
      sung: "#FFFFFF", idle: "#FFFFFF", idleOpacity: 0.6, highlight: "fade", shadow: 10,
    },
    effects: { ...off, ball: true, countdown: false, intro: false },
  }),
  t("broadcast", "Broadcast", "video", "News lower-third with a white pill", {
    palette: ["#FFFFFF", "#F5F5F5", "#FFFFFF"],
    background: { videoDim: 0, dim: 0.45 },
    visualizer: { kind: "none" },
    text: {
      layout: "single", position: "bottom", align: "left", size: 48, gradient: false, sung: "#F5F5F5",
      idleOpacity: 0.9, highlight: "box", plate: 0.55,
    },
    effects: { ...off, intro: false, countdown: false },
  }),
  t("subtitle", "Subtitle", "video", "Quiet band, soft fade", {
    palette: ["#FDE047", "#FFFFFF", "#FACC15"],
    background: { videoDim: 0, dim: 0.5 },
    visualizer: { kind: "none" },
    text: {
      layout: "single", position: "bottom", size: 50, gradient: false, sung: "#FDE047", idleOpacity: 0.95,
      highlight: "fade", plate: 0.45,
    },
    effects: { ...off, countdown: false, intro: false },
  }),
  t("clean", "Clean", "video", "Shadowed text, sliding underline", {
    palette: ["#FFFFFF", "#FFFFFF", "#FFFFFF"],
    background: { videoDim: 0.1, dim: 0.5 },
    visualizer: { kind: "none" },
    text: {
      layout: "single", position: "bottom", gradient: false, sung: "#FFFFFF", idleOpacity: 0.65, shadow: 22,
      highlight: "underline",
    },
    effects: { ...off, intro: false },
  }),
]);

/** Every style default: the style of "Blue Story" and of every new song project. */
export const defaultStyle: Style = builtinTemplates[0].style;
export const defaultTemplateId: string = builtinTemplates[0].id;
/** The style of every new music-video project. */
export const karaokeBoxTemplate: BuiltinTemplate = builtinTemplates.find((x) => x.id === "builtin:karaoke-box")!;
