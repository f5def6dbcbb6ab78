// The playback source set-up of the editor's media host: hands the position over from the source
// that played before, attaches the new one to the clock, reflects play and pause, and keeps a
// music video in step with the stems.
import type { PlaybackClock, PlaybackSource } from "./clock";

export interface VideoLike {
  currentTime: number;
  playbackRate: number;
  play(): Promise<void>;
  pause(): void;
}

export interface SourceSetup {
  clock: PlaybackClock;
  source: PlaybackSource;
  /** The silent video to keep in step, only when the stems drive a music video. */
  follower: VideoLike | null;
  setPlaying(playing: boolean): void;
}

const driftCheckMs = 200;

/** Sets the source up; returns its take-down, which neither pauses nor detaches anything. */
export function setUpSource({ clock, source, follower, setPlaying }: SourceSetup): () => void {
  const previous = clock.element();
  if (previous && previous !== source) {
    const time = previous.currentTime;
    const wasPlaying = !previous.paused;
    previous.pause();
    const carry = () => {
      source.currentTime = time;
      if (wasPlaying) source.play().catch(() => undefined);
    };
    if (source.readyState >= 1) carry();
    else source.addEventListener("loadedmetadata", carry, { once: true });
  }
  clock.attach(source);

  const onSeeked = () => clock.invalidate();
  const onPlay = () => setPlaying(true);
  const onStop = () => setPlaying(false);
  source.addEventListener("seeked", onSeeked);
  source.addEventListener("play", onPlay);
  source.addEventListener("pause", onStop);
  source.addEventListener("ended", onStop);

  let timer: ReturnType<typeof setInterval> | undefined;
  let followerHandlers: [string, () => void][] = [];
  if (follower) {
    const sync = () => {
      follower.currentTime = source.currentTime;
    };
    followerHandlers = [
      ["play", () => {
        sync();
        follower.play().catch(() => undefined);
      }],
      ["pause", () => follower.pause()],
      ["seeking", sync],
    ];
    for (const [name, handler] of followerHandlers) source.addEventListener(name, handler);
    timer = setInterval(() => {
      if (source.paused) return;
      const drift = follower.currentTime - source.currentTime;
      if (Math.abs(drift) > 0.3) {
        sync();
        follower.playbackRate = 1;
      } else if (Math.abs(drift) > 0.02) {
        follower.playbackRate = drift > 0 ? 0.95 : 1.05;
      } else {
        follower.playbackRate = 1;
      }
    }, driftCheckMs);
    sync();
    if (!source.paused) follower.play().catch(() => undefined);
  }

  return () => {
    source.removeEventListener("seeked", onSeeked);
    source.removeEventListener("play", onPlay);
    source.removeEventListener("pause", onStop);
    source.removeEventListener("ended", onStop);
    for (const [name, handler] of followerHandlers) source.removeEventListener(name, handler);
    if (timer !== undefined) clearInterval(timer);
    if (follower) follower.playbackRate = 1;
  };
}

/** Where a freshly opened project shows its first frame: 1.5 s in, or just after the first word. */
export function initialPosition(firstWordStart: number | undefined): number {
  return Math.max(1.5, (firstWordStart ?? 0) + 0.3);
}
