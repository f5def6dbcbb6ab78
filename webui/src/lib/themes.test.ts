import { describe, expect, it } from "vitest";
import defaults from "./testdata/default-style.json";
import { styleSchema, templateSchema } from "./schema";
import {
  builtinTemplates, defaultStyle, defaultTemplateId, karaokeBoxTemplate, templateCategories,
} from "./themes";

const byKey = (key: string) => builtinTemplates.find((x) => x.id === `builtin:${key}`)!;

describe("built-in templates", () => {
  it("are 28 records in gallery order, with their category counts", () => {
    expect(builtinTemplates).toHaveLength(28);
    const counts = Object.fromEntries(
      templateCategories.map((c) => [c, builtinTemplates.filter((x) => x.category === c).length]),
    );
    expect(counts).toEqual({ visualizer: 12, minimal: 4, cinematic: 3, social: 2, video: 7 });
    // Categories come in blocks, in the categories' own order.
    const order = builtinTemplates.map((x) => templateCategories.indexOf(x.category));
    expect(order).toEqual([...order].sort((a, b) => a - b));
    expect(new Set(builtinTemplates.map((x) => x.id)).size).toBe(28);
    expect(builtinTemplates.slice(0, 3).map((x) => x.id)).toEqual([
      "builtin:blue-story", "builtin:night-sky", "builtin:apsara",
    ]);
    expect(builtinTemplates[27].id).toBe("builtin:clean");
  });

  it("carry complete styles that read back unchanged, and only builtin records' extra fields", () => {
    for (const x of builtinTemplates) {
      expect(x.builtin).toBe(true);
      expect(x.createdAt).toBe(0);
      expect(x.blurb.length).toBeGreaterThan(0);
      expect(styleSchema.parse(x.style)).toEqual(x.style);
      // Read through the template schema (as a user template would be), category and blurb drop.
      const read = templateSchema.parse(x);
      expect(read).not.toHaveProperty("category");
      expect(read).not.toHaveProperty("blurb");
    }
  });

  it("start from the defaults: Blue Story is the empty style, and the default template", () => {
    expect(defaultStyle).toEqual(styleSchema.parse({}));
    expect(defaultStyle).toEqual(defaults);
    expect(byKey("blue-story").style).toBe(defaultStyle);
    expect(defaultTemplateId).toBe("builtin:blue-story");
    expect(karaokeBoxTemplate.id).toBe("builtin:karaoke-box");
    expect(karaokeBoxTemplate.style.text.layout).toBe("duet");
  });

  it("names three keys differently", () => {
    const differ = builtinTemplates
      .filter((x) => x.id.slice("builtin:".length) !== x.name.toLowerCase().replace(/ /g, "-"))
      .map((x) => [x.id, x.name]);
    expect(differ).toEqual([
      ["builtin:apsara", "Apsara Silk"],
      ["builtin:retro-horizon", "Horizon"],
      ["builtin:sunset-wave", "Sunset"],
    ]);
  });

  it("switch the effects as their settings say", () => {
    const flag = (name: keyof typeof defaultStyle.effects) =>
      builtinTemplates.filter((x) => x.style.effects[name] !== defaultStyle.effects[name]).map((x) => x.name);
    const videos = builtinTemplates.filter((x) => x.category === "video").map((x) => x.name);
    expect(flag("intro")).toEqual(["Pop", "Bold Captions", ...videos]);
    expect(flag("countdown")).toEqual(["Mono", "Cinema", "Sing-along", "Broadcast", "Subtitle"]);
    expect(flag("ball")).toEqual(["Sing-along"]);
    expect(flag("lightning")).toEqual(["Thunder"]);

    const thunder = byKey("thunder").style;
    expect(thunder.visualizer).toEqual(defaultStyle.visualizer);
    expect(thunder.text).toEqual(defaultStyle.text);
    expect(thunder.effects).toEqual({ ...defaultStyle.effects, lightning: true, vignette: true });
    expect(thunder.background).toMatchObject({ color: "#04060d", color2: "#000000" });

    const aurora = byKey("aurora").style.effects;
    expect(aurora).toMatchObject({ ambience: true, particles: true, pulse: true, shake: false, grain: true });
    const sunset = byKey("sunset-wave").style.effects;
    expect(sunset).toMatchObject({ ambience: true, pulse: true, particles: false, shake: false });
    // Starting from the switched-off effects, a flag named afterwards is on again.
    expect(byKey("focus").style.effects).toMatchObject({ ambience: false, particles: false, shake: false, pulse: true });
  });

  it("keep their settings through the schema", () => {
    const vcd = byKey("vcd-romanized").style;
    expect(vcd.palette).toEqual(["#233ACD", "#FFFFFF", "#233ACD"]);
    expect(vcd.text).toMatchObject({
      font: "Battambang", size: 66, stroke: 3.5, strokeColor: "#0B0B2A", sungStroke: "#FFFFFF",
      roman: true, romanScale: 0.5, romanIdle: "#FFE14D", gradient: false,
    });
    expect(vcd.background).toMatchObject({ videoDim: 0, dim: 0.35, blur: 40 });
    expect(byKey("noir").style.background).toMatchObject({ mono: true, blur: 10, color: "#050505", color2: "#050505" });
    expect(byKey("night-sky").style.visualizer).toEqual({ ...defaultStyle.visualizer, kind: "constellation" });
    expect(byKey("sing-along").style.visualizer.kind).toBe("badge");
  });

  it("cannot be changed", () => {
    expect(() => {
      (defaultStyle.text as { size: number }).size = 99;
    }).toThrow();
    expect(defaultStyle.text.size).toBe(54);
  });
});
