// The Lyrics tab: the lyrics text with the Align button, or the list of timed lines, with the
// timing menu beside the switch between them.
import { useAtomValue } from "jotai";
import { countOf } from "@/lib/wording";
import { AudioWaveform } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { Button } from "@/app/ui/button";
import { mergeClassNames } from "@/lib/classNames";
import { textAreaWrap } from "@/lib/textLayout";
import {
  alignProgressAtom, aligningTargetAtom, currentAnalysisAtom, currentLinesAtom, currentProjectAtom, editorStore,
  updateProject,
} from "@/lib/state";
import { startAlignment } from "../flows";
import { alignButtonState, chooseLyricsView, initialLyricsView, lyricsViewOnLines, nonBlankLineCount, type LyricsView } from "./lineEdits";
import { TimedLineList } from "./TimedLineList";
import { TimingMenu } from "./TimingMenu";

const opts = { store: editorStore };

const views: { value: LyricsView; label: string }[] = [
  { value: "text", label: "Text" },
  { value: "timed", label: "Timed lines" },
];

export function LyricsTab() {
  const hasLines = useAtomValue(currentLinesAtom, opts).length > 0;
  const [view, setView] = useState<LyricsView>(() => initialLyricsView(hasLines));
  const had = useRef(hasLines);
  useEffect(() => {
    const before = had.current;
    had.current = hasLines;
    setView((v) => lyricsViewOnLines(v, before, hasLines));
  }, [hasLines]);

  return (
    <div data-slot="lyrics-tab" className="flex h-full min-h-0 flex-col">
      <div className="flex shrink-0 items-center gap-1.5 px-3 py-2">
        <div role="group" aria-label="Lyrics view" className="flex h-7 min-w-0 flex-1 gap-px overflow-hidden rounded-md">
          {views.map((v) => (
            <button
              key={v.value}
              type="button"
              aria-pressed={view === v.value}
              className={mergeClassNames(
                "min-w-0 flex-1 truncate px-2 text-xs font-medium outline-none focus-visible:ring-2 focus-visible:ring-ring",
                view === v.value ? "bg-inset text-foreground" : "bg-input text-muted-foreground hover:text-foreground",
              )}
              onClick={() => setView((current) => chooseLyricsView(current, v.value, hasLines))}
            >
              {v.label}
            </button>
          ))}
        </div>
        <TimingMenu />
      </div>
      <div className="min-h-0 flex-1">{view === "text" ? <LyricsTextEditor /> : <TimedLineList />}</div>
    </div>
  );
}

const placeholder = [
  "Paste the lyrics here, one line per row.",
  "",
  "ឧទាហរណ៍៖",
  "មើលទៅលើមេឃមានផ្កាយ",
  "មើលទៅលើមុខ មាន smile",
].join("\n");

export function LyricsTextEditor() {
  const lyrics = useAtomValue(currentProjectAtom, opts)?.lyrics ?? "";
  const hasLines = useAtomValue(currentLinesAtom, opts).length > 0;
  const analysis = useAtomValue(currentAnalysisAtom, opts);
  const aligningTarget = useAtomValue(aligningTargetAtom, opts);
  const alignProgress = useAtomValue(alignProgressAtom, opts);
  const button = alignButtonState({ analysisReady: analysis !== null, lyrics, aligningTarget, alignProgress, hasLines });
  const count = nonBlankLineCount(lyrics);

  return (
    <div className="flex h-full min-h-0 flex-col gap-2 px-3 pb-3">
      <textarea
        aria-label="Lyrics"
        spellCheck={false}
        placeholder={placeholder}
        value={lyrics}
        wrap={textAreaWrap(lyrics)}
        onChange={(e) => {
          const text = e.target.value;
          updateProject((p) => (p.lyrics === text ? p : { ...p, lyrics: text }), "lyrics");
        }}
        className="min-h-0 w-full flex-1 resize-none rounded-md bg-input p-2.5 text-sm/6 text-foreground outline-none placeholder:text-muted-foreground/60 focus:ring-1 focus:ring-ring"
      />
      <div className="flex shrink-0 items-center justify-between text-xxs text-muted-foreground">
        <span>{countOf(count, "line")}</span>
        {analysis === null ? <span>Analyzing audio…</span> : null}
      </div>
      <Button className="w-full shrink-0" disabled={button.disabled} onClick={startAlignment}>
        <AudioWaveform data-icon="inline-start" className={button.spinning ? "animate-spin" : undefined} />
        {button.label}
      </Button>
    </div>
  );
}
