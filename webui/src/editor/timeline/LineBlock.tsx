// One lyric line on the lyric lane: a title strip that drags the whole line, and one chip per word
// that drags the word, with edge handles that drag its start and end.
import { memo } from "react";
import type React from "react";
import { lineText } from "@/lib/alignment";
import type { LyricLine } from "@/lib/schema";
import { lineBlockBox, lineTitleHeight, lyricsLaneColors, lyricsLaneHeight, white, wordChipBox, wordTooltip } from "@/lib/timeline";
import type { TimingDragMode } from "@/lib/timelineEdit";

export type TimingDragStarter = (event: React.PointerEvent<Element>, lineId: string, wordIndex: number, mode: TimingDragMode) => void;

const inset = 4;

export interface LineBlockProps {
  line: LyricLine;
  zoom: number;
  selected: boolean;
  onDrag: TimingDragStarter;
}

export const LineBlock = memo(function LineBlock({ line, zoom, selected, onDrag }: LineBlockProps) {
  const box = lineBlockBox(line, zoom);
  if (!box) return null;
  const text = lineText(line);
  return (
    <div
      data-slot="line-block"
      data-line-id={line.id}
      className="absolute overflow-hidden rounded-[4px]"
      style={{
        top: inset,
        height: lyricsLaneHeight - 2 * inset,
        left: box.x,
        width: box.width,
        background: lyricsLaneColors.background,
        boxShadow: selected ? `inset 0 0 0 1.5px ${white(1)}` : undefined,
      }}
    >
      <div
        data-slot="line-title"
        title={text}
        className="cursor-grab truncate px-1.5 text-[11px] active:cursor-grabbing"
        style={{ height: lineTitleHeight, lineHeight: `${lineTitleHeight}px`, color: lyricsLaneColors.foreground }}
        onPointerDown={(e) => onDrag(e, line.id, 0, "line")}
      >
        {text}
      </div>
      {line.words.map((word, i) => {
        const chip = wordChipBox(word, box.start, zoom);
        return (
          <div
            key={i}
            data-slot="word-chip"
            title={wordTooltip(word)}
            className="group absolute cursor-grab overflow-hidden rounded-[3px]"
            style={{
              top: lineTitleHeight,
              bottom: inset,
              left: chip.x,
              width: chip.width,
              background: lyricsLaneColors.primary,
              color: lyricsLaneColors.foreground,
            }}
            onPointerDown={(e) => onDrag(e, line.id, i, "move")}
          >
            {chip.showsText ? <span className="block truncate px-1 text-[11px] leading-7">{word.text.trim()}</span> : null}
            <EdgeHandle side="left" onPointerDown={(e) => onDrag(e, line.id, i, "start")} />
            <EdgeHandle side="right" onPointerDown={(e) => onDrag(e, line.id, i, "end")} />
          </div>
        );
      })}
    </div>
  );
});

function EdgeHandle({ side, onPointerDown }: { side: "left" | "right"; onPointerDown: (e: React.PointerEvent<Element>) => void }) {
  return (
    <div
      data-slot={`word-${side === "left" ? "start" : "end"}-handle`}
      className="absolute top-0 bottom-0 w-1.5 cursor-ew-resize opacity-0 group-hover:opacity-100"
      style={{ [side]: 0, background: white(0.35) }}
      onPointerDown={onPointerDown}
    />
  );
}
