// Number and colour rules shared by the editor's compact controls.

/** Pixels a press must move before it becomes a drag. */
export const DRAG_THRESHOLD = 4;
/** Width of a slider's fill at its minimum, pixels. */
export const SLIDER_MIN_FILL = 8;

export function clampValue(v: number, lo: number, hi: number): number {
  return Math.min(hi, Math.max(lo, v));
}

/** Digits after the decimal point in the step's usual decimal text. */
export function stepDecimals(step: number): number {
  const text = String(step);
  const exp = /e-(\d+)$/.exec(text);
  if (exp) return Number(exp[1]) + (text.split("e")[0].split(".")[1]?.length ?? 0);
  return text.split(".")[1]?.length ?? 0;
}

export function snapToStep(v: number, step: number): number {
  const snapped = Math.round(v / step) * step;
  return Number(snapped.toFixed(stepDecimals(step)));
}

/** The number a typed text means: only digits, "." and "-" count; nothing when none is read. */
export function parseNumberText(text: string): number | undefined {
  const kept = text.replace(/[^0-9.-]/g, "");
  const match = /^-?(\d+\.?\d*|\.\d+)/.exec(kept);
  if (!match) return undefined;
  const n = Number.parseFloat(match[0]);
  return Number.isFinite(n) ? n : undefined;
}

/** The committed value of a control: snapped to its step, then clamped to its range. */
export function commitNumber(v: number, step: number, min: number, max: number): number {
  return clampValue(snapToStep(v, step), min, max);
}

export function hexToHsv(hex: string): { h: number; s: number; v: number } {
  const r = Number.parseInt(hex.slice(1, 3), 16) / 255;
  const g = Number.parseInt(hex.slice(3, 5), 16) / 255;
  const b = Number.parseInt(hex.slice(5, 7), 16) / 255;
  const max = Math.max(r, g, b);
  const d = max - Math.min(r, g, b);
  let h = 0;
  if (d !== 0) {
    if (max === r) h = ((((g - b) / d) % 6) + 6) % 6;
    else if (max === g) h = (b - r) / d + 2;
    else h = (r - g) / d + 4;
  }
  h = ((h * 60) % 360 + 360) % 360;
  return { h, s: max === 0 ? 0 : d / max, v: max };
}

export function hsvToHex(h: number, s: number, v: number): string {
  const channel = (n: number) => {
    const k = (n + h / 60) % 6;
    const value = Math.round((v - v * s * Math.max(0, Math.min(k, 4 - k, 1))) * 255);
    return value.toString(16).padStart(2, "0");
  };
  return `#${channel(5)}${channel(3)}${channel(1)}`;
}

/** A typed hex colour: three digits doubled, six kept, in lower case; anything else is nothing. */
export function parseHexText(text: string): string | undefined {
  const digits = text.replace(/[^0-9a-fA-F]/g, "").toLowerCase();
  if (digits.length === 3) return `#${[...digits].map((d) => d + d).join("")}`;
  if (digits.length === 6) return `#${digits}`;
  return undefined;
}

/** The slider value for a pointer at `x` over a bar starting at `left` of `width` pixels. */
export function sliderValueAt(x: number, left: number, width: number, min: number, max: number, step: number): number {
  const fraction = clampValue((x - left - SLIDER_MIN_FILL) / (width - SLIDER_MIN_FILL), 0, 1);
  return commitNumber(min + fraction * (max - min), step, min, max);
}

/** Formats a fraction as a whole percentage ("40%"); sliders read such text back as a fraction. */
export function formatPercent(v: number): string {
  return `${Math.round(v * 100)}%`;
}

/**
 * Whether a display format shows the value × 100 followed by "%", judged by what it shows for a
 * few values inside the range (none of them 0, where a value and its percentage look alike).
 * Typed text in such a display is read as a percentage.
 */
export function showsPercent(format: (v: number) => string, min: number, max: number): boolean {
  const probes = [0.37, 0.73, 1].map((f) => min + f * (max - min)).filter((v) => Math.abs(v * 100 - v) > 1);
  if (probes.length === 0) return false;
  return probes.every((v) => {
    const text = format(v).trim();
    const n = parseNumberText(text);
    return text.endsWith("%") && n !== undefined && Math.abs(n - v * 100) <= 0.5 + 1e-9;
  });
}
