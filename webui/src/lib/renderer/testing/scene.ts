// Scenes and lines for the renderer's tests.
import { defaultStyle, type LyricLine, type LyricWord, type Style } from "@/lib/schema";
import type { Scene } from "../types";

type Groups = { [K in keyof Style]?: K extends "palette" ? Style[K] : Partial<Style[K]> };

/** The default style with some fields of some groups changed; every group is a new object. */
export type StyleChanges = Groups;

export function styleWith(changes: Groups = {}): Style {
  const base = defaultStyle();
  return {
    palette: changes.palette ?? base.palette,
    background: { ...base.background, ...changes.background },
    visualizer: { ...base.visualizer, ...changes.visualizer },
    effects: { ...base.effects, ...changes.effects },
    text: { ...base.text, ...changes.text },
    intro: { ...base.intro, ...changes.intro },
  };
}

export function sceneWith(changes: Partial<Scene> = {}): Scene {
  return {
    width: 1920,
    height: 1080,
    style: styleWith(),
    lines: [],
    title: "",
    artist: "",
    duration: 100,
    analysis: null,
    image: null,
    mode: "audio",
    ...changes,
  };
}

let lineCount = 0;

/** A line of words, each given as [text, start, end] or [text, start, end, roman]. */
export function line(...words: [string, number, number, string?][]): LyricLine {
  return {
    id: `line-${++lineCount}`,
    words: words.map(([text, start, end, roman]): LyricWord => (roman === undefined ? { text, start, end } : { text, start, end, roman })),
  };
}

/** A line of `count` words of `text`, each `step` seconds long, from `start`. */
export function evenLine(text: string, count: number, start: number, step = 0.5): LyricLine {
  return line(...Array.from({ length: count }, (_v, i): [string, number, number] => [text, start + i * step, start + (i + 1) * step]));
}
