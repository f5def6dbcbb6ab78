import { describe, expect, it } from "vitest";
import defaults from "./testdata/default-style.json";
import { defaultStyle, lyricWordSchema, newId, projectSchema, styleSchema, templateSchema } from "./schema";

const baseProject = {
  id: "p1",
  name: "Song",
  mode: "audio",
  mediaId: "m1",
  createdAt: 1,
  updatedAt: 2,
};

const readProject = (patch: Record<string, unknown>) => projectSchema.safeParse({ ...baseProject, ...patch });

describe("style", () => {
  it("reads an empty record as the complete default style, equal to the written-out defaults", () => {
    expect(defaultStyle()).toEqual(defaults);
    expect(Object.keys(defaultStyle())).toEqual(["palette", "background", "visualizer", "effects", "text", "intro"]);
  });

  it.each([
    ["text size out of bounds", { text: { size: 200 } }, (s: any) => s.text.size, 54],
    ["layout not a member", { text: { layout: "spiral" } }, (s: any) => s.text.layout, "scroll"],
    ["palette of two colours", { palette: ["#000000", "#ffffff"] }, (s: any) => s.palette, ["#24B1B1", "#FFE2AF", "#E37434"]],
    ["palette with a bad entry", { palette: ["#000000", "#ffffff", "red"] }, (s: any) => s.palette, ["#24B1B1", "#FFE2AF", "#E37434"]],
    ["three-digit colour", { text: { romanIdle: "#fff" } }, (s: any) => s.text.romanIdle, null],
    ["mixed-case colour kept", { text: { romanIdle: "#aBcDeF" } }, (s: any) => s.text.romanIdle, "#aBcDeF"],
    ["eight-digit colour", { text: { idle: "#ffffffff" } }, (s: any) => s.text.idle, "#ffffff"],
    ["weight without bounds", { text: { weight: 950 } }, (s: any) => s.text.weight, 950],
    ["NaN number", { visualizer: { size: Number.NaN } }, (s: any) => s.visualizer.size, 1],
    ["infinite number", { background: { blur: Number.POSITIVE_INFINITY } }, (s: any) => s.background.blur, 40],
    ["bound is inclusive", { text: { romanTracking: -0.1 } }, (s: any) => s.text.romanTracking, -0.1],
    ["string where a boolean goes", { effects: { grain: "yes" } }, (s: any) => s.effects.grain, false],
    ["unknown field dropped", { text: { extra: 1 } }, (s: any) => "extra" in s.text, false],
  ])("%s", (_name, style, pick, want) => {
    const read = styleSchema.parse(style);
    expect(pick(read)).toEqual(want);
  });

  it("fails when a group is present but not a record", () => {
    expect(styleSchema.safeParse({ background: null }).success).toBe(false);
    expect(styleSchema.safeParse({ text: [] }).success).toBe(false);
    expect(styleSchema.safeParse("style").success).toBe(false);
  });
});

describe("project", () => {
  it("fails without its required fields", () => {
    expect(projectSchema.safeParse({}).success).toBe(false);
    for (const key of Object.keys(baseProject)) {
      const { [key]: _dropped, ...rest } = baseProject as Record<string, unknown>;
      expect(projectSchema.safeParse(rest).success, key).toBe(false);
    }
  });

  it("fills defaults in field order", () => {
    const read = projectSchema.parse(baseProject);
    expect(Object.keys(read)).toEqual([
      "id", "name", "title", "artist", "mode", "mediaId", "mediaName", "imageId", "stems", "audioTrack",
      "alignSource", "vocals", "duration", "aspect", "lyrics", "lines", "style", "templateId", "thumb",
      "createdAt", "updatedAt", "file",
    ]);
    expect(read).toMatchObject({
      title: "", artist: "", mediaName: "", imageId: null, stems: null, audioTrack: "original",
      alignSource: "vocals", vocals: { level: 0, mutes: [] }, duration: 0, aspect: "landscape", lyrics: "",
      lines: [], templateId: null, thumb: null, file: null,
    });
    expect(read.style).toEqual(defaultStyle());
  });

  it.each([
    ["style background null fails", { style: { background: null } }, false, null],
    ["style without background reads", { style: {} }, true, (p: any) => p.style.background.blur === 40],
    ["duration absent reads 0", {}, true, (p: any) => p.duration === 0],
    ["duration a string fails", { duration: "3" }, false, null],
    ["aspect not a member fails", { aspect: "wide" }, false, null],
    ["stems without vocals read null", { stems: { instrumental: "a" } }, true, (p: any) => p.stems === null],
    ["stems complete kept", { stems: { instrumental: "a", vocals: "b" } }, true, (p: any) => p.stems.vocals === "b"],
    ["file savedAt a string reads null", { file: { path: "/x.mlq", savedAt: "now" } }, true, (p: any) => p.file === null],
    ["a data image thumbnail kept", { thumb: "data:image/jpeg;base64,AAAA" }, true, (p: any) => p.thumb === "data:image/jpeg;base64,AAAA"],
    ["a thumbnail address reads none", { thumb: "https://example.invalid/t.png" }, true, (p: any) => p.thumb === null],
    ["a thumbnail of another data type reads none", { thumb: "data:text/html,<b>x</b>" }, true, (p: any) => p.thumb === null],
    ["a thumbnail that is no text reads none", { thumb: 7 }, true, (p: any) => p.thumb === null],
    ["one bad mute empties the list", { vocals: { mutes: [{ start: 1, end: 2 }, { start: 1, end: "2" }] } }, true,
      (p: any) => p.vocals.mutes.length === 0],
    ["vocal level 1.5 reads 0", { vocals: { level: 1.5 } }, true, (p: any) => p.vocals.level === 0],
    ["vocals not a record fails", { vocals: 3 }, false, null],
    ["audio track unknown falls back", { audioTrack: "karaoke" }, true, (p: any) => p.audioTrack === "original"],
    ["word with null roman fails", { lines: [{ id: "l", words: [{ text: "a", start: 0, end: 1, roman: null }] }] }, false, null],
    ["word without roman stays without", { lines: [{ id: "l", words: [{ text: "a", start: 0, end: 1 }] }] }, true,
      (p: any) => !("roman" in p.lines[0].words[0])],
    ["malformed word fails", { lines: [{ id: "l", words: [{ text: "a", start: 0 }] }] }, false, null],
    ["imageId of a wrong type fails", { imageId: 4 }, false, null],
  ])("%s", (_name, patch, ok, check) => {
    const read = readProject(patch);
    expect(read.success).toBe(ok);
    if (ok && check) expect(check(read.data)).toBe(true);
  });
});

describe("template and word", () => {
  it("drops fields the template does not list and needs a style", () => {
    const read = templateSchema.parse({ id: "builtin:x", name: "X", style: {}, builtin: true, category: "Neon", blurb: "b" });
    expect(read).toEqual({ id: "builtin:x", name: "X", style: defaultStyle(), builtin: true, createdAt: 0 });
    expect(templateSchema.safeParse({ id: "t", name: "T" }).success).toBe(false);
    expect(templateSchema.safeParse({ id: "t", name: "T", style: {}, createdAt: "0" }).success).toBe(false);
  });

  it("keeps an empty roman and refuses a non-finite time", () => {
    expect(lyricWordSchema.parse({ text: "a", start: 0, end: 1, roman: "" }).roman).toBe("");
    expect(lyricWordSchema.safeParse({ text: "a", start: Number.NaN, end: 1 }).success).toBe(false);
    expect(lyricWordSchema.safeParse({ text: "a", start: 0, end: Number.POSITIVE_INFINITY }).success).toBe(false);
  });

  it("makes version 4 UUIDs", () => {
    const id = newId();
    expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(newId()).not.toBe(id);
  });
});
