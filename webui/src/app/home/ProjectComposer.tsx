// The card where a project begins: the song or music video, and the lyrics.
import { useImperativeHandle, useRef, useState, type Ref } from "react";
import { ArrowUp, LoaderCircle, Music } from "lucide-react";
import { formatTime } from "@/lib/clock";
import { mergeClassNames } from "@/lib/classNames";
import type { Project } from "@/lib/schema";
import { countOf, shortcutHint } from "@/lib/wording";
import { Button } from "../ui/button";
import { toastError } from "../toast";
import { formatBytes } from "./format";
import { createProject, mediaAcceptTypes, probeMedia, type MediaProbe } from "./media";
import { ModeIcon } from "./ModeIcon";

export interface ComposerHandle {
  /** Probes the file and shows it. */
  attach(file: File): void;
  /** Opens the file picker. */
  pick(): void;
}

export interface ProjectComposerProps {
  dragging: boolean;
  onCreated: (project: Project, withLyrics: boolean) => void;
  ref?: Ref<ComposerHandle>;
}

export function countLines(text: string): number {
  return text.split(/\r?\n/).filter((line) => line.trim() !== "").length;
}

export function ProjectComposer({ dragging, onCreated, ref }: ProjectComposerProps) {
  const [probe, setProbe] = useState<MediaProbe | null>(null);
  const [reading, setReading] = useState(false);
  const [lyrics, setLyrics] = useState("");
  const [creating, setCreating] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  const lyricsBox = useRef<HTMLTextAreaElement>(null);
  const latest = useRef(0);
  const busy = useRef(false);
  const lineCount = countLines(lyrics);

  async function attach(file: File) {
    // Only the file chosen last is shown, whichever probe ends first.
    const turn = ++latest.current;
    setReading(true);
    try {
      const next = await probeMedia(file);
      if (turn !== latest.current) return;
      setProbe(next);
      lyricsBox.current?.focus();
    } catch (failure) {
      if (turn === latest.current) toastError(failure, "Could not open this file");
    } finally {
      if (turn === latest.current) setReading(false);
    }
  }

  const pick = () => input.current?.click();
  useImperativeHandle(ref, () => ({ attach: (file) => void attach(file), pick }));

  async function create() {
    if (!probe || busy.current) return;
    busy.current = true;
    setCreating(true);
    try {
      const project = await createProject(probe, lyrics.trim());
      onCreated(project, lineCount > 0);
    } catch (failure) {
      toastError(failure, "Could not create the project");
      busy.current = false;
      setCreating(false);
    }
  }

  const caption = !probe
    ? "Song or music video"
    : probe.mode === "video"
      ? "Lyrics over your video"
      : "Lyric visualizer for your song";

  return (
    <section className="grid w-full max-w-[min(37rem,calc(100vw-3rem))] gap-2">
      <div className="flex items-center gap-1.5 px-1 text-xs text-muted-foreground">
        {probe ? <ModeIcon mode={probe.mode} className="size-3.5" /> : <Music aria-hidden className="size-3.5" />}
        {caption}
      </div>
      <div
        data-slot="composer"
        data-dragging={dragging || undefined}
        className={mergeClassNames(
          "grid gap-2 rounded-xl bg-card p-3 ring-1 ring-border transition-shadow",
          dragging && "ring-2 ring-primary",
        )}
      >
        <input
          ref={input}
          type="file"
          accept={mediaAcceptTypes}
          hidden
          data-testid="media-input"
          onChange={(e) => {
            const file = e.currentTarget.files?.[0];
            e.currentTarget.value = "";
            if (file) void attach(file);
          }}
        />
        {(probe || reading) && (
          <div data-slot="file-row" className="flex items-center gap-2 rounded-lg bg-secondary px-2.5 py-2">
            {reading ? (
              <LoaderCircle aria-hidden className="size-4 shrink-0 animate-spin text-muted-foreground" />
            ) : (
              <ModeIcon mode={probe!.mode} className="size-4 shrink-0 text-primary" />
            )}
            <div className="min-w-0 flex-1">
              <div className="truncate text-sm">{probe ? probe.file.name : "Reading file…"}</div>
              {probe && (
                <div className="text-xs text-muted-foreground tabular">
                  {probe.mode === "video" ? "Video" : "Audio"} · {formatTime(probe.duration, false)} ·{" "}
                  {formatBytes(probe.file.size)}
                </div>
              )}
            </div>
            {probe && (
              <Button variant="ghost" size="xs" onClick={() => setProbe(null)}>
                Remove file
              </Button>
            )}
          </div>
        )}
        <textarea
          ref={lyricsBox}
          aria-label="Lyrics"
          value={lyrics}
          spellCheck={false}
          // One row per lyric line, never wrapped: inserting text into a wrapping area costs time
          // that grows with the square of a paragraph's length (a pasted 250 KB paragraph froze
          // the page for a minute), while unwrapped rows cost time in proportion to the text.
          wrap="off"
          rows={6}
          onChange={(e) => setLyrics(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
              e.preventDefault();
              void create();
            }
          }}
          placeholder={
            probe
              ? "Paste the lyrics, one line per row — we'll align them to the vocals when the editor opens. Or leave empty and add them later."
              : "Drop a song or music video anywhere on this page, then paste the lyrics here."
          }
          className="min-h-32 w-full resize-none bg-transparent px-1 text-sm leading-relaxed outline-none placeholder:text-muted-foreground"
        />
        <div className="flex items-center gap-2">
          <Button variant="outline" size="sm" onClick={pick}>
            {probe ? "Replace file" : "Attach song or video"}
          </Button>
          {lineCount > 0 && <span className="text-xs text-muted-foreground tabular">{countOf(lineCount, "line")}</span>}
          <kbd className="ml-auto font-sans text-xs text-muted-foreground">{shortcutHint({ key: "Enter" })}</kbd>
          <Button
            size="icon"
            aria-label="Create project"
            className="rounded-full"
            disabled={!probe || creating}
            onClick={() => void create()}
          >
            {creating ? <LoaderCircle className="animate-spin" /> : <ArrowUp />}
          </Button>
        </div>
      </div>
    </section>
  );
}
