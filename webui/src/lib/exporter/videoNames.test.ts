import { describe, expect, it } from "vitest";
import { audioFileName, audioLabel, baseName, safeStem, videoFileName } from "./videoNames";

describe("export file names", () => {
  it.each([
    [{ name: "My Song", aspect: "landscape", resolution: 1080, karaokeLr: false, container: "mp4" }, "My Song-landscape-1080p.mp4"],
    [{ name: "", aspect: "portrait", resolution: 720, karaokeLr: true, container: "webm" }, "karaoke-portrait-720p-karaoke-lr.webm"],
    [{ name: "", aspect: "square", resolution: 480, karaokeLr: false, container: "mp4" }, "karaoke-square-480p.mp4"],
    [{ name: "ចម្រៀង", aspect: "landscape", resolution: 2160, karaokeLr: false, container: "mp4" }, "ចម្រៀង-landscape-2160p.mp4"],
  ] as const)("%o", (parts, expected) => {
    expect(videoFileName(parts)).toBe(expected);
  });

  it.each([
    ["mix", false, "mix"],
    ["mix", true, "karaoke-lr"],
    ["vocals", true, "vocals"],
    ["instrumental", false, "background"],
  ] as const)("labels %s (karaoke L/R %s) as %s", (source, split, label) => {
    expect(audioLabel(source, split)).toBe(label);
  });

  it("names audio files", () => {
    expect(audioFileName("My Song", "vocals", "wav")).toBe("My Song-vocals.wav");
    expect(audioFileName("", "karaoke-lr", "m4a")).toBe("karaoke-karaoke-lr.m4a");
  });
});

describe("names a file system refuses", () => {
  it.each([
    ["Love: Part 2?", "Love_ Part 2_"],
    ["AC/DC", "AC_DC"],
    ["back\\slash", "back_slash"],
    ['a<b>c"d|e*f', "a_b_c_d_e_f"],
    ["tab\there\nnew\u007fline", "tab_here_new_line"],
    ["???", "_"],
    ["trailing dots...", "trailing dots"],
    ["  spaced  ", "spaced"],
    ["   ", "karaoke"],
    ["...", "karaoke"],
    ["CON", "_CON"],
    ["nul.txt", "_nul.txt"],
    ["Console", "Console"],
  ])("%j becomes %j", (name, stem) => {
    expect(safeStem(name)).toBe(stem);
  });

  it("keeps every name free of separators and refused marks", () => {
    const name = videoFileName({ name: "a/b\\c:d?e", aspect: "landscape", resolution: 1080, karaokeLr: false, container: "mp4" });
    expect(name).toBe("a_b_c_d_e-landscape-1080p.mp4");
    expect(baseName(name)).toBe(name);
    expect(audioFileName("x:y", "mix", "wav")).toBe("x_y-mix.wav");
  });

  it("takes the last component of a path", () => {
    expect(baseName("C:\\Users\\me\\Downloads\\My Song (2).mp4")).toBe("My Song (2).mp4");
    expect(baseName("/home/me/Downloads/a.wav")).toBe("a.wav");
    expect(baseName("plain.mp4")).toBe("plain.mp4");
  });
});
