import { beforeAll, describe, expect, it } from "vitest";
import { LyricRenderer } from "./LyricRenderer";
import { loadTestFace, testFamily } from "./testing/khmerFace";
import { line, sceneWith, styleWith, type StyleChanges } from "./testing/scene";

const W = 1280;
const H = 720;
const word = "សួស្តីឆ្នាំថ្មី";

beforeAll(loadTestFace);

function setUp(text: StyleChanges["text"], t0 = 1, t1 = 3) {
  const canvas = new OffscreenCanvas(W, H);
  const ctx = canvas.getContext("2d", { willReadFrequently: true })!;
  const r = new LyricRenderer(ctx);
  r.set(
    sceneWith({
      width: W,
      height: H,
      style: styleWith({
        visualizer: { kind: "none" },
        text: { font: testFamily, size: 120, gradient: false, sung: "#ff0000", idle: "#0000ff", idleOpacity: 1, ...text },
      }),
      lines: [line([word, t0, t1])],
    }),
  );
  ctx.fillStyle = "#000000";
  ctx.fillRect(0, 0, W, H);
  return { r, ctx };
}

type Pixel = [number, number, number];
function columns(ctx: OffscreenCanvasRenderingContext2D, x0: number, x1: number, test: (p: Pixel) => boolean): number {
  const left = Math.max(0, Math.floor(x0));
  const width = Math.max(1, Math.min(W, Math.ceil(x1)) - left);
  const data = ctx.getImageData(left, 0, width, H).data;
  let n = 0;
  for (let i = 0; i < data.length; i += 4) if (test([data[i], data[i + 1], data[i + 2]])) n++;
  return n;
}
const red = ([r, g, b]: Pixel) => r > 160 && g < 90 && b < 90;
const blue = ([r, g, b]: Pixel) => b > 160 && r < 90 && g < 90;

describe("text rows in Chromium", () => {
  it("measures the bundled face the same way every time", () => {
    const a = setUp({}).r.rows[0];
    const b = setUp({}).r.rows[0];
    expect(document.fonts.check(`600 80px "${testFamily}"`, word)).toBe(true);
    const fallback = new OffscreenCanvas(1, 1).getContext("2d")!;
    fallback.font = `600 80px "No Such Family", serif`;
    expect(a.width).not.toBeCloseTo(fallback.measureText(word).width, 0);
    expect(a.width).toBeGreaterThan(100);
    expect(b.width).toBe(a.width);
  });

  it("wipes the sung colour over the left half of a word at half its time", () => {
    const { r, ctx } = setUp({ highlight: "wipe" });
    const row = r.rows[0];
    r.drawRow(row, H / 2, 1, 1, 2, true, r.sungFill(2));
    const x0 = r.rowX(row, "center");
    const mid = x0 + (row.width * row.fit) / 2;
    const end = x0 + row.width * row.fit;
    expect(columns(ctx, x0 - 20, mid - 1, red)).toBeGreaterThan(200);
    expect(columns(ctx, mid + 1, end + 40, red)).toBe(0);
    expect(columns(ctx, mid + 1, end, blue)).toBeGreaterThan(200);
  });

  it("writes the word on a light box in near black", () => {
    const { r, ctx } = setUp({ highlight: "box", sung: "#f0e68c" });
    const row = r.rows[0];
    r.drawRow(row, H / 2, 1, 1, 2, true, r.sungFill(2));
    const x0 = r.rowX(row, "center");
    const box = ([rr, g, b]: Pixel) => Math.abs(rr - 0xf0) < 6 && Math.abs(g - 0xe6) < 6 && Math.abs(b - 0x8c) < 6;
    const ink = ([rr, g, b]: Pixel) => rr < 20 && g < 20 && b < 20;
    const inside = ctx.getImageData(Math.round(x0), Math.round(H / 2 - 50), Math.round(row.width), 100).data;
    let boxed = 0;
    let dark = 0;
    for (let i = 0; i < inside.length; i += 4) {
      const p: Pixel = [inside[i], inside[i + 1], inside[i + 2]];
      if (box(p)) boxed++;
      if (ink(p)) dark++;
    }
    expect(boxed).toBeGreaterThan(1000);
    expect(dark).toBeGreaterThan(200);
    expect(columns(ctx, 0, W, ([rr, g, b]) => rr > 250 && g > 250 && b > 250)).toBe(0);
  });

  it.each(["wipe", "fade", "pop", "box", "underline"] as const)("never paints a row that is not active in the sung colour (%s)", (highlight) => {
    const { r, ctx } = setUp({ highlight, glow: 12 });
    r.drawRow(r.rows[0], H / 2, 1, 1, 10, false, r.sungFill(10));
    expect(columns(ctx, 0, W, red)).toBe(0);
    expect(columns(ctx, 0, W, ([rr, g, b]) => b > 100 && rr < 40 && g < 40)).toBeGreaterThan(200);
  });
});
