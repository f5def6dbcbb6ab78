// The song's analysis over time: 64 spectrum bands and three beat envelopes 30 times a second,
// beat strikes, a peak envelope and the song as 16 kHz mono samples, computed in one pass.
// `sampleAnalysis` gives the renderer its value at one moment, in a reused frame.

export interface AudioAnalysis {
  duration: number;
  frames: number;
  bars: Float32Array;
  bass: Float32Array;
  kick: Float32Array;
  shake: Float32Array;
  strikes: Float32Array;
  peaks: Float32Array;
  pcm16k: Float32Array;
}

export interface AnalysisFrame {
  bars: Float32Array;
  bass: number;
  kick: number;
  shake: number;
}

export const bandCount = 64;
export const framesPerSecond = 30;
const fftSize = 2048;

export function createAnalysisFrame(): AnalysisFrame {
  return { bars: new Float32Array(bandCount), bass: 0, kick: 0, shake: 0 };
}

/** Fills `frame` with the analysis at time `t`, interpolating between its neighbouring frames. */
export function sampleAnalysis(analysis: AudioAnalysis | null, t: number, frame: AnalysisFrame): AnalysisFrame {
  if (!analysis) {
    frame.bars.fill(0);
    frame.bass = frame.kick = frame.shake = 0;
    return frame;
  }
  const last = analysis.frames - 1;
  const pos = Math.min(last, Math.max(0, t * framesPerSecond));
  const i = Math.floor(pos);
  const j = Math.min(last, i + 1);
  const f = pos - i;
  const bars = analysis.bars;
  for (let b = 0; b < bandCount; b++) {
    const a = bars[i * bandCount + b];
    frame.bars[b] = a + (bars[j * bandCount + b] - a) * f;
  }
  frame.bass = analysis.bass[i] + (analysis.bass[j] - analysis.bass[i]) * f;
  frame.kick = analysis.kick[i] + (analysis.kick[j] - analysis.kick[i]) * f;
  frame.shake = analysis.shake[i] + (analysis.shake[j] - analysis.shake[i]) * f;
  return frame;
}

function fft(re: Float32Array, im: Float32Array): void {
  const n = re.length;
  for (let i = 1, j = 0; i < n; i++) {
    let bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) {
      let t = re[i];
      re[i] = re[j];
      re[j] = t;
      t = im[i];
      im[i] = im[j];
      im[j] = t;
    }
  }
  for (let size = 2; size <= n; size <<= 1) {
    const half = size >> 1;
    const angle = (-2 * Math.PI) / size;
    const wr = Math.cos(angle);
    const wi = Math.sin(angle);
    for (let start = 0; start < n; start += size) {
      let cr = 1;
      let ci = 0;
      for (let k = 0; k < half; k++) {
        const a = start + k;
        const b = a + half;
        const tr = re[b] * cr - im[b] * ci;
        const ti = re[b] * ci + im[b] * cr;
        re[b] = re[a] - tr;
        im[b] = im[a] - ti;
        re[a] += tr;
        im[a] += ti;
        const nr = cr * wr - ci * wi;
        ci = cr * wi + ci * wr;
        cr = nr;
      }
    }
  }
}

/** Analyses mono samples `x` at `rate` Hz of a medium lasting `duration` seconds. */
export function analyzeAudio(x: Float32Array, rate: number, duration: number): AudioAnalysis {
  const length = x.length;
  const window = new Float32Array(fftSize);
  for (let k = 0; k < fftSize; k++) window[k] = 0.5 * (1 - Math.cos((2 * Math.PI * k) / (fftSize - 1)));
  const edges = new Int32Array(bandCount + 1);
  for (let e = 0; e <= bandCount; e++) edges[e] = Math.round((40 * 300 ** (e / bandCount) * fftSize) / rate);

  const frames = Math.ceil(duration * framesPerSecond) + 1;
  const bars = new Float32Array(frames * bandCount);
  const bassOut = new Float32Array(frames);
  const kickOut = new Float32Array(frames);
  const shakeOut = new Float32Array(frames);
  const strikes: number[] = [];
  const smoothed = new Float32Array(bandCount);
  const re = new Float32Array(fftSize);
  const im = new Float32Array(fftSize);
  let bass = 0;
  let slow = 0;
  let kick = 0;
  let shake = 0;
  let lastStrike = -999;

  for (let n = 0; n < frames; n++) {
    const s = Math.floor((n / framesPerSecond) * rate) - fftSize / 2;
    for (let k = 0; k < fftSize; k++) {
      const idx = s + k;
      re[k] = idx >= 0 && idx < length ? x[idx] * window[k] : 0;
      im[k] = 0;
    }
    fft(re, im);
    let lowSum = 0;
    for (let b = 0; b < bandCount; b++) {
      const lo = Math.max(1, edges[b]);
      const hi = Math.max(lo + 1, edges[b + 1]);
      let m = 0;
      for (let k = lo; k < hi && k < fftSize / 2; k++) {
        const mag = Math.sqrt(re[k] * re[k] + im[k] * im[k]);
        if (mag > m) m = mag;
      }
      const db = 20 * Math.log10(m / 1024 + 1e-9);
      const v = Math.min(1, Math.max(0, (db + 74) / 56)) ** 1.7;
      if (b < 8) lowSum += v;
      smoothed[b] += (v - smoothed[b]) * (v > smoothed[b] ? 0.85 : 0.16);
    }
    bars.set(smoothed, n * bandCount);
    const low = lowSum / 8;
    bass += (low - bass) * (low > bass ? 0.7 : 0.12);
    slow += (low - slow) * 0.02;
    kick = Math.max(kick * 0.82, Math.min(1, Math.max(0, low - slow * 1.08) * 3.2));
    shake = Math.max(shake * 0.78, Math.min(1, Math.max(0, low - slow * 1.45) * 2.4));
    bassOut[n] = bass;
    kickOut[n] = kick;
    shakeOut[n] = shake;
    if (low - slow * 1.9 > 0.05 && n - lastStrike > 5) {
      strikes.push(n / framesPerSecond);
      lastStrike = n;
    }
  }

  const peakCount = Math.ceil(duration * 100);
  const peaks = new Float32Array(peakCount);
  const width = rate / 100;
  let divisor = 1e-6;
  for (let p = 0; p < peakCount; p++) {
    let peak = 0;
    const end = Math.min(length, Math.floor((p + 1) * width));
    for (let i = Math.floor(p * width); i < end; i++) {
      const a = Math.abs(x[i]);
      if (a > peak) peak = a;
    }
    peaks[p] = peak;
    if (peak > divisor) divisor = peak;
  }
  for (let p = 0; p < peakCount; p++) peaks[p] /= divisor;

  return {
    duration,
    frames,
    bars,
    bass: bassOut,
    kick: kickOut,
    shake: shakeOut,
    strikes: Float32Array.from(strikes),
    peaks,
    pcm16k: resampleTo16k(x, rate),
  };
}

/** Box average above 16 kHz, a copy at 16 kHz, sample repetition below. */
export function resampleTo16k(x: Float32Array, rate: number): Float32Array {
  const c = rate / 16000;
  const out = new Float32Array(Math.floor(x.length / c));
  for (let t = 0; t < out.length; t++) {
    const from = Math.floor(t * c);
    const to = Math.max(from + 1, Math.floor((t + 1) * c));
    let sum = 0;
    for (let i = from; i < to; i++) sum += x[i];
    out[t] = sum / (to - from);
  }
  return out;
}
