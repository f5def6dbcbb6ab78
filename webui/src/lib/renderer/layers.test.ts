import { describe, expect, it, vi } from "vitest";
import { createAnalysisFrame } from "@/lib/analysis";
import { LyricRenderer } from "./LyricRenderer";
import { glowCacheSize } from "./effects";
import { springImpulse, springStep } from "./helpers";
import { mapPoint, RecordingCanvas, RecordingContext, RecordingPattern, type LogEntry } from "./testing/recordingContext";
import { evenLine, line, sceneWith, styleWith, type StyleChanges } from "./testing/scene";
import type { LyricLine } from "@/lib/schema";
import type { Scene } from "./types";

function renderer(scene: Partial<Scene> = {}) {
  const ctx = new RecordingContext();
  const canvases: RecordingCanvas[] = [];
  const r = new LyricRenderer(ctx.as2d, {
    createCanvas: (w, h) => {
      const c = new RecordingCanvas(w, h);
      canvases.push(c);
      return c;
    },
  });
  r.set(sceneWith(scene));
  r.vis = 1;
  return { r, ctx, canvases };
}
const withStyle = (changes: StyleChanges, lines: LyricLine[], more: Partial<Scene> = {}) =>
  renderer({ style: styleWith({ visualizer: { kind: "none" }, ...changes }), lines, ...more });
// Rows of three half-second words, a row every two seconds from 1 s.
const rowsOf = (n: number) => Array.from({ length: n }, (_v, i) => evenLine("ab", 3, 1 + 2 * i));

describe("row spacing", () => {
  it.each([
    ["defaults", {}, [], 97.2],
    ["the ball", { effects: { ball: true } }, [], 140.94],
    ["romanization without roman rows", { text: { roman: true } }, [], 97.2],
    ["romanized rows", { text: { roman: true } }, [line(["ក", 1, 2, "ka"])], 54 * (1.8 + 0.35 + 1.1 * 0.55)],
    ["romanized rows and the ball", { text: { roman: true }, effects: { ball: true } }, [line(["ក", 1, 2, "ka"])], 54 * (1.8 + 0.955 + (1.86 + 0.78 + 0.605 - 1.8 - 0.955))],
    ["the ball with tall lines", { text: { lineHeight: 3 }, effects: { ball: true } }, [], 54 * 3],
  ] as [string, StyleChanges, LyricLine[], number][])("lineStep with %s", (_name, changes, lines, step) => {
    expect(withStyle(changes, lines.length ? lines : [line(["ក", 1, 2])]).r.lineStep()).toBeCloseTo(step, 9);
  });
});

type Drawn = { row: number; y: number; alpha: number; scale: number; active: boolean; align: string; reveal: boolean };
function drawnRows(r: LyricRenderer, draw: () => void): Drawn[] {
  const spy = vi.spyOn(r, "drawRow");
  draw();
  const out = spy.mock.calls.map(([row, y, alpha, scale, _t, active, _f, align, reveal]) => ({
    row: r.rows.indexOf(row),
    y,
    alpha,
    scale,
    active,
    align: align ?? r.scene!.style.text.align,
    reveal: reveal ?? false,
  }));
  spy.mockRestore();
  return out;
}

describe("scroll", () => {
  it("shows at most eleven rows, fading at the edges, smaller away from the anchor", () => {
    const { r } = withStyle({ text: { lineHeight: 1 } }, rowsOf(30));
    const drawn = drawnRows(r, () => r.drawScroll(31.2, 1));
    const o = r.activeRow(31.2);
    expect(o).toBe(15);
    expect(drawn.map((d) => d.row)).toEqual([10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20]);
    const active = drawn.find((d) => d.row === o)!;
    expect([active.y, active.alpha, active.scale, active.active]).toEqual([540, 1, 1, true]);
    for (const d of drawn.filter((d) => d.row !== o)) {
      expect(d.scale).toBeCloseTo(0.88, 9);
      expect(d.active).toBe(false);
      const edge = Math.min(d.y, 1080 - d.y) / (0.12 * 1080);
      expect(d.alpha).toBeCloseTo(Math.max(0.14, 1 - 0.3 * Math.abs(d.row - o)) * Math.min(1, Math.max(0, edge)), 9);
    }
  });
  it("moves the column up one step in half a second after a row ends", () => {
    const { r } = withStyle({}, rowsOf(4));
    const y = (t: number) => drawnRows(r, () => r.drawScroll(t, 1)).find((d) => d.row === 1)!.y;
    const step = r.lineStep();
    // Row 0 ends at 2.5 s.
    expect(y(2.49)).toBeCloseTo(540 + step, 9);
    expect(y(2.5 + 0.25)).toBeCloseTo(540 + step * (1 - 0.875), 9);
    expect(y(3.0)).toBeCloseTo(540, 9);
  });
});

describe("classic and duet", () => {
  it("shows the second row in the other slot at once, and empties it in the last row after 15%", () => {
    const { r } = withStyle({ text: { layout: "classic" } }, rowsOf(3));
    const step = r.lineStep();
    expect(drawnRows(r, () => r.drawClassic(0, 1, false)).map((d) => [d.row, d.y, d.alpha])).toEqual([
      [0, 540 - step / 2, 1],
      [1, 540 + step / 2, 1],
    ]);
    // Row 2 (5..6.5 s) is in slot 0; until 5.225 s the previous row stays in slot 1.
    expect(drawnRows(r, () => r.drawClassic(5.2, 1, false)).map((d) => d.row)).toEqual([2, 1]);
    expect(drawnRows(r, () => r.drawClassic(5.3, 1, false)).map((d) => d.row)).toEqual([2]);
  });
  it("drops the next row into its slot once 15% of the current row is sung", () => {
    const { r } = withStyle({ text: { layout: "classic" } }, rowsOf(3));
    const at = (t: number) => drawnRows(r, () => r.drawClassic(t, 1, false)).find((d) => d.row === 2);
    // Row 1 runs 3..4.5 s: the switch is at 3.225 s.
    expect(at(3.2)).toBeUndefined();
    const half = at(3.225 + 0.1)!;
    const p = 1 - (1 - 1 / 3) ** 3;
    expect(half.alpha).toBeCloseTo(p, 9);
    expect(half.y).toBeCloseTo(540 - r.lineStep() / 2 + (1 - p) * 12, 9);
    expect(half.active).toBe(true);
  });
  it("puts even rows left on top and odd rows right below in duet", () => {
    const { r } = withStyle({ text: { layout: "duet" } }, rowsOf(3));
    const top = 540 - r.lineStep() / 2;
    for (const [t, row, y, align] of [
      [1.5, 0, top, "left"],
      [3.5, 1, 540 + r.lineStep() / 2, "right"],
      [5.5, 2, top, "left"],
    ] as const) {
      const d = drawnRows(r, () => r.drawClassic(t, 1, true)).find((x) => x.row === row)!;
      expect([d.y, d.align]).toEqual([y, align]);
    }
  });
});

describe("single and reveal", () => {
  it("draws no preview with one row, and a 72% preview below otherwise", () => {
    const one = withStyle({ text: { layout: "single" } }, rowsOf(1)).r;
    expect(drawnRows(one, () => one.drawSingle(1.5, 1, false)).map((d) => d.row)).toEqual([0]);
    const two = withStyle({ text: { layout: "single" } }, rowsOf(2)).r;
    const drawn = drawnRows(two, () => two.drawSingle(1.5, 1, false));
    expect(drawn.map((d) => [d.row, d.scale, d.active])).toEqual([
      [0, 1, true],
      [1, 0.72, false],
    ]);
    expect(drawn[1].y).toBeCloseTo(540 + 0.85 * two.lineStep(), 9);
  });
  it("raises and fades the outgoing row; reveal never shows a next row nor a ball", () => {
    const { r, ctx } = withStyle({ text: { layout: "reveal", onlyWhileSinging: false }, effects: { ball: true, intro: false, particles: false } }, rowsOf(3));
    // Row 0 ends at 2.5 s: 0.1 s later it has risen part of the way and faded as much.
    const q = 1 - (1 - 0.1 / 0.45) ** 3;
    const during = drawnRows(r, () => r.drawSingle(2.6, 1, true));
    expect(during.map((d) => [d.row, d.reveal])).toEqual([
      [0, false],
      [1, true],
    ]);
    expect(during[0].y).toBeCloseTo(540 - q * r.lineStep() * 0.8, 9);
    expect(during[0].alpha).toBeCloseTo(1 - q, 9);
    expect(during[1].y).toBe(540);
    // Once it has gone, only the current row: no next row in reveal.
    expect(drawnRows(r, () => r.drawSingle(3.1, 1, true)).map((d) => d.row)).toEqual([1]);
    ctx.clearLog();
    r.draw(3.2, createAnalysisFrame());
    expect(r.ball).toBe(false);
    expect(ctx.ops("fill").filter((e) => e.path?.[0]?.op === "arc")).toHaveLength(0);
  });
});

describe("countdown", () => {
  const bars = (log: LogEntry[]) => log.filter((e) => e.op === "fill" && e.path?.[0]?.op === "roundRect").map((e) => e.path![0].args);
  it("is half full 1.5 s before a row with a 3 s cue and gone at its start", () => {
    const { r, ctx } = withStyle({}, [evenLine("ab", 2, 10)]);
    const row = r.rows[0];
    expect(row.cue).toBe(3);
    r.drawCountdown(8.5, row, 500);
    expect(bars(ctx.log)).toEqual([
      [960 - 42, 496, 84, 8, 4],
      [960 - 42, 496, 42, 8, 4],
    ]);
    expect(ctx.log.filter((e) => e.op === "fill").map((e) => e.state.fillStyle)).toEqual(["rgba(255,255,255,0.2)", r.rampAt(0.5)]);
    for (const t of [10, 6.9, 11]) {
      ctx.clearLog();
      r.drawCountdown(t, row, 500);
      expect(ctx.log).toHaveLength(0);
    }
    ctx.clearLog();
    r.drawCountdown(9.99, row, 500, "left");
    expect(bars(ctx.log)[0][0]).toBeCloseTo(144 + 30 - 42, 9);
  });
  it("draws no bar with the countdown off, while the ball still bounces twice", () => {
    const { r, ctx } = withStyle({ effects: { countdown: false, ball: true } }, [evenLine("ab", 2, 10)]);
    r.drawCountdown(8.5, r.rows[0], 500);
    expect(ctx.log).toHaveLength(0);
    expect(r.hops.filter((h) => h.lift === 0.6)).toHaveLength(2);
  });
});

describe("ball", () => {
  it("sits on each word's centre, resting, at the word's start, and is scaled with its row", () => {
    const words = line(["abcd", 1, 1.4], ["ef", 1.4, 1.9], ["ghijkl", 1.9, 2.4], ["mn", 2.6, 3]);
    const { r } = withStyle({ effects: { ball: true } }, [words, evenLine("ab", 2, 3.2)]);
    const row = r.rows[0];
    const fs = 54;
    for (const [i, g] of row.glyphs.entries()) {
      r.placed.clear();
      r.drawRow(row, 540, 1, 1, g.start, true, "#fff");
      const b = r.ballAt(g.start)!;
      const centre = r.rowX(row, "center") + (g.x + g.w / 2) * row.fit;
      const previous = i > 0 ? row.glyphs[i - 1] : g;
      const hop = Math.abs(g.x + g.w / 2 - (previous.x + previous.w / 2));
      // The travel spring lands with its 4.6% overshoot; the lift of this hop is back at 0, only
      // earlier hops still ring a little.
      expect(Math.abs(b.x - centre)).toBeLessThanOrEqual(0.047 * hop + 1e-9);
      expect(Math.abs(b.y - (540 - 0.95 * fs))).toBeLessThanOrEqual(0.15 * fs * 0.5);
      expect(b.target.row).toBe(row);
    }
    r.placed.clear();
    r.drawRow(row, 540, 1, 0.5, 1, true, "#fff");
    expect(r.ballAt(1)!.y).toBeCloseTo(540 - 0.95 * fs * 0.5, 6);
    // Half way up the first hop the ball is raised by half the drawn text size times the lift.
    const hop = r.hops[1];
    const peak = hop.launch + 0.403 * hop.dur;
    expect(r.ballAt(peak)!.y).toBeCloseTo(540 - 0.95 * fs * 0.5 - springImpulse(peak - hop.launch, hop.dur) * fs * 0.5 * 0.5, 6);
  });
  it("jumps between rows with 2.5 times the lift", () => {
    const { r } = withStyle({ effects: { ball: true } }, [evenLine("ab", 2, 1), evenLine("ab", 2, 2.5)]);
    r.drawRow(r.rows[0], 540, 1, 1, 2, true, "#fff");
    r.drawRow(r.rows[1], 640, 1, 1, 2, true, "#fff");
    const rowHop = r.hops[2];
    expect(rowHop.lift).toBe(2.5);
    const peak = rowHop.launch + 0.403 * rowHop.dur;
    const b = r.ballAt(peak)!;
    // The resting point travels from row 0 to row 1 while the ball is lifted 2.5 times.
    const rest = 540 - 0.95 * 54 + 100 * springStep(peak - rowHop.launch, rowHop.dur);
    expect(Math.abs(b.y - (rest - 2.5 * 54 * 0.5))).toBeLessThanOrEqual(0.15 * 54 * 0.5);
  });
  it("draws eight fading trail discs, 22 ms apart, under the ball", () => {
    const { r, ctx } = withStyle({ effects: { ball: true } }, [evenLine("ab", 4, 1)]);
    r.drawRow(r.rows[0], 540, 0.8, 1, 2.05, true, "#fff");
    ctx.clearLog();
    r.drawBall(2.05);
    const discs = ctx.ops("fill").filter((e) => e.path?.[0]?.op === "arc");
    expect(discs).toHaveLength(9);
    const m = r.placed.get(r.rows[0])!.m;
    [8, 7, 6, 5, 4, 3, 2, 1, 0].forEach((n, i) => {
      const b = r.ballAt(2.05 - 0.022 * n)!;
      expect(discs[i].path![0].args[0]).toBeCloseTo(b.x - m.e, 6);
      expect(discs[i].path![0].args[1]).toBeCloseTo(b.y - m.f, 6);
    });
    const radius = Math.max(4, 0.16 * 54);
    discs.slice(0, 8).forEach((d, i) => {
      const k = 1 - (8 - i) / 9;
      expect(d.state.globalAlpha).toBeCloseTo(0.8 * k * k * 0.6, 9);
      expect(d.path![0].args[2]).toBeCloseTo(radius * (0.45 + 0.55 * k), 9);
    });
    expect(discs[8].state.globalAlpha).toBe(0.8);
    expect(ctx.depth).toBe(0);
  });
  it("has no ball without a placed row", () => {
    const { r, ctx } = withStyle({ effects: { ball: true } }, [evenLine("ab", 4, 1)]);
    expect(r.ballAt(1.5)).toBeNull();
    r.drawBall(1.5);
    expect(ctx.log).toHaveLength(0);
  });
});

describe("title card", () => {
  const titled = (title: string, artist: string) =>
    withStyle({}, [evenLine("ab", 2, 6)], { title, artist });
  it("fades in from 1.4 s and is gone 0.4 s before the text fades in", () => {
    const { r, ctx } = titled("Song", "Artist");
    const textInAt = 6 - 1.6;
    const drawnAt = (t: number) => {
      ctx.clearLog();
      r.drawTitle(t, textInAt, 0);
      return ctx.ops("fillText").length;
    };
    expect([1.4, 2, 3, 3.99, 4.0, 5].map(drawnAt)).toEqual([0, 2, 2, 2, 0, 0]);
  });
  it.each([
    ["a title alone", "Song", "", [["Song", 0]]],
    ["an artist alone", "", "Artist", [["Artist", 0]]],
    ["both", "Song", "Artist", [["Song", -(54 * 0.75 + 0.2 * 54 * 1.9) / 2], ["Artist", (54 * 1.9 + 0.2 * 54 * 1.9) / 2]]],
  ] as const)("stacks %s on the anchor", (_name, title, artist, lines) => {
    const { r, ctx } = titled(title, artist);
    r.drawTitle(3, 4.4, 0);
    const fills = ctx.ops("fillText");
    expect(fills.map((e) => e.args[0])).toEqual(lines.map((l) => l[0]));
    fills.forEach((e, i) => {
      expect(e.args[2] as number).toBeCloseTo(lines[i][1], 9);
      expect(e.state.transform[5]).toBe(540);
    });
  });
  it("fills the title with a palette gradient over its measured width, measured once", () => {
    const { r, ctx } = titled("Song", "Artist");
    ctx.clearLog();
    r.drawTitle(3, 4.4, 0);
    r.drawTitle(3.1, 4.4, 0);
    const title = ctx.ops("fillText").find((e) => e.args[0] === "Song")!;
    const g = title.state.fillStyle as { args: number[]; stops: [number, string][] };
    const tw = 4 * 0.55 * 54 * 1.9;
    expect(g.args.map((v) => Math.round(v * 1e6) / 1e6)).toEqual([-tw / 2, 0, tw / 2, 0].map((v) => Math.round(v * 1e6) / 1e6));
    expect(g.stops).toEqual([
      [0, r.rampAt(0.1)],
      [0.5, r.rampAt(0.5)],
      [1, r.rampAt(0.95)],
    ]);
    expect(ctx.callCount("measureText")).toBe(1);
    const artist = ctx.ops("fillText").find((e) => e.args[0] === "Artist")!;
    expect(artist.state.fillStyle).toBe("rgba(255,255,255,0.6)");
  });
});

describe("backgrounds", () => {
  it.each([
    ["equal colours", { color: "#102030", color2: "#102030", radial: true }, "#102030"],
    ["different letter case", { color: "#ABCDEF", color2: "#abcdef" }, "linear"],
    ["a linear gradient", { color: "#000000", color2: "#ffffff" }, "linear"],
    ["a radial gradient", { color: "#000000", color2: "#ffffff", radial: true }, "radial"],
  ])("backdrop with %s", (_name, background, paint) => {
    const { r } = withStyle({ background }, []);
    if (paint.startsWith("#")) expect(r.backdrop).toBe(paint);
    else expect((r.backdrop as unknown as { kind: string }).kind).toBe(paint);
  });

  const image = { naturalWidth: 400, naturalHeight: 100, width: 400, height: 100 } as unknown as CanvasImageSource & { width: number; height: number };
  it("builds the image layer once per key and per image", () => {
    const base = styleWith({ visualizer: { kind: "none" } });
    const { r, canvases } = renderer({ style: base, image });
    expect(canvases).toHaveLength(1);
    const scene = r.scene!;
    r.set({ ...scene });
    r.set({ ...scene, style: { ...scene.style, text: { ...scene.style.text, size: 70 } } });
    r.set({ ...scene, style: { ...scene.style, background: { ...scene.style.background, videoDim: 0.9, videoBlur: 10 } } });
    expect(canvases).toHaveLength(1);
    r.set({ ...scene, style: { ...scene.style, background: { ...scene.style.background, dim: 0.2 } } });
    expect(canvases).toHaveLength(2);
    r.set({ ...r.scene!, image: { ...image } as typeof image });
    expect(canvases).toHaveLength(3);
    r.set({ ...r.scene!, style: { ...r.scene!.style, background: { ...r.scene!.style.background, useMedia: false } } });
    expect(canvases).toHaveLength(3);
    expect(r.bgLayer).toBeNull();
  });
  it.each([
    [40, false, 1.2, "blur(40px)"],
    [0, true, 1, "grayscale(1)"],
    [0, false, 1, "none"],
    [20, true, 1.2, "blur(20px) grayscale(1)"],
  ])("composes the cover image with blur %s, mono %s", (blur, mono, grow, filter) => {
    const { canvases } = renderer({ style: styleWith({ background: { blur, mono, dim: 0.4, color: "#112233" } }), image });
    const layer = canvases[0].context;
    const [draw] = layer.ops("drawImage");
    const s = Math.max(1920 / 400, 1080 / 100) * grow;
    expect(draw.args.slice(1)).toEqual([(1920 - 400 * s) / 2, (1080 - 100 * s) / 2, 400 * s, 100 * s]);
    expect(draw.state.filter).toBe(filter);
    const [dim] = layer.ops("fillRect");
    expect([dim.state.fillStyle, dim.state.globalAlpha, dim.state.filter, dim.args]).toEqual(["#112233", 0.4, "none", [0, 0, 1920, 1080]]);
  });
  it("draws a video cover-fitted and dimmed, and nothing for a video without a size", () => {
    const { r, ctx } = withStyle({ background: { videoBlur: 10, videoDim: 0.3, color: "#010203" } }, []);
    r.drawVideo({ videoWidth: 0, videoHeight: 0, width: 0, height: 0 } as never);
    expect(ctx.log).toHaveLength(0);
    r.drawVideo({ videoWidth: 1280, videoHeight: 720 } as never);
    const [draw, dim] = ctx.log;
    const s = 1.5 * 1.1;
    expect([draw.op, ...draw.args.slice(1)]).toEqual(["drawImage", (1920 - 1280 * s) / 2, (1080 - 720 * s) / 2, 1280 * s, 720 * s]);
    expect(draw.state.filter).toBe("blur(10px)");
    expect([dim.op, dim.state.globalAlpha, dim.state.filter]).toEqual(["fillRect", 0.3, "none"]);
    expect(ctx.as2d.globalAlpha).toBe(1);
  });
  it("fills the grain pattern once on a tile, then places the tile, still within 1/30 s and moving after", () => {
    const { r, ctx, canvases } = withStyle({}, [], { width: 1280, height: 720 });
    r.drawGrain(0);
    r.drawGrain(0);
    // The grain texture and the tile: the frame and one texture size more on the left and top.
    const tiles = canvases.filter((c) => c.width === 1280 + 256);
    expect(tiles.map((c) => [c.width, c.height])).toEqual([[1280 + 256, 720 + 256]]);
    const [fill] = tiles[0].context.ops("fillRect");
    const pattern = fill.state.fillStyle as RecordingPattern;
    expect(pattern.repetition).toBe("repeat");
    const s = Math.max(1, 1.4 * (720 / 1080));
    expect(pattern.transform).toEqual({ a: s, b: 0, c: 0, d: s, e: 256, f: 256 });
    expect(fill.args).toEqual([0, 0, 1280 + 256, 720 + 256]);
    const places = ctx.ops("drawImage");
    expect(places).toHaveLength(2);
    expect([places[0].state.globalCompositeOperation, places[0].state.globalAlpha]).toEqual(["overlay", 0.1]);
    expect(places[0].args).toEqual([tiles[0], -256, -256]);
    const at = (index: number) => {
      ctx.clearLog();
      r.drawGrain(index);
      return ctx.ops("drawImage")[0].args.slice(1);
    };
    expect(at(7)).toEqual([((73 * 7) % 256) - 256, ((151 * 7) % 256) - 256]);
    // A 60 frames-per-second export: two frames share one grain position.
    expect(at(Math.floor(30 * (1 / 60 + 0.0001)))).toEqual(at(0));
    expect(at(Math.floor(30 * (2 / 60 + 0.0001)))).not.toEqual(at(0));
    // A new frame size makes a new tile; a frame before the song's start fills the pattern itself.
    r.set({ ...r.scene!, width: 1920, height: 1080 });
    at(1);
    expect(canvases.filter((c) => c.width === 1920 + 256)).toHaveLength(1);
    ctx.clearLog();
    r.drawGrain(-1);
    const [direct] = ctx.ops("fillRect");
    expect((direct.state.fillStyle as RecordingPattern).transform).toEqual({ a: 1.4, b: 0, c: 0, d: 1.4, e: -73, f: -151 });
    expect(ctx.depth).toBe(0);
  });
});

describe("effects", () => {
  it("keeps at most 32 glow sprites, dropping the least recently used", () => {
    const { r, canvases } = withStyle({}, []);
    const first = r.glow([1, 2, 3]);
    for (let i = 0; i < glowCacheSize - 1; i++) r.glow([i, 0, 0]);
    expect(r.glow([1, 2, 3])).toBe(first);
    r.glow([255, 255, 255]);
    expect(r.glows.size).toBe(glowCacheSize);
    expect(r.glows.has("0,0,0")).toBe(false);
    expect(r.glow([1, 2, 3])).toBe(first);
    expect(canvases).toHaveLength(glowCacheSize + 1);
    const g = canvases[0].context.ops("fillRect")[0].state.fillStyle as { args: number[]; stops: unknown[] };
    expect(g.args).toEqual([128, 128, 0, 128, 128, 128]);
    expect(g.stops).toEqual([
      [0, "rgba(1,2,3,1)"],
      [1, "rgba(1,2,3,0)"],
    ]);
  });
  it("composes two additive glows of the first and last palette colours on a quarter-size layer", () => {
    const { r, ctx, canvases } = withStyle({}, []);
    r.drawAmbience(0, 0.5, 0, 0.5);
    // The layer spans the frame and an eighth of it beyond each edge, at a quarter of the size.
    const layer = r.ambience!.canvas as RecordingCanvas;
    expect([layer.width, layer.height]).toEqual([Math.ceil((1920 * 1.25) / 4), Math.ceil((1080 * 1.25) / 4)]);
    const [clear] = layer.context.ops("clearRect");
    expect(clear.args).toEqual([0, 0, layer.width, layer.height]);
    expect(clear.state.transform).toEqual([1, 0, 0, 1, 0, 0]);
    const draws = layer.context.ops("drawImage");
    expect(draws).toHaveLength(2);
    expect(draws[0].state.globalCompositeOperation).toBe("lighter");
    expect(draws[0].state.globalAlpha).toBeCloseTo((0.2 + 0.09) * 0.5, 9);
    const radius = 0.42 * 1920 * (0.7 + 0.65);
    expect(draws[0].args.slice(1)).toEqual([1920 * 0.3 - radius, 1080 * (0.32 + 0.05) - radius, 2 * radius, 2 * radius]);
    // Frame coordinates on the layer: the frame's corners a tenth of the layer inside its edges.
    const m = draws[0].state.transform;
    const near = (v: number) => expect.closeTo(v, 9);
    expect(mapPoint(m, 0, 0)).toEqual([near(0.1 * layer.width), near(0.1 * layer.height)]);
    expect(mapPoint(m, 1920, 1080)).toEqual([near(0.9 * layer.width), near(0.9 * layer.height)]);
    expect([...r.glows.keys()]).toEqual(["36,177,177", "227,116,52"]);
    const [onFrame] = ctx.ops("drawImage");
    expect(onFrame.args).toEqual([layer, -240, -135, 2400, 1350]);
    expect([onFrame.state.globalCompositeOperation, onFrame.state.globalAlpha]).toEqual(["lighter", 1]);
    expect(ctx.depth).toBe(0);
    // Later frames reuse the layer, cleared first.
    r.drawAmbience(1, 0.5, 0, 1);
    expect(canvases.filter((c) => c === layer)).toHaveLength(1);
    expect(layer.context.ops("clearRect")).toHaveLength(2);
    // Faded out entirely, nothing is drawn.
    ctx.clearLog();
    r.drawAmbience(2, 0.5, 0, 0);
    expect(ctx.log).toHaveLength(0);
  });
  it("wraps particles through a 10 px strip beyond the edges", () => {
    const { r, ctx } = withStyle({}, []);
    r.particles = [{ x: 1915, y: 540, vx: 10, vy: 0, r: 1, tone: 0, tw: 0 }];
    const xAt = (t: number) => {
      ctx.clearLog();
      r.drawParticles(t, 0, 1);
      return ctx.ops("fill")[0].path![0].args[0];
    };
    expect(xAt(0)).toBeCloseTo(1915, 9);
    expect(xAt(1)).toBeCloseTo(1925, 9);
    expect(xAt(1.6)).toBeCloseTo(-9, 9);
    expect(xAt(2.5)).toBeCloseTo(0, 9);
  });
  it("draws lightning only near a strike, the same shape for a strike every time", () => {
    const strikes = new Float32Array([1, 1.125, 5]);
    const { r, ctx } = withStyle({ effects: { lightning: true } }, [], { analysis: { strikes } });
    const shapes = (t: number) => {
      ctx.clearLog();
      r.drawLightning(t);
      return ctx.ops("stroke");
    };
    for (const t of [0.5, 0.99, 1.3451, 4.9, 5.221]) {
      expect(shapes(t)).toHaveLength(0);
      expect(ctx.callCount("save")).toBe(0);
    }
    const at1 = shapes(1);
    expect(at1.length % 2).toBe(0);
    expect(at1[0].path).toHaveLength(65);
    expect(at1[1].state.strokeStyle).toBe("rgba(255,245,220,0.85)");
    const overlap = shapes(1.2);
    expect(overlap.length).toBeGreaterThan(at1.length);
    // The first strike keeps its shape while it fades.
    expect(overlap[0].path).toEqual(at1[0].path);
    expect(shapes(1)).toEqual(at1);
    expect(withStyle({ effects: { lightning: true } }, []).r.drawLightning(1)).toBeUndefined();
  });
});

describe("word", () => {
  it("shows the first word small and faint before it starts, then each word in turn", () => {
    const { r, ctx } = withStyle({ text: { layout: "word" } }, [line([" ab ", 2, 2.5], ["cd", 2.5, 3], ["ef", 3, 3.5])]);
    const big = () => ctx.ops("fillText").find((e) => e.state.font.startsWith("600 113.4px"))!;
    r.drawWord(1, 1);
    expect([big().args[0], big().state.globalAlpha, big().state.transform[0]]).toEqual(["ab", 0.35, 0.86]);
    expect(big().args[3]).toBe(1920 - 2 * 144);
    expect(big().state.fillStyle).toBe("rgba(255,255,255,0.4)");
    for (const [t, label, k] of [
      [2.6, "cd", 1],
      [3.4, "ef", 2],
    ] as const) {
      ctx.clearLog();
      r.drawWord(t, 1);
      expect(big().args[0]).toBe(label);
      expect(big().state.fillStyle).toBe(r.rampAt(0.2 + k * 0.15));
    }
    ctx.clearLog();
    r.drawWord(3 + 0.18, 1);
    expect([big().state.globalAlpha, big().state.transform[0]]).toEqual([1, 1]);
    // The row below at half size.
    expect(r.placed.get(r.rows[0])!.m.a).toBeCloseTo(0.5 * r.rows[0].fit, 9);
  });
});

describe("frame", () => {
  const quiet = { ambience: false, particles: false, shake: false, pulse: false };
  it.each([
    [1920, 1080, (1080 - 1920 / 2.39) / 2],
    [1080, 1920, 0.07 * 1920],
  ])("letterboxes a %sx%s frame", (width, height, bar) => {
    const { r, ctx } = withStyle({ effects: { ...quiet, letterbox: true } }, [], { width, height });
    r.draw(1, createAnalysisFrame());
    const bars = ctx.ops("fillRect").slice(-2);
    expect(bars.map((e) => e.args)).toEqual([
      [0, 0, width, bar],
      [0, height - bar, width, bar],
    ]);
  });
  it("fills the backdrop first and unmoved, then draws through the camera", () => {
    const { r, ctx } = withStyle({ effects: { shake: true, pulse: true, ambience: false, particles: false } }, [evenLine("ab", 2, 1)]);
    r.draw(1.2, { ...createAnalysisFrame(), shake: 1, bass: 0, kick: 0 });
    const [backdrop] = ctx.log;
    expect([backdrop.op, backdrop.state.transform]).toEqual(["fillRect", [1, 0, 0, 1, 0, 0]]);
    const text = ctx.ops("fillText")[0];
    expect(text.state.transform[0]).toBeCloseTo(1.02, 9);
    expect(ctx.depth).toBe(0);
  });
  it("hides the text outside singing windows and shows no title card for an early first row", () => {
    const { r, ctx } = withStyle({ effects: quiet }, [evenLine("ab", 2, 3)], { title: "Song" });
    // The row's cue of 2.7 s opens its window at 0.3 s.
    r.draw(0.2, createAnalysisFrame());
    expect(r.vis).toBe(0);
    expect(ctx.ops("fillText")).toHaveLength(0);
    r.draw(3.2, createAnalysisFrame());
    expect(r.vis).toBe(1);
    expect(ctx.ops("fillText").some((e) => e.args[0] === "Song")).toBe(false);
  });
});
