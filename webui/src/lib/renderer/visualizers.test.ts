import { describe, expect, it, vi } from "vitest";
import { createAnalysisFrame, type AnalysisFrame } from "@/lib/analysis";
import type { LyricLine, VisualizerKind } from "@/lib/schema";
import { easeOutCubic } from "./helpers";
import { LyricRenderer } from "./LyricRenderer";
import { RecordingCanvas, RecordingContext, RecordingGradient, type LogEntry } from "./testing/recordingContext";
import { evenLine, sceneWith, styleWith, type StyleChanges } from "./testing/scene";
import { level, smoothClosed, starCount, streakCount } from "./visualizers";
import type { Scene } from "./types";

const quiet = { ambience: false, particles: false, shake: false, pulse: false, intro: false, vignette: false, grain: false, letterbox: false, lightning: false };

function renderer(changes: StyleChanges = {}, scene: Partial<Scene> = {}) {
  const ctx = new RecordingContext(scene.width ?? 1920, scene.height ?? 1080);
  const canvases: RecordingCanvas[] = [];
  const createCanvas = (w: number, h: number) => {
    const canvas = new RecordingCanvas(w, h);
    canvases.push(canvas);
    return canvas;
  };
  const r = new LyricRenderer(ctx.as2d, { createCanvas });
  r.set(sceneWith({ style: styleWith({ ...changes, effects: { ...quiet, ...changes.effects } }), ...scene }));
  return { r, ctx, canvases };
}

/** Draws one figure directly, with its own arguments, and returns the log of the figure only. */
function figure(kind: VisualizerKind, frame: AnalysisFrame, p = 1, t = 3, changes: StyleChanges = {}, scene: Partial<Scene> = {}) {
  const { r, ctx } = renderer({ ...changes, visualizer: { kind, ...changes.visualizer } }, scene);
  const intensity = r.scene!.style.visualizer.intensity;
  const bass = frame.bass * intensity;
  const kick = frame.kick * intensity;
  ctx.clearLog();
  switch (kind) {
    case "ring": r.drawRing(t, frame, kick, p); break;
    case "bars": r.drawBars(frame, kick, p); break;
    case "wave": r.drawWave(t, frame, bass, p); break;
    case "orb": r.drawOrb(t, frame, bass, kick, p); break;
    case "line": r.drawLine(frame, p); break;
    case "pulse": r.drawPulse(t, bass, kick, p); break;
    case "dots": r.drawDots(t, frame, p); break;
    case "blocks": r.drawBlocks(frame, p); break;
    case "halo": r.drawHalo(t, frame, bass, p); break;
    case "constellation": r.drawConstellation(t, frame, bass, p); break;
    case "ribbon": r.drawRibbon(t, frame, bass, p); break;
    case "rain": r.drawRain(t, frame, p); break;
    case "horizon": r.drawHorizon(t, frame, kick, p); break;
    case "badge": r.drawBadge(frame, p); break;
    case "none": break;
  }
  return { r, ctx };
}

const zero = () => createAnalysisFrame();
function loud(v = 1): AnalysisFrame {
  const f = createAnalysisFrame();
  f.bars.fill(v);
  f.bass = f.kick = f.shake = v;
  return f;
}
const kinds = ["ring", "bars", "wave", "orb", "line", "pulse", "dots", "blocks", "halo", "constellation", "ribbon", "rain", "horizon", "badge"] as const;

function counts(log: LogEntry[]) {
  const out: Record<string, number> = {};
  for (const e of log) {
    const key = `${e.op}:${e.state.globalCompositeOperation}`;
    out[key] = (out[key] ?? 0) + 1;
  }
  return out;
}
const segmentLength = (e: LogEntry) => {
  const [a, b] = e.path!;
  return Math.hypot(b.args[0] - a.args[0], b.args[1] - a.args[1]);
};

describe("helpers of the figures", () => {
  it.each([
    [0, 0.75, 0],
    [1, 0.75, 48],
    [1, 0.6, 38],
    [1, 0.7, 44],
    [1, 0.8, 51],
    [0.5, 0.75, 24],
    [-2, 0.75, 0],
    [7, 1, 63],
  ])("level at %s with reach %s reads band %s", (x, reach, band) => {
    const f = createAnalysisFrame();
    f.bars.forEach((_v, i) => (f.bars[i] = i / 100));
    expect(level(f, x, reach)).toBeCloseTo(band / 100, 6);
  });

  it.each([
    ["bottom", 0.4],
    ["top", 0.6],
    ["center", 0.5],
  ] as const)("vizY with the text at the %s", (position, y) => {
    expect(renderer({ text: { position } }).r.vizY()).toBeCloseTo(y * 1080, 9);
  });

  it("traces a closed ring from midpoint to midpoint with the points as controls", () => {
    const { r, ctx } = renderer();
    ctx.clearLog();
    smoothClosed(r, [0, 0, 10, 0, 10, 10, 0, 10]);
    ctx.fill();
    expect(ctx.ops("fill")[0].path).toEqual([
      { op: "moveTo", args: [5, 0] },
      { op: "quadraticCurveTo", args: [10, 0, 10, 5] },
      { op: "quadraticCurveTo", args: [10, 10, 5, 10] },
      { op: "quadraticCurveTo", args: [0, 10, 0, 5] },
      { op: "quadraticCurveTo", args: [0, 0, 5, 0] },
    ]);
    expect(ctx.callCount("closePath")).toBe(1);
  });

  it.each([
    [1920, 1080, 110, 240],
    [1080, 1920, 110, 161],
    [1080, 1080, 79, 161],
    [640, 360, 48, 120],
  ])("a %sx%s frame has %s stars and %s streaks", (w, h, stars, streaks) => {
    expect([starCount(w, h), streakCount(w)]).toEqual([stars, streaks]);
  });
});

describe("figures at rest", () => {
  // What each figure draws on a silent frame at full fade-in: counts by operation and blend.
  const expected: Record<(typeof kinds)[number], Record<string, number>> = {
    ring: { "stroke:source-over": 65 },
    bars: { "stroke:source-over": 256 },
    wave: { "fill:lighter": 3 },
    orb: { "fillRect:lighter": 1, "fill:lighter": 3, "stroke:lighter": 3 },
    line: { "stroke:source-over": 3 },
    pulse: { "stroke:source-over": 6, "fillRect:lighter": 1 },
    dots: { "fill:source-over": 96 },
    blocks: { "fillRect:source-over": 504 },
    halo: { "fillRect:lighter": 1, "stroke:lighter": 180 },
    constellation: { "fillRect:lighter": 110 },
    ribbon: { "stroke:lighter": 56 },
    rain: { "stroke:source-over": 240 },
    horizon: { "fillRect:source-over": 2, "clip:source-over": 1, "fill:source-over": 2, "stroke:source-over": 2 },
    badge: { "fillRect:source-over": 4 },
  };
  it.each(kinds)("%s draws its resting shape, balanced in state", (kind) => {
    const { ctx } = figure(kind, zero());
    const got = counts(ctx.log);
    if (kind === "constellation") {
      // The links between close stars vary in number; the stars do not.
      expect(got["stroke:source-over"]).toBeGreaterThan(20);
      delete got["stroke:source-over"];
    }
    expect(got).toEqual(expected[kind]);
    expect(ctx.depth).toBe(0);
    expect(ctx.callCount("save")).toBe(ctx.callCount("restore"));
  });

  it("ring: a faint circle of radius 400u and a 6u stub on both sides for every band", () => {
    const { ctx } = figure("ring", zero());
    const [base, ...bars] = ctx.ops("stroke");
    expect(base.path![0]).toEqual({ op: "arc", args: [0, 0, 400, 0, 2 * Math.PI] });
    expect(base.state.strokeStyle).toBe("rgba(255,255,255,0.12)");
    expect(base.state.transform).toEqual([1, 0, 0, 1, 960, 540]);
    expect(bars).toHaveLength(64);
    for (const bar of bars) {
      expect(bar.path!.map((s) => s.op)).toEqual(["moveTo", "lineTo", "moveTo", "lineTo"]);
      expect(Math.hypot(bar.path![1].args[0] - bar.path![0].args[0], bar.path![1].args[1] - bar.path![0].args[1])).toBeCloseTo(6, 9);
    }
    // Band 0 points straight up from the centre.
    expect(bars[0].path![0].args[0]).toBeCloseTo(0, 9);
    expect(bars[0].path![0].args[1]).toBeCloseTo(-400, 9);
  });

  it("ring at p = 0 is turned by -0.85 pi with no bars and an invisible circle", () => {
    const { ctx } = figure("ring", zero(), 0);
    const strokes = ctx.ops("stroke");
    expect(strokes).toHaveLength(1);
    expect(strokes[0].state.strokeStyle).toBe("rgba(255,255,255,0)");
    const m = strokes[0].state.transform;
    expect(Math.atan2(m[1], m[0])).toBeCloseTo(-0.85 * Math.PI, 9);
  });

  it.each([
    ["bars", 4],
    ["halo", 14],
  ] as const)("%s: resting lines of %su", (kind, length) => {
    const { ctx } = figure(kind, zero());
    const strokes = ctx.ops("stroke");
    const main = kind === "bars" ? strokes.filter((_e, i) => i % 2 === 0) : strokes;
    for (const e of main) expect(segmentLength(e)).toBeCloseTo(length, 9);
  });

  it("wave: a band 4u thick, lying flat", () => {
    const { ctx } = figure("wave", zero());
    for (const fill of ctx.ops("fill")) {
      const ys = fill.path!.map((s) => s.args[1]);
      expect(Math.max(...ys) - Math.min(...ys)).toBeCloseTo(4, 9);
      expect(fill.path).toHaveLength(98);
    }
  });

  it.each(["wave", "line"] as const)("%s lies flat at p = 0 even when loud", (kind) => {
    const { ctx } = figure(kind, loud(), 0);
    const all = [...ctx.ops("fill"), ...ctx.ops("stroke")];
    const ys = all.flatMap((e) => e.path!.flatMap((s) => (s.op === "quadraticCurveTo" ? [s.args[1], s.args[3]] : [s.args[1]])));
    // The wave keeps its resting thickness of (2 + 6 bass) u on each side.
    expect(Math.max(...ys) - Math.min(...ys)).toBeLessThanOrEqual(kind === "wave" ? 16 + 1e-9 : 1e-9);
  });

  it("orb at p = 0 is a plain circle", () => {
    const { ctx } = figure("orb", loud(), 0);
    const [outline] = ctx.ops("fill");
    const controls = outline.path!.filter((s) => s.op === "quadraticCurveTo");
    const radii = controls.map((s) => Math.hypot(s.args[0] - 960, s.args[1] - 540));
    for (const d of radii) expect(d).toBeCloseTo(radii[0], 9);
  });

  it.each([
    // size, kick: a small orb inside the frame, a large one past its edges
    [0.5, 0, [960 - 2.2 * 115, 540 - 2.2 * 115, 960 + 2.2 * 115, 540 + 2.2 * 115]],
    [2, 1, [0, 0, 1920, 1080]],
  ])("orb at size %s fills its glow only as far as the glow reaches, within the frame", (size, kick, box) => {
    const { ctx } = figure("orb", { ...zero(), kick }, 1, 3, { visualizer: { size } });
    const [glow] = ctx.ops("fillRect");
    const [x, y, w, h] = glow.args as number[];
    const [x0, y0, x1, y1] = box.map((v, i) => (i < 2 ? Math.floor(v) : Math.ceil(v)));
    expect([x, y, x + w, y + h]).toEqual([Math.max(0, x0), Math.max(0, y0), Math.min(1920, x1), Math.min(1080, y1)]);
  });

  it("dots: one faint ring of 96 dots on the inner radius", () => {
    const { ctx } = figure("dots", zero());
    const fills = ctx.ops("fill");
    expect(new Set(fills.map((e) => e.state.fillStyle))).toEqual(new Set(["rgba(36,177,177,0.35)"]));
    for (const e of fills) {
      const [x, y, radius] = e.path![0].args;
      expect(Math.hypot(x - 960, y - 540)).toBeCloseTo(300, 9);
      expect(radius).toBeCloseTo(3.2, 9);
    }
  });

  it("blocks: the unlit grid", () => {
    const { ctx } = figure("blocks", zero());
    expect(ctx.ops("fillRect").every((e) => String(e.state.fillStyle).endsWith(",0.06)"))).toBe(true);
  });

  it("horizon: a flat skyline of 8u over the ground, the sun clipped into slices", () => {
    const { ctx } = figure("horizon", zero(), 1, 0, { background: { color2: "#102030" } });
    const skyline = ctx.ops("fill").find((e) => e.state.fillStyle === "#102030")!;
    const tops = skyline.path!.slice(1, -1).map((s) => s.args[1]);
    expect(tops).toHaveLength(65);
    for (const y of tops) expect(y).toBeCloseTo(0.64 * 1080 - 8, 9);
    const clip = ctx.ops("clip")[0];
    expect(clip.path).toHaveLength(13);
    const sun = ctx.ops("fill").find((e) => e.state.clips.length > 0)!;
    expect(sun.path![0].op).toBe("arc");
    // The grid comes last and outside the clip.
    const grid = ctx.log[ctx.log.length - 1];
    expect([grid.op, grid.state.clips.length, grid.path!.length]).toEqual(["stroke", 0, 2 * 29 + 2 * 14]);
  });

  it.each([
    ["", "", null],
    ["Song", "", "Song"],
    ["", "Singer", "Singer"],
    ["Song", "Singer", "Singer - Song"],
  ])("badge: bars of 10u and the label of title %j and artist %j", (title, artist, label) => {
    const { ctx } = figure("badge", zero(), 1, 0, {}, { title, artist });
    for (const e of ctx.ops("fillRect")) expect(e.args[3]).toBeCloseTo(10, 9);
    const texts = ctx.ops("fillText");
    expect(texts.map((e) => e.args[0])).toEqual(label ? [label] : []);
    if (label) expect(texts[0].state.font).toBe('700 40px "Kantumruy Pro", sans-serif');
  });
});

describe("figures with sound", () => {
  it("dots: a loud spoke at intensity 2 holds ten dots, none of zero radius", () => {
    const { ctx } = figure("dots", loud(), 1, 0, { visualizer: { intensity: 2 } });
    const fills = ctx.ops("fill");
    expect(fills).toHaveLength(96 * 10);
    for (const e of fills) expect(e.path![0].args[2]).toBeGreaterThan(0);
  });

  it("bars: the bass meets in the middle and the kick lengthens every bar", () => {
    const f = createAnalysisFrame();
    f.bars[0] = 1;
    const { ctx } = figure("bars", f);
    const bars = ctx.ops("stroke").filter((_e, i) => i % 2 === 0);
    const tall = bars.map((e, a) => [a, segmentLength(e)] as const).filter(([, h]) => h > 4.5).map(([a]) => a);
    expect(tall).toEqual([63, 64]);
    expect(segmentLength(bars[63])).toBeCloseTo(4 + 0.26 * 1080, 9);
    f.kick = 1;
    const kicked = figure("bars", f).ctx.ops("stroke")[126];
    expect(segmentLength(kicked)).toBeCloseTo(4 + 0.26 * 1080 * 1.3, 9);
  });

  it("pulse: the kick ring from a wide faint ring to a bright one on the base radius", () => {
    const f = createAnalysisFrame();
    f.kick = 0.03;
    expect(figure("pulse", f).ctx.ops("stroke")).toHaveLength(6);
    f.kick = 1;
    const ring = figure("pulse", f).ctx.ops("stroke")[6];
    expect(ring.path![0].args[2]).toBeCloseTo(170, 9);
    expect(ring.state.strokeStyle).toBe("rgba(255,226,175,0.5)");
  });

  it.each(kinds)("%s never receives a negative or non-finite length at the style's extremes", (kind) => {
    for (const size of [0.3, 2]) {
      for (const intensity of [0, 2]) {
        for (const p of [0, 0.5, 1]) {
          for (const frame of [zero(), loud()]) {
            const { ctx } = figure(kind, frame, p, 7.3, { visualizer: { size, intensity } }, { title: "t" });
            // Faults are collected and checked once a figure: an expectation per path segment
            // made the ribbon's case take seconds.
            const bad: string[] = [];
            for (const e of ctx.log) {
              for (const s of e.path ?? []) {
                if (!s.args.every(Number.isFinite)) bad.push(`${s.op}(${s.args.join(", ")})`);
                if (s.op === "arc" && !(s.args[2] > 0)) bad.push(`arc radius ${s.args[2]}`);
              }
              if (e.op === "fillRect" && !e.args.every(Number.isFinite)) bad.push(`fillRect(${e.args.join(", ")})`);
              for (const paint of [e.state.fillStyle, e.state.strokeStyle]) {
                if (paint instanceof RecordingGradient) {
                  if (!paint.args.every(Number.isFinite)) bad.push(`${paint.kind} gradient(${paint.args.join(", ")})`);
                  if (paint.kind === "radial" && !(Math.min(paint.args[2], paint.args[5]) >= 0)) {
                    bad.push(`radial gradient radii ${paint.args[2]}, ${paint.args[5]}`);
                  }
                }
              }
            }
            expect(bad, `size ${size}, intensity ${intensity}, progress ${p}`).toEqual([]);
          }
        }
      }
    }
  });

  it.each(["constellation", "rain", "ribbon", "orb", "horizon"] as const)("%s draws the same at a moment whatever was drawn before", (kind) => {
    const f = loud(0.4);
    const fresh = renderer({ visualizer: { kind } });
    fresh.ctx.clearLog();
    fresh.r.draw(12.5, f);
    const { r, ctx } = renderer({ visualizer: { kind } });
    for (const t of [3, 99, 0.5]) r.draw(t, loud(0.9));
    ctx.clearLog();
    r.draw(12.5, f);
    expect(ctx.log.length).toBeGreaterThan(1);
    expect(JSON.stringify(ctx.log)).toBe(JSON.stringify(fresh.ctx.log));
  });
});

describe("frame composition", () => {
  const all = { ambience: true, particles: true, lightning: true, intro: true, vignette: true, grain: true, letterbox: true, ball: true, shake: true, pulse: true };
  const layers = [
    "drawVideo",
    "drawAmbience",
    "drawParticles",
    "drawRing",
    "drawLightning",
    "drawTitle",
    "drawScroll",
    "drawBall",
    "drawGrain",
  ] as const;
  function spied(r: LyricRenderer, ctx: RecordingContext) {
    const order: string[] = [];
    for (const name of layers) {
      const original = r[name].bind(r) as (...a: unknown[]) => void;
      vi.spyOn(r, name).mockImplementation(((...args: unknown[]) => {
        order.push(`${name}@${ctx.as2d.globalAlpha}`);
        original(...args);
      }) as never);
    }
    return order;
  }
  const video = () => ({ videoWidth: 64, videoHeight: 36 }) as unknown as CanvasImageSource;

  it("draws every layer in its fixed place, the visualizer at its opacity and the rest at full", () => {
    const { r, ctx } = renderer(
      { effects: all, visualizer: { kind: "ring", opacity: 0.5 }, text: { layout: "scroll" } },
      { lines: [evenLine("ab", 3, 10)], title: "Song", analysis: { strikes: new Float32Array([9.9]) } },
    );
    const order = spied(r, ctx);
    r.draw(10, loud(0.5), video());
    expect(order).toEqual(["drawVideo@1", "drawAmbience@1", "drawParticles@1", "drawRing@0.5", "drawLightning@1", "drawTitle@1", "drawScroll@1", "drawBall@1", "drawGrain@1"]);
    // The backdrop first and unmoved; the vignette, then the grain and the letterbox bars last, unmoved.
    const first = ctx.log[0];
    expect([first.op, first.state.transform]).toEqual(["fillRect", [1, 0, 0, 1, 0, 0]]);
    const tail = ctx.log.slice(-4);
    // Third: a fill in the vignette's gradient, or the grain's tile placed.
    const paint = (e: (typeof tail)[number]) => (e.op === "drawImage" ? e.args[0] === r.grainTile?.canvas : e.state.fillStyle === r.vignette);
    expect(tail.map((e) => [e.op, e.state.globalCompositeOperation, paint(e)])).toEqual([
      ["fillRect", "source-over", true],
      ["drawImage", "overlay", true],
      ["fillRect", "source-over", false],
      ["fillRect", "source-over", false],
    ]);
    expect(tail.every((e) => e.state.transform.join() === "1,0,0,1,0,0")).toBe(true);
    expect(ctx.depth).toBe(0);
  });

  it.each([
    ["an intro fade with no rows", true, [], 0.4, easeOutCubic(0.4 / 0.8), 100],
    ["an intro fade before a row at 10 s", true, [evenLine("ab", 2, 10)], 1.3, easeOutCubic(1.3 / 2.6), 100],
    ["the ending fade", true, [], 98, 1 - easeOutCubic((98 - 96.6) / 3.4), 100],
    ["a short song without an ending fade", true, [], 4.9, 1, 5],
    ["intro off", false, [], 0, 1, 100],
  ] as [string, boolean, LyricLine[], number, number, number][])("passes the visualizer its fade: %s", (_name, intro, lines, t, p, duration) => {
    const { r } = renderer({ effects: { intro }, visualizer: { kind: "bars" } }, { lines, duration });
    const bars = vi.spyOn(r, "drawBars");
    r.draw(t, zero());
    expect(bars).toHaveBeenCalledTimes(1);
    expect(bars.mock.calls[0][2]).toBeCloseTo(p, 9);
  });

  it.each([
    ["ring", "drawRing", [3, "frame", 0.5, 1]],
    ["bars", "drawBars", ["frame", 0.5, 1]],
    ["wave", "drawWave", [3, "frame", 0.25, 1]],
    ["orb", "drawOrb", [3, "frame", 0.25, 0.5, 1]],
    ["line", "drawLine", ["frame", 1]],
    ["pulse", "drawPulse", [3, 0.25, 0.5, 1]],
    ["dots", "drawDots", [3, "frame", 1]],
    ["blocks", "drawBlocks", ["frame", 1]],
    ["halo", "drawHalo", [3, "frame", 0.25, 1]],
    ["constellation", "drawConstellation", [3, "frame", 0.25, 1]],
    ["ribbon", "drawRibbon", [3, "frame", 0.25, 1]],
    ["rain", "drawRain", [3, "frame", 1]],
    ["horizon", "drawHorizon", [3, "frame", 0.5, 1]],
    ["badge", "drawBadge", ["frame", 1]],
  ] as const)("dispatches %s to %s with bass and kick scaled by the intensity", (kind, method, args) => {
    const { r } = renderer({ visualizer: { kind, intensity: 0.5 } });
    const f = createAnalysisFrame();
    f.bass = 0.5;
    f.kick = 1;
    const spy = vi.spyOn(r, method);
    r.draw(3, f);
    expect(spy).toHaveBeenCalledTimes(1);
    expect(spy.mock.calls[0]).toEqual(args.map((a) => (a === "frame" ? f : a)));
  });

  it.each([
    ["nothing between backdrop and glows", false, true],
    ["the song's video", true, false],
  ])("with %s, the backdrop and the ambience are one pass: %s", (_name, withVideo, fused) => {
    const { r, ctx } = renderer({ effects: { ambience: true, shake: true, pulse: true }, background: { useMedia: true } }, { mode: "video" });
    const layers = { one: vi.spyOn(r, "drawBackdropAndAmbience"), apart: vi.spyOn(r, "drawAmbience") };
    r.draw(10, loud(0.5), withVideo ? video() : null);
    expect([layers.one.mock.calls.length, layers.apart.mock.calls.length]).toEqual(fused ? [1, 0] : [0, 1]);
    const first = ctx.log[0];
    expect(first.state.transform).toEqual([1, 0, 0, 1, 0, 0]);
    if (fused) {
      // The layer over the whole frame, before the camera; the camera handed over as zoom and centre.
      expect([first.op, ...first.args]).toEqual(["drawImage", r.ambience!.canvas, 0, 0, 1920, 1080]);
      const [, bass, kick, , zoom, cx, cy] = layers.one.mock.calls[0];
      expect(zoom).toBeCloseTo(1.01 + 0.035 * bass + 0.02 * kick + 0.01, 9);
      expect(Math.hypot(cx - 960, cy - 540)).toBeLessThanOrEqual(6 * Math.SQRT2 + 1e-9);
    } else {
      expect([first.op, first.state.fillStyle]).toEqual(["fillRect", r.backdrop]);
    }
  });

  it("draws no figure for kind none or opacity 0, while the ambience still draws", () => {
    for (const visualizer of [{ kind: "none" as const }, { kind: "halo" as const, opacity: 0 }]) {
      const { r, ctx } = renderer({ visualizer, effects: { ambience: true } });
      ctx.clearLog();
      r.draw(3, loud());
      expect(ctx.ops("drawImage").map((d) => d.args[0])).toEqual([r.ambience!.canvas]);
      expect(ctx.ops("stroke")).toHaveLength(0);
    }
  });

  it("draws the same pixels for the same moment whatever frames came before", () => {
    const style = { effects: all, visualizer: { kind: "constellation" as const }, text: { layout: "classic" as const } };
    const scene = { lines: [evenLine("ab", 3, 6), evenLine("cd", 3, 9)], title: "Song", analysis: { strikes: new Float32Array([7.4]) } };
    const frameAt = (t: number) => loud(0.2 + 0.1 * Math.sin(t));
    // The renderer's own canvases (glow sprites, the ambience layer, the grain tile) are made on
    // first use and kept: both renderers have drawn before, and every log starts at the frame compared.
    const after = (times: number[]) => {
      const { r, ctx, canvases } = renderer(style, scene);
      for (const t of times) r.draw(t, frameAt(t));
      ctx.clearLog();
      for (const canvas of canvases) canvas.context.clearLog();
      r.draw(7.5, frameAt(7.5));
      return ctx;
    };
    const a = { ctx: after([50]) };
    const b = { ctx: after([30, 0, 7.4, 2, 8.9]) };
    expect(JSON.stringify(b.ctx.log)).toBe(JSON.stringify(a.ctx.log));
  });
});
