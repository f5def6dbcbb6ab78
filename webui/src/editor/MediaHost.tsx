// The editor's invisible media host: owns the hidden media element, chooses between it and the
// stem player as the playback source, and carries the position across when the source changes.
import { useAtomValue, useSetAtom } from "jotai";
import { useEffect, useRef, useState } from "react";
import { playbackClock } from "../lib/clock";
import { initialPosition, setUpSource } from "../lib/mediaSource";
import { currentProjectAtom, editorStore, isMutedAtom, isPlayingAtom, mediaUrlAtom, stemsReadyAtom } from "../lib/state";
import { stemPlayer } from "../lib/stemPlayer";

const hidden: React.CSSProperties = {
  position: "fixed",
  left: -9999,
  top: 0,
  width: 1,
  height: 1,
  opacity: 0,
  pointerEvents: "none",
};

export function MediaHost() {
  const opts = { store: editorStore };
  const project = useAtomValue(currentProjectAtom, opts);
  const mediaUrl = useAtomValue(mediaUrlAtom, opts);
  const stemsReady = useAtomValue(stemsReadyAtom, opts);
  const isMuted = useAtomValue(isMutedAtom, opts);
  const setPlaying = useSetAtom(isPlayingAtom, opts);
  const [element, setElement] = useState<HTMLMediaElement | null>(null);

  const mode = project?.mode ?? "audio";
  const usesStems = (project?.audioTrack ?? "original") === "instrumental" && stemsReady;
  const vocals = project?.vocals;
  const usesStemsRef = useRef(usesStems);
  usesStemsRef.current = usesStems;
  const firstWordStart = project?.lines[0]?.words[0]?.start;
  const firstWordRef = useRef(firstWordStart);
  firstWordRef.current = firstWordStart;

  useEffect(() => {
    if (vocals) stemPlayer.setMix(vocals.level, vocals.mutes);
  }, [vocals]);

  useEffect(() => {
    stemPlayer.muted = isMuted;
  }, [isMuted]);

  useEffect(() => {
    if (mode !== "video" || !(element instanceof HTMLVideoElement)) return;
    playbackClock.setVideo(element);
    return () => playbackClock.setVideo(null);
  }, [mode, element]);

  useEffect(() => {
    const source = usesStems ? stemPlayer : element;
    if (!source) return;
    const follower = usesStems && mode === "video" && element instanceof HTMLVideoElement ? element : null;
    return setUpSource({ clock: playbackClock, source, follower, setPlaying });
  }, [usesStems, mode, element, setPlaying]);

  useEffect(
    () => () => {
      const attached = playbackClock.element();
      if (attached) {
        attached.pause();
        playbackClock.detach(attached);
      }
      setPlaying(false);
    },
    [setPlaying],
  );

  const onLoadedMetadata = (event: React.SyntheticEvent<HTMLMediaElement>) => {
    const media = event.currentTarget;
    if (!usesStemsRef.current && media.currentTime === 0) media.currentTime = initialPosition(firstWordRef.current);
  };
  const shared = {
    ref: setElement,
    preload: "auto" as const,
    src: mediaUrl ?? undefined,
    muted: isMuted || usesStems,
    style: hidden,
    onSeeked: () => playbackClock.invalidate(),
    onLoadedData: () => playbackClock.invalidate(),
    onLoadedMetadata,
  };
  return mode === "video" ? <video {...shared} playsInline /> : <audio {...shared} />;
}
