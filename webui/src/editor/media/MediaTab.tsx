// The Media tab: where the song came from, the title card's text, the vocal separation and the
// sound choice, and the cover image of an audio project.
import { useAtomValue } from "jotai";
import { AudioLines, Film, ImageIcon, Trash2 } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { toast } from "sonner";
import { Button } from "@/app/ui/button";
import { formatTime } from "@/lib/clock";
import { isDesktop } from "@/lib/desktop";
import { chooseCoverImage, removeCoverImage, removeStems, separateVocals } from "@/lib/separation";
import {
  coverImageAtom, currentDurationAtom, currentProjectAtom, editorStore, separatingSinceAtom, separationProgressAtom,
  updateProject,
} from "@/lib/state";
import { FieldRow, IconButton, InspectorSection, SegmentedControl, Slider } from "../controls";
import { loadImage } from "../editorRules";
import { separationDeps } from "../flows";

const opts = { store: editorStore };

const stageLabels: Record<string, string> = {
  model: "Loading model…",
  decode: "Reading audio…",
  separate: "Separating…",
  encode: "Saving stems…",
};

function SeparationProgressBar({ since }: { since: number }) {
  const progress = useAtomValue(separationProgressAtom, opts);
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 500);
    return () => clearInterval(timer);
  }, []);
  const stage = progress?.stage ?? "decode";
  const fraction = stage === "separate" ? (progress?.progress ?? 0) : stage === "encode" ? 1 : 0;
  const elapsed = formatTime((now - since) / 1000, false);
  return (
    <div data-slot="separation-progress" className="relative h-7 overflow-hidden rounded-md bg-input">
      <div className="absolute inset-y-0 left-0 bg-inset transition-[width] duration-500" style={{ width: `${fraction * 100}%` }} />
      <div className="relative flex h-full items-center justify-between px-2 text-xs">
        <span>{stageLabels[stage] ?? stageLabels.decode}</span>
        <span className="tabular text-muted-foreground">{stage === "separate" ? `${Math.round(fraction * 100)}% · ${elapsed}` : elapsed}</span>
      </div>
    </div>
  );
}

function SeparationPanel() {
  const project = useAtomValue(currentProjectAtom, opts);
  const since = useAtomValue(separatingSinceAtom, opts);
  if (!project) return null;
  const stems = project.stems;
  return (
    <InspectorSection
      title="Vocal separation"
      actions={since === null && stems ? <IconButton icon={<Trash2 />} label="Remove stems" onClick={() => void removeStems(editorStore)} /> : null}
    >
      {since !== null ? (
        <SeparationProgressBar since={since} />
      ) : stems ? (
        <>
          <FieldRow label="Audio">
            <SegmentedControl
              value={project.audioTrack}
              onChange={(audioTrack) => updateProject((p) => (p.audioTrack === audioTrack ? p : { ...p, audioTrack }))}
              items={[{ value: "original", label: "Original" }, { value: "instrumental", label: "Stems" }]}
            />
          </FieldRow>
          {project.audioTrack === "instrumental" ? (
            <FieldRow label="Vocals">
              <Slider
                aria-label="Vocals"
                value={project.vocals.level}
                min={0}
                max={1}
                step={0.01}
                format={(v) => (v === 0 ? "Off" : `${Math.round(v * 100)}%`)}
                onChange={(level) => updateProject((p) => ({ ...p, vocals: { ...p.vocals, level } }), "vocals.level")}
              />
            </FieldRow>
          ) : null}
        </>
      ) : (
        <>
          <Button disabled={!isDesktop} onClick={() => void separateVocals(editorStore, separationDeps)}>
            Separate vocals
          </Button>
          <p className="text-xs text-muted-foreground">
            {isDesktop
              ? "Splits the song into instrumental and vocals on your machine. Makes a true karaoke track and sharper alignment."
              : "Vocal separation runs in the Melodara desktop app."}
          </p>
        </>
      )}
    </InspectorSection>
  );
}

function CoverImagePanel() {
  const cover = useAtomValue(coverImageAtom, opts);
  const input = useRef<HTMLInputElement>(null);
  const take = async (file: File | undefined) => {
    if (!file) return;
    if (!(await chooseCoverImage(editorStore, file, loadImage))) toast.error("That image could not be read");
  };
  const src = cover instanceof HTMLImageElement ? cover.src : undefined;
  return (
    <InspectorSection
      title="Cover image"
      actions={cover ? <IconButton icon={<Trash2 />} label="Remove image" onClick={() => void removeCoverImage(editorStore)} /> : null}
    >
      <button
        type="button"
        className="checker relative flex aspect-video w-full items-center justify-center overflow-hidden rounded-md text-xs text-muted-foreground"
        onClick={() => input.current?.click()}
        onDragOver={(e) => e.preventDefault()}
        onDrop={(e) => {
          e.preventDefault();
          e.stopPropagation();
          void take(e.dataTransfer.files[0]);
        }}
      >
        {src ? (
          <img src={src} alt="" className="absolute inset-0 size-full object-cover" />
        ) : (
          <span className="flex flex-col items-center gap-1.5">
            <ImageIcon className="size-5" />
            Drop or choose an image
          </span>
        )}
      </button>
      <input
        ref={input}
        data-slot="cover-file"
        type="file"
        accept="image/*"
        hidden
        onChange={(e) => {
          const file = e.target.files?.[0];
          e.target.value = "";
          void take(file);
        }}
      />
      <p className="text-xs text-muted-foreground">An album cover works well. Blur and dim are under Background in the inspector.</p>
    </InspectorSection>
  );
}

function TitleCardField({ label, field, placeholder, value }: { label: string; field: "title" | "artist"; placeholder: string; value: string }) {
  return (
    <FieldRow label={label}>
      <input
        className="h-7 w-full rounded-md bg-input px-2 text-xs outline-none focus:ring-2 focus:ring-ring"
        placeholder={placeholder}
        value={value}
        onChange={(e) => {
          const text = e.target.value;
          updateProject((p) => ({ ...p, [field]: text }), field);
        }}
      />
    </FieldRow>
  );
}

export function MediaTab() {
  const project = useAtomValue(currentProjectAtom, opts);
  const duration = useAtomValue(currentDurationAtom, opts);
  if (!project) return null;
  const video = project.mode === "video";
  return (
    <div className="h-full overflow-y-auto">
      <InspectorSection title="Source">
        <div className="flex items-center gap-2">
          {video ? <Film className="size-4 shrink-0 text-muted-foreground" /> : <AudioLines className="size-4 shrink-0 text-muted-foreground" />}
          <div className="min-w-0">
            <p className="truncate text-sm" title={project.mediaName}>{project.mediaName}</p>
            <p className="text-xs text-muted-foreground">{video ? "Video" : "Audio"} · {formatTime(duration, false)}</p>
          </div>
        </div>
      </InspectorSection>
      <InspectorSection title="Title card">
        <TitleCardField label="Title" field="title" placeholder="Song title" value={project.title} />
        <TitleCardField label="Artist" field="artist" placeholder="Artist" value={project.artist} />
        <p className="text-xs text-muted-foreground">Shown over the instrumental intro when the first line starts after 4 seconds.</p>
      </InspectorSection>
      <SeparationPanel />
      {!video ? <CoverImagePanel /> : null}
    </div>
  );
}
