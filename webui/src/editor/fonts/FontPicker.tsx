// The inspector's font choice: a compact button showing the family, opening a searchable list of
// the Khmer web fonts and the device's fonts, each previewed in its own face. Only the visible
// entries are rendered, and device faces load only for entries that stay in view.
import { useAtomValue } from "jotai";
import { Check, ChevronDown, Search, Type } from "lucide-react";
import { memo, useDeferredValue, useEffect, useState } from "react";
import { mergeClassNames } from "@/lib/classNames";
import { isDesktop, loadFontPreviewFace, type FontPreview } from "@/lib/desktop";
import { khmerWebFonts } from "@/lib/renderer/fonts";
import { editorStore, systemFontFamiliesAtom } from "@/lib/state";
import { Popover, PopoverContent, PopoverTrigger } from "../controls";
import { entryHeight, fontEntries, listBoxHeight, listMaxHeight, renderedRange, type FontEntry } from "./fontEntries";

/** How long a device family's entry must stay rendered before its face is loaded. */
export const previewDelayMs = 150;

export interface FontPickerProps {
  value: string | null;
  onChange(font: string | null): void;
  /** Label of the empty choice; without one the family cannot be cleared. */
  emptyLabel?: string;
}

export function FontPicker({ value, onChange, emptyLabel }: FontPickerProps) {
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState("");
  const choose = (font: string | null) => {
    onChange(font);
    setOpen(false);
  };
  return (
    <Popover open={open} onOpenChange={setOpen}>
      <PopoverTrigger
        data-slot="font-picker"
        aria-label="Font"
        className={mergeClassNames(
          "flex h-7 w-full items-center gap-1.5 rounded-md bg-input px-2 text-xs outline-none hover:bg-muted",
          "focus-visible:ring-2 focus-visible:ring-ring data-popup-open:bg-muted [&_svg]:size-3.5 [&_svg]:shrink-0",
        )}
      >
        <Type className="text-muted-foreground" />
        <span className={mergeClassNames("min-w-0 flex-1 truncate text-left", value === null ? "text-muted-foreground" : "text-foreground")}>
          {value ?? emptyLabel ?? ""}
        </span>
        <ChevronDown className="text-muted-foreground" />
      </PopoverTrigger>
      <PopoverContent side="left" align="start" sideOffset={10} className="w-72 gap-0 p-0" initialFocus={false}>
        <FontList value={value} query={query} setQuery={setQuery} emptyLabel={emptyLabel} choose={choose} />
      </PopoverContent>
    </Popover>
  );
}

function FontList({
  value, query, setQuery, emptyLabel, choose,
}: { value: string | null; query: string; setQuery(q: string): void; emptyLabel?: string; choose(font: string | null): void }) {
  const device = useAtomValue(systemFontFamiliesAtom, { store: editorStore });
  const deferred = useDeferredValue(query.toLowerCase());
  const entries = fontEntries({ query: deferred, webFamilies: khmerWebFonts, deviceFamilies: device, emptyLabel, desktop: isDesktop });
  return (
    <>
      <div className="flex items-center gap-2 border-b border-border px-2.5">
        <Search className="size-3.5 shrink-0 text-muted-foreground" />
        <input
          aria-label="Search fonts"
          placeholder="Search fonts"
          autoFocus
          spellCheck={false}
          value={query}
          onChange={(e) => setQuery(e.target.value)}
          className="h-9 min-w-0 flex-1 bg-transparent text-xs text-foreground outline-none placeholder:text-muted-foreground"
        />
      </div>
      <VirtualFontList key={deferred} entries={entries} value={value} emptyLabel={emptyLabel} choose={choose} />
    </>
  );
}

function VirtualFontList({
  entries, value, emptyLabel, choose,
}: { entries: FontEntry[]; value: string | null; emptyLabel?: string; choose(font: string | null): void }) {
  const [scroll, setScroll] = useState(0);
  const [from, to] = renderedRange(scroll, entries.length);
  const shown = [];
  for (let i = from; i < to; i++) {
    const entry = entries[i];
    const key = entry.kind === "font" ? `${entry.system ? "d" : "w"}:${entry.name}` : entry.kind === "none" ? "none" : `h:${i}:${entry.label}`;
    shown.push(
      <div key={key} className="absolute inset-x-1" style={{ top: i * entryHeight, height: entryHeight }}>
        <EntryView entry={entry} value={value} emptyLabel={emptyLabel} choose={choose} />
      </div>,
    );
  }
  return (
    <div
      role="listbox"
      aria-label="Fonts"
      data-slot="font-list"
      className="overflow-y-auto py-1"
      style={{ height: listBoxHeight(entries.length), maxHeight: listMaxHeight }}
      onScroll={(e) => setScroll(e.currentTarget.scrollTop)}
    >
      <div className="relative" style={{ height: entries.length * entryHeight }}>
        {shown}
      </div>
    </div>
  );
}

const rowClass =
  "flex h-full w-full items-center gap-2 rounded-sm px-2 text-left text-xs text-foreground outline-none hover:bg-secondary focus-visible:bg-secondary";

const EntryView = memo(function EntryView({
  entry, value, emptyLabel, choose,
}: { entry: FontEntry; value: string | null; emptyLabel?: string; choose(font: string | null): void }) {
  if (entry.kind === "header") {
    return <div className="flex h-full items-end px-2 pb-1 text-xxs font-medium text-muted-foreground">{entry.label}</div>;
  }
  if (entry.kind === "none") {
    return (
      <button type="button" role="option" aria-selected={value === null} className={rowClass} onClick={() => choose(null)}>
        <CheckMark on={value === null} />
        <span className="min-w-0 flex-1 truncate">{emptyLabel}</span>
      </button>
    );
  }
  return <FontRow name={entry.name} system={entry.system} selected={entry.name === value} choose={choose} />;
});

function CheckMark({ on }: { on: boolean }) {
  return <span className="flex size-3.5 shrink-0 items-center justify-center">{on ? <Check className="size-3.5" /> : null}</span>;
}

function FontRow({ name, system, selected, choose }: { name: string; system: boolean; selected: boolean; choose(font: string): void }) {
  const face = usePreviewFace(name, system);
  const style = face ? { fontFamily: `"${face.family}"` } : undefined;
  // The Khmer letters only when the face draws them itself; a fallback face would show them for
  // a family without any.
  return (
    <button type="button" role="option" aria-selected={selected} data-font={name} className={rowClass} onClick={() => choose(name)}>
      <CheckMark on={selected} />
      <span className="min-w-0 flex-1 truncate" style={style}>{name}</span>
      <span data-slot="font-sample" className="shrink-0 text-sm text-muted-foreground" style={style}>{face?.khmer ? "Aa ក ខ" : "Aa"}</span>
    </button>
  );
}

/**
 * A web family (all of them Khmer) previews in itself; a device family once its entry has stayed
 * rendered for 150 ms, with the face's own Khmer coverage.
 */
function usePreviewFace(name: string, system: boolean): FontPreview | null {
  const [face, setFace] = useState<FontPreview | null>(null);
  useEffect(() => {
    if (!system) return;
    let live = true;
    const timer = setTimeout(() => {
      void loadFontPreviewFace(name).then((f) => {
        if (live && f) setFace(f);
      });
    }, previewDelayMs);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [name, system]);
  return system ? face : { family: name, khmer: true };
}
