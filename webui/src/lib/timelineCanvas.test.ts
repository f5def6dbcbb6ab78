import { describe, expect, it } from "vitest";
import { drawTimeline, type Canvas2D, type TimelineCanvasInput } from "./timelineCanvas";
import { audioLaneColors, vocalEnvelope, vocalsLaneColors } from "./timeline";
import { drawLevelMeter, initialMeter, instantLevel, meterReadout, stepMeter, type MeterState } from "./timelineMeter";

interface Op {
  op: string;
  args: unknown[];
  fillStyle: unknown;
  alpha: number;
  rects?: number[][];
}

/** A context that records what is drawn, with the fill style and opacity of each call. */
function recorder(): Canvas2D & { ops: Op[] } {
  const ops: Op[] = [];
  let path: number[][] = [];
  const state = { fillStyle: "" as unknown, globalAlpha: 1, font: "", textAlign: "start", textBaseline: "alphabetic" };
  const log = (op: string, args: unknown[], extra: Partial<Op> = {}) =>
    ops.push({ op, args, fillStyle: state.fillStyle, alpha: state.globalAlpha, ...extra });
  const ctx = {
    ops,
    get fillStyle() { return state.fillStyle; },
    set fillStyle(v) { state.fillStyle = v; },
    get globalAlpha() { return state.globalAlpha; },
    set globalAlpha(v) { state.globalAlpha = v; },
    font: "", textAlign: "start", textBaseline: "alphabetic",
    fillRect: (...a: number[]) => log("fillRect", a),
    fillText: (...a: unknown[]) => log("fillText", a),
    save: () => log("save", []),
    restore: () => log("restore", []),
    beginPath: () => { path = []; },
    rect: (...a: number[]) => { path.push(a); },
    roundRect: (...a: unknown[]) => log("roundRect", a),
    clip: () => log("clip", []),
    fill: () => log("fill", [], { rects: path }),
    createLinearGradient: (...a: number[]) => {
      const stops: [number, string][] = [];
      return { args: a, stops, addColorStop: (o: number, c: string) => stops.push([o, c]) };
    },
  };
  return ctx as unknown as Canvas2D & { ops: Op[] };
}

const base: TimelineCanvasInput = {
  left: 0, width: 1920, height: 196, zoom: 80, duration: 10, hasStems: true, peaks: null, vocals: null, vocalsOn: true, audioLabel: "song.mp3",
};

function numbersOf(ops: Op[]): number[] {
  return ops.flatMap((o) => [...o.args, ...(o.rects ?? []).flat()]).filter((v): v is number => typeof v === "number");
}

describe("drawTimeline", () => {
  it("ends the lane bodies where the song ends and draws the ticks beyond", () => {
    const ctx = recorder();
    drawTimeline(ctx, base);
    const bodies = ctx.ops.filter((o) => o.op === "fillRect" && (o.fillStyle === audioLaneColors.background || o.fillStyle === vocalsLaneColors.background));
    expect(bodies.map((o) => o.args)).toEqual([[0, 104, 800, 40], [0, 152, 800, 40]]);
    const labels = ctx.ops.filter((o) => o.op === "fillText").map((o) => o.args[0]);
    expect(labels).toContain("0:22");
    expect(labels).toEqual(expect.arrayContaining(["Vocals", "song.mp3"]));
  });

  it("draws only separators and the ruler for a song of 0 s", () => {
    const ctx = recorder();
    drawTimeline(ctx, { ...base, duration: 0, peaks: new Float32Array(0) });
    expect(ctx.ops.some((o) => o.op === "fill" || o.op === "clip")).toBe(false);
    expect(ctx.ops.filter((o) => o.op === "fillText").every((o) => /^\d+:\d\d$/.test(String(o.args[0])))).toBe(true);
  });

  it("shows silenced vocals at 30 % with their label, and a silent stem as a 1 px line without NaN", () => {
    const ctx = recorder();
    drawTimeline(ctx, { ...base, vocalsOn: false, vocals: vocalEnvelope(new Float32Array(16000 * 10)), peaks: new Float32Array(1000) });
    expect(ctx.ops.filter((o) => o.op === "fillText").map((o) => o.args[0])).toContain("Vocals · off");
    const fills = ctx.ops.filter((o) => o.op === "fill");
    expect(fills.map((o) => [o.fillStyle, o.alpha])).toEqual([[vocalsLaneColors.primary, 0.3], [audioLaneColors.primary, 1]]);
    for (const f of fills) {
      expect(f.rects).toHaveLength(800);
      expect(f.rects!.every((r) => r[3] === 1)).toBe(true);
    }
    expect(numbersOf(ctx.ops).some((v) => Number.isNaN(v))).toBe(false);
  });

  it("draws one bar per visible column, a spike at full height at the highest zoom", () => {
    const peaks = new Float32Array(60_000);
    peaks[45_000] = 1;
    const ctx = recorder();
    drawTimeline(ctx, { ...base, hasStems: false, duration: 600, zoom: 600, left: 450 * 600 - 1000, peaks });
    const [fill] = ctx.ops.filter((o) => o.op === "fill");
    expect(fill.rects).toHaveLength(1920);
    expect(fill.rects!.filter((r) => r[3] === 26).map((r) => r[0])).toEqual([1000, 1001, 1002, 1003, 1004, 1005]);
  });

  it("draws nothing on a canvas of size 0", () => {
    const ctx = recorder();
    drawTimeline(ctx, { ...base, width: 0 });
    expect(ctx.ops).toHaveLength(0);
  });
});

describe("level meter", () => {
  const pcm = new Float32Array(16000 * 4);
  for (let i = 0; i < 16000; i++) pcm[i] = i % 2 ? 1 : -1;
  for (let i = 16000; i < 32000; i++) pcm[i] = i % 2 ? 0.5 : -0.5;

  it("measures the 800 samples before the playhead", () => {
    expect(instantLevel(pcm, 0.5, false)).toBeCloseTo(0, 6);
    expect(instantLevel(pcm, 1.5, false)).toBeCloseTo(20 * Math.log10(0.5), 6);
    expect(instantLevel(pcm, 2.5, false)).toBe(-60);
    expect(instantLevel(pcm, 0, false)).toBe(-60);
    expect(instantLevel(pcm, 0.01, false)).toBeCloseTo(0, 6);
    expect(instantLevel(pcm, 0.5, true)).toBe(-60);
    expect(instantLevel(null, 0.5, false)).toBe(-60);
  });

  function run(state: MeterState, levels: (t: number) => number, from: number, to: number, dt = 1 / 60): MeterState {
    let s = state;
    for (let t = from + dt; t <= to + 1e-9; t += dt) s = stepMeter(s, levels(t), t, dt);
    return s;
  }

  it("falls at 24 dB per second and holds a peak for 1.5 s", () => {
    let s = stepMeter(initialMeter(), -6, 10, 1 / 60);
    expect(s).toEqual({ level: -6, hold: -6, holdAt: 10 });
    s = run(s, () => -60, 10, 11);
    expect(s.level).toBeCloseTo(-30, 6);
    expect(s.hold).toBe(-6);
    s = run(s, () => -60, 11, 11.49);
    expect(s.hold).toBe(-6);
    s = run(s, () => -60, 11.49, 11.52);
    expect(s.hold).toBeCloseTo(s.level, 9);
    expect(s.level).toBeLessThan(-40);
  });

  it("reaches the floor 2.5 s after 0 dB and then reads -∞ with no bar", () => {
    const s = run(stepMeter(initialMeter(), 0, 1, 0.016), () => -60, 1, 3.55);
    expect(s.level).toBe(-60);
    expect(meterReadout(s.level)).toBe("-∞");
    const ctx = recorder();
    drawLevelMeter(ctx, 272, 300, s);
    expect(ctx.ops.filter((o) => o.op === "fillRect" && typeof o.fillStyle === "object")).toHaveLength(0);
    expect(ctx.ops.filter((o) => o.op === "fillText").map((o) => o.args[0])).toEqual(["0", "-6", "-12", "-18", "-24", "-36", "-48", "M", "-∞"]);
  });

  it("draws the bar from its level down to the scale's bottom under the full-scale gradient", () => {
    const ctx = recorder();
    drawLevelMeter(ctx, 272, 300, { level: -18, hold: -6, holdAt: 0 });
    const y = (d: number) => 12 + (d / -60) * (278 - 12);
    const bar = ctx.ops.find((o) => o.op === "fillRect" && typeof o.fillStyle === "object")!;
    expect(bar.args).toEqual([139, y(-18), 14, 278 - y(-18)]);
    expect((bar.fillStyle as { args: number[] }).args).toEqual([0, 278, 0, 12]);
    expect(ctx.ops.some((o) => o.op === "fillRect" && o.args[1] === y(-6) && o.args[3] === 1.5)).toBe(true);
    expect(meterReadout(-17.6)).toBe("-18");
  });
});
