// The editor's one notion of "now": the playback clock polls the current playback source once per
// animation frame and calls its subscribers only when the time changed or a redraw was asked for.

/** What the clock drives: the hidden media element, or the stem player. */
export interface PlaybackSource extends EventTarget {
  currentTime: number;
  readonly duration: number;
  readonly paused: boolean;
  readonly readyState: number;
  loop: boolean;
  muted: boolean;
  play(): Promise<void>;
  pause(): void;
}

type Subscriber = (time: number) => void;

export interface FrameScheduler {
  request(callback: () => void): void;
}

const animationFrames: FrameScheduler = {
  request: (callback) => {
    requestAnimationFrame(() => callback());
  },
};

export class PlaybackClock {
  private readonly subscribers = new Set<Subscriber>();
  private attached: PlaybackSource | null = null;
  private videoElement: HTMLVideoElement | null = null;
  private dirty = true;
  private lastTime = -1;
  private running = false;

  constructor(private readonly frames: FrameScheduler = animationFrames) {}

  attach(source: PlaybackSource): void {
    this.attached = source;
    this.dirty = true;
    this.start();
  }

  detach(source: PlaybackSource): void {
    if (this.attached === source) this.attached = null;
  }

  subscribe(callback: Subscriber): () => void {
    this.subscribers.add(callback);
    this.dirty = true;
    this.start();
    return () => {
      this.subscribers.delete(callback);
    };
  }

  invalidate(): void {
    this.dirty = true;
  }

  setVideo(video: HTMLVideoElement | null): void {
    this.videoElement = video;
    this.dirty = true;
  }

  video(): HTMLVideoElement | null {
    return this.videoElement;
  }

  element(): PlaybackSource | null {
    return this.attached;
  }

  time(): number {
    return this.attached ? this.attached.currentTime : 0;
  }

  duration(): number {
    const d = this.attached?.duration;
    return d !== undefined && Number.isFinite(d) ? d : 0;
  }

  get paused(): boolean {
    return this.attached ? this.attached.paused : true;
  }

  seek(t: number): void {
    if (!this.attached) return;
    const d = this.duration();
    this.attached.currentTime = d > 0 ? Math.max(0, Math.min(t, d)) : Math.max(0, t);
    this.dirty = true;
  }

  play(): void {
    this.attached?.play().catch(() => undefined);
  }

  pause(): void {
    this.attached?.pause();
  }

  toggle(): void {
    if (!this.attached) return;
    if (this.attached.paused) this.play();
    else this.attached.pause();
  }

  private start(): void {
    if (this.running) return;
    this.running = true;
    this.frames.request(() => this.frame());
  }

  private frame(): void {
    this.frames.request(() => this.frame());
    const t = this.attached ? this.attached.currentTime : 0;
    if (!this.dirty && t === this.lastTime) return;
    this.dirty = false;
    this.lastTime = t;
    for (const subscriber of this.subscribers) subscriber(t);
  }
}

/** The page's one clock. */
export const playbackClock = new PlaybackClock();

// Hundredths are read from the binary fraction; without a nudge 2.3 s would show "0:02.29".
const hundredthsEpsilon = 1e-9;

/** Minutes, two-digit seconds and, unless turned off, truncated hundredths: "1:05.50". */
export function formatTime(seconds: number, hundredths = true): string {
  const n = Math.max(0, seconds);
  const minutes = Math.floor(n / 60);
  const secs = Math.floor(n % 60);
  let text = `${minutes}:${String(secs).padStart(2, "0")}`;
  if (hundredths) {
    const h = Math.min(99, Math.floor((n % 1) * 100 + hundredthsEpsilon));
    text += `.${String(h).padStart(2, "0")}`;
  }
  return text;
}
