import { describe, expect, it, vi } from "vitest";
import { createFontLoader, fontStack, introFont, khmerWebFonts, lyricFont, romanFont } from "./fonts";
import { styleWith } from "./testing/scene";

describe("font texts", () => {
  it.each([
    [{ font: "Battambang", fallback: null }, `"Battambang", "Kantumruy Pro", sans-serif`],
    [{ font: "Kantumruy Pro", fallback: "Kantumruy Pro" }, `"Kantumruy Pro", sans-serif`],
    [{ font: "", fallback: "Moul" }, `"Moul", "Kantumruy Pro", sans-serif`],
    [{ font: "A", fallback: "B" }, `"A", "B", "Kantumruy Pro", sans-serif`],
  ])("fontStack of %j", (text, stack) => {
    expect(fontStack(styleWith({ text }))).toBe(stack);
  });
  it("builds the lyric, title and roman fonts", () => {
    const style = styleWith();
    expect(lyricFont(style, 54)).toBe(`600 54px "Kantumruy Pro", sans-serif`);
    expect(introFont(style, 80)).toBe(`700 80px "Kantumruy Pro", sans-serif`);
    expect(introFont(styleWith({ intro: { font: "Moul" } }), 40, 500)).toBe(`500 40px "Moul", "Kantumruy Pro", sans-serif`);
    expect(romanFont(styleWith({ text: { romanWeight: 700 } }), 30)).toBe(
      `700 30px "Figtree Variable", "Kantumruy Pro", sans-serif`,
    );
    expect(romanFont(styleWith({ text: { romanItalic: true, romanFont: "Lora", romanWeight: 400 } }), 12)).toBe(
      `italic 400 12px "Lora", "Figtree Variable", "Kantumruy Pro", sans-serif`,
    );
    expect(khmerWebFonts[0]).toBe("Kantumruy Pro");
    expect(khmerWebFonts).toHaveLength(12);
  });
});

describe("font loading", () => {
  function env(families: string[] | Error) {
    return {
      listSystemFonts: vi.fn(() => (families instanceof Error ? Promise.reject(families) : Promise.resolve(families))),
      loadSystemFontFamily: vi.fn((_f: string) => Promise.resolve()),
      loadFont: vi.fn((_font: string, _sample: string) => Promise.resolve([])),
    };
  }
  it("loads only the device families a font text names, fetching the list once", async () => {
    const e = env(["Arial", "Moul Local"]);
    const loader = createFontLoader(e);
    await loader.ensureFontsLoaded(`600 40px "Moul Local", "Kantumruy Pro", sans-serif`);
    await loader.ensureFontsLoaded(`600 40px "Kantumruy Pro", sans-serif`, "Aa");
    expect(e.listSystemFonts).toHaveBeenCalledTimes(1);
    expect(e.loadSystemFontFamily.mock.calls).toEqual([["Moul Local"]]);
    expect(e.loadFont.mock.calls).toEqual([
      [`600 40px "Moul Local", "Kantumruy Pro", sans-serif`, "ក Aa"],
      [`600 40px "Kantumruy Pro", sans-serif`, "Aa"],
    ]);
  });
  it("never fails: a list that cannot be read is empty for good, font failures are ignored", async () => {
    const e = env(new Error("no bridge"));
    e.loadFont.mockRejectedValue(new Error("offline"));
    const loader = createFontLoader(e);
    await expect(loader.ensureFontsLoaded(`600 40px "Moul"`)).resolves.toBeUndefined();
    expect(await loader.systemFontFamiliesOnce()).toEqual([]);
    expect(e.listSystemFonts).toHaveBeenCalledTimes(1);
    const f = env(["Moul"]);
    f.loadSystemFontFamily.mockRejectedValue(new Error("font_data failed"));
    await expect(createFontLoader(f).ensureFontsLoaded(`600 40px "Moul"`)).resolves.toBeUndefined();
    expect(f.loadFont).toHaveBeenCalled();
  });
});
