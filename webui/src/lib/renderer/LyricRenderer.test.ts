import { describe, expect, it, vi } from "vitest";
import { LyricRenderer } from "./LyricRenderer";
import { RecordingContext, RecordingGradient, mapPoint, type LogEntry } from "./testing/recordingContext";
import { evenLine, line, sceneWith, styleWith } from "./testing/scene";
import type { Scene } from "./types";

function renderer(scene: Partial<Scene> = {}) {
  const ctx = new RecordingContext();
  const r = new LyricRenderer(ctx.as2d);
  r.set(sceneWith(scene));
  return { r, ctx };
}

describe("set", () => {
  type Change = (s: Scene) => Scene;
  const text = (k: string, v: unknown): Change => (s) => ({ ...s, style: { ...s.style, text: { ...s.style.text, [k]: v } } });
  const cases: [string, Change, { layout: boolean; field: boolean; ramp: boolean }][] = [
    ["the same scene again", (s) => s, { layout: false, field: false, ramp: false }],
    ["an equal new scene object", (s) => ({ ...s }), { layout: false, field: false, ramp: false }],
    ["a new palette", (s) => ({ ...s, style: { ...s.style, palette: ["#000000", "#111111", "#222222"] } }), { layout: false, field: false, ramp: true }],
    ["a new but equal text group", (s) => ({ ...s, style: { ...s.style, text: { ...s.style.text } } }), { layout: false, field: false, ramp: false }],
    ["the text size", text("size", 60), { layout: true, field: false, ramp: false }],
    ["the idle colour", text("idle", "#ff0000"), { layout: true, field: false, ramp: false }],
    ["the visualizer kind", (s) => ({ ...s, style: { ...s.style, visualizer: { ...s.style.visualizer, kind: "bars" } } }), { layout: true, field: false, ramp: false }],
    ["the visualizer size", (s) => ({ ...s, style: { ...s.style, visualizer: { ...s.style.visualizer, size: 1.5 } } }), { layout: true, field: false, ramp: false }],
    ["the visualizer opacity", (s) => ({ ...s, style: { ...s.style, visualizer: { ...s.style.visualizer, opacity: 0.5 } } }), { layout: false, field: false, ramp: false }],
    ["the countdown switch", (s) => ({ ...s, style: { ...s.style, effects: { ...s.style.effects, countdown: false } } }), { layout: true, field: false, ramp: false }],
    ["another effect", (s) => ({ ...s, style: { ...s.style, effects: { ...s.style.effects, grain: true } } }), { layout: false, field: false, ramp: false }],
    ["the frame size", (s) => ({ ...s, width: 1280, height: 720 }), { layout: true, field: true, ramp: false }],
    ["a new lines list with the same content", (s) => ({ ...s, lines: [...s.lines] }), { layout: true, field: false, ramp: false }],
    ["the title", (s) => ({ ...s, title: "Song" }), { layout: false, field: false, ramp: false }],
  ];
  it.each(cases)("after %s", (_name, change, expected) => {
    const first = sceneWith({ lines: [evenLine("ក", 3, 1)] });
    const { r } = renderer(first);
    const ramp = r.ramp;
    const layout = vi.spyOn(r, "layout");
    const field = vi.spyOn(r, "buildField");
    r.set(change(first));
    expect({ layout: layout.mock.calls.length > 0, field: field.mock.calls.length > 0, ramp: r.ramp !== ramp }).toEqual(expected);
  });

  it("builds everything for the first scene, and lays out again on relayout only with a scene", () => {
    const r = new LyricRenderer(new RecordingContext().as2d);
    const layout = vi.spyOn(r, "layout");
    r.relayout();
    expect(layout).not.toHaveBeenCalled();
    r.set(sceneWith({ lines: [evenLine("ក", 2, 1)] }));
    expect(layout).toHaveBeenCalledTimes(1);
    expect(r.ramp).toEqual([
      [0x24, 0xb1, 0xb1],
      [0xff, 0xe2, 0xaf],
      [0xe3, 0x74, 0x34],
    ]);
    expect(r.vignette).toBeInstanceOf(RecordingGradient);
    expect((r.vignette as unknown as RecordingGradient).args).toEqual([960, 540, 378, 960, 540, 0.6 * Math.hypot(1920, 1080)]);
    const rows = r.rows;
    r.relayout();
    expect(layout).toHaveBeenCalledTimes(2);
    expect(r.rows).not.toBe(rows);
    expect(r.rows).toEqual(rows);
  });

  it("makes the particle field from a fixed seed, the same for the same size", () => {
    const { r } = renderer();
    expect(r.particles).toHaveLength(391);
    const again = renderer().r;
    expect(again.particles).toEqual(r.particles);
    for (const p of r.particles) {
      expect(p.x).toBeGreaterThanOrEqual(0);
      expect(p.x).toBeLessThan(1920);
      expect(Math.abs(p.vx)).toBeLessThanOrEqual(7);
      expect(p.r).toBeGreaterThanOrEqual(0.6);
      expect(p.r).toBeLessThanOrEqual(1.9);
    }
    const small = renderer({ width: 640, height: 360 }).r;
    expect(small.particles).toHaveLength(Math.round((220 * 640 * 360) / 1166400));
    expect(small.particles[0].x).toBeCloseTo((r.particles[0].x / 1920) * 640, 9);
  });
});

describe("timing and colour", () => {
  it.each([
    [0, "rgba(36,177,177,1)"],
    [-1, "rgba(36,177,177,1)"],
    [0.5, "rgba(255,226,175,1)"],
    [1, "rgba(227,116,52,1)"],
    [0.25, "rgba(146,202,176,1)"],
    [2, "rgba(227,116,52,1)"],
  ])("rampAt(%s)", (x, color) => {
    expect(renderer().r.rampAt(x)).toBe(color);
  });
  it("rampAt takes an alpha", () => {
    expect(renderer().r.rampAt(0.5, 0.9)).toBe("rgba(255,226,175,0.9)");
  });
  it.each([
    [0, 0],
    [1.99, 0],
    [2, 1],
    [3.99, 1],
    [4, 2],
    [99, 2],
  ])("activeRow(%s) = %s", (t, row) => {
    const { r } = renderer({ lines: [evenLine("ក", 2, 1), evenLine("ក", 2, 3), evenLine("ក", 2, 6)] });
    expect(r.activeRow(t)).toBe(row);
  });
});

// One row of four 10-letter words, each a second long, from 1 s.
function rowScene(text: Record<string, unknown> = {}, palette?: string[]) {
  const style = styleWith({ text: { gradient: false, sung: "#ff0000", idle: "#0000ff", ...text }, visualizer: { kind: "none" } });
  if (palette) style.palette = palette;
  return renderer({ style, lines: [line(["abcdefghij", 1, 2, "ka"], ["klmnopqrst", 2, 3, "kha"], ["uvwxyzabcd", 3, 4, "ko"], ["efghijklmn", 4, 5, "kho"])] });
}
function draw(r: LyricRenderer, ctx: RecordingContext, t: number, active = true, alpha = 1) {
  ctx.clearLog();
  r.drawRow(r.rows[0], 540, alpha, 1, t, active, r.sungFill(t));
}
const texts = (log: LogEntry[], fill: unknown) => log.filter((e) => e.op === "fillText" && e.state.fillStyle === fill).map((e) => e.args[0]);

describe("drawRow", () => {
  it("wipes the sung fill over the sung part of the word, after the stroke margin", () => {
    const { r, ctx } = rowScene({ stroke: 2 });
    draw(r, ctx, 2.5);
    const g = r.rows[0].glyphs[1];
    const [clip] = ctx.ops("clip");
    expect(clip.path).toEqual([{ op: "rect", args: [g.x - 2 - 2, -1.5 * 54, g.x + g.w / 2 - (g.x - 4), 3 * 54] }]);
    // The first word is fully sung, the second sung under the clip over its idle self.
    expect(texts(ctx.log, "#ff0000")).toEqual(["abcdefghij", "klmnopqrst"]);
    expect(texts(ctx.log, "rgba(0,0,255,0.4)")).toEqual(["klmnopqrst", "uvwxyzabcd", "efghijklmn"]);
    expect(ctx.ops("fillText").find((e) => e.args[0] === "klmnopqrst" && e.state.fillStyle === "#ff0000")!.state.clips).toHaveLength(1);
    expect(ctx.ops("strokeText")).toHaveLength(4);
    expect(ctx.depth).toBe(0);
  });

  it("fills a zero-length word as soon as its start has passed", () => {
    const { r, ctx } = renderer({
      style: styleWith({ text: { gradient: false, sung: "#ff0000" } }),
      lines: [line(["ab", 1, 1], ["cd", 1, 2])],
    });
    // Exactly at its start it is already sung, not skipped.
    draw(r, ctx, 1);
    expect(texts(ctx.log, "#ff0000")).toEqual(["ab"]);
    expect(ctx.ops("fillText").find((e) => e.args[0] === "ab")!.state.clips).toHaveLength(0);
    draw(r, ctx, 1.0001);
    expect(ctx.ops("fillText").find((e) => e.args[0] === "ab")!.state.clips).toHaveLength(0);
  });

  it.each(["pop", "box"])("shows a %s word idle, not blank, exactly at its start", (highlight) => {
    const { r, ctx } = rowScene({ highlight });
    draw(r, ctx, 2);
    expect(texts(ctx.log, "rgba(0,0,255,0.4)")).toEqual(["klmnopqrst", "uvwxyzabcd", "efghijklmn"]);
  });

  it.each([
    ["#f0e68c", "#0b0b0c"],
    ["#203040", "#ffffff"],
  ])("writes a word on a %s box in %s", (sung, ink) => {
    const { r, ctx } = rowScene({ highlight: "box", sung });
    draw(r, ctx, 2.5);
    const box = ctx.ops("fill").find((e) => e.state.fillStyle === sung)!;
    const g = r.rows[0].glyphs[1];
    expect(box.path![0].args).toEqual([g.x - 0.16 * 54, -0.72 * 54, g.w + 0.32 * 54, 1.44 * 54, 0.22 * 54]);
    expect(texts(ctx.log, ink)).toEqual(["klmnopqrst"]);
    expect(texts(ctx.log, sung)).toEqual(["abcdefghij"]);
  });

  it("takes the box colour from the palette's middle with the gradient on", () => {
    const { r, ctx } = rowScene({ highlight: "box", gradient: true });
    draw(r, ctx, 2.5);
    expect(ctx.ops("fill").some((e) => e.state.fillStyle === "#FFE2AF")).toBe(true);
    expect(texts(ctx.log, "#0b0b0c")).toEqual(["klmnopqrst"]);
  });

  it.each(["wipe", "fade", "pop", "box", "underline"])("never shows sung colours on a row that is not active (%s)", (highlight) => {
    const { r, ctx } = rowScene({ highlight, glow: 10 });
    draw(r, ctx, 6, false);
    expect(ctx.log.some((e) => e.state.fillStyle === "#ff0000")).toBe(false);
    expect(texts(ctx.log, "rgba(0,0,255,0.22000000000000003)")).toHaveLength(4);
    expect(ctx.ops("fillRect")).toHaveLength(0);
  });

  it.each([
    ["fade", 2.09, 0.5],
    ["underline", 2.06, 0.5],
  ])("%s brings the sung fill in gradually", (highlight, t, opacity) => {
    const { r, ctx } = rowScene({ highlight });
    draw(r, ctx, t, true, 0.8);
    const sung = ctx.ops("fillText").filter((e) => e.state.fillStyle === "#ff0000");
    expect(sung.map((e) => [e.args[0], e.state.globalAlpha])).toEqual([
      ["abcdefghij", 0.8],
      ["klmnopqrst", expect.closeTo(0.8 * opacity, 9)],
    ]);
    if (highlight === "underline") {
      const bars = ctx.ops("fillRect").map((e) => e.args);
      const [g0, g1] = r.rows[0].glyphs;
      expect(bars).toEqual([
        [g0.x, 0.62 * 54, g0.w, Math.max(2, 0.06 * 54)],
        [g1.x, 0.62 * 54, expect.closeTo(g1.w * 0.06, 9), Math.max(2, 0.06 * 54)],
      ]);
    }
  });

  it("pops the word being sung: larger and lifted about its centre", () => {
    const { r, ctx } = rowScene({ highlight: "pop" });
    draw(r, ctx, 3);
    const g = r.rows[0].glyphs[2];
    const sung = ctx.ops("fillText").find((e) => e.args[0] === g.label && e.state.fillStyle === "#ff0000")!;
    const row = ctx.ops("fillText").find((e) => e.args[0] === "efghijklmn")!.state.transform;
    // At the word's start it is still idle and in place; a little later it has grown.
    expect(sung).toBeUndefined();
    expect(ctx.ops("fillText").find((e) => e.args[0] === g.label)!.state.transform).toEqual(row);
    draw(r, ctx, 3.15);
    const grown = ctx.ops("fillText").find((e) => e.args[0] === g.label && e.state.fillStyle === "#ff0000")!.state.transform;
    expect(grown[0]).toBeCloseTo(1.12, 9);
    const [cx, cy] = mapPoint(grown, g.x + g.w / 2, 0);
    const [rx, ry] = mapPoint(row, g.x + g.w / 2, 0);
    expect(cx).toBeCloseTo(rx, 9);
    expect(cy - ry).toBeCloseTo(-0.07 * 54, 9);
  });

  it("multiplies the row's opacity by the visibility, and does not place a hidden row", () => {
    const { r, ctx } = rowScene();
    r.vis = 0.5;
    draw(r, ctx, 2.5, true, 0.5);
    expect(ctx.ops("fillText")[0].state.globalAlpha).toBe(0.25);
    expect(r.placed.get(r.rows[0])!.alpha).toBe(0.25);
    r.placed.clear();
    r.vis = 0;
    draw(r, ctx, 2.5);
    expect(ctx.log).toHaveLength(0);
    expect(ctx.callCount("save")).toBe(0);
    expect(r.placed.size).toBe(0);
  });

  it.each([
    ["left", 0],
    ["center", 0.5],
    ["right", 1],
  ] as const)("places a %s-aligned row scaled about its anchor", (align, anchor) => {
    const { r, ctx } = rowScene();
    const row = r.rows[0];
    r.drawRow(row, 500, 1, 0.5, 0, true, "#ff0000", align);
    const p = r.placed.get(row)!;
    expect(p.anchor).toBe(anchor);
    const m = [p.m.a, p.m.b, p.m.c, p.m.d, p.m.e, p.m.f] as [number, number, number, number, number, number];
    const [x, y] = mapPoint(m, anchor * row.width, 0);
    expect(x).toBeCloseTo(r.rowX(row, align) + anchor * row.width, 9);
    expect(y).toBe(500);
    expect(p.m.a).toBe(0.5);
    expect(ctx.depth).toBe(0);
  });

  it("puts the roman row below at a distance that shrinks with the row's fit, at its own fit", () => {
    const words = Array.from({ length: 9 }, (_v, i): [string, number, number, string] => ["abcdefghij", i, i + 1, "ka"]);
    const { r, ctx } = renderer({ style: styleWith({ text: { roman: true, gradient: false }, visualizer: { kind: "none" } }), lines: [line(...words)] });
    const row = r.rows[0];
    // Nine words of 297 px in a 1632 px row.
    expect(row.fit).toBeCloseTo(1632 / (9 * 297), 9);
    expect(row.roman!.fit).toBe(1);
    draw(r, ctx, 0);
    const main = ctx.ops("fillText").find((e) => e.args[0] === "abcdefghij")!.state.transform;
    const roman = ctx.ops("fillText").find((e) => e.args[0] === "ka ")!.state.transform;
    const rpx = 54 * 0.55;
    expect(roman[5] - main[5]).toBeCloseTo((0.78 * 54 + 0.6 * rpx) * row.fit, 9);
    expect(roman[0]).toBeCloseTo(1, 9);
    expect(ctx.ops("fillText").find((e) => e.args[0] === "ka ")!.state.font).toBe(`700 ${rpx}px "Figtree Variable", "Kantumruy Pro", sans-serif`);
  });

  it("draws the plate, the shadow and the glow", () => {
    const { r, ctx } = rowScene({ plate: 0.5, shadow: 10, glow: 20, roman: true });
    draw(r, ctx, 2.5);
    const [plate] = ctx.ops("fill");
    const row = r.rows[0];
    expect(plate.state.fillStyle).toBe("rgba(0,0,0,0.5)");
    expect(plate.path![0].args).toEqual([-27, -51.3, row.width + 54, 1.9 * 54 + 54 * (0.3 + 0.55 * 1.2), 0.3 * 54]);
    const idle = ctx.ops("fillText").find((e) => e.state.fillStyle === "rgba(0,0,255,0.4)")!;
    expect([idle.state.shadowColor, idle.state.shadowBlur, idle.state.shadowOffsetY]).toEqual(["rgba(0,0,0,0.75)", 10, 2]);
    const sung = ctx.ops("fillText").find((e) => e.state.fillStyle === "#ff0000")!;
    expect([sung.state.shadowColor, sung.state.shadowBlur, sung.state.shadowOffsetY]).toEqual(["rgba(255,226,175,0.9)", 20, 0]);
  });

  it("reveals words one by one in the sung fill, with their shadow, without placing the row", () => {
    const { r, ctx } = rowScene({ shadow: 10 });
    ctx.clearLog();
    r.drawRow(r.rows[0], 540, 1, 1, 2.0, true, "#ff0000", "center", true);
    // Words up to 0.15 s ahead are on their way in; the rest not drawn yet.
    const fills = ctx.ops("fillText");
    expect(fills.map((e) => e.args[0])).toEqual(["abcdefghij", "klmnopqrst"]);
    expect(fills.every((e) => e.state.fillStyle === "#ff0000" && e.state.shadowBlur === 10)).toBe(true);
    expect(fills[1].state.globalAlpha).toBeCloseTo(1 - (1 - 0.5) ** 3, 9);
    expect(r.placed.size).toBe(0);
  });

  it("strokes sung words in the sung stroke colour first, without a shadow", () => {
    const { r, ctx } = rowScene({ stroke: 3, sungStroke: "#00ff00", glow: 5 });
    draw(r, ctx, 2.5);
    const strokes = ctx.ops("strokeText").filter((e) => e.state.strokeStyle === "#00ff00");
    expect(strokes.map((e) => [e.args[0], e.state.shadowColor, e.state.lineWidth])).toEqual([
      ["abcdefghij", "transparent", 6],
      ["klmnopqrst", "transparent", 6],
    ]);
  });

  it("measures no text while drawing", () => {
    const { r, ctx } = rowScene({ roman: true, highlight: "pop" });
    ctx.clearLog();
    for (const t of [0, 1.5, 2.5, 9]) r.drawRow(r.rows[0], 540, 1, 1, t, true, r.sungFill(t));
    expect(ctx.ops("fillText").length).toBeGreaterThan(0);
    expect(ctx.callCount("measureText")).toBe(0);
  });

  it("makes a wobbling gradient of sung text with the gradient on", () => {
    const { r } = renderer();
    const g = r.sungFill(0) as unknown as RecordingGradient;
    expect(g.args).toEqual([144, 0, 1776, 0]);
    expect(g.stops).toEqual([
      [0, r.rampAt(0.15)],
      [0.55, r.rampAt(0.5)],
      [1, r.rampAt(0.95)],
    ]);
    expect((r.sungFill(20) as unknown as RecordingGradient).stops[1][1]).toBe(r.rampAt(0.5 + 0.08 * Math.sin(1.6)));
  });

  it.each([
    ["top", 0.24 * 1080],
    ["center", 540],
    ["bottom", 0.78 * 1080],
  ])("anchors text at the %s", (position, y) => {
    expect(renderer({ style: styleWith({ text: { position: position as "top" } }) }).r.anchorY()).toBeCloseTo(y, 9);
  });
});
