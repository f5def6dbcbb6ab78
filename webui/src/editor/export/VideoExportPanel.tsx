// The export tab: the video's frame, audio and encoding choices, the running export and its
// result; the audio file export below it.
import { useAtomValue } from "jotai";
import { RectangleHorizontal, RectangleVertical, Square } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { toast } from "sonner";
import { Button } from "@/app/ui/button";
import { formatTime, playbackClock } from "@/lib/clock";
import { revealInFolder, revealLabel } from "@/lib/desktop";
import {
  codecLabels, exportFrameRates, exportResolutions, exportSize, exportVideo, supportedVideoCodecs,
  type ExportContainer, type ExportQuality, type VideoCodecId,
} from "@/lib/exporter/video";
import { baseName, videoFileName } from "@/lib/exporter/videoNames";
import type { Aspect } from "@/lib/schema";
import { renderMixdown } from "@/lib/stemPlayer";
import {
  coverImageAtom, currentAnalysisAtom, currentDurationAtom, currentProjectAtom, editorStore, mediaBlobAtom, stemsReadyAtom,
  updateProject,
} from "@/lib/state";
import { FieldRow, InspectorSection, SegmentedControl, SelectField } from "../controls";
import { AudioExportPanel } from "./AudioExportPanel";
import { ExportProgress, type RunningStatus } from "./ExportProgress";
import { failureText, isAbort, mebibytes, saveExport, downloadUrl } from "./saveExport";

const opts = { store: editorStore };

export type ExportStatus =
  | { kind: "idle" }
  | RunningStatus
  | { kind: "done"; url: string; path: string | null; size: number; name: string; took: number };

export const resolutionLabels: Record<number, string> = { 480: "480p", 720: "720p", 1080: "1080p", 1440: "1440p", 2160: "4K" };

const aspectItems = [
  { value: "landscape", label: "Landscape 16:9", icon: <RectangleHorizontal /> },
  { value: "square", label: "Square 1:1", icon: <Square /> },
  { value: "portrait", label: "Portrait 9:16", icon: <RectangleVertical /> },
] as const;
const qualityOptions = (["low", "medium", "high", "max"] as const).map((value) => ({
  value,
  label: value[0].toUpperCase() + value.slice(1),
}));

/** Where the panel asks for the encodable codecs (a test may hold its answers back). */
export const codecProbe = { list: supportedVideoCodecs };

/**
 * Asks for the codecs the platform encodes for the container and size. The list is null until
 * the answer for exactly these inputs has arrived, so a list meant for another container or size
 * is never offered.
 */
function useCodecList(container: ExportContainer, width: number, height: number): VideoCodecId[] | null {
  const key = `${container}|${width}|${height}`;
  const [answer, setAnswer] = useState<{ key: string; list: VideoCodecId[] } | null>(null);
  useEffect(() => {
    let current = true;
    void codecProbe.list(container, width, height).then(
      (list) => current && setAnswer({ key, list }),
      () => current && setAnswer({ key, list: [] }),
    );
    return () => {
      current = false;
    };
  }, [container, width, height, key]);
  return answer?.key === key ? answer.list : null;
}

export function VideoExportPanel() {
  const project = useAtomValue(currentProjectAtom, opts);
  const analysis = useAtomValue(currentAnalysisAtom, opts);
  const duration = useAtomValue(currentDurationAtom, opts);
  const stemsReady = useAtomValue(stemsReadyAtom, opts);
  const [resolution, setResolution] = useState(1080);
  const [fps, setFps] = useState(30);
  const [quality, setQuality] = useState<ExportQuality>("high");
  const [container, setContainer] = useState<ExportContainer>("mp4");
  const [codec, setCodec] = useState<VideoCodecId>("avc");
  const [split, setSplit] = useState(false);
  const [status, setStatus] = useState<ExportStatus>({ kind: "idle" });
  const controller = useRef<AbortController | null>(null);
  const mounted = useRef(true);

  const aspect: Aspect = project?.aspect ?? "landscape";
  const track = project?.audioTrack ?? "original";
  const { width, height } = exportSize(aspect, resolution);
  const codecs = useCodecList(container, width, height);
  useEffect(() => {
    if (codecs?.length) setCodec((c) => (codecs.includes(c) ? c : codecs[0]));
  }, [codecs]);
  // Export only with a codec from the list for the current container and size.
  const codecReady = codecs !== null && codecs.includes(codec);

  // A finished file's address lives until the status moves on or the panel goes away.
  const doneUrl = status.kind === "done" ? status.url : null;
  useEffect(() => (doneUrl ? () => URL.revokeObjectURL(doneUrl) : undefined), [doneUrl]);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const running = status.kind === "running";

  const start = async () => {
    const p = editorStore.get(currentProjectAtom);
    const a = editorStore.get(currentAnalysisAtom);
    const media = editorStore.get(mediaBlobAtom);
    if (!p || !a || !media) return;
    playbackClock.pause();
    const abort = new AbortController();
    controller.current = abort;
    const started = performance.now();
    setStatus({ kind: "running", progress: 0, started });
    const stems = p.audioTrack === "instrumental";
    const settings = { aspect: p.aspect, resolution, fps, quality, container, codec };
    const name = videoFileName({ name: p.name, aspect: p.aspect, resolution, karaokeLr: split && stems, container });
    try {
      const mix = stems && editorStore.get(stemsReadyAtom) ? await renderMixdown(p.vocals.level, p.vocals.mutes, split) : null;
      const blob = await exportVideo({
        project: p,
        analysis: a,
        media,
        mix,
        image: editorStore.get(coverImageAtom),
        settings,
        signal: abort.signal,
        onProgress: (progress) => setStatus({ kind: "running", progress, started }),
      });
      const url = URL.createObjectURL(blob);
      const path = await saveExport(blob, name).catch((e: unknown) => {
        URL.revokeObjectURL(url);
        throw e;
      });
      const took = (performance.now() - started) / 1000;
      if (!mounted.current) URL.revokeObjectURL(url);
      else setStatus({ kind: "done", url, path, size: blob.size, name: path ? baseName(path) : name, took });
    } catch (e) {
      setStatus({ kind: "idle" });
      if (!isAbort(e)) toast.error(failureText(e, "Export failed"));
    } finally {
      controller.current = null;
    }
  };

  if (!project) return null;
  const sizeOptions = exportResolutions.map((side) => {
    const s = exportSize(aspect, side);
    return { value: String(side), label: resolutionLabels[side], hint: `${s.width}×${s.height}` };
  });

  return (
    <div data-slot="video-export-panel">
      <InspectorSection title="Frame">
        <FieldRow label="Format">
          <SegmentedControl
            value={aspect}
            items={aspectItems}
            onChange={(value) => {
              if (!running) updateProject((q) => (q.aspect === value ? q : { ...q, aspect: value }));
            }}
          />
        </FieldRow>
        <FieldRow label="Size">
          <SelectField aria-label="Size" value={String(resolution)} options={sizeOptions} onChange={(v) => setResolution(Number(v))} />
        </FieldRow>
        <FieldRow label="Frame rate">
          <SegmentedControl
            value={String(fps)}
            items={exportFrameRates.map((r) => ({ value: String(r), label: String(r) }))}
            onChange={(v) => setFps(Number(v))}
          />
        </FieldRow>
      </InspectorSection>
      {project.stems ? (
        <InspectorSection title="Audio">
          <FieldRow label="Track">
            <SegmentedControl
              value={track}
              items={[{ value: "original", label: "Original" }, { value: "instrumental", label: "Stems" }]}
              onChange={(value) => {
                if (!running) updateProject((q) => (q.audioTrack === value ? q : { ...q, audioTrack: value }));
              }}
            />
          </FieldRow>
          {track === "instrumental" ? (
            <FieldRow label="Channels">
              <SegmentedControl
                value={split ? "split" : "stereo"}
                items={[{ value: "stereo", label: "Stereo" }, { value: "split", label: "Karaoke L/R" }]}
                onChange={(value) => {
                  if (!running) setSplit(value === "split");
                }}
              />
            </FieldRow>
          ) : null}
        </InspectorSection>
      ) : null}
      <InspectorSection title="Encoding">
        <FieldRow label="Quality">
          <SelectField<ExportQuality> aria-label="Quality" value={quality} options={qualityOptions} onChange={setQuality} />
        </FieldRow>
        <FieldRow label="Container">
          <SegmentedControl<ExportContainer>
            value={container}
            items={[{ value: "mp4", label: "MP4" }, { value: "webm", label: "WebM" }]}
            onChange={setContainer}
          />
        </FieldRow>
        <FieldRow label="Codec">
          {!codecReady ? (
            <span className="text-xs text-muted-foreground">Checking encoders…</span>
          ) : (
            <SelectField<VideoCodecId>
              aria-label="Codec"
              value={codec}
              options={codecs.map((c) => ({ value: c, label: codecLabels[c] ?? c }))}
              onChange={setCodec}
            />
          )}
        </FieldRow>
      </InspectorSection>
      <InspectorSection title="Output">
        <div className="flex items-center justify-between text-xs">
          <span data-slot="export-output" className="tabular">{`${width}×${height} · ${fps} fps`}</span>
          <span className="tabular text-muted-foreground">{formatTime(duration, false)}</span>
        </div>
        {status.kind === "idle" ? (
          <Button disabled={!analysis || !codecReady} onClick={() => void start()}>
            Export video
          </Button>
        ) : status.kind === "running" ? (
          <ExportProgress status={status} duration={duration} onCancel={() => controller.current?.abort()} />
        ) : (
          <ExportResult status={status} onNew={() => setStatus({ kind: "idle" })} />
        )}
      </InspectorSection>
      <AudioExportPanel split={split} />
    </div>
  );
}

function ExportResult({ status, onNew }: { status: Extract<ExportStatus, { kind: "done" }>; onNew(): void }) {
  const { url, path, name, size, took } = status;
  return (
    <div data-slot="export-result" className="flex flex-col gap-2">
      <video src={url} controls className="aspect-video w-full rounded-md bg-inset" />
      <div className="flex flex-col gap-0.5 text-xs">
        <span className="truncate" title={name}>{name}</span>
        <span className="tabular text-muted-foreground">{`${mebibytes(size)} MB · ${Math.round(took)}s`}</span>
      </div>
      <div className="grid grid-cols-2 gap-2">
        <Button variant="secondary" onClick={onNew}>
          New export
        </Button>
        {path ? (
          <Button variant="secondary" onClick={() => void revealInFolder(path).catch((e: unknown) => toast.error(failureText(e, "The file could not be shown")))}>
            {revealLabel}
          </Button>
        ) : (
          <Button variant="secondary" onClick={() => downloadUrl(url, name)}>
            Download
          </Button>
        )}
      </div>
    </div>
  );
}
