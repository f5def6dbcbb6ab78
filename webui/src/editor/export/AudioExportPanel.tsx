// The audio file export: the song's mix, its vocal stem or its background stem, as WAV or M4A.
import { useAtomValue } from "jotai";
import { useState } from "react";
import { toast } from "sonner";
import { Button } from "@/app/ui/button";
import { playbackClock } from "@/lib/clock";
import { revealInFolder, revealLabel } from "@/lib/desktop";
import { audioBufferToWav, decodeAudioFile, encodeAacM4a } from "@/lib/exporter/audio";
import { audioFileName, audioLabel, baseName, type AudioFormat, type AudioSource } from "@/lib/exporter/videoNames";
import { renderMixdown, stemPlayer } from "@/lib/stemPlayer";
import { currentAnalysisAtom, currentProjectAtom, editorStore, mediaBlobAtom, stemsReadyAtom } from "@/lib/state";
import { getMedia } from "@/lib/storage";
import { FieldRow, InspectorSection, SegmentedControl } from "../controls";
import { failureText, mebibytes, saveExport } from "./saveExport";

const opts = { store: editorStore };

export const stemsMissingMessage = "The stems are missing; separate the vocals again";
export const stemsLoadingMessage = "The stems are still loading";

export function AudioExportPanel({ split }: { split: boolean }) {
  const project = useAtomValue(currentProjectAtom, opts);
  const analysis = useAtomValue(currentAnalysisAtom, opts);
  const stemsReady = useAtomValue(stemsReadyAtom, opts);
  const [chosen, setChosen] = useState<AudioSource>("mix");
  const [format, setFormat] = useState<AudioFormat>("wav");
  const [progress, setProgress] = useState<number | null>(null);
  if (!project) return null;
  const hasStems = project.stems !== null;
  const source: AudioSource = hasStems ? chosen : "mix";

  const run = async () => {
    const p = editorStore.get(currentProjectAtom);
    const media = editorStore.get(mediaBlobAtom);
    if (!p || !media) return;
    playbackClock.pause();
    setProgress(0);
    try {
      let label = audioLabel(source, false);
      let file: Blob | null = null;
      if (source !== "mix" && format === "wav") {
        const id = p.stems ? (source === "vocals" ? p.stems.vocals : p.stems.instrumental) : null;
        const stored = id ? await getMedia(id) : undefined;
        if (!stored) throw new Error(stemsMissingMessage);
        // A stem turned into AAC by a project-file save is decoded and written again below.
        if (stored.type === "audio/wav") file = stored;
      }
      if (!file) {
        let buffer: AudioBuffer;
        if (source === "mix") {
          if (p.audioTrack === "instrumental" && editorStore.get(stemsReadyAtom)) {
            buffer = await renderMixdown(p.vocals.level, p.vocals.mutes, split);
            label = audioLabel("mix", split);
          } else {
            buffer = await decodeAudioFile(media);
          }
        } else {
          const stems = stemPlayer.buffers();
          if (!stems) throw new Error(stemsLoadingMessage);
          buffer = source === "vocals" ? stems.vocals : stems.instrumental;
        }
        file = format === "wav" ? audioBufferToWav(buffer) : await encodeAacM4a(buffer, setProgress);
      }
      const path = await saveExport(file, audioFileName(p.name, label, format));
      toast.success(`Saved ${label} audio to Downloads`, {
        description: `${path ? baseName(path) : ""} · ${mebibytes(file.size)} MB`,
        action: path ? { label: revealLabel, onClick: () => void revealInFolder(path).catch(() => undefined) } : undefined,
      });
    } catch (e) {
      toast.error(failureText(e, "Audio export failed"));
    } finally {
      setProgress(null);
    }
  };

  const sources = [
    { value: "mix", label: "Mix" },
    ...(hasStems ? [{ value: "vocals", label: "Vocals" }, { value: "instrumental", label: "Background" }] : []),
  ] as { value: AudioSource; label: string }[];

  return (
    <InspectorSection title="Audio file">
      <FieldRow label="Source">
        <SegmentedControl<AudioSource> value={source} items={sources} onChange={setChosen} />
      </FieldRow>
      <FieldRow label="Format">
        <SegmentedControl<AudioFormat> value={format} items={[{ value: "wav", label: "WAV" }, { value: "m4a", label: "M4A" }]} onChange={setFormat} />
      </FieldRow>
      <Button
        variant="secondary"
        disabled={!analysis || progress !== null || (source !== "mix" && !stemsReady)}
        onClick={() => void run()}
      >
        {progress === null ? "Export audio" : `Exporting… ${Math.round(progress * 100)}%`}
      </Button>
    </InspectorSection>
  );
}
