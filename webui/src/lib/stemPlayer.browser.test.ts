import { afterEach, describe, expect, it } from "vitest";
import { audioBufferToWav } from "./exporter/audio";
import { renderMixdown, StemPlayer } from "./stemPlayer";

function toneWav(seconds: number, rate: number, hz: number): Blob {
  const buffer = new AudioBuffer({ numberOfChannels: 2, length: Math.round(seconds * rate), sampleRate: rate });
  for (let c = 0; c < 2; c++) {
    const data = buffer.getChannelData(c);
    for (let k = 0; k < data.length; k++) data[k] = 0.25 * Math.sin((2 * Math.PI * hz * k) / rate);
  }
  return audioBufferToWav(buffer);
}

// Power of one frequency in a stretch of samples.
function goertzel(data: Float32Array, rate: number, hz: number, from = 0, to = data.length): number {
  const w = (2 * Math.PI * hz) / rate;
  const coeff = 2 * Math.cos(w);
  let s1 = 0;
  let s2 = 0;
  for (let k = from; k < to; k++) {
    const s0 = data[k] + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return (s1 * s1 + s2 * s2 - coeff * s1 * s2) / ((to - from) ** 2);
}

const players: StemPlayer[] = [];
afterEach(() => players.splice(0).forEach((p) => p.unload()));

async function loaded(seconds = 1, rate = 48000) {
  const player = new StemPlayer();
  players.push(player);
  await player.load(toneWav(seconds, rate, 440), toneWav(seconds, rate, 1000));
  return player;
}

describe("StemPlayer and mixdown", () => {
  it("renders ceil(duration × 44,100) frames whatever the stems' rate", async () => {
    const player = await loaded(1.5, 48000);
    const mix = await renderMixdown(1, [], false, player);
    expect([mix.sampleRate, mix.numberOfChannels, mix.length]).toEqual([44100, 2, Math.ceil(player.duration * 44100)]);
  });

  it("silences the vocals inside a mute region and keeps them outside", async () => {
    const player = await loaded(2);
    const mix = await renderMixdown(1, [{ start: 1, end: 2 }], false, player).then((b) => b.getChannelData(0));
    const before = goertzel(mix, 44100, 1000, 4410, 39690);
    const inside = goertzel(mix, 44100, 1000, 48510, 83790);
    expect(inside / before).toBeLessThan(1e-3);
    expect(goertzel(mix, 44100, 440, 48510, 83790) / goertzel(mix, 44100, 440, 4410, 39690)).toBeGreaterThan(0.5);
  });

  it("puts the instrumental alone on the left and the whole song on the right in karaoke form", async () => {
    const player = await loaded(1);
    const mix = await renderMixdown(0, [{ start: 0, end: 1 }], true, player);
    const left = mix.getChannelData(0);
    const right = mix.getChannelData(1);
    expect(goertzel(left, 44100, 1000, 4410, 39690) / goertzel(left, 44100, 440, 4410, 39690)).toBeLessThan(1e-3);
    expect(goertzel(right, 44100, 1000, 4410, 39690) / goertzel(right, 44100, 440, 4410, 39690)).toBeGreaterThan(0.3);
  });

  it("prints the mixdown time of three minutes of stems", async () => {
    const player = await loaded(180, 44100);
    const started = performance.now();
    const mix = await renderMixdown(0.5, [{ start: 10, end: 20 }], false, player);
    console.log(`mixdown of 3 minutes: ${(performance.now() - started).toFixed(0)} ms`);
    expect(mix.length).toBe(7_938_000);
  });

  it("fails without stems and reports its surface while unloaded", async () => {
    const player = new StemPlayer();
    await expect(renderMixdown(1, [], false, player)).rejects.toThrow("Stems are not loaded");
    expect([player.readyState, Number.isNaN(player.duration), player.paused]).toEqual([0, true, true]);
    player.currentTime = 5;
    expect(player.currentTime).toBe(0);
  });

  it("seeks, restarts near the end and dispatches its events in order", async () => {
    const player = await loaded(10);
    const events: string[] = [];
    for (const name of ["play", "pause", "seeking", "seeked", "ended"]) player.addEventListener(name, () => events.push(name));
    player.currentTime = 9.96;
    const before = performance.now();
    await player.play();
    // 0.04 s before the end restarts from 0: the position is no more than the time played since
    // (give or take the audio clock's steps), far from the 9.96 s of a play that did not restart.
    expect(player.currentTime).toBeLessThanOrEqual((performance.now() - before) / 1000 + 0.05);
    player.currentTime = 0.5;
    expect(player.paused).toBe(false);
    player.pause();
    expect(events).toEqual(["seeking", "seeked", "play", "seeking", "seeked", "pause"]);
  });

  it("stops at the end with pause then ended, stays at the end, and plays again from the start", async () => {
    const player = await loaded(0.4);
    const events: string[] = [];
    for (const name of ["play", "pause", "ended"]) player.addEventListener(name, () => events.push(name));
    const ended = new Promise<void>((resolve) => player.addEventListener("ended", () => resolve(), { once: true }));
    player.currentTime = 0.2;
    await player.play();
    await ended;
    expect(events).toEqual(["play", "pause", "ended"]);
    expect(player.paused).toBe(true);
    expect(player.currentTime).toBeCloseTo(player.duration, 6);
    await player.play();
    expect(player.paused).toBe(false);
    expect(player.currentTime).toBeLessThan(0.1);
    player.pause();
  });

  it("loops from the end back to the start without pausing or ending", async () => {
    const player = await loaded(0.3);
    const events: string[] = [];
    for (const name of ["pause", "ended"]) player.addEventListener(name, () => events.push(name));
    player.loop = true;
    player.currentTime = 0.2;
    await player.play();
    // Watch the position each frame until it has come round to the start again.
    let last = player.currentTime;
    let wrapped = false;
    await new Promise<void>((resolve) => {
      const watch = () => {
        const now = player.currentTime;
        if (now < last - 0.05) wrapped = true;
        last = now;
        if (wrapped) resolve();
        else requestAnimationFrame(watch);
      };
      requestAnimationFrame(watch);
    });
    expect(player.paused).toBe(false);
    expect(events).toEqual([]);
    player.loop = false;
    player.pause();
    expect(events).toEqual(["pause"]);
  });

  it("an overtaken load installs nothing", async () => {
    const player = new StemPlayer();
    players.push(player);
    const first = player.load(toneWav(3, 48000, 440), toneWav(3, 48000, 1000));
    const second = player.load(toneWav(1, 48000, 440), toneWav(1, 48000, 1000));
    await Promise.all([first, second]);
    expect(player.duration).toBeCloseTo(1, 3);
  });
});
