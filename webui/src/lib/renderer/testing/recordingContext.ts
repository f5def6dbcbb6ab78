// A stand-in for a canvas 2D context in Node tests: it keeps the drawing state (with save and
// restore, and the full transform), measures text with a fixed width model, and logs every
// drawing call with the state it was made in.
import type { Context2D, Matrix2D } from "../types";

export type Matrix = [number, number, number, number, number, number];

export interface DrawState {
  fillStyle: unknown;
  strokeStyle: unknown;
  globalAlpha: number;
  globalCompositeOperation: string;
  font: string;
  letterSpacing: string;
  textAlign: string;
  textBaseline: string;
  textRendering: string;
  lineWidth: number;
  lineJoin: string;
  lineCap: string;
  shadowColor: string;
  shadowBlur: number;
  shadowOffsetX: number;
  shadowOffsetY: number;
  filter: string;
  imageSmoothingEnabled: boolean;
  transform: Matrix;
  /** Clip rectangles in force, as set (in their own coordinates) with the transform of the time. */
  clips: { rect: number[]; transform: Matrix }[];
}

export interface LogEntry {
  op: string;
  args: unknown[];
  state: DrawState;
  /** The path's rectangles for fill, stroke and clip. */
  path?: { op: string; args: number[] }[];
}

export class RecordingGradient {
  stops: [number, string][] = [];
  constructor(
    readonly kind: "linear" | "radial" | "conic",
    readonly args: number[],
  ) {}
  addColorStop(offset: number, color: string): void {
    this.stops.push([offset, color]);
  }
}

export class RecordingPattern {
  transform: Matrix2D | null = null;
  constructor(
    readonly image: unknown,
    readonly repetition: string | null,
  ) {}
  setTransform(m?: Matrix2D): void {
    this.transform = m ?? null;
  }
}

/** Khmer vowel signs, diacritics and the subscript sign take no width of their own. */
const zeroWidth = /[\u17B4-\u17D3\u17DD\u200B-\u200D]/;

/** The fixed width model: 0.55 em per character, 0.3 em per space, plus letter spacing. */
export function modelWidth(text: string, font: string, letterSpacing = "0px"): number {
  const px = Number(/([\d.]+)px/.exec(font)?.[1] ?? 10);
  const spacing = parseFloat(letterSpacing) || 0;
  let w = 0;
  for (const ch of text) {
    if (zeroWidth.test(ch)) continue;
    w += (/\s/.test(ch) ? 0.3 : 0.55) * px + spacing;
  }
  return w;
}

function multiply(m: Matrix, n: Matrix): Matrix {
  const [a, b, c, d, e, f] = m;
  return [a * n[0] + c * n[1], b * n[0] + d * n[1], a * n[2] + c * n[3], b * n[2] + d * n[3], a * n[4] + c * n[5] + e, b * n[4] + d * n[5] + f];
}

function initialState(): DrawState {
  return {
    fillStyle: "#000000",
    strokeStyle: "#000000",
    globalAlpha: 1,
    globalCompositeOperation: "source-over",
    font: "10px sans-serif",
    letterSpacing: "0px",
    textAlign: "start",
    textBaseline: "alphabetic",
    textRendering: "auto",
    lineWidth: 1,
    lineJoin: "miter",
    lineCap: "butt",
    shadowColor: "rgba(0, 0, 0, 0)",
    shadowBlur: 0,
    shadowOffsetX: 0,
    shadowOffsetY: 0,
    filter: "none",
    imageSmoothingEnabled: true,
    transform: [1, 0, 0, 1, 0, 0],
    clips: [],
  };
}

const stateKeys = Object.keys(initialState()).filter((k) => k !== "transform" && k !== "clips") as (keyof DrawState)[];

export class RecordingContext {
  log: LogEntry[] = [];
  /** Counts of every call, drawing or not. */
  calls = new Map<string, number>();
  canvas: { width: number; height: number };
  private state: DrawState = initialState();
  private stack: DrawState[] = [];
  private path: { op: string; args: number[] }[] = [];
  private pixels: Uint8ClampedArray | null = null;

  constructor(width = 1920, height = 1080) {
    this.canvas = { width, height };
    for (const key of stateKeys) {
      Object.defineProperty(this, key, {
        get: () => this.state[key],
        set: (value) => {
          (this.state as unknown as Record<string, unknown>)[key] = value;
        },
        enumerable: true,
      });
    }
  }

  /** This recorder as the context type the renderer takes. */
  get as2d(): Context2D {
    return this as unknown as Context2D;
  }

  private count(op: string): void {
    this.calls.set(op, (this.calls.get(op) ?? 0) + 1);
  }
  callCount(op: string): number {
    return this.calls.get(op) ?? 0;
  }
  private snapshot(): DrawState {
    return { ...this.state, transform: [...this.state.transform] as Matrix, clips: [...this.state.clips] };
  }
  private record(op: string, args: unknown[], withPath = false): void {
    this.count(op);
    const entry: LogEntry = { op, args, state: this.snapshot() };
    if (withPath) entry.path = [...this.path];
    this.log.push(entry);
  }
  /** Logged calls of one kind. */
  ops(op: string): LogEntry[] {
    return this.log.filter((e) => e.op === op);
  }
  clearLog(): void {
    this.log = [];
    this.calls.clear();
  }

  save(): void {
    this.count("save");
    this.stack.push(this.snapshot());
  }
  restore(): void {
    this.count("restore");
    const s = this.stack.pop();
    if (s) this.state = s;
  }
  get depth(): number {
    return this.stack.length;
  }

  // Transform.
  private apply(n: Matrix): void {
    this.state.transform = multiply(this.state.transform, n);
  }
  translate(x: number, y: number): void {
    this.count("translate");
    this.apply([1, 0, 0, 1, x, y]);
  }
  scale(x: number, y: number): void {
    this.count("scale");
    this.apply([x, 0, 0, y, 0, 0]);
  }
  rotate(r: number): void {
    this.count("rotate");
    this.apply([Math.cos(r), Math.sin(r), -Math.sin(r), Math.cos(r), 0, 0]);
  }
  transform(a: number, b: number, c: number, d: number, e: number, f: number): void {
    this.count("transform");
    this.apply([a, b, c, d, e, f]);
  }
  setTransform(a?: number | Matrix2D, b?: number, c?: number, d?: number, e?: number, f?: number): void {
    this.count("setTransform");
    if (a === undefined) this.state.transform = [1, 0, 0, 1, 0, 0];
    else if (typeof a === "object") this.state.transform = [a.a, a.b, a.c, a.d, a.e, a.f];
    else this.state.transform = [a, b!, c!, d!, e!, f!];
  }
  resetTransform(): void {
    this.setTransform();
  }
  getTransform(): Matrix2D {
    this.count("getTransform");
    const [a, b, c, d, e, f] = this.state.transform;
    return { a, b, c, d, e, f };
  }

  // Paths.
  beginPath(): void {
    this.count("beginPath");
    this.path = [];
  }
  closePath(): void {
    this.count("closePath");
  }
  private pathOp(op: string, args: number[]): void {
    this.count(op);
    this.path.push({ op, args });
  }
  moveTo(x: number, y: number): void {
    this.pathOp("moveTo", [x, y]);
  }
  lineTo(x: number, y: number): void {
    this.pathOp("lineTo", [x, y]);
  }
  rect(x: number, y: number, w: number, h: number): void {
    this.pathOp("rect", [x, y, w, h]);
  }
  roundRect(x: number, y: number, w: number, h: number, r: number): void {
    this.pathOp("roundRect", [x, y, w, h, r]);
  }
  arc(x: number, y: number, r: number, a0: number, a1: number): void {
    this.pathOp("arc", [x, y, r, a0, a1]);
  }
  ellipse(x: number, y: number, rx: number, ry: number, rot: number, a0: number, a1: number): void {
    this.pathOp("ellipse", [x, y, rx, ry, rot, a0, a1]);
  }
  quadraticCurveTo(cx: number, cy: number, x: number, y: number): void {
    this.pathOp("quadraticCurveTo", [cx, cy, x, y]);
  }
  bezierCurveTo(c1x: number, c1y: number, c2x: number, c2y: number, x: number, y: number): void {
    this.pathOp("bezierCurveTo", [c1x, c1y, c2x, c2y, x, y]);
  }
  fill(): void {
    this.record("fill", [], true);
  }
  stroke(): void {
    this.record("stroke", [], true);
  }
  clip(): void {
    this.record("clip", [], true);
    for (const p of this.path) this.state.clips.push({ rect: p.args, transform: [...this.state.transform] as Matrix });
  }

  // Drawing.
  fillRect(x: number, y: number, w: number, h: number): void {
    this.record("fillRect", [x, y, w, h]);
  }
  strokeRect(x: number, y: number, w: number, h: number): void {
    this.record("strokeRect", [x, y, w, h]);
  }
  clearRect(x: number, y: number, w: number, h: number): void {
    this.record("clearRect", [x, y, w, h]);
  }
  fillText(text: string, x: number, y: number, maxWidth?: number): void {
    this.record("fillText", maxWidth === undefined ? [text, x, y] : [text, x, y, maxWidth]);
  }
  strokeText(text: string, x: number, y: number, maxWidth?: number): void {
    this.record("strokeText", maxWidth === undefined ? [text, x, y] : [text, x, y, maxWidth]);
  }
  drawImage(...args: unknown[]): void {
    this.record("drawImage", args);
  }
  measureText(text: string): TextMetrics {
    this.count("measureText");
    return { width: modelWidth(text, this.state.font, this.state.letterSpacing) } as TextMetrics;
  }

  // Paints.
  createLinearGradient(x0: number, y0: number, x1: number, y1: number): RecordingGradient {
    this.count("createLinearGradient");
    return new RecordingGradient("linear", [x0, y0, x1, y1]);
  }
  createRadialGradient(x0: number, y0: number, r0: number, x1: number, y1: number, r1: number): RecordingGradient {
    this.count("createRadialGradient");
    return new RecordingGradient("radial", [x0, y0, r0, x1, y1, r1]);
  }
  createPattern(image: unknown, repetition: string | null): RecordingPattern {
    this.count("createPattern");
    return new RecordingPattern(image, repetition);
  }

  // Pixels, for textures built by hand.
  createImageData(w: number, h: number): { width: number; height: number; data: Uint8ClampedArray } {
    this.count("createImageData");
    return { width: w, height: h, data: new Uint8ClampedArray(w * h * 4) };
  }
  putImageData(image: { data: Uint8ClampedArray }, x: number, y: number): void {
    this.record("putImageData", [x, y]);
    this.pixels = new Uint8ClampedArray(image.data);
  }
  /** The last pixels put into this context. */
  get putPixels(): Uint8ClampedArray | null {
    return this.pixels;
  }
}

/** A canvas whose context records, for the renderer's own off-screen canvases. */
export class RecordingCanvas {
  readonly context: RecordingContext;
  constructor(
    public width: number,
    public height: number,
  ) {
    this.context = new RecordingContext(width, height);
  }
  getContext(_kind: "2d"): RecordingContext {
    return this.context;
  }
}

/** Maps a point through a transform. */
export function mapPoint(m: Matrix, x: number, y: number): [number, number] {
  return [m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]];
}
