import { describe, expect, it } from "vitest";
import {
  audioBitrate,
  avcCodecString,
  chromiumVersion,
  exportResolutions,
  exportSize,
  isSafariAgent,
  roundEven,
  videoBitrate,
  videoRateControl,
} from "./videoSettings";

const chrome156 = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0.0.0 Safari/537.36";
const chrome130 = chrome156.replace("156", "130");
const safari = "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.5 Safari/605.1.15";
const edge = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Safari/537.36 Edg/140.0.0.0";
const firefox = "Mozilla/5.0 (X11; Linux x86_64; rv:140.0) Gecko/20100101 Firefox/140.0";

describe("export sizes", () => {
  it.each([
    ["landscape", [[854, 480], [1280, 720], [1920, 1080], [2560, 1440], [3840, 2160]]],
    ["square", [[480, 480], [720, 720], [1080, 1080], [1440, 1440], [2160, 2160]]],
    ["portrait", [[480, 854], [720, 1280], [1080, 1920], [1440, 2560], [2160, 3840]]],
  ] as const)("%s", (aspect, sizes) => {
    const got = exportResolutions.map((side) => {
      const { width, height } = exportSize(aspect, side);
      return [width, height];
    });
    expect(got).toEqual(sizes);
    for (const [w, h] of got) expect([w % 2, h % 2]).toEqual([0, 0]);
  });

  it("rounds to the nearest even number, halves upward", () => {
    expect([853.33, 853, 855, 1, 3, 0.9].map(roundEven)).toEqual([854, 854, 856, 2, 4, 0]);
  });
});

describe("H.264 codec strings", () => {
  it.each([
    [3840, 2160, 30, "avc1.420033"],
    [3840, 2160, 60, "avc1.420034"],
    [1920, 1080, 30, "avc1.420028"],
    [1920, 1080, 60, "avc1.42002a"],
    [1080, 1920, 24, "avc1.420028"],
    [1280, 720, 30, "avc1.42001f"],
    [1280, 720, 60, "avc1.420020"],
    [854, 480, 24, "avc1.42001f"],
    // The pixel-count boundaries: 921,600 and 2,088,960 belong to the lower level.
    [1280, 720, 31, "avc1.420020"],
    [1921, 1088, 30, "avc1.420033"],
    [1920, 1088, 30, "avc1.420028"],
  ])("%i × %i at %i fps", (w, h, fps, expected) => {
    expect(avcCodecString(w, h, fps)).toBe(expected);
  });
});

describe("engines", () => {
  it.each([
    [chrome156, false, 156],
    [safari, true, null],
    [edge, false, null],
    [firefox, false, null],
    ["Mozilla/5.0 AppleWebKit/605.1.15 Chromium/120.0", false, 120],
  ])("%s", (agent, isSafari, version) => {
    expect(isSafariAgent(agent)).toBe(isSafari);
    expect(chromiumVersion(agent)).toBe(version);
  });
});

describe("rate control of the quality levels", () => {
  it.each([
    // codec, q, quantizer on a current engine
    ["avc", 0.75, 22],
    ["avc", 0.25, 35],
    ["avc", 1, 16],
    ["hevc", 0.5, 29],
    ["vp9", 0.75, 112],
    ["vp9", 1, 80],
    ["vp9", 0.25, 176],
    ["av1", 0.75, 112],
    ["av1", 0.5, 144],
    ["vp8", 0.75, null],
  ] as const)("%s at %f", (codec, q, quantizer) => {
    expect(videoRateControl(codec, 1920, 1080, q, chrome156).quantizer).toBe(quantizer);
  });

  it("gives VP9 its quantizer on the engine's own scale", () => {
    // Before Chromium 145 the VP9 quantizer ran 0-63; from 145 (and elsewhere) it runs 0-255.
    expect(videoRateControl("vp9", 1280, 720, 0.75, chrome130).quantizer).toBe(28);
    expect(videoRateControl("vp9", 1280, 720, 0.75, chrome156).quantizer).toBe(112);
    expect(videoRateControl("vp9", 1280, 720, 0.75, firefox).quantizer).toBe(112);
    expect(videoRateControl("vp9", 1280, 720, 0.75, safari).quantizer).toBe(112);
  });

  it.each([
    ["avc", 1920, 1080, 0.75, 6_111_000],
    ["avc", 1920, 1080, 0.5, 3_227_000],
    ["hevc", 1920, 1080, 0.75, 3_667_000],
    ["vp9", 1920, 1080, 0.75, 3_667_000],
    ["av1", 1920, 1080, 0.75, 2_445_000],
    ["vp8", 1920, 1080, 0.75, 7_333_000],
    ["avc", 1280, 720, 0.75, 2_829_000],
    ["avc", 3840, 2160, 1, 43_182_000],
  ] as const)("variable bitrate of %s at %i × %i, %f", (codec, w, h, q, bitrate) => {
    expect(videoBitrate(codec, w, h, q)).toBe(bitrate);
    expect(videoRateControl(codec, w, h, q, chrome156).bitrate).toBe(bitrate);
  });

  it("encodes the soundtrack at the high level", () => {
    expect(audioBitrate("aac")).toBe(192_000);
    expect(audioBitrate("opus")).toBe(130_000);
    expect(audioBitrate("vorbis")).toBe(130_000);
    expect(audioBitrate("pcm-s16")).toBeNull();
    expect(audioBitrate("flac")).toBeNull();
    expect(audioBitrate("aac", 0)).toBe(96_000);
  });
});
