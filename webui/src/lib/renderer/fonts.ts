// The lyric fonts: the Khmer web families, the CSS font texts of the lyrics, the title card and
// the romanized rows, and the loading of the named fonts before text is measured.
import type { Style } from "@/lib/schema";

/** The Khmer families offered as web fonts; the first is the default lyric font. */
export const khmerWebFonts = [
  "Kantumruy Pro",
  "Noto Sans Khmer",
  "Noto Serif Khmer",
  "Battambang",
  "Hanuman",
  "Siemreap",
  "Koulen",
  "Moul",
  "Bayon",
  "Dangrek",
  "Kdam Thmor Pro",
  "Fasthand",
] as const;

export const defaultLyricFamily = "Kantumruy Pro";
/** The interface font, named in the romanized rows' stack. */
export const interfaceFamily = "Figtree Variable";

function quotedDistinct(names: readonly (string | null | undefined)[]): string[] {
  const out: string[] = [];
  for (const name of names) if (name && !out.includes(name)) out.push(name);
  return out.map((name) => `"${name}"`);
}

/** The lyric family list: the chosen font, its fallback and the default, then sans-serif. */
export function fontStack(style: Style): string {
  return [...quotedDistinct([style.text.font, style.text.fallback, defaultLyricFamily]), "sans-serif"].join(", ");
}

export function lyricFont(style: Style, px: number): string {
  return `${style.text.weight} ${px}px ${fontStack(style)}`;
}

export function introFont(style: Style, px: number, weight: number = style.intro.weight): string {
  const family = style.intro.font ? `"${style.intro.font}", ` : "";
  return `${weight} ${px}px ${family}${fontStack(style)}`;
}

export function romanFont(style: Style, px: number): string {
  const italic = style.text.romanItalic ? "italic " : "";
  const names = quotedDistinct([style.text.romanFont, interfaceFamily, defaultLyricFamily]).join(", ");
  return `${italic}${style.text.romanWeight} ${px}px ${names}, sans-serif`;
}

/** What font loading needs of the page: the device's families and the document's font set. */
export interface FontEnvironment {
  listSystemFonts(): Promise<string[]>;
  loadSystemFontFamily(family: string): Promise<void>;
  loadFont(font: string, sample: string): Promise<unknown>;
}

export interface FontLoader {
  systemFontFamiliesOnce(): Promise<string[]>;
  ensureFontsLoaded(font: string, sample?: string): Promise<void>;
}

/** The font loader over one environment; the device family list is asked for once. */
export function createFontLoader(env: FontEnvironment): FontLoader {
  let families: Promise<string[]> | null = null;
  const systemFontFamiliesOnce = (): Promise<string[]> => {
    families ??= Promise.resolve()
      .then(() => env.listSystemFonts())
      .then(
        (list) => (Array.isArray(list) ? list : []),
        () => [],
      );
    return families;
  };
  const ensureFontsLoaded = async (font: string, sample = "ក Aa"): Promise<void> => {
    const names = [...font.matchAll(/"([^"]*)"/g)].map((m) => m[1]);
    const device = new Set(await systemFontFamiliesOnce());
    const wanted = names.filter((name, i) => device.has(name) && names.indexOf(name) === i);
    await Promise.all(wanted.map((name) => env.loadSystemFontFamily(name).catch(() => undefined)));
    try {
      await env.loadFont(font, sample);
    } catch {
      // A family that cannot be fetched falls back along the stack.
    }
  };
  return { systemFontFamiliesOnce, ensureFontsLoaded };
}

// The page's environment. The device fonts come from the desktop bridge once it is attached with
// `attachSystemFonts`; until then (and in an ordinary browser) there are none.
const pageEnv: FontEnvironment = {
  listSystemFonts: () => systemFonts.list(),
  loadSystemFontFamily: (family) => systemFonts.load(family),
  loadFont: (font, sample) =>
    typeof document === "undefined" ? Promise.resolve() : document.fonts.load(font, sample),
};
let systemFonts: { list(): Promise<string[]>; load(family: string): Promise<void> } = {
  list: () => Promise.resolve([]),
  load: () => Promise.resolve(),
};

/** Connects the device font operations of the desktop bridge; called once at start-up. */
export function attachSystemFonts(ops: { list(): Promise<string[]>; load(family: string): Promise<void> }): void {
  systemFonts = ops;
}

const pageLoader = createFontLoader(pageEnv);

/** The device's font family names, fetched on first use and shared by every caller. */
export const systemFontFamiliesOnce = pageLoader.systemFontFamiliesOnce;
/** Finishes when the fonts named in a CSS font text are ready for canvas text; never fails. */
export const ensureFontsLoaded = pageLoader.ensureFontsLoaded;
