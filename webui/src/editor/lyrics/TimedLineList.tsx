// The timed lines: one row per line with its time, its text, its romanization and its actions.
import { atom, useAtomValue } from "jotai";
import { Mic, MicOff, RotateCw, Trash } from "lucide-react";
import { memo, useEffect, useRef } from "react";
import { lineText } from "@/lib/alignment";
import { mergeClassNames } from "@/lib/classNames";
import { formatTime, playbackClock } from "@/lib/clock";
import type { LyricLine, MuteRegion } from "@/lib/schema";
import {
  activeLineIdAtom, aligningTargetAtom, currentLinesAtom, currentProjectAtom, editorStore, isPlayingAtom,
  selectedLineIdAtom,
} from "@/lib/state";
import { IconButton } from "../controls";
import { realignTimedLine as realign } from "../flows";
import { commitLineEdit, deleteLine, isLineMuted, rowTimeParts, toggleLineMute } from "./lineEdits";
import { RomanLineInput } from "./RomanLineInput";
import { useLocalEdit } from "./useLocalEdit";

const opts = { store: editorStore };
const noMutes: readonly MuteRegion[] = [];
// What a row reads of the project, each on its own so that other edits re-render no row.
const romanRowsAtom = atom((get) => get(currentProjectAtom)?.style.text.roman ?? false);
const hasStemsAtom = atom((get) => get(currentProjectAtom)?.stems != null);
const mutesAtom = atom((get) => get(currentProjectAtom)?.vocals.mutes ?? noMutes);

export function TimedLineList() {
  const lines = useAtomValue(currentLinesAtom, opts);
  const activeId = useAtomValue(activeLineIdAtom, opts);
  const selectedId = useAtomValue(selectedLineIdAtom, opts);
  const playing = useAtomValue(isPlayingAtom, opts);
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const el = box.current;
    if (!playing || !el || activeId === null) return;
    const row = el.querySelector<HTMLElement>(`[data-line-id="${CSS.escape(activeId)}"]`);
    if (!row) return;
    el.scrollTo({ top: row.offsetTop - (el.clientHeight - row.offsetHeight) / 2, behavior: "smooth" });
  }, [playing, activeId]);

  return (
    <div ref={box} data-slot="timed-line-list" className="relative h-full min-h-0 overflow-y-auto py-1">
      {lines.map((line, i) => (
        <TimedLineRow key={line.id} line={line} index={i} active={line.id === activeId} selected={line.id === selectedId} />
      ))}
    </div>
  );
}

export interface TimedLineRowProps {
  line: LyricLine;
  index: number;
  active: boolean;
  selected: boolean;
}

export const TimedLineRow = memo(function TimedLineRow({ line, index, active, selected }: TimedLineRowProps) {
  const roman = useAtomValue(romanRowsAtom, opts);
  const hasStems = useAtomValue(hasStemsAtom, opts);
  const mutes = useAtomValue(mutesAtom, opts);
  const aligning = useAtomValue(aligningTargetAtom, opts);
  const text = lineText(line);
  const edit = useLocalEdit(text);
  const muted = hasStems && isLineMuted(line, mutes);
  const thisAligning = aligning === line.id;
  const [time, number] = rowTimeParts(line, index, formatTime);

  const select = () => {
    editorStore.set(selectedLineIdAtom, line.id);
    if (line.words.length > 0) playbackClock.seek(line.words[0].start);
  };
  const stop = (e: { stopPropagation(): void }) => e.stopPropagation();

  return (
    <div
      data-slot="timed-line-row"
      data-line-id={line.id}
      data-active={active || undefined}
      data-selected={selected || undefined}
      onClick={select}
      className={mergeClassNames(
        "group relative flex cursor-default items-start gap-2 px-3",
        roman ? "py-1.5" : "py-1",
        active ? "bg-selection/60" : selected ? "bg-secondary" : "hover:bg-secondary/60",
      )}
    >
      {active ? <span data-slot="active-bar" className="absolute inset-y-0 left-0 w-0.5 bg-primary" /> : null}
      <span className="mt-1 w-11 shrink-0 font-mono text-xxs text-muted-foreground tabular-nums">
        {time}
        <span className="opacity-50">{number}</span>
      </span>
      <div className="flex min-w-0 flex-1 flex-col">
        <input
          aria-label="Line text"
          spellCheck={false}
          value={edit.value}
          onChange={(e) => edit.set(e.target.value)}
          onKeyDown={edit.onKeyDown}
          onClick={stop}
          onBlur={(e) => {
            commitLineEdit(line, e.currentTarget.value, realign);
            edit.reset();
          }}
          className={mergeClassNames(
            "h-6 w-full min-w-0 truncate rounded-sm bg-transparent px-1 text-sm outline-none",
            "hover:bg-secondary focus:bg-input focus:text-foreground focus:ring-1 focus:ring-ring focus:ring-inset",
            active ? "text-foreground" : "text-muted-foreground",
          )}
        />
        {roman ? <RomanLineInput line={line} /> : null}
      </div>
      <div className="flex shrink-0 items-center" onClick={stop}>
        {hasStems ? (
          <IconButton
            icon={muted ? <MicOff /> : <Mic />}
            label={muted ? "Unmute vocals on this line" : "Mute vocals on this line"}
            active={muted}
            className={mergeClassNames("size-6", !muted && "opacity-0 group-hover:opacity-100 focus-visible:opacity-100")}
            onClick={() => toggleLineMute(line)}
          />
        ) : null}
        <div className={mergeClassNames("flex items-center", !thisAligning && "opacity-0 group-hover:opacity-100 focus-within:opacity-100")}>
          <IconButton
            icon={<RotateCw className={thisAligning ? "animate-spin" : undefined} />}
            label="Re-align this line"
            disabled={aligning !== null}
            className="size-6"
            onClick={() => void realign(line, lineText(line))}
          />
          <IconButton icon={<Trash />} label="Delete line" className="size-6" onClick={() => deleteLine(line.id)} />
        </div>
      </div>
    </div>
  );
});
