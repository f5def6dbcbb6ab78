// The title card shown before the first lyrics: the song's title above its artist.
import { easeOutCubic as E, hexToRgb, rgbaString } from "./helpers";
import { introFont } from "./fonts";
import type { LyricRenderer } from "./LyricRenderer";

export function drawTitle(r: LyricRenderer, t: number, textInAt: number, bass: number): void {
  const scene = r.scene!;
  const { text, intro } = scene.style;
  const d = E((t - 1.4) / 1.4);
  const f = Math.min(d, 1 - E((t - (textInAt - 1.6)) / 1.2));
  if (f <= 0) return;
  const ctx = r.ctx;
  const u = r.u;
  const m = r.margin();
  const title = scene.title;
  const artist = scene.artist;
  const tp = text.size * intro.size * u;
  const ap = text.size * intro.artistSize * u;
  const ax = intro.align === "left" ? m : intro.align === "right" ? scene.width - m : scene.width / 2;
  const ay = intro.position === "top" ? 0.3 * scene.height : intro.position === "bottom" ? 0.72 * scene.height : scene.height / 2;
  const v = (title ? tp : 0) + (artist ? ap : 0) + (title && artist ? 0.2 * tp : 0);
  const maxWidth = scene.width - 2 * m;

  ctx.save();
  ctx.globalAlpha = f;
  ctx.textAlign = intro.align;
  ctx.textBaseline = "middle";
  ctx.lineJoin = "round";
  ctx.translate(ax, ay + (1 - d) * 40 * u);
  const s = 1 + 0.04 * bass;
  ctx.scale(s, s);

  const drawLine = (label: string, size: number, weight: number, y: number, fill: string | CanvasGradient, isTitle: boolean) => {
    const shown = intro.uppercase ? label.toUpperCase() : label;
    ctx.font = introFont(scene.style, size, weight);
    ctx.letterSpacing = `${intro.tracking * size}px`;
    if (intro.stroke > 0) {
      ctx.strokeStyle = intro.strokeColor ?? text.strokeColor;
      ctx.lineWidth = intro.stroke * 2 * u * (size / tp);
      ctx.strokeText(shown, 0, y, maxWidth);
    }
    if (isTitle && intro.glow > 0) {
      ctx.shadowColor = r.rampAt(0.5, 0.9);
      ctx.shadowBlur = intro.glow * u;
      ctx.shadowOffsetY = 0;
    } else if (intro.shadow > 0) {
      ctx.shadowColor = "rgba(0,0,0,0.75)";
      ctx.shadowBlur = intro.shadow * u;
      ctx.shadowOffsetY = 0.2 * intro.shadow * u;
    }
    ctx.fillStyle = fill;
    ctx.fillText(shown, 0, y, maxWidth);
    ctx.shadowColor = "transparent";
  };

  if (title) {
    const gradient = intro.fill === "palette" || (intro.fill === "auto" && text.gradient);
    let fill: string | CanvasGradient = intro.fill === "solid" ? intro.color : text.sung;
    if (gradient) {
      const tw = Math.min(maxWidth, r.titleWidth());
      const x0 = intro.align === "left" ? 0 : intro.align === "right" ? -tw : -tw / 2;
      const g = ctx.createLinearGradient(x0, 0, x0 + tw, 0);
      g.addColorStop(0, r.rampAt(0.1));
      g.addColorStop(0.5, r.rampAt(0.5));
      g.addColorStop(1, r.rampAt(0.95));
      fill = g;
    }
    drawLine(title, tp, intro.weight, -v / 2 + tp / 2, fill, true);
  }
  if (artist) {
    const color = rgbaString(hexToRgb(intro.artistColor ?? text.idle), intro.artistOpacity);
    drawLine(artist, ap, intro.artistWeight, v / 2 - ap / 2, color, false);
  }
  ctx.restore();
}
