// The left column of the bottom panel: the transport bar and one header per lane, each as high as
// its lane.
import { useAtom, useAtomValue } from "jotai";
import { Mic, Music, Pause, Play, Repeat, Type, Volume, Volume2 } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import type { ReactNode } from "react";
import { IconButton } from "@/editor/controls";
import { formatTime, playbackClock } from "@/lib/clock";
import { currentLinesAtom, currentProjectAtom, editorStore, isMutedAtom, isPlayingAtom, updateProject } from "@/lib/state";
import {
  audioLaneColors, audioLaneHeight, lyricsLaneColors, lyricsLaneHeight, lyricsMeta, rulerHeight, vocalsLaneColors,
  vocalsLaneHeight, vocalsMeta,
} from "@/lib/timeline";
import { audioLaneLabelAtom, projectHasStemsAtom, projectVocalsAtom, totalWordCountAtom } from "./atoms";

const opts = { store: editorStore };

export interface LaneHeaderProps {
  icon: ReactNode;
  name: string;
  meta: string;
  height: number;
  color: string;
}

function Badge({ icon, color }: { icon: ReactNode; color: string }) {
  return (
    <span
      className="flex size-6 shrink-0 items-center justify-center rounded-md [&_svg]:size-3.5"
      style={{ background: `${color}33`, color }}
    >
      {icon}
    </span>
  );
}

function HeaderText({ name, meta }: { name: string; meta: string }) {
  return (
    <span className="flex min-w-0 flex-1 flex-col">
      <span className="text-xs font-strong">{name}</span>
      <span data-slot="lane-meta" className="truncate text-xxs text-muted-foreground">{meta}</span>
    </span>
  );
}

export function LaneHeader({ icon, name, meta, height, color }: LaneHeaderProps) {
  return (
    <div data-slot="lane-header" className="flex items-center gap-2.5 border-b border-border-subtle px-4" style={{ height }}>
      <Badge icon={icon} color={color} />
      <HeaderText name={name} meta={meta} />
    </div>
  );
}

export function VocalsLaneHeader() {
  const vocals = useAtomValue(projectVocalsAtom, opts);
  const remembered = useRef(1);
  const on = vocals.level > 0;
  const toggle = () => {
    const current = editorStore.get(currentProjectAtom)?.vocals.level ?? 0;
    if (current > 0) remembered.current = current;
    const level = current > 0 ? 0 : remembered.current;
    updateProject((p) => ({ ...p, audioTrack: "instrumental", vocals: { ...p.vocals, level } }));
  };
  return (
    <div data-slot="lane-header" className="flex items-center gap-2.5 border-b border-border-subtle pr-2.5 pl-4" style={{ height: vocalsLaneHeight }}>
      <Badge icon={<Mic strokeWidth={2} />} color={vocalsLaneColors.primary} />
      <HeaderText name="Vocals" meta={vocalsMeta(vocals.level, vocals.mutes)} />
      <IconButton
        icon={on ? <Volume2 /> : <Volume />}
        label={on ? "Turn vocals off" : "Turn vocals on"}
        active={on}
        onClick={toggle}
      />
    </div>
  );
}

export function TransportBar() {
  const isPlaying = useAtomValue(isPlayingAtom, opts);
  const [isMuted, setMuted] = useAtom(isMutedAtom, opts);
  const [loop, setLoop] = useState(false);
  const clock = useRef<HTMLSpanElement>(null);

  useEffect(
    () =>
      playbackClock.subscribe((t) => {
        if (clock.current) clock.current.textContent = formatTime(t);
      }),
    [],
  );

  const flipLoop = () => {
    const source = playbackClock.element();
    if (!source) return;
    source.loop = !source.loop;
    setLoop(source.loop);
  };

  return (
    <div data-slot="transport-bar" className="flex items-center gap-0.5 border-b border-border px-2.5" style={{ height: rulerHeight }}>
      <IconButton
        icon={isPlaying ? <Pause /> : <Play />}
        label={isPlaying ? "Pause  Space" : "Play  Space"}
        onClick={() => playbackClock.toggle()}
      />
      <IconButton icon={<Repeat />} label={loop ? "Disable loop" : "Loop"} active={loop} onClick={flipLoop} />
      <IconButton
        icon={isMuted ? <Volume /> : <Volume2 />}
        label={isMuted ? "Unmute" : "Mute"}
        onClick={() => setMuted(!isMuted)}
      />
      <span
        ref={clock}
        data-slot="transport-clock"
        className="ml-auto font-mono text-[11px] font-light tabular-nums select-none"
      >
        0:00.00
      </span>
    </div>
  );
}

export function TrackHeaders() {
  const lines = useAtomValue(currentLinesAtom, opts);
  const words = useAtomValue(totalWordCountAtom, opts);
  const hasStems = useAtomValue(projectHasStemsAtom, opts);
  const audioLabel = useAtomValue(audioLaneLabelAtom, opts);
  return (
    <div data-slot="track-headers" className="flex h-full flex-col bg-sidebar select-none">
      <TransportBar />
      <LaneHeader
        icon={<Type strokeWidth={2} />}
        name="Lyrics"
        meta={lyricsMeta(lines, words)}
        height={lyricsLaneHeight}
        color={lyricsLaneColors.primary}
      />
      {hasStems ? <VocalsLaneHeader /> : null}
      <LaneHeader icon={<Music strokeWidth={2} />} name="Audio" meta={audioLabel} height={audioLaneHeight} color={audioLaneColors.primary} />
    </div>
  );
}
