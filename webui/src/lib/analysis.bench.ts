// Prints the analysis time per minute of audio (target ≤ 1 s) and the time to write a 10-minute
// stereo WAV (target < 300 ms). Run with `npm run bench`.
import { bench, describe } from "vitest";
import { analyzeAudio } from "./analysis";
import { audioBufferToWav } from "./exporter/audio";

const rate = 44100;
const minute = new Float32Array(rate * 60);
for (let k = 0; k < minute.length; k++) minute[k] = Math.sin(k / 7) * 0.3 + Math.sin(k / 91) * 0.2;
const tenMinutes = Float32Array.from({ length: rate * 600 }, (_v, k) => Math.sin(k / 13) * 0.5);
const stereo = { numberOfChannels: 2, length: tenMinutes.length, sampleRate: rate, getChannelData: () => tenMinutes };

describe("audio analysis and WAV writing", () => {
  bench("analyse one minute of 44.1 kHz audio (target ≤ 1 s)", () => {
    analyzeAudio(minute, rate, 60);
  }, { iterations: 3 });
  bench("write a 10-minute stereo WAV (target < 300 ms)", () => {
    audioBufferToWav(stereo);
  }, { iterations: 3 });
});
