// Plays the separated stems behind the same surface as a media element: the instrumental at full
// volume and the vocals at an adjustable level with muted regions. Also renders the same mix, or a
// two-channel karaoke form of it, offline for export.
import type { PlaybackSource } from "./clock";
import { scheduleVocalGain } from "./mutes";
import type { MuteRegion } from "./schema";

const startLead = 0.03;
const mixdownRate = 44100;

/** The limiter that closes both audio graphs, connected to the context's destination. */
export function createLimiter(ctx: BaseAudioContext): DynamicsCompressorNode {
  const limiter = ctx.createDynamicsCompressor();
  limiter.threshold.value = -1;
  limiter.knee.value = 0;
  limiter.ratio.value = 20;
  limiter.attack.value = 0.001;
  limiter.release.value = 0.1;
  limiter.connect(ctx.destination);
  return limiter;
}

export class StemPlayer extends EventTarget implements PlaybackSource {
  private ctx: AudioContext | null = null;
  private instrumental: AudioBuffer | null = null;
  private vocals: AudioBuffer | null = null;
  private master: GainNode | null = null;
  private vocalGain: GainNode | null = null;
  private sources: AudioBufferSourceNode[] = [];
  private offset = 0;
  private startedAt = 0;
  private playing = false;
  private level = 0;
  private mutes: MuteRegion[] = [];
  private mutedFlag = false;
  private loadToken = 0;
  private playToken = 0;
  private waitingToPlay = false;
  loop = false;

  /** Loads a pair of stems, replacing what was loaded. A load overtaken by another installs nothing. */
  async load(instrumental: Blob, vocals: Blob): Promise<void> {
    this.unload();
    const token = ++this.loadToken;
    const ctx = new AudioContext();
    try {
      const [inst, voc] = await Promise.all(
        [instrumental, vocals].map(async (blob) => ctx.decodeAudioData(await blob.arrayBuffer())),
      );
      if (token !== this.loadToken) {
        void ctx.close();
        return;
      }
      this.ctx = ctx;
      this.instrumental = inst;
      this.vocals = voc;
      this.master = ctx.createGain();
      this.master.gain.value = this.mutedFlag ? 0 : 1;
      this.master.connect(createLimiter(ctx));
      this.vocalGain = ctx.createGain();
      this.vocalGain.connect(this.master);
    } catch (error) {
      void ctx.close();
      throw error;
    }
    this.dispatchEvent(new Event("loadedmetadata"));
  }

  unload(): void {
    this.loadToken += 1;
    this.pause();
    if (this.ctx) void this.ctx.close();
    this.ctx = null;
    this.instrumental = null;
    this.vocals = null;
    this.master = null;
    this.vocalGain = null;
    this.offset = 0;
  }

  /** The decoded stems, for the offline mixdown. */
  buffers(): { instrumental: AudioBuffer; vocals: AudioBuffer } | null {
    return this.instrumental && this.vocals ? { instrumental: this.instrumental, vocals: this.vocals } : null;
  }

  get readyState(): number {
    return this.instrumental ? 4 : 0;
  }

  get duration(): number {
    return this.instrumental ? this.instrumental.duration : Number.NaN;
  }

  get paused(): boolean {
    return !this.playing;
  }

  get muted(): boolean {
    return this.mutedFlag;
  }

  set muted(value: boolean) {
    this.mutedFlag = value;
    if (this.master && this.ctx) {
      this.master.gain.cancelScheduledValues(0);
      this.master.gain.value = value ? 0 : 1;
    }
  }

  get currentTime(): number {
    if (!this.playing || !this.ctx) return this.offset;
    return Math.min(this.duration, this.offset + Math.max(0, this.ctx.currentTime - this.startedAt));
  }

  set currentTime(t: number) {
    const wasPlaying = this.playing;
    if (wasPlaying) this.stop();
    const d = this.instrumental ? this.instrumental.duration : 0;
    this.offset = Math.max(0, Math.min(t, d));
    this.dispatchEvent(new Event("seeking"));
    if (wasPlaying) this.start();
    this.dispatchEvent(new Event("seeked"));
  }

  setMix(level: number, mutes: readonly MuteRegion[]): void {
    this.level = level;
    this.mutes = [...mutes];
    if (this.playing && this.ctx && this.vocalGain) {
      scheduleVocalGain(this.vocalGain.gain, level, this.mutes, this.currentTime, this.ctx.currentTime);
    }
  }

  async play(): Promise<void> {
    if (!this.ctx || this.playing || this.waitingToPlay) return;
    const token = ++this.playToken;
    const loadToken = this.loadToken;
    this.waitingToPlay = true;
    try {
      await this.ctx.resume();
    } finally {
      this.waitingToPlay = false;
    }
    // Unloaded, paused or started meanwhile: this play has nothing more to do.
    if (token !== this.playToken || loadToken !== this.loadToken || this.playing || !this.ctx) return;
    if (this.offset >= this.duration - 0.05) this.offset = 0;
    this.start();
    this.dispatchEvent(new Event("play"));
  }

  pause(): void {
    this.playToken += 1;
    if (!this.playing) return;
    this.offset = this.currentTime;
    this.stop();
    this.dispatchEvent(new Event("pause"));
  }

  private start(): void {
    const ctx = this.ctx!;
    const t0 = ctx.currentTime + startLead;
    const inst = ctx.createBufferSource();
    inst.buffer = this.instrumental;
    inst.connect(this.master!);
    const voc = ctx.createBufferSource();
    voc.buffer = this.vocals;
    voc.connect(this.vocalGain!);
    scheduleVocalGain(this.vocalGain!.gain, this.level, this.mutes, this.offset, t0);
    inst.onended = () => {
      if (this.sources[0] !== inst) return;
      this.stop();
      if (this.loop) {
        this.offset = 0;
        this.start();
      } else {
        this.offset = this.duration;
        this.dispatchEvent(new Event("pause"));
        this.dispatchEvent(new Event("ended"));
      }
    };
    inst.start(t0, this.offset);
    voc.start(t0, this.offset);
    this.sources = [inst, voc];
    this.startedAt = t0;
    this.playing = true;
  }

  private stop(): void {
    const sources = this.sources;
    this.sources = [];
    this.playing = false;
    for (const source of sources) {
      source.onended = null;
      try {
        source.stop();
      } catch {
        // a source that already ended cannot be stopped again
      }
      source.disconnect();
    }
  }
}

/** The interface's one stem player. */
export const stemPlayer = new StemPlayer();

/**
 * Renders the stems offline at 44,100 Hz in two channels: the mix with the vocal level and mutes,
 * or (karaoke) the instrumental alone on the left and the whole song on the right, both in mono.
 */
export async function renderMixdown(
  level: number,
  mutes: readonly MuteRegion[],
  karaoke = false,
  player: StemPlayer = stemPlayer,
): Promise<AudioBuffer> {
  const stems = player.buffers();
  if (!stems) throw new Error("Stems are not loaded");
  const frames = Math.ceil(stems.instrumental.duration * mixdownRate);
  const ctx = new OfflineAudioContext(2, frames, mixdownRate);
  const limiter = createLimiter(ctx);
  const inst = ctx.createBufferSource();
  inst.buffer = stems.instrumental;
  const voc = ctx.createBufferSource();
  voc.buffer = stems.vocals;
  if (!karaoke) {
    const gain = ctx.createGain();
    scheduleVocalGain(gain.gain, level, mutes, 0, 0);
    voc.connect(gain);
    inst.connect(limiter);
    gain.connect(limiter);
  } else {
    const merger = ctx.createChannelMerger(2);
    merger.connect(limiter);
    const mono = () => {
      const g = ctx.createGain();
      g.channelCount = 1;
      g.channelCountMode = "explicit";
      g.channelInterpretation = "speakers";
      return g;
    };
    const left = mono();
    const right = mono();
    inst.connect(left);
    inst.connect(right);
    voc.connect(right);
    left.connect(merger, 0, 0);
    right.connect(merger, 0, 1);
  }
  inst.start(0);
  voc.start(0);
  return ctx.startRendering();
}
