// The lyric renderer: one object per canvas that keeps the current scene, lays its lines out into
// rows when the text settings, the frame size or the lines change, and draws frames from them.
import type { AnalysisFrame } from "@/lib/analysis";
import type { TextAlign } from "@/lib/schema";
import { easeOutCubic as E, clamp01, hexToRgb, luminance, mulberry32, offscreenCanvas, rgbaString, seeds, windowFade } from "./helpers";
import type { CanvasFactory, CanvasLike, Rgb } from "./helpers";
import { introFont, lyricFont, romanFont } from "./fonts";
import { layoutLines, measureText } from "./layout";
import { ballAt, drawBall, type BallPosition } from "./ball";
import { drawClassic, drawCountdown, drawScroll, drawSingle, drawWord, lineExtra, lineStep } from "./lineLayouts";
import { drawTitle } from "./title";
import { drawGrain, drawVideo, prepareBackdrop, prepareImageLayer, renderImageLayer, type VideoSource } from "./backgrounds";
import { drawAmbience, drawBackdropAndAmbience, drawLightning, drawParticles, glow } from "./effects";
import * as viz from "./visualizers";
import type {
  SceneImage,
  BallHop,
  Context2D,
  Glyph,
  LayoutRow,
  Measure,
  Particle,
  RomanGlyph,
  RowPlacement,
  Scene,
} from "./types";

export interface RendererOptions {
  /** Makes the renderer's own off-screen canvases (image layer, glow sprites, grain). */
  createCanvas?: CanvasFactory;
  /** Measures text in the context's current font; the context's own measurement by default. */
  measure?: Measure;
}

export type Paint = string | CanvasGradient | CanvasPattern;

const anchorOf = (align: TextAlign): number => (align === "left" ? 0 : align === "right" ? 1 : 0.5);

export class LyricRenderer {
  readonly ctx: Context2D;
  readonly createCanvas: CanvasFactory;
  readonly measure: Measure;

  scene: Scene | null = null;
  u = 1;
  rows: LayoutRow[] = [];
  ramp: Rgb[] = [];
  layoutKey = "";
  windows: [number, number][] = [];
  vis = 1;
  bgKey = "";
  backdropKey = "";
  bgLayer: CanvasImageSource | null = null;
  particles: Particle[] = [];
  vignette: CanvasGradient | null = null;
  backdrop: string | CanvasGradient = "#000";
  grain: CanvasPattern | null = null;
  /** The grain pattern filled over the frame and a margin, for the frame size and scale of `key`. */
  grainTile: { key: string; canvas: CanvasImageSource } | null = null;
  ball = false;
  placed = new Map<LayoutRow, RowPlacement>();
  hops: BallHop[] = [];
  glows = new Map<string, CanvasImageSource>();
  /** The reduced layer the ambience composes its glows on, made on first use. */
  ambience: { canvas: CanvasLike; ctx: Context2D } | null = null;

  // Font texts of the current layout, so that drawing builds none.
  private fonts = { lyric: "", roman: "", tracking: "0px", word: "" };
  // Width of the title in its font, measured on first use after each layout.
  private titleMeasure = { key: "", width: 0 };

  constructor(ctx: Context2D, options: RendererOptions = {}) {
    this.ctx = ctx;
    this.createCanvas = options.createCanvas ?? offscreenCanvas;
    this.measure = options.measure ?? measureText;
  }

  /** Installs a scene and rebuilds what depends on the parts that changed. */
  set(scene: Scene): void {
    const previous = this.scene;
    this.scene = scene;
    this.u = Math.min(scene.width, scene.height) / 1080;
    const style = scene.style;
    if (!previous || previous.style.palette !== style.palette) this.ramp = style.palette.map(hexToRgb);
    const key = [
      `${scene.width}x${scene.height}`,
      JSON.stringify(style.text),
      style.visualizer.kind,
      style.visualizer.size,
      style.effects.countdown,
    ].join("|");
    if (key !== this.layoutKey || !previous || previous.lines !== scene.lines) {
      this.layoutKey = key;
      this.layout();
    }
    if (!previous || previous.width !== scene.width || previous.height !== scene.height) this.buildField();
    this.prepareBackdrop();
    this.prepareImageLayer(previous);
  }

  /** Lays the rows out again, for instance once the chosen fonts have loaded. */
  relayout(): void {
    if (this.scene) this.layout();
  }

  /** Rebuilds `rows`, `windows` and `hops` from the scene. */
  layout(): void {
    const scene = this.scene;
    if (!scene) return;
    const style = scene.style;
    const { rows, windows, hops } = layoutLines(this.ctx, this.measure, style, scene.lines, this.u, this.maxLineWidth());
    this.rows = rows;
    this.windows = windows;
    this.hops = hops;
    const px = style.text.size * this.u;
    const romanPx = px * style.text.romanScale;
    this.fonts = {
      lyric: lyricFont(style, px),
      roman: romanFont(style, romanPx),
      tracking: `${style.text.romanTracking * romanPx}px`,
      word: lyricFont(style, 2.1 * px),
    };
    this.titleMeasure = { key: "", width: 0 };
  }

  /** The font of the large word of the "word" layout. */
  wordFont(): string {
    return this.fonts.word;
  }

  /** The title's width as typed, in the title font without tracking; measured once per title and layout. */
  titleWidth(): number {
    const scene = this.scene!;
    const font = introFont(scene.style, scene.style.text.size * scene.style.intro.size * this.u);
    const key = `${font}|${scene.title}`;
    if (this.titleMeasure.key !== key) {
      const ctx = this.ctx;
      ctx.save();
      ctx.font = font;
      ctx.letterSpacing = "0px";
      this.titleMeasure = { key, width: this.measure(ctx, scene.title) };
      ctx.restore();
    }
    return this.titleMeasure.width;
  }

  /** The particle field and the vignette, rebuilt for a new frame size. */
  buildField(): void {
    const scene = this.scene!;
    const { width, height } = scene;
    const u = this.u;
    const random = mulberry32(seeds.particles);
    const count = Math.round(Math.min(400, (220 * width * height) / 1166400));
    const particles: Particle[] = [];
    for (let i = 0; i < count; i++) {
      particles.push({
        x: random() * width,
        y: random() * height,
        vx: (random() - 0.5) * 14 * u,
        vy: (random() - 0.5) * 14 * u,
        r: (0.6 + random() * 1.3) * u,
        tone: random(),
        tw: random() * 2 * Math.PI,
      });
    }
    this.particles = particles;
    const g = this.ctx.createRadialGradient(
      width / 2,
      height / 2,
      0.35 * Math.min(width, height),
      width / 2,
      height / 2,
      0.6 * Math.hypot(width, height),
    );
    g.addColorStop(0, "rgba(0,0,0,0)");
    g.addColorStop(1, "rgba(0,0,0,0.7)");
    this.vignette = g;
  }

  /** The backdrop paint, rebuilt when the frame size or the backdrop colours change. */
  prepareBackdrop(): void {
    prepareBackdrop(this);
  }

  /** The cached image layer, rebuilt when its key or the image changes. */
  prepareImageLayer(previous: Scene | null): void {
    prepareImageLayer(this, previous);
  }

  renderImageLayer(image: SceneImage): CanvasImageSource {
    return renderImageLayer(this, image);
  }

  drawVideo(video: VideoSource): void {
    drawVideo(this, video);
  }

  drawGrain(frameIndex: number): void {
    drawGrain(this, frameIndex);
  }

  glow(rgb: readonly number[]): CanvasImageSource {
    return glow(this, rgb);
  }

  drawBackdropAndAmbience(t: number, bass: number, kick: number, bgAlpha: number, zoom: number, cx: number, cy: number): void {
    drawBackdropAndAmbience(this, t, bass, kick, bgAlpha, zoom, cx, cy);
  }

  drawAmbience(t: number, bass: number, kick: number, bgAlpha: number): void {
    drawAmbience(this, t, bass, kick, bgAlpha);
  }

  drawParticles(t: number, kick: number, bgAlpha: number): void {
    drawParticles(this, t, kick, bgAlpha);
  }

  drawLightning(t: number): void {
    drawLightning(this, t);
  }

  lineExtra(): number {
    return lineExtra(this);
  }

  lineStep(): number {
    return lineStep(this);
  }

  drawScroll(t: number, textAlpha: number): void {
    drawScroll(this, t, textAlpha);
  }

  drawClassic(t: number, textAlpha: number, duet: boolean): void {
    drawClassic(this, t, textAlpha, duet);
  }

  drawSingle(t: number, textAlpha: number, reveal: boolean): void {
    drawSingle(this, t, textAlpha, reveal);
  }

  drawWord(t: number, textAlpha: number): void {
    drawWord(this, t, textAlpha);
  }

  drawCountdown(t: number, row: LayoutRow, y: number, align?: TextAlign, x?: number): void {
    drawCountdown(this, t, row, y, align, x);
  }

  ballAt(t: number): BallPosition | null {
    return ballAt(this, t);
  }

  drawBall(t: number): void {
    drawBall(this, t);
  }

  drawTitle(t: number, textInAt: number, bass: number): void {
    drawTitle(this, t, textInAt, bass);
  }

  /** The vertical centre of the centred visualizers. */
  vizY(): number {
    return viz.vizY(this);
  }

  /** The level of the band at position x (0..1) of the first `reach` of the spectrum. */
  level(frame: AnalysisFrame, x: number, reach = 0.75): number {
    return viz.level(frame, x, reach);
  }

  /** Begins a closed smooth path through points given as x, y pairs. */
  smoothClosed(xy: ArrayLike<number>, count = xy.length / 2): void {
    viz.smoothClosed(this, xy, count);
  }

  drawRing(t: number, frame: AnalysisFrame, kick: number, p: number): void {
    viz.drawRing(this, t, frame, kick, p);
  }

  drawBars(frame: AnalysisFrame, kick: number, p: number): void {
    viz.drawBars(this, frame, kick, p);
  }

  drawWave(t: number, frame: AnalysisFrame, bass: number, p: number): void {
    viz.drawWave(this, t, frame, bass, p);
  }

  drawOrb(t: number, frame: AnalysisFrame, bass: number, kick: number, p: number): void {
    viz.drawOrb(this, t, frame, bass, kick, p);
  }

  drawLine(frame: AnalysisFrame, p: number): void {
    viz.drawLine(this, frame, p);
  }

  drawPulse(t: number, bass: number, kick: number, p: number): void {
    viz.drawPulse(this, t, bass, kick, p);
  }

  drawDots(t: number, frame: AnalysisFrame, p: number): void {
    viz.drawDots(this, t, frame, p);
  }

  drawBlocks(frame: AnalysisFrame, p: number): void {
    viz.drawBlocks(this, frame, p);
  }

  drawHalo(t: number, frame: AnalysisFrame, bass: number, p: number): void {
    viz.drawHalo(this, t, frame, bass, p);
  }

  drawConstellation(t: number, frame: AnalysisFrame, bass: number, p: number): void {
    viz.drawConstellation(this, t, frame, bass, p);
  }

  drawRibbon(t: number, frame: AnalysisFrame, bass: number, p: number): void {
    viz.drawRibbon(this, t, frame, bass, p);
  }

  drawRain(t: number, frame: AnalysisFrame, p: number): void {
    viz.drawRain(this, t, frame, p);
  }

  drawHorizon(t: number, frame: AnalysisFrame, kick: number, p: number): void {
    viz.drawHorizon(this, t, frame, kick, p);
  }

  drawBadge(frame: AnalysisFrame, p: number): void {
    viz.drawBadge(this, frame, p);
  }

  /**
   * Draws the whole frame at song time t from the scene, the analysis frame for t (zeros without
   * an analysis) and the current video picture, if any. Keeps nothing from frame to frame, so
   * frames may be drawn in any order.
   */
  draw(t: number, frame: AnalysisFrame, video: VideoSource | null = null): void {
    const scene = this.scene;
    if (!scene) return;
    const ctx = this.ctx;
    const { width, height, style } = scene;
    const { effects, text, background } = style;
    const u = this.u;
    ctx.textRendering = "geometricPrecision";
    const rows = this.rows;
    const firstStart = rows.length ? rows[0].start : 0;
    const lastEnd = rows.length ? rows[rows.length - 1].end : scene.duration;
    const textFade = Math.min(1.6, Math.max(0.4, 0.6 * firstStart));
    const textInAt = Math.max(0, firstStart - textFade);
    const textOutAt = lastEnd + 1.2;
    const intro = effects.intro;
    const duration = scene.duration;
    const vizFadeIn = Math.min(2.6, Math.max(0.8, firstStart));
    const bgAlpha = intro ? Math.min(E(t / 1.2), duration > 5 ? 1 - E((t - (duration - 2.2)) / 2.2) : 1) : 1;
    const vizAlpha = intro ? Math.min(E(t / vizFadeIn), duration > 5 ? 1 - E((t - (duration - 3.4)) / 3.4) : 1) : 1;
    const textAlpha = !rows.length
      ? 0
      : intro
        ? Math.min(E((t - textInAt) / textFade), 1 - E((t - textOutAt) / textFade))
        : 1;
    const bass = frame.bass * style.visualizer.intensity;
    const kick = frame.kick * style.visualizer.intensity;
    const shake = effects.shake ? frame.shake : 0;
    const frameIndex = Math.floor(30 * t);

    let vis = 1;
    if (text.onlyWhileSinging) {
      vis = 0;
      for (const [a, b] of this.windows) {
        if (a <= t && t <= b) vis = Math.max(vis, Math.min(clamp01((t - a) / windowFade), clamp01((b - t) / windowFade)));
      }
    }
    this.vis = vis;

    ctx.save();
    const zoom = (effects.pulse ? 1.01 + 0.035 * bass + 0.02 * kick : 1) + (effects.shake ? 0.01 : 0);
    const cx = width / 2 + Math.sin(2.7 * frameIndex) * shake * 6 * u;
    const cy = height / 2 + Math.cos(3.9 * frameIndex) * shake * 6 * u;
    // With no picture between them, the backdrop and the ambience are drawn in one pass.
    const fused = effects.ambience && !(video && background.useMedia) && !this.bgLayer;
    if (fused) this.drawBackdropAndAmbience(t, bass, kick, bgAlpha, zoom, cx, cy);
    else {
      ctx.fillStyle = this.backdrop;
      ctx.fillRect(0, 0, width, height);
    }
    ctx.translate(cx, cy);
    ctx.scale(zoom, zoom);
    ctx.translate(-width / 2, -height / 2);

    if (video && background.useMedia) this.drawVideo(video);
    else if (this.bgLayer) {
      ctx.globalAlpha = bgAlpha;
      const k = 1 + (effects.pulse ? 0.04 * bass : 0);
      ctx.drawImage(this.bgLayer, (width - width * k) / 2, (height - height * k) / 2, width * k, height * k);
      ctx.globalAlpha = 1;
    }
    if (effects.ambience && !fused) this.drawAmbience(t, bass, kick, bgAlpha);
    if (effects.particles) this.drawParticles(t, kick, bgAlpha);
    const visualizer = style.visualizer;
    if (visualizer.kind !== "none" && visualizer.opacity > 0) {
      ctx.globalAlpha = visualizer.opacity;
      viz.drawVisualizer(this, t, frame, bass, kick, vizAlpha);
    }
    ctx.globalAlpha = 1;
    if (effects.lightning) this.drawLightning(t);
    if (intro && (scene.title || scene.artist) && textInAt >= 4) this.drawTitle(t, textInAt, bass);

    this.ball = effects.ball && rows.length > 0 && text.layout !== "reveal";
    this.placed.clear();
    if (rows.length && textAlpha > 0) {
      ctx.translate(0, (t < textOutAt ? 1 - textAlpha : -(1 - textAlpha)) * 170 * u);
      switch (text.layout) {
        case "scroll":
          this.drawScroll(t, textAlpha);
          break;
        case "classic":
          this.drawClassic(t, textAlpha, false);
          break;
        case "duet":
          this.drawClassic(t, textAlpha, true);
          break;
        case "single":
          this.drawSingle(t, textAlpha, false);
          break;
        case "reveal":
          this.drawSingle(t, textAlpha, true);
          break;
        case "word":
          this.drawWord(t, textAlpha);
          break;
      }
      if (this.ball) this.drawBall(t);
    }
    ctx.restore();

    if (effects.vignette && this.vignette) {
      ctx.fillStyle = this.vignette;
      ctx.fillRect(0, 0, width, height);
    }
    if (effects.grain) this.drawGrain(frameIndex);
    if (effects.letterbox) {
      const bar = width > height ? Math.max(0, (height - width / 2.39) / 2) : 0.07 * height;
      ctx.fillStyle = "#000";
      ctx.fillRect(0, 0, width, bar);
      ctx.fillRect(0, height - bar, width, bar);
    }
  }

  margin(): number {
    const scene = this.scene!;
    return Math.max(60 * this.u, 0.075 * scene.width);
  }

  /** The widest a row may be drawn. */
  maxLineWidth(): number {
    const scene = this.scene!;
    const { text, visualizer } = scene.style;
    const u = this.u;
    let w = text.layout === "duet" ? 0.66 * scene.width : scene.width - 2 * this.margin();
    if (
      visualizer.kind === "ring" &&
      text.position === "center" &&
      text.align === "center" &&
      text.layout !== "classic" &&
      text.layout !== "duet"
    ) {
      w = Math.min(w, 800 * u * visualizer.size);
    }
    return Math.max(200 * u, w);
  }

  /** A colour on the palette ramp: 0 the first colour, 0.5 the second, 1 the third. */
  rampAt(x: number, alpha = 1): string {
    const ramp = this.ramp;
    const n = ramp.length;
    const p = clamp01(x) * (n - 1);
    const i = Math.min(n - 2, Math.floor(p));
    const f = p - i;
    const a = ramp[i];
    const b = ramp[i + 1];
    return `rgba(${Math.round(a[0] + (b[0] - a[0]) * f)},${Math.round(a[1] + (b[1] - a[1]) * f)},${Math.round(a[2] + (b[2] - a[2]) * f)},${alpha})`;
  }

  /** Index of the row being sung at t, or of the next one; the last row once all have ended. */
  activeRow(t: number): number {
    const rows = this.rows;
    let low = 0;
    let high = rows.length - 1;
    while (low < high) {
      const mid = Math.floor((low + high) / 2);
      if (rows[mid].end > t) high = mid;
      else low = mid + 1;
    }
    return low;
  }

  /** The y of the text block's middle. */
  anchorY(): number {
    const scene = this.scene!;
    const position = scene.style.text.position;
    return position === "top" ? 0.24 * scene.height : position === "bottom" ? 0.78 * scene.height : scene.height / 2;
  }

  /** The x of a row's left edge. */
  rowX(row: LayoutRow, align: TextAlign): number {
    const scene = this.scene!;
    const m = this.margin();
    const w = row.width * row.fit;
    return align === "left" ? m : align === "right" ? scene.width - m - w : (scene.width - w) / 2;
  }

  /** The paint of sung text: the sung colour, or a slowly wobbling palette gradient. */
  sungFill(t: number): Paint {
    const scene = this.scene!;
    const text = scene.style.text;
    if (!text.gradient) return text.sung;
    const r = 0.08 * Math.sin(0.08 * t);
    const m = this.margin();
    const g = this.ctx.createLinearGradient(m, 0, scene.width - m, 0);
    g.addColorStop(0, this.rampAt(0.15 + r));
    g.addColorStop(0.55, this.rampAt(0.5 + r));
    g.addColorStop(1, this.rampAt(0.95 + r));
    return g;
  }

  /**
   * Draws one row with its romanized row: y is its middle line, alpha its opacity before `vis`,
   * scale its size factor, active whether it is the row being sung.
   */
  drawRow(
    row: LayoutRow,
    y: number,
    alpha: number,
    scale: number,
    t: number,
    active: boolean,
    sungFill: Paint,
    align: TextAlign = this.scene!.style.text.align,
    reveal = false,
  ): void {
    const a = alpha * this.vis;
    if (a <= 0.001) return;
    const ctx = this.ctx;
    const text = this.scene!.style.text;
    const u = this.u;
    const px = text.size * u;
    const ax = align === "left" ? 0 : align === "right" ? row.width : row.width / 2;
    const x0 = this.rowX(row, align);

    ctx.save();
    ctx.globalAlpha = a;
    ctx.translate(x0 + ax * row.fit, y);
    ctx.scale(scale * row.fit, scale * row.fit);
    ctx.translate(-ax, 0);
    if (!reveal) this.placed.set(row, { row, m: ctx.getTransform(), alpha: a, anchor: anchorOf(align) });

    ctx.font = this.fonts.lyric;
    ctx.letterSpacing = "0px";
    ctx.textBaseline = "middle";
    ctx.textAlign = "left";
    ctx.lineJoin = "round";

    const romanShown = text.roman && row.roman !== undefined;
    if (text.plate > 0) {
      const extra = romanShown ? px * (0.3 + text.romanScale * 1.2) : 0;
      ctx.fillStyle = `rgba(0,0,0,${text.plate})`;
      ctx.beginPath();
      ctx.roundRect(-0.5 * px, -0.95 * px, row.width + px, 1.9 * px + extra, 0.3 * px);
      ctx.fill();
    }

    const pass = this.pass;
    pass.t = t;
    pass.active = active;
    pass.reveal = reveal;
    pass.alpha = a;
    pass.fill = sungFill;
    this.glyphPass(row.glyphs, px, text.idle, text.stroke * 2 * u);

    if (romanShown) {
      const roman = row.roman!;
      const rpx = px * text.romanScale;
      ctx.shadowColor = "transparent";
      ctx.shadowBlur = 0;
      ctx.shadowOffsetX = 0;
      ctx.shadowOffsetY = 0;
      ctx.translate(ax, 0.78 * px + 0.6 * rpx);
      const k = roman.fit / row.fit;
      ctx.scale(k, k);
      const rax = align === "left" ? 0 : align === "right" ? roman.width : roman.width / 2;
      ctx.translate(-rax, 0);
      ctx.font = this.fonts.roman;
      ctx.letterSpacing = this.fonts.tracking;
      const sw = text.stroke * 2 * u * Math.max(text.romanScale, 0.6);
      this.glyphPass(roman.glyphs, rpx, text.romanIdle ?? text.idle, sw);
    }
    ctx.restore();
  }

  // The state of the glyph pass being drawn, reused so that drawing a row allocates nothing.
  private pass = {
    t: 0,
    active: false,
    reveal: false,
    alpha: 1,
    fill: "" as Paint,
    fs: 0,
    sw: 0,
    glowColor: "",
    sungStroke: null as string | null,
    // Motion of the current glyph: opacity factor, scale and lift.
    a: 1,
    k: 1,
    dy: 0,
  };

  private progress(g: RomanGlyph): number {
    return clamp01((this.pass.t - g.start) / Math.max(g.end - g.start, 0.000001));
  }

  private isSung(g: RomanGlyph): boolean {
    const { t, active, reveal } = this.pass;
    if (reveal) return true;
    if (!active) return false;
    switch (this.scene!.style.text.highlight) {
      case "wipe":
        return t >= g.end;
      case "fade":
        return t >= g.start + 0.18;
      case "underline":
        return t >= g.start + 0.12;
      default:
        // Pop and box: from just after the start, so that a word is never left out at its start.
        return t > g.start;
    }
  }

  /** Sets the motion of a glyph; false when the glyph is not to be drawn at all. */
  private moveGlyph(g: RomanGlyph): boolean {
    const pass = this.pass;
    const { t, fs } = pass;
    let a = 1;
    let k = 1;
    let dy = 0;
    if (pass.reveal) {
      a = E((t - g.start + 0.15) / 0.3);
      dy = (1 - a) * fs * 0.35;
    }
    if (pass.active && this.scene!.style.text.highlight === "pop") {
      const p = t >= g.end ? 1 - E((t - g.end) / 0.2) : t >= g.start ? E((t - g.start) / 0.15) : 0;
      k = 1 + 0.12 * p;
      dy -= 0.07 * fs * p;
    }
    pass.a = a;
    pass.k = k;
    pass.dy = dy;
    return a > 0.001;
  }

  private get moved(): boolean {
    const pass = this.pass;
    return pass.a !== 1 || pass.k !== 1 || pass.dy !== 0;
  }

  /** Opens the glyph's motion around a drawing; returns whether a matching `endMotion` is due. */
  private beginMotion(g: RomanGlyph): boolean {
    if (!this.moved) return false;
    const ctx = this.ctx;
    const pass = this.pass;
    ctx.save();
    ctx.globalAlpha = pass.alpha * pass.a;
    const cx = g.x + g.w / 2;
    ctx.translate(cx, pass.dy);
    ctx.scale(pass.k, pass.k);
    ctx.translate(-cx, 0);
    return true;
  }

  private setGlow(): void {
    const pass = this.pass;
    if (!pass.glowColor) return;
    this.ctx.shadowColor = pass.glowColor;
    this.ctx.shadowBlur = this.scene!.style.text.glow * this.u;
  }

  /** The sung paint of a glyph: its sung stroke (without shadow) when set, then the sung fill. */
  private paintSung(g: RomanGlyph): void {
    const ctx = this.ctx;
    const pass = this.pass;
    if (pass.sungStroke) {
      const color = ctx.shadowColor;
      ctx.shadowColor = "transparent";
      ctx.strokeStyle = pass.sungStroke;
      ctx.lineWidth = pass.sw;
      ctx.strokeText(g.label, g.x, 0);
      ctx.shadowColor = color;
    }
    ctx.fillStyle = pass.fill;
    ctx.fillText(g.label, g.x, 0);
  }

  private paintSungMoving(g: RomanGlyph): void {
    if (!this.moveGlyph(g)) return;
    const moved = this.beginMotion(g);
    this.paintSung(g);
    if (moved) this.ctx.restore();
  }

  private glyphPass(glyphs: readonly (Glyph | RomanGlyph)[], fs: number, idle: string, sw: number): void {
    const ctx = this.ctx;
    const style = this.scene!.style;
    const text = style.text;
    const u = this.u;
    const mode = text.highlight;
    const pass = this.pass;
    const { t, active, reveal, alpha } = pass;
    pass.fs = fs;
    pass.sw = sw;

    if (sw > 0) {
      ctx.strokeStyle = text.strokeColor;
      ctx.lineWidth = sw;
      for (const g of glyphs) {
        if (!this.moveGlyph(g)) continue;
        const moved = this.beginMotion(g);
        ctx.strokeText(g.label, g.x, 0);
        if (moved) ctx.restore();
      }
    }
    if (text.shadow > 0) {
      ctx.shadowColor = "rgba(0,0,0,0.75)";
      ctx.shadowBlur = text.shadow * u;
      ctx.shadowOffsetX = 0;
      ctx.shadowOffsetY = 0.2 * text.shadow * u;
    }
    ctx.fillStyle = rgbaString(hexToRgb(idle), active ? text.idleOpacity : 0.55 * text.idleOpacity);
    for (const g of glyphs) {
      if (this.isSung(g) || !this.moveGlyph(g)) continue;
      const moved = this.beginMotion(g);
      ctx.fillText(g.label, g.x, 0);
      if (moved) ctx.restore();
    }
    if (!reveal) clearShadow(ctx);

    if (!(active || reveal)) return;
    pass.glowColor = text.glow > 0 ? this.rampAt(0.5, 0.9) : "";
    pass.sungStroke = sw > 0 ? text.sungStroke : null;
    this.setGlow();
    const boxColor = text.gradient ? style.palette[1] : text.sung;
    const boxText = luminance(hexToRgb(boxColor)) > 0.55 ? "#0b0b0c" : "#ffffff";

    for (const g of glyphs) {
      if (reveal) {
        this.paintSungMoving(g);
        continue;
      }
      if (t <= g.start && !this.isSung(g)) continue;
      const during = t < g.end;
      switch (mode) {
        case "wipe":
          if (during) {
            const left = g.x - sw / 2 - 2 * u;
            ctx.save();
            ctx.beginPath();
            ctx.rect(left, -1.5 * fs, g.x + g.w * this.progress(g) - left, 3 * fs);
            ctx.clip();
            this.paintSung(g);
            ctx.restore();
          } else this.paintSung(g);
          break;
        case "fade":
        case "underline": {
          const span = mode === "fade" ? 0.18 : 0.12;
          if (t < g.start + span) {
            ctx.globalAlpha = alpha * clamp01((t - g.start) / span);
            this.paintSung(g);
            ctx.globalAlpha = alpha;
          } else this.paintSung(g);
          break;
        }
        case "pop":
          this.paintSungMoving(g);
          break;
        case "box":
          if (during) {
            ctx.fillStyle = boxColor;
            ctx.beginPath();
            ctx.roundRect(g.x - 0.16 * fs, -0.72 * fs, (g.w + 0.32 * fs) * E((t - g.start) / 0.12), 1.44 * fs, 0.22 * fs);
            ctx.fill();
            clearShadow(ctx);
            ctx.fillStyle = boxText;
            ctx.fillText(g.label, g.x, 0);
            this.setGlow();
          } else this.paintSung(g);
          break;
      }
    }

    if (mode === "underline" && !reveal) {
      clearShadow(ctx);
      ctx.fillStyle = pass.fill;
      const h = Math.max(2 * u, 0.06 * fs);
      for (const g of glyphs) if (t > g.start) ctx.fillRect(g.x, 0.62 * fs, g.w * this.progress(g), h);
    }
  }
}

function clearShadow(ctx: Context2D): void {
  ctx.shadowColor = "transparent";
  ctx.shadowBlur = 0;
  ctx.shadowOffsetX = 0;
  ctx.shadowOffsetY = 0;
}
